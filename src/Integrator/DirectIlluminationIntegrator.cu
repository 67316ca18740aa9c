#include "Integrator/DirectIlluminationIntegrator.h"

#include "Device/api/Launch.h"
#include "Engine/TraceKernel.h"
#include "Integrator/Background.h"
#include "Integrator/Shading.h"
#include "Primitive/LightSourceDevice.h"
#include "Primitive/PixelSampler.h"
#include "Utils/CUDAUtil.h"

namespace {

constexpr float kBlocked = 3.4028235e38f;

// Which vertex texture a storage type reads.
template <class tStorage> struct StorageInstance;
template <int N> struct StorageInstance<FaceSoup<N>> {
    static constexpr int value = N;
};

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
        vec3f L, D;
        float t = kBlocked;
        unsigned h = 0, pixel = 0;
        if (valid) {
            L = aOcclusionBuffer.occlusion(id);
            pixel = id / samples < numPixels ? id / samples : numPixels - 1u;
            D = aInputBuffer.direction(pixel, numPixels);
            t = aInputBuffer.distance(pixel, numPixels);
            h = aInputBuffer.hitRef(pixel, numPixels);
        }
        device::syncBlock();
        vec3f value(0.f, 0.f, 0.f);
        if (valid) {
            if (t < kBlocked) {
                if (tShadeHits && L.x < kBlocked) {
                    const int triangle = static_cast<int>(aStorage.references[h]);
                    vec3f v0, v1, v2;
                    fetchTriangle<StorageInstance<tStorage>::value>(triangle, v0, v1, v2);
                    const int m = fetchMaterialIndex(triangle);
                    const ShadingLight light{toVec3f(dcLightSource.normal), toVec3f(dcLightSource.intensity),
                                             toVec3f(dcLightSource.edge1), toVec3f(dcLightSource.edge2)};
                    value = directLightSample(L, D, v0, v1, v2, aMaterials.diffuseReflectance[m],
                                              aMaterials.specularReflectance[m], aMaterials.emission[m], light);
                }
            } else {
                value = tFirstPass ? backgroundColor() : oFrameBuffer[pixel] * 2.f;
            }
        }
        values[threadIdx.x] = value;
        device::syncBlock();
        if (valid && id % samples == 0) {
            const float inverseSamples = 1.f / static_cast<float>(samples);
            vec3f acc = tFirstPass ? vec3f(0.f, 0.f, 0.f) : oFrameBuffer[pixel];
            bool anyDark = false, anyLit = false;
            for (unsigned s = 0; s < samples; ++s) {
                const vec3f v = values[threadIdx.x + s];
                acc += (v * 0.5f) * inverseSamples;
                anyDark = anyDark || v.x == 0.f;
                anyLit = anyLit || v.x != 0.f;
            }
            if (tFirstPass) {
                oFrameBuffer[pixel] = acc;
                if (anyDark && anyLit) aInputBuffer.memory[6 * numPixels + pixel] = kBlocked;
            } else {
                const float w = 1.f / static_cast<float>(dcImageId + 1);
                oFinalImage[pixel] = oFinalImage[pixel] * (1.f - w) + acc * w;
            }
        }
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
template void DirectIlluminationIntegrator::computeIllumination<0>(const FaceSoup<0>&, const MaterialContainer&,
                                                                   FrameBuffer&, FrameBuffer&, int, device::Stream);
template void DirectIlluminationIntegrator::computeIllumination<1>(const FaceSoup<1>&, const MaterialContainer&,
                                                                   FrameBuffer&, FrameBuffer&, int, device::Stream);
