#include "Integrator/DirectIlluminationIntegrator.h"

#include "Device/api/Launch.h"
#include "Device/api/ParallelFor.h"
#include "Engine/TraceKernel.h"
#include "Integrator/DirectIlluminationSample.h"
#include "Utils/CUDAUtil.h"

// The cpu backend shades pixel by pixel without fibers (Integrator/cpu/NativeDirectIllumination.h);
// the kernel below stays the reference and the cuda backend's.
#if VELKOR_NATIVE_KERNELS
#include "Integrator/cpu/NativeDirectIllumination.h"
#endif

namespace {

using namespace direct_illumination;

// One thread per sample. The first pass stores half the mean of the pixel's samples in
// oFrameBuffer and marks pixels with mixed visibility (row 6 of the primary results); the
// second pass adds half the mean of its own samples (a marked or missed pixel counts as
// 2 x oFrameBuffer) and blends the pixel into oFinalImage with weight 1 / (k + 1).
template <class tStorage, class tMaterials, class tInputBuffer, class tOcclusionBuffer, bool tShadeHits,
          bool tFirstPass>
VELKOR_KERNEL void computeDirectIllumination(tStorage aStorage, tMaterials aMaterials, tInputBuffer aInputBuffer,
                                             tOcclusionBuffer aOcclusionBuffer, vec3f* oFrameBuffer,
                                             vec3f* oFinalImage) {
    vec3f* values = device::sharedMemory<vec3f>();
    const unsigned numRays = dcNumRays;
    const unsigned samples = dcSamples;
    const unsigned numPixels = dcNumPixels;
    const unsigned stride = gridDim.x * blockDim.x;
    // The bound is uniform over the block, so every thread reaches every barrier.
    for (unsigned first = blockIdx.x * blockDim.x; first < numRays; first += stride) {
        const unsigned id = first + threadIdx.x;
        const bool valid = id < numRays;
        device::syncBlock();
        SampleInputs in;
        if (valid) in = readSample(aInputBuffer, aOcclusionBuffer, id, samples, numPixels);
        device::syncBlock();
        values[threadIdx.x] = valid ? shadeSample<tStorage, tMaterials, tShadeHits, tFirstPass>(aStorage, aMaterials,
                                                                                             in, oFrameBuffer)
                                    : vec3f(0.f, 0.f, 0.f);
        device::syncBlock();
        // The pixel's samples lie in this block: the block size is a multiple of dcSamples.
        if (valid && id % samples == 0)
            reducePixel<tFirstPass>(values + threadIdx.x, samples, in.pixel, numPixels, aInputBuffer, oFrameBuffer,
                                    oFinalImage);
    }
}

template <int N, bool tFirstPass>
void launchShading(const FaceSoup<N>& soup, const MaterialContainer& materials, const SimpleRayBuffer& primaryRays,
                   const OcclusionRayBuffer& occlusion, FrameBuffer& frameBuffer, FrameBuffer& finalImage,
                   device::Stream stream) {
    device::launch(computeDirectIllumination<FaceSoup<N>, MaterialContainer, SimpleRayBuffer, OcclusionRayBuffer, true,
                                             tFirstPass>,
                   dim3(DirectIlluminationLaunch::kBlocks), dim3(DirectIlluminationLaunch::kThreads),
                   DirectIlluminationLaunch::kSharedBytes, stream, soup, materials, primaryRays, occlusion,
                   frameBuffer.deviceData, finalImage.deviceData);
    checkKernelLaunch();
}

#if VELKOR_NATIVE_KERNELS
// Returns false, doing nothing, when dcSamples does not divide the kernel's block: the pixel
// loop then has no kernel result to equal, and the kernel runs instead.
template <int N, bool tFirstPass>
bool shadeNative(const FaceSoup<N>& soup, const MaterialContainer& materials, const SimpleRayBuffer& primaryRays,
                 const OcclusionRayBuffer& occlusion, FrameBuffer& frameBuffer, FrameBuffer& finalImage) {
    const unsigned samples = dcSamples;
    if (samples == 0 || DirectIlluminationLaunch::kThreads % samples != 0) return false;
    native_direct_illumination::shadePixels<DirectIlluminationLaunch::kThreads, FaceSoup<N>, MaterialContainer,
                                            SimpleRayBuffer, OcclusionRayBuffer, true, tFirstPass>(
        soup, materials, primaryRays, occlusion, frameBuffer.deviceData, finalImage.deviceData);
    return true;
}
#endif

}  // namespace

void DirectIlluminationIntegrator::ensureBuffers(int width, int height) {
    const unsigned n = static_cast<unsigned>(width) * static_cast<unsigned>(height);
    if (n == numPixels) return;
    if (numPixels != 0) checkCudaCall(device::free(memory));
    memory = nullptr;
    checkCudaCall(device::malloc(&memory, 80ull * n + 4));
    primaryRays.memory = reinterpret_cast<float*>(memory + 4);
    shadowGenerator.primaryRays = primaryRays;
    occlusion.memory = reinterpret_cast<vec3f*>(memory + 4 + 32ull * n);
    numPixels = n;
}

template <int N>
void DirectIlluminationIntegrator::tracePrimaryRays(const FaceSoup<N>& soup, int imageId, device::Stream stream) {
    checkCudaCall(device::memset(workCounter(), 0, sizeof(int)));
    checkCudaCall(device::copyToSymbol(dcImageId, &imageId, sizeof(int)));
    checkCudaCall(device::copyToSymbol(dcNumRays, &numPixels, sizeof(unsigned)));
    ::tracePrimaryRays(soup, primaryRays, workCounter(), stream);
}

template <int N>
void DirectIlluminationIntegrator::computeIllumination(const FaceSoup<N>& soup, const MaterialContainer& materials,
                                                       FrameBuffer& frameBuffer, FrameBuffer& finalImage, int imageId,
                                                       device::Stream stream) {
    const unsigned samples = DirectIlluminationLaunch::kSamplesPerPixel;
    const unsigned numRays = samples * numPixels;
    checkCudaCall(device::memset(workCounter(), 0, sizeof(int)));
    checkCudaCall(device::copyToSymbol(dcImageId, &imageId, sizeof(int)));
    uploadShadowRayConstants(samples, numPixels, static_cast<unsigned>(imageId) + 1u);
    checkCudaCall(device::copyToSymbol(dcNumRays, &numRays, sizeof(unsigned)));

    launchTrace<FaceSoup<N>, AreaLightShadowRayGenerator<SimpleRayBuffer, 2, 2>, TwoLevelGridShadowTraverser>(
        soup, shadowGenerator, occlusion, workCounter(), stream);
    shadeSamples(soup, materials, frameBuffer, finalImage, true, stream);

    checkCudaCall(device::memset(workCounter(), 0, sizeof(int)));
    uploadShadowSeed(static_cast<unsigned>(imageId) + 9640811u);
    launchTrace<FaceSoup<N>, AreaLightShadowRayGenerator<SimpleRayBuffer, 2, 2>, TwoLevelGridShadowTraverser>(
        soup, shadowGenerator, occlusion, workCounter(), stream);
    shadeSamples(soup, materials, frameBuffer, finalImage, false, stream);
}

template <int N>
void DirectIlluminationIntegrator::shadeSamples(const FaceSoup<N>& soup, const MaterialContainer& materials,
                                                FrameBuffer& frameBuffer, FrameBuffer& finalImage, bool firstPass,
                                                device::Stream stream) {
#if VELKOR_NATIVE_KERNELS
    // Like every cpu launch it completes before it returns, which keeps any stream order.
    const bool done = firstPass ? shadeNative<N, true>(soup, materials, primaryRays, occlusion, frameBuffer, finalImage)
                                : shadeNative<N, false>(soup, materials, primaryRays, occlusion, frameBuffer, finalImage);
    if (done) return;
#endif
    shadeSamplesGeneric(soup, materials, frameBuffer, finalImage, firstPass, stream);
}

template <int N>
void DirectIlluminationIntegrator::shadeSamplesGeneric(const FaceSoup<N>& soup, const MaterialContainer& materials,
                                                       FrameBuffer& frameBuffer, FrameBuffer& finalImage,
                                                       bool firstPass, device::Stream stream) {
    if (firstPass)
        launchShading<N, true>(soup, materials, primaryRays, occlusion, frameBuffer, finalImage, stream);
    else
        launchShading<N, false>(soup, materials, primaryRays, occlusion, frameBuffer, finalImage, stream);
}

template void DirectIlluminationIntegrator::tracePrimaryRays<0>(const FaceSoup<0>&, int, device::Stream);
template void DirectIlluminationIntegrator::tracePrimaryRays<1>(const FaceSoup<1>&, int, device::Stream);
template void DirectIlluminationIntegrator::shadeSamples<0>(const FaceSoup<0>&, const MaterialContainer&, FrameBuffer&,
                                                            FrameBuffer&, bool, device::Stream);
template void DirectIlluminationIntegrator::shadeSamples<1>(const FaceSoup<1>&, const MaterialContainer&, FrameBuffer&,
                                                            FrameBuffer&, bool, device::Stream);
template void DirectIlluminationIntegrator::shadeSamplesGeneric<0>(const FaceSoup<0>&, const MaterialContainer&,
                                                                   FrameBuffer&, FrameBuffer&, bool, device::Stream);
template void DirectIlluminationIntegrator::shadeSamplesGeneric<1>(const FaceSoup<1>&, const MaterialContainer&,
                                                                   FrameBuffer&, FrameBuffer&, bool, device::Stream);
template void DirectIlluminationIntegrator::computeIllumination<0>(const FaceSoup<0>&, const MaterialContainer&,
                                                                   FrameBuffer&, FrameBuffer&, int, device::Stream);
template void DirectIlluminationIntegrator::computeIllumination<1>(const FaceSoup<1>&, const MaterialContainer&,
                                                                   FrameBuffer&, FrameBuffer&, int, device::Stream);
