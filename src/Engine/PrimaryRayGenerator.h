#pragma once
// Camera rays for the trace kernel: ray index = pixel index, one sample per pixel placed by
// the regular pixel sampler, directions not normalised.

#include "Core/Algebra.h"
#include "Engine/RayBuffers.h"
#include "Intersector/TriangleTest.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/PixelSampler.h"

// Generator contract of the trace kernel: operator() gives origin and direction of ray
// aRayId and returns its initial distance; a ray whose initial distance is below 0.9999 is
// not traversed. tClampToLastPixel: an index at or beyond dcNumRays yields the last pixel's ray.
template <bool tClampToLastPixel>
struct RegularPrimaryRayGenerator {
    VELKOR_DEVICE float operator()(unsigned aRayId, vec3f& oRayOrg, vec3f& oRayDir) const {
        const unsigned last = dcNumRays - 1u;
        const unsigned pixel = tClampToLastPixel && aRayId > last ? last : aRayId;
        const float2 sample = regularSample(pixel, dcImageId);
        oRayOrg = dcCamera.position;
        oRayDir = dcCamera.direction(sample.x, sample.y);
        return kNoHit;
    }
};
