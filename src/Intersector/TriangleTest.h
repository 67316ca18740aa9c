#pragma once
// The ray/triangle test shared by both intersectors: single precision with the fast
// reciprocal, no culling, no test of the determinant (a degenerate triangle gives an
// undefined value that fails one of the comparisons).

#include "Control/Structure/FaceSoup.h"
#include "Core/Algebra.h"
#include "Device/api/DeviceFunctions.h"

// Marks "no hit" in distances and "blocked" in occlusion vectors.
constexpr float kNoHit = 3.4028235e38f;
// Hits at or below this distance are the surface the ray starts on.
constexpr float kMinHitDistance = 0.00001f;

// The fast reciprocal in device code; host code (oracles, tools) gets the exact one, which is
// what the cpu backend's fast reciprocal is too.
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE float triangleReciprocal(float x) {
#if defined(__CUDA_ARCH__)
    return device::fastRcp(x);
#else
    return 1.f / x;
#endif
}

// The reciprocal of the triangle test, per lane type: one float takes triangleReciprocal; a
// SIMD register of floats (the cpu backend's packet kernels) divides exactly.
template <class F> VELKOR_HOST_DEVICE VELKOR_FORCEINLINE F laneReciprocal(const F& x) { return 1.f / x; }
template <> VELKOR_HOST_DEVICE VELKOR_FORCEINLINE float laneReciprocal<float>(const float& x) {
    return triangleReciprocal(x);
}

// The triangle test written once over a lane type F: one float (kernels, host code), or a SIMD
// register of floats holding as many rays (the cpu packet kernels, which instantiate it in
// their own translation units). The ray comes per lane, the corners v0, v1, v2 (three floats
// each) are shared by all lanes. Distance t of the hit of o + t*d in units of |d|, or kNoHit.
template <class F>
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE F laneTriangleDistance(const F& ox, const F& oy, const F& oz, const F& dx,
                                                             const F& dy, const F& dz, const float* v0,
                                                             const float* v1, const float* v2) {
    // e1 = v1 - v0, e2 = v2 - v0, s = o - v0
    const float e1x = v1[0] - v0[0], e1y = v1[1] - v0[1], e1z = v1[2] - v0[2];
    const float e2x = v2[0] - v0[0], e2y = v2[1] - v0[1], e2z = v2[2] - v0[2];
    const F sx = ox - v0[0], sy = oy - v0[1], sz = oz - v0[2];
    // p = d x e2; det = e1 . p; u = (s . p) / det
    const F px = dy * e2z - dz * e2y;
    const F py = dz * e2x - dx * e2z;
    const F pz = dx * e2y - dy * e2x;
    const F det = e1x * px + e1y * py + e1z * pz;
    const F inv = laneReciprocal(det);
    const F u = (sx * px + sy * py + sz * pz) * inv;
    // q = s x e1; v = (d . q) / det; t = (e2 . q) / det
    const F qx = sy * e1z - sz * e1y;
    const F qy = sz * e1x - sx * e1z;
    const F qz = sx * e1y - sy * e1x;
    const F v = (dx * qx + dy * qy + dz * qz) * inv;
    const F t = (e2x * qx + e2y * qy + e2z * qz) * inv;
    return (u >= 0.f) & (v >= 0.f) & (u + v <= 1.f) & (t > kMinHitDistance) ? t : F{} + kNoHit;
}

// Distance t of the hit of o + t*d with (v0, v1, v2) in units of |d|, or kNoHit.
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE float intersectTriangle(const vec3f& o, const vec3f& d, const vec3f& v0,
                                                              const vec3f& v1, const vec3f& v2) {
    const float a[3] = {v0.x, v0.y, v0.z}, b[3] = {v1.x, v1.y, v1.z}, c[3] = {v2.x, v2.y, v2.z};
    return laneTriangleDistance<float>(o.x, o.y, o.z, d.x, d.y, d.z, a, b, c);
}

// The triangle at `position` of the reference array of `aStorage`.
template <int N>
VELKOR_DEVICE VELKOR_FORCEINLINE float intersectReference(const vec3f& o, const vec3f& d, unsigned position,
                                                          const FaceSoup<N>& aStorage) {
    vec3f v0, v1, v2;
    fetchTriangle<N>(static_cast<int>(aStorage.references[position]), v0, v1, v2);
    return intersectTriangle(o, d, v0, v1, v2);
}

// Direction from the inverse direction the trace kernels keep (an infinite component gives 0).
VELKOR_DEVICE VELKOR_FORCEINLINE vec3f directionFromInverse(const vec3f& i) {
    return vec3f(device::fastDivide(1.f, i.x), device::fastDivide(1.f, i.y), device::fastDivide(1.f, i.z));
}
