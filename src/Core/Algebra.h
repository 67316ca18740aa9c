#pragma once
// vec3f: three single-precision floats for positions, directions, colours and bounds,
// with the same operations on host and device.

#include <cmath>

#include "Device/api/Qualifiers.h"

struct vec3f {
    // Zero by default member initialisers and a defaulted constructor: records of vec3f
    // can then live in constant memory (nvcc allows only empty constructors there).
    float x = 0.f, y = 0.f, z = 0.f;

    constexpr vec3f() = default;
    VELKOR_HOST_DEVICE constexpr vec3f(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
    VELKOR_HOST_DEVICE constexpr explicit vec3f(float s) : x(s), y(s), z(s) {}

    VELKOR_HOST_DEVICE static vec3f rep(float s) { return vec3f(s, s, s); }

    VELKOR_HOST_DEVICE float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    VELKOR_HOST_DEVICE float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    VELKOR_HOST_DEVICE vec3f operator+(const vec3f& v) const { return vec3f(x + v.x, y + v.y, z + v.z); }
    VELKOR_HOST_DEVICE vec3f operator-(const vec3f& v) const { return vec3f(x - v.x, y - v.y, z - v.z); }
    VELKOR_HOST_DEVICE vec3f operator*(const vec3f& v) const { return vec3f(x * v.x, y * v.y, z * v.z); }
    VELKOR_HOST_DEVICE vec3f operator/(const vec3f& v) const { return vec3f(x / v.x, y / v.y, z / v.z); }
    VELKOR_HOST_DEVICE vec3f operator*(float s) const { return vec3f(x * s, y * s, z * s); }
    VELKOR_HOST_DEVICE vec3f operator/(float s) const { return vec3f(x / s, y / s, z / s); }
    VELKOR_HOST_DEVICE vec3f operator-() const { return vec3f(-x, -y, -z); }

    VELKOR_HOST_DEVICE vec3f& operator+=(const vec3f& v) { x += v.x; y += v.y; z += v.z; return *this; }
    VELKOR_HOST_DEVICE vec3f& operator-=(const vec3f& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    VELKOR_HOST_DEVICE vec3f& operator*=(const vec3f& v) { x *= v.x; y *= v.y; z *= v.z; return *this; }
    VELKOR_HOST_DEVICE vec3f& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    VELKOR_HOST_DEVICE vec3f& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }

    // Dot product (a % b) and cross product (a ^ b) as operators, as the shading code reads them.
    VELKOR_HOST_DEVICE float operator%(const vec3f& v) const { return x * v.x + y * v.y + z * v.z; }
    VELKOR_HOST_DEVICE vec3f operator^(const vec3f& v) const {
        return vec3f(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
    }

    VELKOR_HOST_DEVICE float lenSquared() const { return x * x + y * y + z * z; }
    VELKOR_HOST_DEVICE float len() const { return sqrtf(lenSquared()); }
    // Normalises in place; a zero vector stays zero instead of turning into NaN.
    VELKOR_HOST_DEVICE vec3f& normalize() {
        const float l2 = lenSquared();
        if (l2 > 0.f) { const float inv = 1.f / sqrtf(l2); x *= inv; y *= inv; z *= inv; }
        return *this;
    }
    VELKOR_HOST_DEVICE vec3f normalized() const { vec3f r = *this; return r.normalize(); }
};

VELKOR_HOST_DEVICE inline vec3f operator*(float s, const vec3f& v) { return v * s; }
VELKOR_HOST_DEVICE inline float dot(const vec3f& a, const vec3f& b) { return a % b; }
VELKOR_HOST_DEVICE inline vec3f cross(const vec3f& a, const vec3f& b) { return a ^ b; }
VELKOR_HOST_DEVICE inline float length(const vec3f& a) { return a.len(); }
VELKOR_HOST_DEVICE inline vec3f normalize(const vec3f& a) { return a.normalized(); }
VELKOR_HOST_DEVICE inline vec3f min(const vec3f& a, const vec3f& b) {
    return vec3f(fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z));
}
VELKOR_HOST_DEVICE inline vec3f max(const vec3f& a, const vec3f& b) {
    return vec3f(fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z));
}
