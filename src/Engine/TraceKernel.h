#pragma once
// The trace kernel: casts a batch of rays through the two-level grid and stores one result
// per ray. Persistent warps: a fixed launch of 120 blocks of 4 warps; each warp takes 96
// consecutive ray indices with one atomic add on the work counter and works them off 32 at
// a time, one index per lane, until every lane's index is past dcNumRays.
//
// Instances: per triangle storage (FaceSoup<0>, FaceSoup<1>) once with the primary generator,
// the closest-hit traverser and a SimpleRayBuffer, once with the shadow generator, the
// occlusion traverser and an OcclusionRayBuffer; both with the HybridIntersector.
// launchTrace runs the generic kernel on the cuda backend and Engine/cpu/NativeTrace.h on
// the cpu backend; launchGenericTrace always runs the generic kernel.
// Include this header only from .cu files.

#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Control/Structure/FaceSoup.h"
#include "Device/api/Launch.h"
#include "Engine/PrimaryRayGenerator.h"
#include "Engine/RayBuffers.h"
#include "Intersector/HybridIntersector.h"
#include "Utils/CUDAUtil.h"

// The cpu backend has its own implementation of this kernel family (no fibers: packets of
// neighbouring rays traced together through the grid with SIMD), which launchTrace selects
// there; the generic kernel below stays the reference and the cuda backend's.
#include "Device/api/ParallelFor.h"
#if VELKOR_NATIVE_KERNELS
#include "Engine/cpu/NativeTrace.h"
#endif

// Launch shape and shared memory layout: next ray index of each warp (4 words), ray indices
// each warp still holds (4 words), the inverse direction of every thread (128 vec3f), then
// the HybridIntersector's workspace.
struct TraceLaunch {
    static constexpr unsigned kBlocks = 120;
    static constexpr unsigned kWarpsPerBlock = 4;
    static constexpr unsigned kBatch = 96;
    static constexpr unsigned kNextIndexOffset = 0;
    static constexpr unsigned kRemainingOffset = kNextIndexOffset + kWarpsPerBlock * 4;
    static constexpr unsigned kInverseDirectionsOffset = kRemainingOffset + kWarpsPerBlock * 4;
    static constexpr unsigned kWorkspaceOffset = kInverseDirectionsOffset + kWarpsPerBlock * 32 * 12;
    static constexpr unsigned kSharedBytes = kWorkspaceOffset + HybridWorkspace::kBytes;
};
static_assert(TraceLaunch::kSharedBytes == 3056, "shared memory of a trace block");

template <class tStorage, class tRayGenerator, template <class, class> class tTraverser, class tOutputBuffer>
VELKOR_KERNEL void trace(tStorage aStorage, tRayGenerator aRayGenerator, tOutputBuffer oOutputBuffer,
                         int* aGlobalMemoryPtr) {
    using Intersector = HybridIntersector<tStorage>;
    using Traverser = tTraverser<tStorage, Intersector>;

    unsigned char* shared = device::sharedMemory<unsigned char>();
    const unsigned warp = threadIdx.y;
    const unsigned lane = threadIdx.x;
    int* nextIndex = reinterpret_cast<int*>(shared + TraceLaunch::kNextIndexOffset) + warp;
    int* remaining = reinterpret_cast<int*>(shared + TraceLaunch::kRemainingOffset) + warp;
    vec3f* inverseDirections = reinterpret_cast<vec3f*>(shared + TraceLaunch::kInverseDirectionsOffset) + warp * 32;
    const Intersector intersector(inverseDirections, shared + TraceLaunch::kWorkspaceOffset, warp);
    const unsigned numRays = dcNumRays;

    // Lane 0 alone reads and writes the remaining count; the other lanes read the next index
    // between the barrier after lane 0 takes a batch and the vote before lane 0 advances it.
    if (lane == 0) *remaining = 0;
    for (;;) {
        if (lane == 0 && *remaining == 0) {
            *nextIndex = device::atomicAdd(aGlobalMemoryPtr, static_cast<int>(TraceLaunch::kBatch));
            *remaining = TraceLaunch::kBatch;
        }
        device::syncWarp();
        const unsigned rayId = static_cast<unsigned>(*nextIndex) + lane;
        if (device::warpAll(rayId >= numRays)) break;
        if (lane == 0) {
            *nextIndex += 32;
            *remaining -= 32;
        }

        // A lane past the end follows its warp through the traversal without a ray of its own.
        const bool passenger = rayId >= numRays;
        vec3f rayOrg, rayDir(1.f, 1.f, 1.f);
        float distance = 0.f;
        if (!passenger) distance = aRayGenerator(rayId, rayOrg, rayDir);
        const vec3f rayDirRCP(device::fastRcp(rayDir.x), device::fastRcp(rayDir.y), device::fastRcp(rayDir.z));
        inverseDirections[lane] = rayDirRCP;

        unsigned hitRef = 0;
        Traverser::traverse(rayOrg, rayDirRCP, !passenger && distance >= kOcclusionLimit, distance, hitRef, aStorage,
                            intersector);

        if (!passenger) {
            const vec3f stored = inverseDirections[lane];
            const vec3f direction(device::fastRcp(stored.x), device::fastRcp(stored.y), device::fastRcp(stored.z));
            oOutputBuffer.store(rayId, rayOrg, direction, distance, hitRef);
        }
    }
}

// Launches the generic kernel on `stream`. dcNumRays must hold the ray count and
// *aWorkCounter zero. It is the reference for every specialised implementation.
template <class tStorage, class tRayGenerator, template <class, class> class tTraverser, class tOutputBuffer>
void launchGenericTrace(const tStorage& aStorage, const tRayGenerator& aRayGenerator,
                        const tOutputBuffer& oOutputBuffer, int* aWorkCounter, device::Stream aStream) {
    device::launch(trace<tStorage, tRayGenerator, tTraverser, tOutputBuffer>, dim3(TraceLaunch::kBlocks),
                   dim3(32, TraceLaunch::kWarpsPerBlock), TraceLaunch::kSharedBytes, aStream, aStorage,
                   aRayGenerator, oOutputBuffer, aWorkCounter);
    checkKernelLaunch();
}

#if VELKOR_NATIVE_KERNELS
// The cpu backend's native implementation of the same launch (Engine/cpu/NativeTrace.h).
template <class tStorage, class tRayGenerator, template <class, class> class tTraverser, class tOutputBuffer>
void launchNativeTrace(const tStorage& aStorage, const tRayGenerator& aRayGenerator,
                       const tOutputBuffer& oOutputBuffer, int* aWorkCounter, device::Stream /*aStream*/) {
    // Like every cpu launch it completes before it returns, which keeps any stream order.
    constexpr bool occlusion = tTraverser<tStorage, SimpleInverseIntersector<tStorage>>::kOcclusion;
    native_trace::trace<tStorage, tRayGenerator, occlusion>(aStorage, aRayGenerator, oOutputBuffer, aWorkCounter);
    checkKernelLaunch();
}
#endif

// Traces dcNumRays rays on `stream`; *aWorkCounter must be zero. The cpu backend runs its
// native implementation, the cuda backend the generic kernel.
template <class tStorage, class tRayGenerator, template <class, class> class tTraverser, class tOutputBuffer>
void launchTrace(const tStorage& aStorage, const tRayGenerator& aRayGenerator, const tOutputBuffer& oOutputBuffer,
                 int* aWorkCounter, device::Stream aStream) {
#if VELKOR_NATIVE_KERNELS
    launchNativeTrace<tStorage, tRayGenerator, tTraverser>(aStorage, aRayGenerator, oOutputBuffer, aWorkCounter,
                                                           aStream);
#else
    launchGenericTrace<tStorage, tRayGenerator, tTraverser>(aStorage, aRayGenerator, oOutputBuffer, aWorkCounter,
                                                            aStream);
#endif
}

// The primary instances (closest hit into a SimpleRayBuffer), one per triangle storage.
void tracePrimaryRays(const FaceSoup<0>& aStorage, const SimpleRayBuffer& oBuffer, int* aWorkCounter,
                      device::Stream aStream);
void tracePrimaryRays(const FaceSoup<1>& aStorage, const SimpleRayBuffer& oBuffer, int* aWorkCounter,
                      device::Stream aStream);
