#pragma once
// The host camera: read from the camera file, moved by the controls, turned into the
// device camera record every frame.

#include "Core/Algebra.h"

struct Camera {
    vec3f position{0.f, 0.f, 0.f};
    vec3f orientation{0.f, 0.f, 1.f};  // viewing direction
    vec3f up{0.f, -1.f, 0.f};
    vec3f rotation{0.f, 0.f, 0.f};     // degrees
    vec3f right{1.f, 0.f, 0.f};        // normalised orientation x up
    int resX = 512;
    int resY = 512;
    float FOV = 66.f;                  // vertical field of view, degrees

    // Rotates orientation and up by the angles (degrees) about x, y and z.
    void applyRotation(float a, float b, float c);
    void applyRotation(const vec3f& angles) { applyRotation(angles.x, angles.y, angles.z); }
};

// Axes a view can be built from. The viewing direction stays unless it is zero or not finite
// (then the default (0, 0, 1)); `up` stays unless it is zero, not finite or parallel to the
// view (then the unit vector perpendicular to the view nearest to the world axis least aligned
// with it). Camera files and controls may produce such axes; the image must stay finite.
struct ViewAxes {
    vec3f orientation;
    vec3f up;
};
ViewAxes usableViewAxes(const vec3f& orientation, const vec3f& up);
