#pragma once
// Warp-cooperative intersection for the trace kernels. When some lanes of a warp face a
// crowded leaf cell (more than 15 triangles) while others have little or nothing to test,
// the busy lanes post jobs of 16 triangles and the whole warp tests them, two jobs per pass;
// what does not fit into a job stays with its lane. All 32 lanes call intersect together.
//
// Lanes share the job queue and the result slots through shared memory. Warps need not run
// in lockstep: a warp barrier follows every step whose writes other lanes read.

#include "Intersector/SimpleIntersector.h"
#include "Intersector/TriangleTest.h"

// The cooperative workspace of the 4 warps of a trace block, laid out item by item:
// 48 job origins, 128 result slots, 48 job owners, 48 job starts, 4 job counters.
struct HybridWorkspace {
    static constexpr unsigned kWarps = 4;
    static constexpr unsigned kJobsPerWarp = 12;
    static constexpr unsigned kOriginsOffset = 0;
    static constexpr unsigned kResultsOffset = kOriginsOffset + kWarps * kJobsPerWarp * 12;
    static constexpr unsigned kOwnersOffset = kResultsOffset + kWarps * 32 * 4;
    static constexpr unsigned kStartsOffset = kOwnersOffset + kWarps * kJobsPerWarp * 4;
    static constexpr unsigned kCountersOffset = kStartsOffset + kWarps * kJobsPerWarp * 4;
    static constexpr unsigned kBytes = kCountersOffset + kWarps * 4;
};
static_assert(HybridWorkspace::kBytes == 1488, "workspace size is part of the trace launch's shared size");

template <class tStorage>
class HybridIntersector {
public:
    // aInverseDirections: the 32 inverse ray directions of this warp (lane order);
    // aWorkspace: the block's workspace (HybridWorkspace layout); aWarp: warp within the block.
    VELKOR_DEVICE HybridIntersector(const vec3f* aInverseDirections, unsigned char* aWorkspace, unsigned aWarp)
        : inverseDirections_(aInverseDirections),
          jobOrigins_(reinterpret_cast<vec3f*>(aWorkspace + HybridWorkspace::kOriginsOffset) +
                      aWarp * HybridWorkspace::kJobsPerWarp),
          results_(reinterpret_cast<unsigned*>(aWorkspace + HybridWorkspace::kResultsOffset) + aWarp * 32),
          jobOwners_(reinterpret_cast<unsigned*>(aWorkspace + HybridWorkspace::kOwnersOffset) +
                     aWarp * HybridWorkspace::kJobsPerWarp),
          jobStarts_(reinterpret_cast<unsigned*>(aWorkspace + HybridWorkspace::kStartsOffset) +
                     aWarp * HybridWorkspace::kJobsPerWarp),
          jobCounter_(reinterpret_cast<int*>(aWorkspace + HybridWorkspace::kCountersOffset) + aWarp) {}

    // Tests positions [aBegin, aEnd) of the reference array against the ray o + t/i of this
    // lane (i = inverse direction), lowering ioBest and setting ioHitRef on a closer hit.
    VELKOR_DEVICE void intersect(const vec3f& o, const vec3f& i, unsigned aBegin, unsigned aEnd,
                                 const tStorage& aStorage, float& ioBest, unsigned& ioHitRef) const {
        const unsigned lane = device::laneId();
        unsigned begin = aBegin;
        const unsigned end = aEnd > aBegin ? aEnd : aBegin;

        // Cooperation pays only when some lanes are crowded and others are not.
        const unsigned crowded = device::warpBallot(end - begin > 15u);
        if (crowded != 0u && crowded != 0xFFFFFFFFu) {
            if (lane == 0) *jobCounter_ = 0;
            device::syncWarp();

            while (end - begin > 15u) {
                const int slot = device::atomicAdd(jobCounter_, 1);
                if (slot >= static_cast<int>(HybridWorkspace::kJobsPerWarp)) break;
                jobOrigins_[slot] = o;
                jobOwners_[slot] = lane;
                jobStarts_[slot] = begin;
                begin += 16u;
            }
            device::syncWarp();

            // Every lane holds the same job count; it never goes back to shared memory.
            int k = *jobCounter_;
            if (k > static_cast<int>(HybridWorkspace::kJobsPerWarp)) k = HybridWorkspace::kJobsPerWarp;
            const unsigned half = lane >> 4;
            const unsigned offset = lane & 15u;
            while (k > 0) {
                // Jobs are worked off from the last one backwards, two per pass; with one job
                // left both halves test it.
                const int jobA = k - 1;
                const int jobB = k >= 2 ? k - 2 : 0;
                const int job = half == 0 ? jobA : jobB;
                const unsigned owner = jobOwners_[job];
                const unsigned start = jobStarts_[job];
                const float t = intersectReference(jobOrigins_[job], directionFromInverse(inverseDirections_[owner]),
                                                   start + offset, aStorage);
                results_[lane] = floatBitsToUint(t);
                // The vote is also the barrier that makes every slot visible.
                if (device::warpAny(t < kNoHit)) {
                    if (offset == 0) {
                        // Lowest lane wins a tie: replace only by a strictly smaller distance.
                        unsigned winner = 0;
                        float nearest = uintBitsToFloat(results_[lane]);
                        for (unsigned l = 1; l < 16u; ++l) {
                            const float candidate = uintBitsToFloat(results_[lane + l]);
                            if (candidate < nearest) {
                                nearest = candidate;
                                winner = l;
                            }
                        }
                        results_[lane] = floatBitsToUint(nearest);
                        results_[lane + 1] = start + winner;
                    }
                    device::syncWarp();
                    // A job's result replaces its owner's hit also at equal distance.
                    if (lane == jobOwners_[jobA]) takeResult(0, ioBest, ioHitRef);
                    if (lane == jobOwners_[jobB]) takeResult(16, ioBest, ioHitRef);
                    device::syncWarp();
                }
                k -= 2;
            }
        }

        SimpleIntersector<tStorage>::intersect(o, directionFromInverse(i), begin, end, aStorage, ioBest, ioHitRef);
    }

private:
    VELKOR_DEVICE void takeResult(unsigned slot, float& ioBest, unsigned& ioHitRef) const {
        const float t = uintBitsToFloat(results_[slot]);
        if (t <= ioBest) {
            ioBest = t;
            ioHitRef = results_[slot + 1];
        }
    }

    const vec3f* inverseDirections_;
    vec3f* jobOrigins_;
    unsigned* results_;
    unsigned* jobOwners_;
    unsigned* jobStarts_;
    int* jobCounter_;
};
