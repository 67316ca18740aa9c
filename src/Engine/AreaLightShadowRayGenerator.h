#pragma once
// Shadow rays towards the area light: tStrataX x tStrataY stratified samples per pixel,
// jittered by CombinedRandom seeded from the ray index and dcSeed. The ray runs from the
// primary hit point to the light sample, which lies at parameter 1.

#include "Core/Algebra.h"
#include "Core/Lanes.h"
#include "Device/api/Device.h"
#include "Device/api/Qualifiers.h"
#include "Integrator/CombinedRandom.h"
#include "Primitive/LightSourceDevice.h"

// Samples per pixel, pixel count and the seed of the current shadow pass.
extern VELKOR_CONSTANT unsigned dcSamples;
extern VELKOR_CONSTANT unsigned dcNumPixels;
extern VELKOR_CONSTANT unsigned dcSeed;

// Uploads the three constants of a direct-illumination image (blocking copies).
void uploadShadowRayConstants(unsigned samples, unsigned numPixels, unsigned seed);
void uploadShadowSeed(unsigned seed);

// The light sample of shadow ray r in pass seed S, written once over lanes L (a ray per lane):
// ray r is sample r mod 4 of its pixel, and sample (i, j) = (r mod tStrataX, (r div tStrataX)
// mod tStrataY) lies in that stratum of the light parallelogram position + a edge1 + b edge2.
template <int tStrataX, int tStrataY, class L>
VELKOR_HOST_DEVICE inline void laneAreaLightSample(const typename L::U& r, unsigned S, const float* position,
                                                   const float* edge1, const float* edge2, typename L::F* oSample) {
    using U = typename L::U;
    using F = typename L::F;
    CombinedRandomWords<U> random;
    random.seed(r, S);
    const F u1 = L::toFloat(random.nextBits()) * kCombinedRandomScale;
    const F u2 = L::toFloat(random.nextBits()) * kCombinedRandomScale;
    const U i = r % static_cast<unsigned>(tStrataX);
    const U j = (r / static_cast<unsigned>(tStrataX)) % static_cast<unsigned>(tStrataY);
    const float sx = 1.f / static_cast<float>(tStrataX);
    const float sy = 1.f / static_cast<float>(tStrataY);
    const F a = sx * L::toFloat(i) + sx * u1;
    const F b = sy * L::toFloat(j) + sy * u2;
    for (int c = 0; c < 3; ++c) oSample[c] = position[c] + edge1[c] * a + edge2[c] * b;
}

template <int tStrataX, int tStrataY>
VELKOR_HOST_DEVICE inline vec3f areaLightSample(unsigned r, unsigned S, const vec3f& position, const vec3f& edge1,
                                                const vec3f& edge2) {
    const float p[3] = {position.x, position.y, position.z};
    const float e1[3] = {edge1.x, edge1.y, edge1.z}, e2[3] = {edge2.x, edge2.y, edge2.z};
    float q[3];
    laneAreaLightSample<tStrataX, tStrataY, ScalarLanes>(r, S, p, e1, e2, q);
    return vec3f(q[0], q[1], q[2]);
}

// Generator contract of the trace kernel: operator() gives origin and direction of shadow
// ray aRayId and returns its initial distance. The primary results of the pixel come from
// tPrimaryRayBuffer (rows of dcNumPixels words); a pixel whose primary ray missed gets 0.5,
// so its ray is not traversed and reads as blocked.
template <class tPrimaryRayBuffer, int tStrataX, int tStrataY>
struct AreaLightShadowRayGenerator {
    tPrimaryRayBuffer primaryRays;

    // The initial distance alone, without the light sample (for callers that skip rays that
    // are not traversed).
    VELKOR_DEVICE float initialDistance(unsigned aRayId) const { return initialDistanceOfPixel(aRayId / dcSamples); }
    // The same for every ray of pixel aPixel.
    VELKOR_DEVICE float initialDistanceOfPixel(unsigned aPixel) const {
        return primaryRays.distance(aPixel, dcNumPixels) >= 3.4028235e38f ? 0.5f : 3.4028235e38f;
    }

    VELKOR_DEVICE float operator()(unsigned aRayId, vec3f& oRayOrg, vec3f& oRayDir) const {
        const unsigned pixel = aRayId / dcSamples;
        const unsigned n = dcNumPixels;
        const vec3f hitPoint = primaryRays.hitPoint(pixel, n);
        const vec3f sample = areaLightSample<tStrataX, tStrataY>(aRayId, dcSeed, toVec3f(dcLightSource.position),
                                                                 toVec3f(dcLightSource.edge1),
                                                                 toVec3f(dcLightSource.edge2));
        oRayOrg = hitPoint;
        oRayDir = sample - hitPoint;
        return initialDistance(aRayId);
    }
};
