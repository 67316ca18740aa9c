#pragma once
// The camera file: "key values..." lines, the layout the camera printout writes.

#include <string>

#include "Loaders/LineReader.h"
#include "Primitive/Camera.h"

class CameraManager {
public:
    // Writes the fields the file names into `camera`, applies and clears the rotation and
    // recomputes `right`. Fields the file does not mention keep their values.
    static void read(Camera& camera, const std::string& fileName);
    // The same for lines from any source.
    static void read(Camera& camera, LineReader& lines);
};
