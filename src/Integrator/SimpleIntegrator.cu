#include "Integrator/SimpleIntegrator.h"

#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Device/api/Launch.h"
#include "Device/api/ParallelFor.h"
#include "Engine/RayBuffers.h"
#include "Integrator/SimplePixel.h"
#include "Utils/CUDAUtil.h"

// The cpu backend renders in tiles without fibers (Integrator/cpu/NativeSimpleRender.h); the
// kernel below stays the reference and the cuda backend's.
#if VELKOR_NATIVE_KERNELS
#include "Integrator/cpu/NativeSimpleRender.h"
#endif

template <int N>
VELKOR_KERNEL void render(FaceSoup<N> aStorage, MaterialContainer aMaterialStorage, vec3f* oFrameBuffer,
                          vec3f* oFinalImageBuffer, int* aGlobalMemoryPtr) {
    unsigned char* shared = device::sharedMemory<unsigned char>();
    const unsigned linear = threadIdx.x + threadIdx.y * blockDim.x;
    const unsigned warp = linear / 32;
    const unsigned lane = linear % 32;
    vec3f* rayOrg = reinterpret_cast<vec3f*>(shared + SimpleRenderLaunch::kOriginsOffset) + linear;
    vec3f* rayDir = reinterpret_cast<vec3f*>(shared + SimpleRenderLaunch::kDirectionsOffset) + linear;
    int* nextIndex = reinterpret_cast<int*>(shared + SimpleRenderLaunch::kNextIndexOffset) + warp;
    int* remaining = reinterpret_cast<int*>(shared + SimpleRenderLaunch::kRemainingOffset) + warp;
    const unsigned numRays = dcNumRays;
    const int imageId = dcImageId;

    // Lane 0 takes batches of 96 indices; the other lanes read the batch start after the warp
    // barrier and before the vote, which lane 0 passes only after every lane has read it.
    if (lane == 0) *remaining = 0;
    for (;;) {
        if (lane == 0 && *remaining == 0) {
            *nextIndex = device::atomicAdd(aGlobalMemoryPtr, static_cast<int>(SimpleRenderLaunch::kBatch));
            *remaining = SimpleRenderLaunch::kBatch;
        }
        device::syncWarp();
        const unsigned rayId = static_cast<unsigned>(*nextIndex) + lane;
        if (device::warpAll(rayId >= numRays)) break;
        if (lane == 0) {
            *nextIndex += 32;
            *remaining -= 32;
        }
        // Lanes past the end store nothing; the walk is per lane, so they need not follow it.
        if (rayId >= numRays) continue;

        simpleCameraRay(rayId, imageId, *rayOrg, *rayDir);
        float best = kNoHit;
        unsigned hitRef = 0;
        TwoLevelGridDirectionTraverser<FaceSoup<N>>::traverse(*rayOrg, *rayDir, best, hitRef, aStorage);
        storeSimplePixel(oFrameBuffer, oFinalImageBuffer, rayId,
                         simplePixelColor<N>(aStorage, aMaterialStorage, *rayOrg, *rayDir, best, hitRef), imageId);
    }
}

void SimpleIntegrator::prepare(unsigned numPixels) {
    workCounter = nullptr;
    checkCudaCall(device::malloc(&workCounter, sizeof(int)));
    checkCudaCall(device::memset(workCounter, 0, sizeof(int)));
    checkCudaCall(device::copyToSymbol(dcNumRays, &numPixels, sizeof(unsigned)));
}

template <int N>
void SimpleIntegrator::launch(const FaceSoup<N>& storage, const MaterialContainer& materials,
                              FrameBuffer& frameBuffer, FrameBuffer& finalImage, int imageId, device::Stream stream) {
#if VELKOR_NATIVE_KERNELS
    launchNative(storage, materials, frameBuffer, finalImage, imageId, stream);
#else
    launchGeneric(storage, materials, frameBuffer, finalImage, imageId, stream);
#endif
}

template <int N>
void SimpleIntegrator::launchGeneric(const FaceSoup<N>& storage, const MaterialContainer& materials,
                                     FrameBuffer& frameBuffer, FrameBuffer& finalImage, int imageId,
                                     device::Stream stream) {
    checkCudaCall(device::copyToSymbol(dcImageId, &imageId, sizeof(int)));
    device::launch(render<N>, dim3(SimpleRenderLaunch::kBlocks), dim3(32, SimpleRenderLaunch::kWarpsPerBlock),
                   SimpleRenderLaunch::kSharedBytes, stream, storage, materials, frameBuffer.deviceData,
                   finalImage.deviceData, workCounter);
    checkKernelLaunch();
}

#if VELKOR_NATIVE_KERNELS
template <int N>
void SimpleIntegrator::launchNative(const FaceSoup<N>& storage, const MaterialContainer& materials,
                                    FrameBuffer& frameBuffer, FrameBuffer& finalImage, int imageId,
                                    device::Stream /*stream*/) {
    // Like every cpu launch it completes before it returns, which keeps any stream order.
    checkCudaCall(device::copyToSymbol(dcImageId, &imageId, sizeof(int)));
    native_simple::renderTiles<N>(storage, materials, frameBuffer.deviceData, finalImage.deviceData);
}
#endif

void SimpleIntegrator::finish() {
    if (workCounter != nullptr) checkCudaCall(device::free(workCounter));
    workCounter = nullptr;
}

#define VELKOR_SIMPLE_RENDER_INSTANCES(N, entry)                                                            \
    template void SimpleIntegrator::entry<N>(const FaceSoup<N>&, const MaterialContainer&, FrameBuffer&, FrameBuffer&, \
                                             int, device::Stream);
VELKOR_SIMPLE_RENDER_INSTANCES(0, launch)
VELKOR_SIMPLE_RENDER_INSTANCES(1, launch)
VELKOR_SIMPLE_RENDER_INSTANCES(0, launchGeneric)
VELKOR_SIMPLE_RENDER_INSTANCES(1, launchGeneric)
#if VELKOR_NATIVE_KERNELS
VELKOR_SIMPLE_RENDER_INSTANCES(0, launchNative)
VELKOR_SIMPLE_RENDER_INSTANCES(1, launchNative)
#endif
