#pragma once
// Camera tracks from an animation-curve export: per-frame position and rotation keys.
// Loaded and kept; nothing moves the camera along them.

#include <string>
#include <string_view>
#include <vector>

#include "Core/Algebra.h"

class CameraPath {
public:
    // Keys beyond this frame are refused: a track is allocated up to its last key.
    static constexpr int maxFrame = 1000000;

    unsigned frameCount = 0;            // entries of the position track
    std::vector<vec3f> pathPositions;   // index = frame number - 1
    std::vector<vec3f> pathRotations;   // degrees

    // 1 when the file cannot be opened, else 0.
    int load(const std::string& fileName);
    // The same for text in memory.
    void parse(std::string_view text);
};
