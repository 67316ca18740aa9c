#pragma once
// The shading formulas both render modes share. They take the light and the material as
// arguments, so the same code runs in the kernels and in host-side checks.

#include <cmath>

#include "Core/Algebra.h"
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

// Geometric normal by the triangle's vertex order (zero for a degenerate triangle).
VELKOR_HOST_DEVICE inline vec3f geometricNormal(const vec3f& p0, const vec3f& p1, const vec3f& p2) {
    return normalize(cross(p1 - p0, p2 - p0));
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
VELKOR_HOST_DEVICE inline vec3f simpleShading(const vec3f& D, const vec3f& p0, const vec3f& p1, const vec3f& p2,
                                              const float4& kd) {
    const float c = fabsf(dot(D, geometricNormal(p0, p1, p2)));
    return vec3f(c * kd.x, c * kd.y, c * kd.z);
}
