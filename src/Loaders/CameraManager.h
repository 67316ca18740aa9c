#pragma once
// The camera file: "key values..." lines, the layout the camera printout writes.

#include <string>

#include "Loaders/LineReader.h"
#include "Primitive/Camera.h"

class CameraManager {
public:
    // Writes the fields the file names into `camera`, applies and clears the rotation and
    // recomputes `right`. Fields the file does not mention keep their values. Returns false
    // when the file cannot be opened or holds a value no camera can have (a field of view
    // outside (0, 180) degrees, a value that is not finite); the reason, with the file and
    // line, goes to standard error. Unknown keys get a warning and are ignored.
    static bool read(Camera& camera, const std::string& fileName);
    // The same for lines from any source, named `name` in the messages.
    static bool read(Camera& camera, LineReader& lines, const std::string& name = "camera file");
};
