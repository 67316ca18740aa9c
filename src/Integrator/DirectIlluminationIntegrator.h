#pragma once
// The default render mode: one primary ray per pixel, then two passes of four stratified
// shadow rays towards the area light, diffuse and specular reflection, and the running mean
// over images. Pixels whose first four samples disagree about the light keep the first
// pass's estimate and trace nothing in the second pass.
//
// One allocation of 80 n + 4 bytes per resolution: the trace work counter, the primary
// results (8 rows of n words) and the occlusion vectors of one pass (4 n vec3f).

#include "Control/Structure/FaceSoup.h"
#include "Device/api/Device.h"
#include "Engine/AreaLightShadowRayGenerator.h"
#include "Engine/RayBuffers.h"
#include "Primitive/FrameBuffer.h"
#include "Primitive/MaterialContainer.h"

// Launch shape of computeDirectIllumination: one thread per shadow ray (sample), the samples
// of a block reduced per pixel in shared memory.
struct DirectIlluminationLaunch {
    static constexpr unsigned kBlocks = 120;
    static constexpr unsigned kThreads = 192;  // a multiple of the samples per pixel
    static constexpr unsigned kSharedBytes = kThreads * 12;
    static constexpr unsigned kSamplesPerPixel = 4;
};

class DirectIlluminationIntegrator {
public:
    unsigned char* memory = nullptr;
    unsigned numPixels = 0;  // pixel count of the allocation; 0 before the first
    SimpleRayBuffer primaryRays{nullptr};
    AreaLightShadowRayGenerator<SimpleRayBuffer, 2, 2> shadowGenerator{{nullptr}};
    OcclusionRayBuffer occlusion{nullptr};

    // (Re)allocates only when the pixel count changes.
    void ensureBuffers(int width, int height);
    template <int N> void tracePrimaryRays(const FaceSoup<N>& soup, int imageId, device::Stream stream);
    template <int N>
    void computeIllumination(const FaceSoup<N>& soup, const MaterialContainer& materials, FrameBuffer& frameBuffer,
                             FrameBuffer& finalImage, int imageId, device::Stream stream);

    // One shading pass over the occlusion vectors in `occlusion` (the launches between the
    // shadow traces of computeIllumination); the caller has set dcNumRays, dcSamples,
    // dcNumPixels and dcImageId. The cpu backend runs its native pixel loop, the cuda backend
    // the computeDirectIllumination kernel.
    template <int N>
    void shadeSamples(const FaceSoup<N>& soup, const MaterialContainer& materials, FrameBuffer& frameBuffer,
                      FrameBuffer& finalImage, bool firstPass, device::Stream stream);
    // The same pass with the kernel on every backend: the reference for the native path.
    template <int N>
    void shadeSamplesGeneric(const FaceSoup<N>& soup, const MaterialContainer& materials, FrameBuffer& frameBuffer,
                             FrameBuffer& finalImage, bool firstPass, device::Stream stream);

    int* workCounter() const { return reinterpret_cast<int*>(memory); }
};
