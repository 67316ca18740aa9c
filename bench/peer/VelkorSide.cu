// Velkor's side of the peer benchmark: the engine frames exactly as `velkor --headless --stats`
// runs them (Application/EngineGlue.h), then a second loop that times the primary and shadow
// trace launches of the direct-illumination integrator (or the simple mode's render launch)
// on the storage the last frame built, the figures the engine does not report per ray kind.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Application/AppState.h"
#include "Application/EngineGlue.h"
#include "Engine/DynamicRTEngine.h"
#include "Engine/TraceKernel.h"
#include "Integrator/Background.h"
#include "Primitive/FrameBuffer.h"
#include "Primitive/LightSourceDevice.h"
#include "Primitive/MaterialContainer.h"
#include "Primitive/PixelSampler.h"
#include "Utils/CUDAUtil.h"
#include "PeerScene.h"

#if VELKOR_NATIVE_KERNELS
#include "Engine/cpu/PacketTraversal.h"
#endif

namespace {

// The second loop repeats its launches up to 10 times, fewer (at least 3) once it has run
// for 5 seconds: a 1M-triangle frame in mode 1 takes seconds.
constexpr int kTraceRepetitions = 10;
constexpr int kMinTraceRepetitions = 3;
constexpr double kTraceBudgetMs = 5000.0;

bool repeatAgain(int done, std::chrono::steady_clock::time_point start) {
    if (done < kMinTraceRepetitions) return true;
    if (done >= kTraceRepetitions) return false;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() <
           kTraceBudgetMs;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : 0.5 * (values[m - 1] + values[m]);
}

float4 withW(const vec3f& v, float w) { return make_float4(v.x, v.y, v.z, w); }

// Primary-ray hits still marked for shading in the integrator's results (row 6 below kNoHit):
// before the first shadow pass every hit, after it the hits whose samples agreed.
unsigned countLivePixels(const DirectIlluminationIntegrator& integrator) {
    const unsigned n = integrator.numPixels;
    std::vector<float> distances(n);
    checkCudaCall(device::memcpy(distances.data(), integrator.primaryRays.memory + 6ull * n, n * sizeof(float),
                                 device::CopyKind::deviceToHost));
    unsigned live = 0;
    for (float d : distances) live += d < kNoHit ? 1u : 0u;
    return live;
}

template <int N>
void timeTraceLaunches(DynamicRTEngine& engine, const FaceSoup<N>& soup, const MaterialContainer& materials,
                       const EngineObjects& objects, int mode, RendererFigures& figures) {
    device::Stream stream = engine.streams[N];
    FrameBuffer& frameBuffer = *objects.frameBuffer;
    FrameBuffer& finalImage = *objects.finalImageBuffer;
    const int imageId = 0;  // a running animation restarts the mean every frame
    std::vector<double> primary, shadow, steps, whole;
    double shadowRays = 0.0;
    const auto loopStart = std::chrono::steady_clock::now();
    if (mode == 0) {
        // The simple mode traces and shades in one launch: its time is the primary rays' time.
        for (int r = 0; repeatAgain(r, loopStart); ++r) {
            const auto start = std::chrono::steady_clock::now();
            engine.simpleIntegrator.renderSimple(soup, materials, frameBuffer, finalImage, imageId, stream);
            checkCudaCall(device::streamSynchronize(stream));
            primary.push_back(millisecondsSince(start));
        }
        figures.primaryRays = static_cast<double>(frameBuffer.resX) * frameBuffer.resY;
    } else {
        // computeIllumination's steps, with its two shadow trace launches timed on their own.
        DirectIlluminationIntegrator& integrator = engine.integrators[N];
        integrator.ensureBuffers(frameBuffer.resX, frameBuffer.resY);
        const unsigned numPixels = integrator.numPixels;
        const unsigned samples = DirectIlluminationLaunch::kSamplesPerPixel;
        const unsigned numRays = samples * numPixels;
        using ShadowGenerator = AreaLightShadowRayGenerator<SimpleRayBuffer, 2, 2>;
        for (int r = 0; repeatAgain(r, loopStart); ++r) {
            auto start = std::chrono::steady_clock::now();
            integrator.tracePrimaryRays(soup, imageId, stream);
            checkCudaCall(device::streamSynchronize(stream));
            primary.push_back(millisecondsSince(start));
            const unsigned firstPassPixels = countLivePixels(integrator);

            checkCudaCall(device::memset(integrator.workCounter(), 0, sizeof(int)));
            checkCudaCall(device::copyToSymbol(dcImageId, &imageId, sizeof(int)));
            uploadShadowRayConstants(samples, numPixels, static_cast<unsigned>(imageId) + 1u);
            checkCudaCall(device::copyToSymbol(dcNumRays, &numRays, sizeof(unsigned)));
            start = std::chrono::steady_clock::now();
            launchTrace<FaceSoup<N>, ShadowGenerator, TwoLevelGridShadowTraverser>(
                soup, integrator.shadowGenerator, integrator.occlusion, integrator.workCounter(), stream);
            checkCudaCall(device::streamSynchronize(stream));
            double shadowMs = millisecondsSince(start);
            start = std::chrono::steady_clock::now();
            integrator.shadeSamples(soup, materials, frameBuffer, finalImage, true, stream);
            checkCudaCall(device::streamSynchronize(stream));
            double shadingMs = millisecondsSince(start);
            const unsigned secondPassPixels = countLivePixels(integrator);

            checkCudaCall(device::memset(integrator.workCounter(), 0, sizeof(int)));
            uploadShadowSeed(static_cast<unsigned>(imageId) + 9640811u);
            start = std::chrono::steady_clock::now();
            launchTrace<FaceSoup<N>, ShadowGenerator, TwoLevelGridShadowTraverser>(
                soup, integrator.shadowGenerator, integrator.occlusion, integrator.workCounter(), stream);
            checkCudaCall(device::streamSynchronize(stream));
            shadowMs += millisecondsSince(start);
            start = std::chrono::steady_clock::now();
            integrator.shadeSamples(soup, materials, frameBuffer, finalImage, false, stream);
            checkCudaCall(device::streamSynchronize(stream));
            shadingMs += millisecondsSince(start);
            shadow.push_back(shadowMs);
            steps.push_back(shadowMs + shadingMs);
            shadowRays = static_cast<double>(samples) * (firstPassPixels + secondPassPixels);

            // The integrator's own call on the same primary results: should its steps ever
            // differ from the ones above, the two times part.
            integrator.tracePrimaryRays(soup, imageId, stream);
            start = std::chrono::steady_clock::now();
            integrator.computeIllumination(soup, materials, frameBuffer, finalImage, imageId, stream);
            checkCudaCall(device::streamSynchronize(stream));
            whole.push_back(millisecondsSince(start));
        }
        char text[200];
        std::snprintf(text, sizeof(text),
                      "Velkor check: computeIllumination %.2f ms, its steps as timed here %.2f ms "
                      "(shadow traces and shading)",
                      median(whole), median(steps));
        figures.note = text;
        figures.primaryRays = numPixels;
        figures.shadowRays = shadowRays;
    }
    figures.primaryMs = median(primary);
    figures.shadowMs = median(shadow);
}

}  // namespace

bool runVelkor(const char* config, int width, int height, int mode, int frames, PeerScene& scene,
               RendererFigures& figures) {
    consoleLog().setSilent(true);
    appState.configFileName = config;
    appState.windowWidth = width;
    appState.windowHeight = height;
    appState.renderMode = mode;
    appState.paused = false;
    char program[] = "peer_bench";
    char* argv[] = {program, nullptr};
    chooseDevice(1, argv);
    allocateHostImage();
    initEngine();
    if (appState.quit) return false;

    const EngineObjects objects = engineObjects();
    KeyFrameAnimation& animation = *objects.animation;
    if (animation.frameCount == 0) return false;

    // What the other renderer needs, read where the engine keeps it.
    scene.animation = &animation;
    scene.startTime = animation.time;
    scene.faceFrame = &animation.frames[animation.frameCount / 2];
    const Camera& camera = appState.camera;
    scene.camera = buildCameraRecord(camera.position, camera.orientation, camera.up, camera.FOV, width, height);
    scene.light = deviceLightSource();
    scene.background = backgroundColor();
    const KeyFrame& first = animation.frames[static_cast<unsigned>(animation.time)];
    for (unsigned m = 0; m < first.materialCount; ++m) {
        const Material& material = first.materials[m];
        scene.diffuse.push_back(withW(material.diffuse, material.refractionIndex));
        scene.specular.push_back(withW(material.specular, material.specularExponent));
        scene.emission.push_back(withW(material.emission, 0.f));
    }
    scene.width = width;
    scene.height = height;
    scene.mode = mode;

    for (int i = 0; i < frames; ++i) {
        FrameTimes times;
        engineFrame(times.renderMs, times.buildMs);
        figures.frames.push_back(times);
    }
    // Memory: the grid with its scratch and the host loops' storage, both triangle storages
    // (faces, vertices, staging vertices), and the key frames.
    const TwoLevelGrid& grid = *objects.grid;
    size_t structure = grid.scratch.deviceBytes() + grid.scratch.mappedBytes() + size_t(grid.leafCapacity) * sizeof(uint2) +
                       2 * grid.topLevelBuffer.pitch * size_t(grid.res[1]) * size_t(grid.res[2]);
#if VELKOR_NATIVE_KERNELS
    structure += FastTwoLevelGridBuilder::hostBytes();
#endif
    structure += 2 * (size_t(scene.faceFrame->faceCount) * 16 + 2 * size_t(objects.engine->faceSoup0.vertexBytes));
    size_t keyFrames = 0;
    for (unsigned f = 0; f < animation.frameCount; ++f) {
        const KeyFrame& k = animation.frames[f];
        keyFrames += size_t(k.vertexCapacity) * sizeof(float4) + size_t(k.normalCapacity) * sizeof(float4) +
                     size_t(k.faceCapacity) * sizeof(Face) + size_t(k.texCoordCapacity) * sizeof(float2);
    }
    figures.structureMB = double(structure) / (1024.0 * 1024.0);
    figures.keyFrameMB = double(keyFrames) / (1024.0 * 1024.0);
    figures.image.assign(appState.hostImage, appState.hostImage + static_cast<size_t>(width) * height * 3);

    // The storage the next frame would shade is the one this frame rebuilt.
    MaterialContainer materials;
    materials.uploadMaterials(first.materials, first.materialCount);
    DynamicRTEngine& engine = *objects.engine;
#if VELKOR_NATIVE_KERNELS
    native_trace::resetWalkCounts();
#endif
    if (engine.buildSlot == 0)
        timeTraceLaunches(engine, engine.faceSoup0, materials, objects, mode, figures);
    else
        timeTraceLaunches(engine, engine.faceSoup1, materials, objects, mode, figures);
#if VELKOR_NATIVE_KERNELS
    // What the packet walks did per ray, in a measurement build.
    if (native_trace::walkCountsBuilt()) {
        const unsigned width = native_trace::packetKernels().width;
        for (const bool occlusion : {false, true}) {
            const native_trace::WalkCounts c = native_trace::walkCounts(occlusion);
            if (c.rays == 0) continue;
            const double rays = double(c.rays), packets = double(c.packets);
            char text[400];
            std::snprintf(text, sizeof(text),
                          "\n  Velkor %s packets: %.0f rays in %.0f packets; per packet: top cells %.1f, leaf cells "
                          "%.1f, references %.1f, %u-wide triangle tests %.1f; ray-triangle tests "
                          "per ray %.1f",
                          occlusion ? "shadow" : "primary", rays, packets, double(c.topCells) / packets,
                          double(c.leafCells) / packets, double(c.references) / packets, width,
                          double(c.tests) / packets,
                          double(c.tests) * width / rays);
            figures.note += text;
        }
    }
#endif
    return true;
}
