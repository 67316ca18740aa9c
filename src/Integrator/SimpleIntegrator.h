#pragma once
// The preview render mode: one kernel traces the camera ray of every pixel, shades the
// closest hit with |D . Ng| x kd (no light, no shadows) and blends the image into the
// running mean with weight 1 / (k + 1).

#include "Control/Structure/FaceSoup.h"
#include "Device/api/Device.h"
#include "Device/api/ParallelFor.h"
#include "Primitive/FrameBuffer.h"
#include "Primitive/MaterialContainer.h"
#include "Utils/CUDAUtil.h"

// Launch shape of `render`: 120 blocks of 32 x 4 threads; shared memory holds the ray
// origin and direction of every thread, then the next ray index and the remaining count of
// each of the 4 warps.
struct SimpleRenderLaunch {
    static constexpr unsigned kBlocks = 120;
    static constexpr unsigned kWarpsPerBlock = 4;
    static constexpr unsigned kBatch = 96;
    static constexpr unsigned kThreads = 32 * kWarpsPerBlock;
    static constexpr unsigned kOriginsOffset = 0;
    static constexpr unsigned kDirectionsOffset = kOriginsOffset + kThreads * 12;
    static constexpr unsigned kNextIndexOffset = kDirectionsOffset + kThreads * 12;
    static constexpr unsigned kRemainingOffset = kNextIndexOffset + kWarpsPerBlock * 4;
    static constexpr unsigned kSharedBytes = kRemainingOffset + kWarpsPerBlock * 4;
};
static_assert(SimpleRenderLaunch::kSharedBytes == 3104, "shared memory of a render block");

class SimpleIntegrator {
public:
    int* workCounter = nullptr;  // lives for one frame; zero at the launch

    // First steps of a frame: allocate and clear the counter, dcNumRays = numPixels.
    void prepare(unsigned numPixels);
    // dcImageId = imageId, then the `render` launch for the storage on its stream: the cpu
    // backend's native tile loop there, the generic kernel on the cuda backend.
    template <int N>
    void launch(const FaceSoup<N>& storage, const MaterialContainer& materials, FrameBuffer& frameBuffer,
                FrameBuffer& finalImage, int imageId, device::Stream stream);
    // The same with the generic kernel on every backend: the reference for the native path.
    template <int N>
    void launchGeneric(const FaceSoup<N>& storage, const MaterialContainer& materials, FrameBuffer& frameBuffer,
                       FrameBuffer& finalImage, int imageId, device::Stream stream);
#if VELKOR_NATIVE_KERNELS
    // The cpu backend's tile loop (Integrator/cpu/NativeSimpleRender.h); the counter is not used.
    template <int N>
    void launchNative(const FaceSoup<N>& storage, const MaterialContainer& materials, FrameBuffer& frameBuffer,
                      FrameBuffer& finalImage, int imageId, device::Stream stream);
#endif
    // After the frame's grid build has finished: free the counter.
    void finish();

    // The three steps in one, for callers that need no overlap with a build.
    template <int N>
    void renderSimple(const FaceSoup<N>& storage, const MaterialContainer& materials, FrameBuffer& frameBuffer,
                      FrameBuffer& finalImage, int imageId, device::Stream stream) {
        prepare(static_cast<unsigned>(frameBuffer.resX) * static_cast<unsigned>(frameBuffer.resY));
        launch(storage, materials, frameBuffer, finalImage, imageId, stream);
        checkCudaCall(device::streamSynchronize(stream));
        finish();
    }
};
