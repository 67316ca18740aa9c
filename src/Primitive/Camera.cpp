#include "Primitive/Camera.h"

#include <cmath>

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
