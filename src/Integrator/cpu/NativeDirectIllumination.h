#pragma once
// A computeDirectIllumination pass on the cpu backend, without fibers or barriers: the worker
// pool takes runs of pixels; per pixel the dcSamples sample values are computed, then reduced,
// with the kernel's own steps (DirectIlluminationSample.h) in the kernel's order. A pixel's
// samples read only that pixel's primary results and its reduction writes only that pixel, so
// doing all of one pixel before the next gives the kernel's results bit for bit.
// Holds for launches whose samples per pixel divide the kernel's block (every sample group
// inside one block) and whose rays do not outnumber samples x pixels; the caller checks the
// first. cpu backend only; included by DirectIlluminationIntegrator.cu.

#include "Device/api/ParallelFor.h"
#include "Engine/AreaLightShadowRayGenerator.h"
#include "Engine/RayBuffers.h"
#include "Engine/cpu/NativeTrace.h"
#include "Integrator/DirectIlluminationSample.h"

namespace native_direct_illumination {

// Pixels per task: enough to pay for taking a task, few enough that both workers stay busy.
constexpr unsigned kPixelsPerTask = 512;

// One pass over dcNumRays samples, aMaxSamples or fewer per pixel.
template <unsigned aMaxSamples, class tStorage, class tMaterials, class tInputBuffer, class tOcclusionBuffer,
          bool tShadeHits, bool tFirstPass>
void shadePixels(const tStorage& aStorage, const tMaterials& aMaterials, const tInputBuffer& aInputBuffer,
                 const tOcclusionBuffer& aOcclusionBuffer, vec3f* oFrameBuffer, vec3f* oFinalImage) {
    static_assert(tShadeHits, "the packet kernels shade the hits");
    using namespace direct_illumination;
    const unsigned numRays = dcNumRays;
    const unsigned samples = dcSamples;
    // Sample groups, one per pixel; the last may be cut short by numRays.
    const unsigned groups = numRays / samples + (numRays % samples != 0);
    const unsigned tasks = (groups + kPixelsPerTask - 1) / kPixelsPerTask;
    const ShadingLight light = shadingLight();
    native_trace::DirectShadingSource source;
    source.occlusion = reinterpret_cast<const float*>(aOcclusionBuffer.memory);
    source.primaryRows = aInputBuffer.memory;
    source.numRays = numRays;
    source.numPixels = dcNumPixels;
    source.samples = samples;
    source.diffuse = reinterpret_cast<const float*>(aMaterials.diffuseReflectance);
    source.specular = reinterpret_cast<const float*>(aMaterials.specularReflectance);
    source.emission = reinterpret_cast<const float*>(aMaterials.emission);
    source.textures = aMaterials.textures.any() ? &aMaterials.textures : nullptr;
    const vec3f background = backgroundColor();
    for (int a = 0; a < 3; ++a) {
        source.lightNormal[a] = light.normal[a];
        source.lightIntensity[a] = light.intensity[a];
        source.background[a] = background[a];
    }
    source.lightArea = lightArea(light);
    source.frameBuffer = reinterpret_cast<float*>(oFrameBuffer);
    source.finalImage = reinterpret_cast<float*>(oFinalImage);
    source.blendWeight = 1.f / static_cast<float>(dcImageId + 1);
    source.firstPass = tFirstPass;
    const native_trace::GridView grid = native_trace::gridViewOf(aStorage);
    const native_trace::PacketKernels& kernels = native_trace::packetKernels();
    device::parallelFor(tasks, [&](unsigned task) {
        const unsigned end = groups - task * kPixelsPerTask < kPixelsPerTask ? groups : (task + 1) * kPixelsPerTask;
        kernels.shadeDirect(grid, source, task * kPixelsPerTask, end);
    });
}

}  // namespace native_direct_illumination
