#pragma once
// The area light: a parallelogram position + a*edge1 + b*edge2 (0 <= a, b < 1) that emits
// into the half-space `normal` points to. Uploaded to the device as raw bytes: order matters.

#include "Core/Algebra.h"

struct LightSource {
    vec3f position;   // a corner
    vec3f normal;
    vec3f intensity;  // emitted radiance per channel
    vec3f edge1;      // the two sides that start at position
    vec3f edge2;
};
static_assert(sizeof(LightSource) == 60, "LightSource is five vec3f");
