#pragma once
// A device image of one vec3f (R, G, B, linear, unclamped) per pixel, row-major with
// row 0 at the top: pixel (x, y) at y * resX + x.

#include "Core/Algebra.h"

class FrameBuffer {
public:
    int resX = 0;
    int resY = 0;
    vec3f* deviceData = nullptr;

    // Allocates resX x resY x 12 bytes; the caller releases a previous allocation first.
    void allocate(int width, int height);
    // Sets every byte of the image to zero.
    void clear();
    // Blocking copy of width x height pixels into hostPointer.
    void download(void* hostPointer, int width, int height) const;
    // Frees the image (nothing to do when there is none).
    void release();

    size_t bytes() const { return static_cast<size_t>(resX) * static_cast<size_t>(resY) * sizeof(vec3f); }
};
static_assert(sizeof(vec3f) == 12, "frame buffer pixels are three floats");
