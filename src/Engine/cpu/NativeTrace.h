#pragma once
// The trace kernel family on the cpu backend, without fibers: the worker pool takes batches of
// 96 consecutive ray indices from the work counter (as the generic kernel's warps do); every
// ray of a batch walks the grid on its own, and the rays that wait at the same leaf cell are
// tested against its triangles together, several per SIMD register (NativeTrace.cu). The ray
// generator and the output buffer are called here, in the caller's instance; the walks are
// compiled once per triangle storage and stopping rule. Results equal those of the generic
// kernel: the same walk and the same triangle tests per ray (only the choice among triangles
// at exactly equal distance may differ from the cooperative intersector's).
// cpu backend only; included by Engine/TraceKernel.h.

#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Control/Structure/FaceSoup.h"
#include "Core/Algebra.h"
#include "Device/cpu/Executor.h"
#include "Engine/RayBuffers.h"

namespace native_trace {

constexpr unsigned kBatch = 96;

// Rays of one batch, structure of arrays: origin; direction (as generated in, as the generic
// kernel restores it from the inverse direction out); distance (the initial distance in, the
// final one out) and hit reference.
struct RayBatch {
    float ox[kBatch], oy[kBatch], oz[kBatch];
    float dx[kBatch], dy[kBatch], dz[kBatch];
    float best[kBatch];
    unsigned hitRef[kBatch];
};

// Walks rays [0, aCount) of the batch whose distance is at least 0.9999 (the others keep
// theirs): closest hit, or occlusion with the light sample at parameter 1.
template <int N, bool tOcclusion>
void traceBatch(const FaceSoup<N>& aStorage, RayBatch& ioBatch, unsigned aCount);

template <class tStorage> struct SoupIndex;
template <int N> struct SoupIndex<FaceSoup<N>> { static constexpr int value = N; };

// One launch of the trace family: dcNumRays rays, *aWorkCounter zero on entry and left at
// (batches taken) x 96. Returns when every ray is stored.
template <class tStorage, class tRayGenerator, bool tOcclusion, class tOutputBuffer>
void trace(const tStorage& aStorage, const tRayGenerator& aRayGenerator, const tOutputBuffer& oOutputBuffer,
           int* aWorkCounter) {
    const unsigned numRays = dcNumRays;
    auto work = [&](unsigned) {
        RayBatch batch;
        vec3f origins[kBatch];
        for (;;) {
            const int first = __atomic_fetch_add(aWorkCounter, static_cast<int>(kBatch), __ATOMIC_RELAXED);
            if (first < 0 || static_cast<unsigned>(first) >= numRays) return;
            const unsigned begin = static_cast<unsigned>(first);
            const unsigned count = numRays - begin < kBatch ? numRays - begin : kBatch;
            for (unsigned k = 0; k < count; ++k) {
                vec3f direction;
                batch.best[k] = aRayGenerator(begin + k, origins[k], direction);
                batch.ox[k] = origins[k].x;
                batch.oy[k] = origins[k].y;
                batch.oz[k] = origins[k].z;
                batch.dx[k] = direction.x;
                batch.dy[k] = direction.y;
                batch.dz[k] = direction.z;
                batch.hitRef[k] = 0u;
            }
            traceBatch<SoupIndex<tStorage>::value, tOcclusion>(aStorage, batch, count);
            for (unsigned k = 0; k < count; ++k) {
                const vec3f direction(batch.dx[k], batch.dy[k], batch.dz[k]);
                oOutputBuffer.store(begin + k, origins[k], direction, batch.best[k], batch.hitRef[k]);
            }
        }
    };
    device::cpu::parallelFor(device::cpu::workerCount(), work);
}

}  // namespace native_trace
