/*
 * Turns a camera's view and up vectors by three angles and, separately, replaces view axes that
 * cannot span an image plane by usable ones.
 */
#include "Primitive/Camera.h"

#include <cmath>

// Angles are in degrees. With only b = 90, a view of (0, 0, 1) becomes (-1, 0, 0).
void Camera::applyRotation(float a, float b, float c) {
    const float toRadians = 3.1415927f / 180.f;
    const float ra = a * toRadians, rb = b * toRadians, rc = c * toRadians;
    const float sx = std::sin(ra), cx = std::cos(ra);
    const float sy = std::sin(rb), cy = std::cos(rb);
    const float sz = std::sin(rc), cz = std::cos(rc);
    // Transpose of Rz(c) * Ry(b) * Rx(a).
    auto rotate = [&](const vec3f& v) {
        return vec3f(cy * cz * v.x + cy * sz * v.y - sy * v.z,
                     (sx * sy * cz - cx * sz) * v.x + (sx * sy * sz + cx * cz) * v.y + sx * cy * v.z,
                     (cx * sy * cz + sx * sz) * v.x + (cx * sy * sz - sx * cz) * v.y + cx * cy * v.z);
    };
    orientation = rotate(orientation);
    up = rotate(up);
}

namespace {

// NaN fails the first comparison and infinity the second.
bool usableLength(float length) { return length > 0.f && length <= 3.4028235e38f; }

}  // namespace

ViewAxes usableViewAxes(const vec3f& orientation, const vec3f& up) {
    ViewAxes axes{orientation, up};
    const float viewLength = orientation.len();
    if (!usableLength(viewLength)) axes.orientation = vec3f(0.f, 0.f, 1.f);
    const vec3f view = axes.orientation / axes.orientation.len();

    const float upLength = up.len();
    if (usableLength(upLength)) {
        // Sine of the angle between the two: below this the cross product carries no direction.
        const float sine = (view ^ (up / upLength)).len();
        if (sine >= 1e-6f) return axes;
    }
    int axis = 0;
    // Picks the world axis least aligned with the view, so the projection below cannot vanish;
    // ties keep the lower axis. For view (0, 0, 1) that is x, giving up = (1, 0, 0).
    for (int a = 1; a < 3; ++a)
        if (std::fabs(view[a]) < std::fabs(view[axis])) axis = a;
    vec3f world(0.f, 0.f, 0.f);
    world[axis] = 1.f;
    vec3f perpendicular = world - view * (world % view);
    axes.up = perpendicular / perpendicular.len();
    return axes;
}
