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

// Distance t of the hit of o + t*d with (v0, v1, v2) in units of |d|, or kNoHit.
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE float intersectTriangle(const vec3f& o, const vec3f& d, const vec3f& v0,
                                                              const vec3f& v1, const vec3f& v2) {
    const vec3f e1 = v1 - v0;
    const vec3f e2 = v2 - v0;
    const vec3f s = o - v0;
    const vec3f p = d ^ e2;
    const float det = e1 % p;
    const float inv = triangleReciprocal(det);
    const float u = (s % p) * inv;
    const vec3f q = s ^ e1;
    const float v = (d % q) * inv;
    const float t = (e2 % q) * inv;
    return (u >= 0.f && v >= 0.f && u + v <= 1.f && t > kMinHitDistance) ? t : kNoHit;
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
