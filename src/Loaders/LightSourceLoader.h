#pragma once
// The scene's area light: read from a light-source file and added to every key frame as an
// emitting quad, or taken from the brightest emitting quad of the key frames themselves.

#include <string>

#include "Loaders/KeyFrameAnimation.h"
#include "Loaders/LineReader.h"
#include "Primitive/LightSource.h"

class LightSourceLoader {
public:
    // Missing entries stay (0, 0, 0); a missing or zero normal is derived from the edges.
    // *usable (when given) turns false when the file cannot be opened or holds a value that
    // is not a finite number; the reason, with the file and line, goes to standard error.
    // Unknown keys get a warning and are ignored.
    static LightSource load(const std::string& fileName, bool* usable = nullptr);
    // The same for lines from any source, named `name` in the messages.
    static LightSource load(LineReader& lines, bool* usable = nullptr, const std::string& name = "light file");
};

// Turns off every emitting material of `frame` and appends the light as an emitting quad:
// material "lightsource", one normal, four corners, two triangles.
void addLightGeometry(const LightSource& light, KeyFrame& frame);

// Sets `light` to the quad of two edge-sharing triangles of the most emitting material of
// `frame`; leaves it alone when the frame has no such pair.
void deriveLightFromEmitters(LightSource& light, const KeyFrame& frame);
