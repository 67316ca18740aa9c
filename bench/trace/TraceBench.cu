// Primary and shadow rays per second through the trace kernel family on the horse (key frame
// 0 with the light's quad added as the renderer adds it, 800 x 480, the camera of its folder,
// four shadow rays per pixel towards its light, as the first shadow pass of image 0 casts
// them): the
// generic kernel on the cpu executor and the cpu backend's native trace that launchTrace
// selects; and where the generic kernel's time goes: the same rays walked one per thread
// without any warp barrier, and the cost of one warp barrier per lane. Every figure is the
// best of the repetitions, as wall time and as CPU time of the process (all workers; less
// sensitive to a loaded machine).
//
//   VELKOR_THREADS=1 trace_bench [repetitions] [scenes dir] [primary|shadow]
// (the last argument runs only the native trace of that kind, e.g. under a profiler)

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Control/Algorithm/FastTwoLevelGridBuilder.h"
#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Device/api/ParallelFor.h"
#include "Engine/TraceKernel.h"
#include "Engine/cpu/PacketTraversal.h"
#include "Loaders/CameraManager.h"
#include "Loaders/LightSourceLoader.h"
#include "Primitive/LightSourceDevice.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/PixelSampler.h"
#include "Utils/CUDAUtil.h"

namespace {

// The primary rays again, one per thread, walked without warp barriers.
VELKOR_KERNEL void walkWithoutBarriers(FaceSoup<0> aStorage, SimpleRayBuffer aPrimary, unsigned aNumRays,
                                       vec3f aOrigin, float* oDistances) {
    const unsigned r = blockIdx.x * blockDim.x + threadIdx.x;
    if (r >= aNumRays) return;
    float best = kNoHit;
    unsigned hitRef = 0;
    TwoLevelGridDirectionTraverser<FaceSoup<0>>::traverse(aOrigin, aPrimary.direction(r, aNumRays), best, hitRef,
                                                          aStorage);
    oDistances[r] = best;
}

VELKOR_KERNEL void warpBarriers(unsigned aCount, unsigned* oSink) {
    unsigned x = threadIdx.x;
    for (unsigned i = 0; i < aCount; ++i) {
        device::syncWarp();
        x = x * 1664525u + 1013904223u;
    }
    if (x == 0) *oSink = x;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Timing {
    double wall = 1e30;
    double cpu = 1e30;
};

template <class F>
Timing best(int repetitions, F&& f) {
    Timing fastest;
    for (int i = 0; i < repetitions; ++i) {
        const double c = processSeconds();
        const auto a = std::chrono::steady_clock::now();
        f();
        checkCudaCall(device::deviceSynchronize());
        fastest.wall = std::min(fastest.wall, seconds(a, std::chrono::steady_clock::now()));
        fastest.cpu = std::min(fastest.cpu, processSeconds() - c);
    }
    return fastest;
}

void report(const char* what, const Timing& t, double rays) {
    std::printf("%-34s: %8.2f ms wall %6.2f Mrays/s, %8.2f ms cpu %6.2f Mrays/s per core\n", what, t.wall * 1e3,
                rays / t.wall / 1e6, t.cpu * 1e3, rays / t.cpu / 1e6);
}

void setNumRays(unsigned n) { checkCudaCall(device::copyToSymbol(dcNumRays, &n, sizeof(n))); }

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string scenes = argc > 2 ? argv[2] : VELKOR_SHARED_SCENES;
    const std::string only = argc > 3 ? argv[3] : "";
    const std::string folder = scenes + "/horse-gallop/";
    if (!std::ifstream(folder + "horse00.obj")) {
        std::fprintf(stderr, "no horse scene under %s\n", scenes.c_str());
        return 0;
    }
    consoleLog().setSilent(true);
    KeyFrame frame;
    frame.loadModel(folder + "horse00.obj");
    Camera camera;
    CameraManager::read(camera, folder + "camera.txt");
    const LightSource light = LightSourceLoader::load(folder + "light.txt");
    addLightGeometry(light, frame);
    uploadLightSource(light);

    TwoLevelGrid grid;
    FaceSoup<0> soup;
    FastTwoLevelGridBuilder builder;
    builder.setup(grid, soup, frame.faces, frame.faces + frame.faceCount, frame);
    builder.build(grid, soup);
    const GridParameters parameters = grid.getParameters();
    checkCudaCall(device::copyToSymbol(dcGridParameters, &parameters, sizeof(parameters)));

    const int width = camera.resX, height = camera.resY;
    const unsigned n = static_cast<unsigned>(width * height);
    const CameraRecord record = buildCameraRecord(camera.position, camera.orientation, camera.up, camera.FOV, width, height);
    checkCudaCall(device::copyToSymbol(dcCamera, &record, sizeof(record)));
    uploadRegularPixelSampler(width, height);
    const int imageId = 0;
    checkCudaCall(device::copyToSymbol(dcImageId, &imageId, sizeof(imageId)));

    float* primary = nullptr;
    vec3f* occlusion = nullptr;
    float* distances = nullptr;
    int* counter = nullptr;
    unsigned* sink = nullptr;
    checkCudaCall(device::malloc(&primary, size_t(n) * 8 * 4));
    checkCudaCall(device::malloc(&occlusion, size_t(n) * 4 * sizeof(vec3f)));
    checkCudaCall(device::malloc(&distances, size_t(n) * 4));
    checkCudaCall(device::malloc(&counter, 4));
    checkCudaCall(device::malloc(&sink, 4));

    // The native trace first (what the renderer runs), then the generic kernel on the same rays.
    const SimpleRayBuffer primaryRows{primary};
    auto tracePrimary = [&](bool generic) {
        setNumRays(n);
        checkCudaCall(device::memset(counter, 0, 4));
        if (generic)
            launchGenericTrace<FaceSoup<0>, RegularPrimaryRayGenerator<true>, TwoLevelGridTraverser>(
                soup, RegularPrimaryRayGenerator<true>(), primaryRows, counter, 0);
        else
            tracePrimaryRays(soup, primaryRows, counter, 0);
    };
    const Timing primaryNative = best(repetitions, [&] { tracePrimary(false); });
    unsigned hits = 0;
    for (unsigned p = 0; p < n; ++p) hits += primaryRows.distance(p, n) < kNoHit;
    if (only == "primary") {
        report("primary, native", primaryNative, n);
        return 0;
    }

    // The renderer's shadow rays of its first pass: four per pixel, stratified over the light.
    using ShadowGenerator = AreaLightShadowRayGenerator<SimpleRayBuffer, 2, 2>;
    const ShadowGenerator shadow{primaryRows};
    uploadShadowRayConstants(4, n, 1);
    auto traceShadow = [&](bool generic) {
        setNumRays(4 * n);
        checkCudaCall(device::memset(counter, 0, 4));
        if (generic)
            launchGenericTrace<FaceSoup<0>, ShadowGenerator, TwoLevelGridShadowTraverser>(
                soup, shadow, OcclusionRayBuffer{occlusion}, counter, 0);
        else
            launchTrace<FaceSoup<0>, ShadowGenerator, TwoLevelGridShadowTraverser>(
                soup, shadow, OcclusionRayBuffer{occlusion}, counter, 0);
    };
    const Timing shadowNative = best(repetitions, [&] { traceShadow(false); });
    unsigned visible = 0;
    for (unsigned r = 0; r < 4 * n; ++r) visible += occlusion[r].x < kNoHit;
    if (only == "shadow") {
        report("shadow, native", shadowNative, 4.0 * n);
        return 0;
    }

    // The generic kernel must see the same primary buffer: its shadow trace runs first.
    std::vector<vec3f> nativeOcclusion(occlusion, occlusion + 4 * size_t(n));
    const Timing shadowGeneric = best(repetitions, [&] { traceShadow(true); });
    const bool shadowSame = std::memcmp(nativeOcclusion.data(), occlusion, nativeOcclusion.size() * sizeof(vec3f)) == 0;
    std::vector<float> nativeDistances(primary + 6 * size_t(n), primary + 7 * size_t(n));
    const Timing primaryGeneric = best(repetitions, [&] { tracePrimary(true); });
    const bool primarySame = std::memcmp(nativeDistances.data(), primary + 6 * size_t(n), n * 4) == 0;

    setNumRays(n);
    const Timing plainTime = best(repetitions, [&] {
        device::launch(walkWithoutBarriers, dim3((n + 127) / 128), dim3(128), 0, 0, soup, primaryRows, n,
                       camera.position, distances);
        checkKernelLaunch();
    });

    const unsigned barrierCount = 2000;
    const Timing barrierTime = best(repetitions, [&] {
        device::launch(warpBarriers, dim3(120), dim3(32, 4), 0, 0, barrierCount, sink);
        checkKernelLaunch();
    });
    const double perLaneBarrier = barrierTime.wall / (120.0 * 128.0 * barrierCount);

    std::printf("horse key frame 0, %u triangles, %d x %d, %u workers, best of %d, native trace %s, %u rays per register\n",
                frame.faceCount, width, height, device::parallelWorkerCount(), repetitions, native_trace::packetKernels().name,
                native_trace::packetKernels().width);
    std::printf("%u of %u pixels hit, %u of %u shadow rays reach the light\n", hits, n, visible, 4 * n);
    report("primary, native", primaryNative, n);
    report("primary, generic kernel", primaryGeneric, n);
    report("shadow, native", shadowNative, 4.0 * n);
    report("shadow, generic kernel", shadowGeneric, 4.0 * n);
    report("primary, one per thread, no barrier", plainTime, n);
    std::printf("warp barrier: %.1f ns per lane and barrier\n", perLaneBarrier * 1e9);
    std::printf("native and generic results: primary distances %s, occlusion %s\n", primarySame ? "equal" : "DIFFER",
                shadowSame ? "equal" : "DIFFER");

    checkCudaCall(device::free(primary));
    checkCudaCall(device::free(occlusion));
    checkCudaCall(device::free(distances));
    checkCudaCall(device::free(counter));
    checkCudaCall(device::free(sink));
    grid.release();
    soup.release();
    return 0;
}
