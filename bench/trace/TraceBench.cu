// Primary and shadow rays per second through the trace kernel on the horse (key frame 0,
// 800 x 480, the camera of its folder, four shadow rays per pixel towards its light), and
// where the time goes on the cpu executor: the same rays walked one per thread without any
// warp barrier, and the cost of one warp barrier per lane.
//
//   VELKOR_THREADS=1 trace_bench [repetitions] [scenes dir] [primary|shadow]
// (the last argument runs only that trace, e.g. under a profiler)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Control/Algorithm/FastTwoLevelGridBuilder.h"
#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Engine/TraceKernel.h"
#include "Loaders/CameraManager.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/PixelSampler.h"
#include "Utils/CUDAUtil.h"

namespace {

// Four rays per pixel from the primary hit point to fixed stratified points of the light.
struct BenchShadowGenerator {
    SimpleRayBuffer primary;
    unsigned numPixels;
    vec3f corner, edge1, edge2;
    VELKOR_DEVICE float operator()(unsigned aRayId, vec3f& oRayOrg, vec3f& oRayDir) const {
        const unsigned pixel = aRayId / 4;
        const float a = 0.25f + 0.5f * static_cast<float>(aRayId % 2);
        const float b = 0.25f + 0.5f * static_cast<float>((aRayId / 2) % 2);
        oRayOrg = primary.hitPoint(pixel, numPixels);
        oRayDir = corner + edge1 * a + edge2 * b - oRayOrg;
        return primary.distance(pixel, numPixels) < kNoHit ? kNoHit : 0.5f;
    }
};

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

template <class F>
double best(int repetitions, F&& f) {
    double fastest = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        checkCudaCall(device::deviceSynchronize());
        fastest = std::min(fastest, seconds(a, std::chrono::steady_clock::now()));
    }
    return fastest;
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
    vec3f lightCorner, edge1, edge2;
    {
        std::ifstream light(folder + "light.txt");
        std::string line;
        while (std::getline(light, line)) {
            std::istringstream s(line);
            std::string key;
            vec3f v;
            s >> key >> v.x >> v.y >> v.z;
            if (key == "position") lightCorner = v;
            if (key == "edge1") edge1 = v;
            if (key == "edge2") edge2 = v;
        }
    }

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

    const double primaryTime = best(repetitions, [&] {
        setNumRays(n);
        checkCudaCall(device::memset(counter, 0, 4));
        tracePrimaryRays(soup, SimpleRayBuffer{primary}, counter, 0);
    });
    unsigned hits = 0;
    for (unsigned p = 0; p < n; ++p) hits += SimpleRayBuffer{primary}.distance(p, n) < kNoHit;

    if (only == "primary") return 0;
    const BenchShadowGenerator shadow{SimpleRayBuffer{primary}, n, lightCorner, edge1, edge2};
    const double shadowTime = best(repetitions, [&] {
        setNumRays(4 * n);
        checkCudaCall(device::memset(counter, 0, 4));
        launchTrace<FaceSoup<0>, BenchShadowGenerator, TwoLevelGridShadowTraverser>(soup, shadow,
                                                                                    OcclusionRayBuffer{occlusion}, counter, 0);
    });
    unsigned visible = 0;
    for (unsigned r = 0; r < 4 * n; ++r) visible += occlusion[r].x < kNoHit;

    if (only == "shadow") return 0;
    setNumRays(n);
    const double plainTime = best(repetitions, [&] {
        device::launch(walkWithoutBarriers, dim3((n + 127) / 128), dim3(128), 0, 0, soup, SimpleRayBuffer{primary}, n,
                       camera.position, distances);
        checkKernelLaunch();
    });

    const unsigned barrierCount = 2000;
    const double barrierTime = best(repetitions, [&] {
        device::launch(warpBarriers, dim3(120), dim3(32, 4), 0, 0, barrierCount, sink);
        checkKernelLaunch();
    });
    const double perLaneBarrier = barrierTime / (120.0 * 128.0 * barrierCount);

    std::printf("horse key frame 0, %u triangles, %d x %d, %u workers, best of %d\n", frame.faceCount, width, height,
                device::cpu::workerCount(), repetitions);
    std::printf("primary trace : %8.2f ms  %6.2f Mrays/s  (%u of %u pixels hit)\n", primaryTime * 1e3, n / primaryTime / 1e6,
                hits, n);
    std::printf("shadow trace  : %8.2f ms  %6.2f Mrays/s  (%u of %u rays reach the light)\n", shadowTime * 1e3,
                4.0 * n / shadowTime / 1e6, visible, 4 * n);
    std::printf("primary rays walked one per thread, no barriers: %8.2f ms  %6.2f Mrays/s\n", plainTime * 1e3,
                n / plainTime / 1e6);
    std::printf("warp barrier: %.1f ns per lane and barrier\n", perLaneBarrier * 1e9);

    checkCudaCall(device::free(primary));
    checkCudaCall(device::free(occlusion));
    checkCudaCall(device::free(distances));
    checkCudaCall(device::free(counter));
    checkCudaCall(device::free(sink));
    grid.release();
    soup.release();
    return 0;
}
