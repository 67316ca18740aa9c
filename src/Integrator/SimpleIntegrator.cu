#include "Integrator/SimpleIntegrator.h"

#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Device/api/Launch.h"
#include "Engine/RayBuffers.h"
#include "Integrator/Background.h"
#include "Integrator/Shading.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/PixelSampler.h"
#include "Utils/CUDAUtil.h"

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

        const float2 sample = regularSample(rayId, imageId);
        *rayOrg = dcCamera.position;
        *rayDir = dcCamera.direction(sample.x, sample.y);

        float best = kNoHit;
        unsigned hitRef = 0;
        TwoLevelGridDirectionTraverser<FaceSoup<N>>::traverse(*rayOrg, *rayDir, best, hitRef, aStorage);

        vec3f color;
        if (best < kNoHit) {
            const int triangle = static_cast<int>(aStorage.references[hitRef]);
            vec3f v0, v1, v2;
            fetchTriangle<N>(triangle, v0, v1, v2);
            const float4 kd = aMaterialStorage.diffuseReflectance[fetchMaterialIndex(triangle)];
            color = simpleShading(*rayDir, v0, v1, v2, kd);
        } else {
            color = backgroundColor();
        }
        oFrameBuffer[rayId] = color;
        const float w = 1.f / static_cast<float>(imageId + 1);
        oFinalImageBuffer[rayId] = oFinalImageBuffer[rayId] * (1.f - w) + color * w;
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
    checkCudaCall(device::copyToSymbol(dcImageId, &imageId, sizeof(int)));
    device::launch(render<N>, dim3(SimpleRenderLaunch::kBlocks), dim3(32, SimpleRenderLaunch::kWarpsPerBlock),
                   SimpleRenderLaunch::kSharedBytes, stream, storage, materials, frameBuffer.deviceData,
                   finalImage.deviceData, workCounter);
    checkKernelLaunch();
}

void SimpleIntegrator::finish() {
    if (workCounter != nullptr) checkCudaCall(device::free(workCounter));
    workCounter = nullptr;
}

template void SimpleIntegrator::launch<0>(const FaceSoup<0>&, const MaterialContainer&, FrameBuffer&, FrameBuffer&,
                                          int, device::Stream);
template void SimpleIntegrator::launch<1>(const FaceSoup<1>&, const MaterialContainer&, FrameBuffer&, FrameBuffer&,
                                          int, device::Stream);
