#pragma once
// The shading formulas both render modes share. They take the light and the material as
// arguments, so the same code runs in the kernels and in host-side checks.

#include <cmath>

#include "Core/Algebra.h"
#include "Core/Lanes.h"
#include "Device/api/DeviceFunctions.h"
#include "Device/api/VectorTypes.h"

// fmaxf, inline on the cpu with the C library's results there (an undefined operand gives the
// other one; of equal operands, zeros of either sign, the second).
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE float shadingMax(float a, float b) {
#if defined(__CUDA_ARCH__)
    return fmaxf(a, b);
#else
    return (a > b || b != b) ? a : b;
#endif
}

// Geometric normal by the triangle's vertex order (zero for a degenerate triangle), lane by
// lane over corners given as x, y, z: normalize(cross(p1 - p0, p2 - p0)) with vec3f's
// operations in vec3f's order, so that every lane type gives the same bits.
template <class L>
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE void laneGeometricNormal(const typename L::F* p0, const typename L::F* p1,
                                                               const typename L::F* p2, typename L::F* oNormal) {
    using F = typename L::F;
    const F ax = p1[0] - p0[0], ay = p1[1] - p0[1], az = p1[2] - p0[2];
    const F bx = p2[0] - p0[0], by = p2[1] - p0[1], bz = p2[2] - p0[2];
    const F x = ay * bz - az * by, y = az * bx - ax * bz, z = ax * by - ay * bx;
    const F l2 = x * x + y * y + z * z;
    // A zero or undefined squared length leaves the cross product as it is.
    const typename L::M positive = l2 > 0.f;
    const F inv = 1.f / L::sqrt(l2);
    oNormal[0] = L::select(positive, x * inv, x);
    oNormal[1] = L::select(positive, y * inv, y);
    oNormal[2] = L::select(positive, z * inv, z);
}

VELKOR_HOST_DEVICE inline vec3f geometricNormal(const vec3f& p0, const vec3f& p1, const vec3f& p2) {
    const float a[3] = {p0.x, p0.y, p0.z}, b[3] = {p1.x, p1.y, p1.z}, c[3] = {p2.x, p2.y, p2.z};
    float n[3];
    laneGeometricNormal<ScalarLanes>(a, b, c, n);
    return vec3f(n[0], n[1], n[2]);
}

// s^n through the base-2 logarithm and exponential, clamped below at 0: s = 0 gives 0,
// and the undefined 0^0 (a NaN on the way) gives 0 as well.
VELKOR_HOST_DEVICE inline float specularPower(float s, float n) {
#if defined(__CUDA_ARCH__)
    const float g = exp2f(n * __log2f(s));
#else
    const float g = std::exp2(n * std::log2(s));
#endif
    return shadingMax(g, 0.f);
}

// Light geometry as the shading reads it (the fields of the area light record).
struct ShadingLight {
    vec3f normal;
    vec3f intensity;
    vec3f edge1;
    vec3f edge2;
};

// Area of the light parallelogram.
VELKOR_HOST_DEVICE inline float lightArea(const ShadingLight& light) { return length(cross(light.edge1, light.edge2)); }

// One visible light sample on a surface with geometric normal ng under a light of the given
// area: L runs from the shaded point to the light sample, D is the unnormalised primary
// direction. kd and ks arrive already divided by pi; ks.w is the exponent Ns. An emitter
// shows its emission when seen from the light's emitting side. Callers that shade several
// samples of one surface compute ng and the area once.
VELKOR_HOST_DEVICE inline vec3f directLightSampleOn(const vec3f& L, const vec3f& D, const vec3f& ng, float area,
                                                    const float4& kd, const float4& ks, const float4& ke,
                                                    const ShadingLight& light) {
    if (ke.x + ke.y + ke.z > 0.f) {
        if (dot(D, light.normal) < -0.00001f) return vec3f(ke.x, ke.y, ke.z);
        return vec3f(0.f, 0.f, 0.f);
    }
    const float d2 = dot(L, L);
    // A light sample on the shaded point itself has no direction; it would poison the
    // running mean with NaN for the rest of the accumulation.
    if (!(d2 > 0.f)) return vec3f(0.f, 0.f, 0.f);
    const float d2inv = 1.f / d2;
    const vec3f wi = L * sqrtf(d2inv);
    const float cosLight = shadingMax(-dot(wi, light.normal), 0.f);
    const float cosSurface = shadingMax(dot(wi, ng), 0.f);
    const vec3f e = light.intensity * (area * d2inv * cosLight * cosSurface);
    // Without a specular colour the specular term is a signed zero times e: with an exponent
    // in [0, 1e6] the power below is finite and at least 0, so ks x power equals ks itself,
    // and the result is the same without the power's logarithm and exponential.
    if (ks.x == 0.f && ks.y == 0.f && ks.z == 0.f && ks.w >= 0.f && ks.w <= 1e6f)
        return vec3f(e.x * kd.x + ks.x * e.x, e.y * kd.y + ks.y * e.y, e.z * kd.z + ks.z * e.z);
    const vec3f h = normalize(wi - D);
    const float s = shadingMax(dot(wi, h), 0.f);
    const float gs = specularPower(s, ks.w) * s;
    return vec3f(e.x * kd.x + ks.x * gs * e.x, e.y * kd.y + ks.y * gs * e.y, e.z * kd.z + ks.z * gs * e.z);
}

// The same for the triangle (p0, p1, p2), in its vertex order.
VELKOR_HOST_DEVICE inline vec3f directLightSample(const vec3f& L, const vec3f& D, const vec3f& p0, const vec3f& p1,
                                                  const vec3f& p2, const float4& kd, const float4& ks,
                                                  const float4& ke, const ShadingLight& light) {
    return directLightSampleOn(L, D, geometricNormal(p0, p1, p2), lightArea(light), kd, ks, ke, light);
}

// Cosine shading without a light: |D . Ng| x kd, D unnormalised (brighter towards the
// image border, where D is longer).
// Lane by lane: oColor = |D . Ng| x kd, all as x, y, z.
template <class L>
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE void laneSimpleShading(const typename L::F* D, const typename L::F* p0,
                                                             const typename L::F* p1, const typename L::F* p2,
                                                             const typename L::F* kd, typename L::F* oColor) {
    typename L::F n[3];
    laneGeometricNormal<L>(p0, p1, p2, n);
    const typename L::F c = L::abs(D[0] * n[0] + D[1] * n[1] + D[2] * n[2]);
    oColor[0] = c * kd[0];
    oColor[1] = c * kd[1];
    oColor[2] = c * kd[2];
}

VELKOR_HOST_DEVICE inline vec3f simpleShading(const vec3f& D, const vec3f& p0, const vec3f& p1, const vec3f& p2,
                                              const float4& kd) {
    const float d[3] = {D.x, D.y, D.z}, a[3] = {p0.x, p0.y, p0.z}, b[3] = {p1.x, p1.y, p1.z};
    const float c[3] = {p2.x, p2.y, p2.z}, k[3] = {kd.x, kd.y, kd.z};
    float color[3];
    laneSimpleShading<ScalarLanes>(d, a, b, c, k, color);
    return vec3f(color[0], color[1], color[2]);
}
