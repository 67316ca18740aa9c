#pragma once
// A view and a light for models that bring neither: the camera frames the bounds of all key
// frames, the area light hangs above them, sized to them.

#include "Core/Algebra.h"
#include "Loaders/KeyFrameAnimation.h"
#include "Primitive/Camera.h"
#include "Primitive/LightSource.h"

struct Bounds {
    vec3f min{0.f, 0.f, 0.f};
    vec3f max{0.f, 0.f, 0.f};
    bool empty = true;

    void add(const vec3f& p);
};

// The bounds of every vertex of every key frame.
Bounds animationBounds(const KeyFrameAnimation& animation);

// Looks at the centre from the front (+z) and a little above, far enough that the sphere
// around the bounds fits the vertical field of view (up is +y).
Camera framingCamera(const Bounds& bounds);

// A rectangle above the bounds, as wide and deep as they are (at least a fifth of their size),
// emitting downwards, bright enough that a white surface below it shows about white.
LightSource lightAbove(const Bounds& bounds);
