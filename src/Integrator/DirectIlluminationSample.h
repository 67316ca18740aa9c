#pragma once
// The two steps of a computeDirectIllumination pass, written once for the kernel (one thread
// per sample, reduced per pixel in shared memory) and the cpu backend's pixel loop: the value
// of one sample, and the reduction of a pixel's samples into the frame buffers. Both paths
// call these with the same arguments in the same order, so their images are bit for bit equal.

#include "Control/Structure/FaceSoup.h"
#include "Core/Algebra.h"
#include "Device/api/Qualifiers.h"
#include "Integrator/Background.h"
#include "Integrator/Shading.h"
#include "Integrator/TextureSampling.h"
#include "Intersector/TriangleTest.h"
#include "Primitive/LightSourceDevice.h"
#include "Primitive/PixelSampler.h"

namespace direct_illumination {

constexpr float kBlocked = 3.4028235e38f;

// Which vertex texture a storage type reads.
template <class tStorage> struct StorageInstance;
template <int N> struct StorageInstance<FaceSoup<N>> {
    static constexpr int value = N;
};

// What a sample reads: the occlusion vector L of its shadow ray, and of its pixel the primary
// hit point P, direction D, distance t and hit reference h.
struct SampleInputs {
    vec3f L, P, D;
    float t;
    unsigned h;
    unsigned pixel;
};

// Pixel of sample `aId`: aId div aSamples, clamped to the last pixel.
VELKOR_DEVICE VELKOR_FORCEINLINE unsigned samplePixel(unsigned aId, unsigned aSamples, unsigned aNumPixels) {
    return aId / aSamples < aNumPixels ? aId / aSamples : aNumPixels - 1u;
}

template <class tInputBuffer, class tOcclusionBuffer>
VELKOR_DEVICE VELKOR_FORCEINLINE SampleInputs readSample(const tInputBuffer& aInputBuffer,
                                                         const tOcclusionBuffer& aOcclusionBuffer, unsigned aId,
                                                         unsigned aSamples, unsigned aNumPixels) {
    SampleInputs in;
    in.L = aOcclusionBuffer.occlusion(aId);
    in.pixel = samplePixel(aId, aSamples, aNumPixels);
    in.P = aInputBuffer.hitPoint(in.pixel, aNumPixels);
    in.D = aInputBuffer.direction(in.pixel, aNumPixels);
    in.t = aInputBuffer.distance(in.pixel, aNumPixels);
    in.h = aInputBuffer.hitRef(in.pixel, aNumPixels);
    return in;
}

// What the samples of a hit pixel share: the hit triangle's geometric normal and material.
struct HitSurface {
    vec3f ng;
    float4 kd, ks, ke;
};

// kd of a textured material is taken at the hit point aPoint (the primary results' point,
// moved back along the ray, which the lookup measures in the triangle's plane).
template <class tStorage, class tMaterials>
VELKOR_DEVICE VELKOR_FORCEINLINE HitSurface hitSurface(const tStorage& aStorage, const tMaterials& aMaterials,
                                                       unsigned aHitRef, const vec3f& aPoint) {
    const int triangle = static_cast<int>(aStorage.references[aHitRef]);
    vec3f v0, v1, v2;
    fetchTriangle<StorageInstance<tStorage>::value>(triangle, v0, v1, v2);
    const int m = fetchMaterialIndex(triangle);
    float4 kd = aMaterials.diffuseReflectance[m];
    if (aMaterials.textures.any()) {
        const float p[3] = {aPoint.x, aPoint.y, aPoint.z};
        const float a[3] = {v0.x, v0.y, v0.z}, b[3] = {v1.x, v1.y, v1.z}, c[3] = {v2.x, v2.y, v2.z};
        kd = TextureSampling<ScalarLanes>::diffuseAt(aMaterials.textures, m, triangle, p, a, b, c, kd);
    }
    return HitSurface{geometricNormal(v0, v1, v2), kd, aMaterials.specularReflectance[m], aMaterials.emission[m]};
}

// The light as the shading reads it.
VELKOR_DEVICE VELKOR_FORCEINLINE ShadingLight shadingLight() {
    return ShadingLight{toVec3f(dcLightSource.normal), toVec3f(dcLightSource.intensity), toVec3f(dcLightSource.edge1),
                        toVec3f(dcLightSource.edge2)};
}

// Value of one sample. A hit pixel: the direct-light sample of a visible light sample, black
// for a blocked one; aSurface() gives the pixel's surface, asked for only here. A missed (or,
// in the second pass, marked) pixel: the background in the first pass; in the second 2 x the
// first pass's half estimate, so the pixel keeps it.
template <bool tShadeHits, bool tFirstPass, class tSurface>
VELKOR_DEVICE VELKOR_FORCEINLINE vec3f shadeSampleOn(const SampleInputs& aIn, const tSurface& aSurface,
                                                     const ShadingLight& aLight, float aLightArea,
                                                     const vec3f* aFrameBuffer) {
    if (!(aIn.t < kBlocked)) return tFirstPass ? backgroundColor() : aFrameBuffer[aIn.pixel] * 2.f;
    if (!tShadeHits || !(aIn.L.x < kBlocked)) return vec3f(0.f, 0.f, 0.f);
    const HitSurface& surface = aSurface();
    return directLightSampleOn(aIn.L, aIn.D, surface.ng, aLightArea, surface.kd, surface.ks, surface.ke, aLight);
}

// The same for one sample on its own (the kernel's threads).
template <class tStorage, class tMaterials, bool tShadeHits, bool tFirstPass>
VELKOR_DEVICE VELKOR_FORCEINLINE vec3f shadeSample(const tStorage& aStorage, const tMaterials& aMaterials,
                                                   const SampleInputs& aIn, const vec3f* aFrameBuffer) {
    const ShadingLight light = shadingLight();
    HitSurface surface;
    const auto surfaceOf = [&]() -> const HitSurface& {
        surface = hitSurface(aStorage, aMaterials, aIn.h, aIn.P);
        return surface;
    };
    return shadeSampleOn<tShadeHits, tFirstPass>(aIn, surfaceOf, light, lightArea(light), aFrameBuffer);
}

// Reduction of the aSamples values of pixel aPixel, in sample order. First pass: half their
// mean into oFrameBuffer, and the mark (kBlocked in row 6) when some have red 0 and some not.
// Second pass: the first pass's half plus half this pass's mean, blended into oFinalImage
// with weight 1 / (k + 1).
template <bool tFirstPass, class tInputBuffer>
VELKOR_DEVICE VELKOR_FORCEINLINE void reducePixel(const vec3f* aValues, unsigned aSamples, unsigned aPixel,
                                                  unsigned aNumPixels, const tInputBuffer& aInputBuffer,
                                                  vec3f* oFrameBuffer, vec3f* oFinalImage) {
    const float inverseSamples = 1.f / static_cast<float>(aSamples);
    vec3f acc = tFirstPass ? vec3f(0.f, 0.f, 0.f) : oFrameBuffer[aPixel];
    bool anyDark = false, anyLit = false;
    for (unsigned s = 0; s < aSamples; ++s) {
        const vec3f v = aValues[s];
        acc += (v * 0.5f) * inverseSamples;
        anyDark = anyDark || v.x == 0.f;
        anyLit = anyLit || v.x != 0.f;
    }
    if (tFirstPass) {
        oFrameBuffer[aPixel] = acc;
        if (anyDark && anyLit) aInputBuffer.memory[6 * aNumPixels + aPixel] = kBlocked;
    } else {
        const float w = 1.f / static_cast<float>(dcImageId + 1);
        oFinalImage[aPixel] = oFinalImage[aPixel] * (1.f - w) + acc * w;
    }
}

}  // namespace direct_illumination
