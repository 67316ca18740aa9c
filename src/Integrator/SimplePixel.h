#pragma once
// One pixel of the preview render mode, written once for the `render` kernel and the cpu
// backend's tile loop: the camera ray of a pixel, the colour of its closest hit (or the
// background), and the store into this image's buffer and the running mean.

#include "Control/Structure/FaceSoup.h"
#include "Core/Algebra.h"
#include "Device/api/Qualifiers.h"
#include "Integrator/Background.h"
#include "Integrator/Shading.h"
#include "Integrator/TextureSampling.h"
#include "Intersector/TriangleTest.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/MaterialContainer.h"
#include "Primitive/PixelSampler.h"

// Camera ray through this image's sample of pixel `aPixel`; the direction is not normalised.
VELKOR_DEVICE VELKOR_FORCEINLINE void simpleCameraRay(unsigned aPixel, int aImageId, vec3f& oOrigin,
                                                      vec3f& oDirection) {
    const float2 sample = regularSample(aPixel, aImageId);
    oOrigin = dcCamera.position;
    oDirection = dcCamera.direction(sample.x, sample.y);
}

// The diffuse reflectance of a textured material at the hit point aOrigin + aBest x
// aDirection of the triangle (corners v0, v1, v2); aKd itself for an untextured one.
template <class tUnit>
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE float4 simpleHitDiffuse(const SurfaceTextures& aTextures, int aMaterial,
                                                              int aTriangle, const float* aOrigin,
                                                              const float* aDirection, float aBest, const float* v0,
                                                              const float* v1, const float* v2, const float4& aKd) {
    float p[3];
    TextureSampling<tUnit>::hitPoint(aOrigin, aDirection, aBest, p);
    return TextureSampling<tUnit>::diffuseAt(aTextures, aMaterial, aTriangle, p, v0, v1, v2, aKd);
}

// |D . Ng| x kd of the triangle at reference position aHitRef when the ray from aOrigin hit
// (aBest below kNoHit), else the background; kd at the hit point for a textured material.
template <int N>
VELKOR_DEVICE VELKOR_FORCEINLINE vec3f simplePixelColor(const FaceSoup<N>& aStorage,
                                                        const MaterialContainer& aMaterials, const vec3f& aOrigin,
                                                        const vec3f& aDirection, float aBest, unsigned aHitRef) {
    if (!(aBest < kNoHit)) return backgroundColor();
    const int triangle = static_cast<int>(aStorage.references[aHitRef]);
    vec3f v0, v1, v2;
    fetchTriangle<N>(triangle, v0, v1, v2);
    const int material = fetchMaterialIndex(triangle);
    float4 kd = aMaterials.diffuseReflectance[material];
    if (aMaterials.textures.any()) {
        const float o[3] = {aOrigin.x, aOrigin.y, aOrigin.z}, d[3] = {aDirection.x, aDirection.y, aDirection.z};
        const float a[3] = {v0.x, v0.y, v0.z}, b[3] = {v1.x, v1.y, v1.z}, c[3] = {v2.x, v2.y, v2.z};
        kd = simpleHitDiffuse<ScalarLanes>(aMaterials.textures, material, triangle, o, d, aBest, a, b, c, kd);
    }
    return simpleShading(aDirection, v0, v1, v2, kd);
}

// This image's colour into oFrameBuffer; the running mean takes it with weight 1 / (k + 1).
VELKOR_DEVICE VELKOR_FORCEINLINE void storeSimplePixel(vec3f* oFrameBuffer, vec3f* oFinalImageBuffer, unsigned aPixel,
                                                       const vec3f& aColor, int aImageId) {
    oFrameBuffer[aPixel] = aColor;
    const float w = 1.f / static_cast<float>(aImageId + 1);
    oFinalImageBuffer[aPixel] = oFinalImageBuffer[aPixel] * (1.f - w) + aColor * w;
}
