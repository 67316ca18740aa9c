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
#include "Integrator/DirectIlluminationSample.h"

namespace native_direct_illumination {

// Pixels per task: enough to pay for taking a task, few enough that both workers stay busy.
constexpr unsigned kPixelsPerTask = 512;

// One pass over dcNumRays samples, aMaxSamples or fewer per pixel.
template <unsigned aMaxSamples, class tStorage, class tMaterials, class tInputBuffer, class tOcclusionBuffer,
          bool tShadeHits, bool tFirstPass>
void shadePixels(const tStorage& aStorage, const tMaterials& aMaterials, const tInputBuffer& aInputBuffer,
                 const tOcclusionBuffer& aOcclusionBuffer, vec3f* oFrameBuffer, vec3f* oFinalImage) {
    using namespace direct_illumination;
    const unsigned numRays = dcNumRays;
    const unsigned samples = dcSamples;
    const unsigned numPixels = dcNumPixels;
    // Sample groups, one per pixel; the last may be cut short by numRays.
    const unsigned groups = numRays / samples + (numRays % samples != 0);
    const unsigned tasks = (groups + kPixelsPerTask - 1) / kPixelsPerTask;
    const ShadingLight light = shadingLight();
    const float area = lightArea(light);
    device::parallelFor(tasks, [&](unsigned task) {
        vec3f values[aMaxSamples];
        const unsigned end = groups - task * kPixelsPerTask < kPixelsPerTask ? groups : (task + 1) * kPixelsPerTask;
        for (unsigned group = task * kPixelsPerTask; group < end; ++group) {
            const unsigned first = group * samples;
            // The pixel's surface is read once, for its first visible sample.
            HitSurface surface;
            unsigned surfaceRef = 0;
            bool haveSurface = false;
            for (unsigned s = 0; s < samples; ++s) {
                const unsigned id = first + s;
                // A sample past the last ray counts as black, as the kernel's idle thread does.
                if (id >= numRays) {
                    values[s] = vec3f(0.f, 0.f, 0.f);
                    continue;
                }
                const SampleInputs in = readSample(aInputBuffer, aOcclusionBuffer, id, samples, numPixels);
                const auto surfaceOf = [&]() -> const HitSurface& {
                    if (!haveSurface || surfaceRef != in.h) {
                        surface = hitSurface(aStorage, aMaterials, in.h);
                        surfaceRef = in.h;
                        haveSurface = true;
                    }
                    return surface;
                };
                values[s] = shadeSampleOn<tShadeHits, tFirstPass>(in, surfaceOf, light, area, oFrameBuffer);
            }
            reducePixel<tFirstPass>(values, samples, samplePixel(first, samples, numPixels), numPixels, aInputBuffer,
                                    oFrameBuffer, oFinalImage);
        }
    });
}

}  // namespace native_direct_illumination
