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
// and the undefined 0^0 (a NaN on the way) gives 0 as well. A template over the lane type
// only so that each instruction set's packet unit has its own copy.
template <class L> struct SpecularPowerOf {
    VELKOR_HOST_DEVICE static float of(float s, float n) {
#if defined(__CUDA_ARCH__)
        return fmaxf(exp2f(n * __log2f(s)), 0.f);
#else
        const float g = __builtin_exp2f(n * __builtin_log2f(s));
        return g > 0.f ? g : 0.f;
#endif
    }
};
VELKOR_HOST_DEVICE inline float specularPower(float s, float n) { return SpecularPowerOf<ScalarLanes>::of(s, n); }

// shadingMax(a, 0) lane by lane.
template <class L> VELKOR_HOST_DEVICE VELKOR_FORCEINLINE typename L::F laneAtLeastZero(const typename L::F& a) {
#if defined(__CUDA_ARCH__)
    return fmaxf(a, 0.f);
#else
    return L::select(a > 0.f, a, typename L::F{});
#endif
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
// area, lane by lane (vectors as x, y, z): L runs from the shaded point to the light sample,
// D is the unnormalised primary direction. kd and ks arrive already divided by pi; ks[3] is
// the exponent Ns. An emitter shows its emission when seen from the light's emitting side.
// Every case is computed and the lane's own chosen, the power only where it is needed.
template <class L>
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE void laneDirectLightSample(
    const typename L::F* aL, const typename L::F* D, const typename L::F* ng, float area, const typename L::F* kd,
    const typename L::F* ks, const typename L::F* ke, const float* lightNormal, const float* lightIntensity,
    typename L::F* oColor) {
    using F = typename L::F;
    using M = typename L::M;
    const F zero{};
    const M emitter = ke[0] + ke[1] + ke[2] > 0.f;
    const M facing = D[0] * lightNormal[0] + D[1] * lightNormal[1] + D[2] * lightNormal[2] < -0.00001f;
    const F d2 = aL[0] * aL[0] + aL[1] * aL[1] + aL[2] * aL[2];
    // A light sample on the shaded point itself has no direction; it would poison the
    // running mean with NaN for the rest of the accumulation.
    const M lit = d2 > 0.f;
    const F d2inv = 1.f / d2;
    const F root = L::sqrt(d2inv);
    const F wi[3] = {aL[0] * root, aL[1] * root, aL[2] * root};
    const F cosLight = laneAtLeastZero<L>(-(wi[0] * lightNormal[0] + wi[1] * lightNormal[1] + wi[2] * lightNormal[2]));
    const F cosSurface = laneAtLeastZero<L>(wi[0] * ng[0] + wi[1] * ng[1] + wi[2] * ng[2]);
    const F scale = area * d2inv * cosLight * cosSurface;
    const F e[3] = {lightIntensity[0] * scale, lightIntensity[1] * scale, lightIntensity[2] * scale};
    // Without a specular colour the specular term is a signed zero times e: with an exponent
    // in [0, 1e6] the power is finite and at least 0, so ks x power equals ks itself, and the
    // result is the same without the power's logarithm and exponential.
    const M plain = ks[0] == 0.f && ks[1] == 0.f && ks[2] == 0.f && ks[3] >= 0.f && ks[3] <= 1e6f;
    // h = normalize(wi - D)
    const F hx = wi[0] - D[0], hy = wi[1] - D[1], hz = wi[2] - D[2];
    const F h2 = hx * hx + hy * hy + hz * hz;
    const M longer = h2 > 0.f;
    const F hinv = 1.f / L::sqrt(h2);
    const F h[3] = {L::select(longer, hx * hinv, hx), L::select(longer, hy * hinv, hy), L::select(longer, hz * hinv, hz)};
    const F s = laneAtLeastZero<L>(wi[0] * h[0] + wi[1] * h[1] + wi[2] * h[2]);
    const M specular = lit && !plain && !emitter;
    const F gs = L::template where<SpecularPowerOf<L>>(specular, s, ks[3]) * s;
    for (int c = 0; c < 3; ++c) {
        const F diffuseOnly = e[c] * kd[c] + ks[c] * e[c];
        const F withSpecular = e[c] * kd[c] + ks[c] * gs * e[c];
        const F shaded = L::select(lit, L::select(plain, diffuseOnly, withSpecular), zero);
        oColor[c] = L::select(emitter, L::select(facing, ke[c], zero), shaded);
    }
}

// The same for one sample; callers that shade several samples of one surface compute ng and
// the area once.
VELKOR_HOST_DEVICE inline vec3f directLightSampleOn(const vec3f& L, const vec3f& D, const vec3f& ng, float area,
                                                    const float4& kd, const float4& ks, const float4& ke,
                                                    const ShadingLight& light) {
    const float l[3] = {L.x, L.y, L.z}, d[3] = {D.x, D.y, D.z}, n[3] = {ng.x, ng.y, ng.z};
    const float kdv[3] = {kd.x, kd.y, kd.z}, ksv[4] = {ks.x, ks.y, ks.z, ks.w}, kev[3] = {ke.x, ke.y, ke.z};
    const float lightNormal[3] = {light.normal.x, light.normal.y, light.normal.z};
    const float lightIntensity[3] = {light.intensity.x, light.intensity.y, light.intensity.z};
    float color[3];
    laneDirectLightSample<ScalarLanes>(l, d, n, area, kdv, ksv, kev, lightNormal, lightIntensity, color);
    return vec3f(color[0], color[1], color[2]);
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
