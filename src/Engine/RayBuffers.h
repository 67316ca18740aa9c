#pragma once
// Per-ray results of the trace kernel, passed to kernels by value.

#include "Core/Algebra.h"
#include "Device/api/Device.h"
#include "Device/api/DeviceFunctions.h"
#include "Intersector/TriangleTest.h"

// Rays (or samples) of the next launch; written by the host before each launch.
extern VELKOR_CONSTANT unsigned dcNumRays;

// Primary-ray results as 8 rows of N 32-bit words (N = dcNumRays of the launch that filled
// it), so the lanes of a warp store consecutive words: rows 0-2 the hit point moved back by
// 0.00001 along the ray, rows 3-5 the (unnormalised) direction, row 6 the hit distance
// (kNoHit for a miss; readers test it first), row 7 the hit's position in the reference array.
struct SimpleRayBuffer {
    float* memory;

    static constexpr unsigned kRows = 8;

    VELKOR_DEVICE void store(unsigned aRayId, const vec3f& aRayOrg, const vec3f& aRayDir, float aDistance,
                             unsigned aHitRef) const {
        const unsigned n = dcNumRays;
        const vec3f hitPoint = aRayOrg + (aDistance - kMinHitDistance) * aRayDir;
        memory[0 * n + aRayId] = hitPoint.x;
        memory[1 * n + aRayId] = hitPoint.y;
        memory[2 * n + aRayId] = hitPoint.z;
        memory[3 * n + aRayId] = aRayDir.x;
        memory[4 * n + aRayId] = aRayDir.y;
        memory[5 * n + aRayId] = aRayDir.z;
        memory[6 * n + aRayId] = aDistance;
        memory[7 * n + aRayId] = uintBitsToFloat(aHitRef);
    }

    // Readers pass the row length n the buffer was filled with.
    VELKOR_HOST_DEVICE vec3f hitPoint(unsigned aRayId, unsigned n) const {
        return vec3f(memory[aRayId], memory[n + aRayId], memory[2 * n + aRayId]);
    }
    VELKOR_HOST_DEVICE vec3f direction(unsigned aRayId, unsigned n) const {
        return vec3f(memory[3 * n + aRayId], memory[4 * n + aRayId], memory[5 * n + aRayId]);
    }
    VELKOR_HOST_DEVICE float distance(unsigned aRayId, unsigned n) const { return memory[6 * n + aRayId]; }
    VELKOR_HOST_DEVICE unsigned hitRef(unsigned aRayId, unsigned n) const {
        return floatBitsToUint(memory[7 * n + aRayId]);
    }
};

// Shadow-ray results, one vec3f per ray: the ray's direction (from its origin to its light
// sample) when the sample is visible, or (kNoHit, kNoHit, kNoHit) when blocked or not traced.
struct OcclusionRayBuffer {
    vec3f* memory;

    VELKOR_DEVICE void store(unsigned aRayId, const vec3f& /*aRayOrg*/, const vec3f& aRayDir, float aDistance,
                             unsigned /*aHitRef*/) const {
        memory[aRayId] = aDistance >= kOcclusionVisible ? aRayDir : vec3f::rep(kNoHit);
    }

    VELKOR_HOST_DEVICE vec3f occlusion(unsigned aRayId) const { return memory[aRayId]; }

    // A final distance at or beyond this reaches the light sample (at parameter 1).
    static constexpr float kOcclusionVisible = 0.9999f;
};
