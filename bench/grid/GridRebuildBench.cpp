// Per-frame rebuild of the two-level grid: the horse key frames and generated animated rooms
// (the scene generator's geometry, in memory) of 1e5 to 1e7 triangles, blended and rebuilt as
// the engine does every frame. Prints the blend and rebuild times, the phase split (top level
// and leaf level without their sorts, the two sorts) and the memory of the grid with its
// scratch, the triangle storage and the two key frames. Besides wall time it prints the
// process CPU time of a rebuild (all threads), which a loaded machine distorts much less. On
// the cpu backend the build runs as host loops, where the "sort" of each level is the pass that
// places pairs or references at their sorted positions; GRID_BENCH_KERNELS=1 runs the generic
// kernels instead.
//
//   grid_bench [frames] [scenes dir] [largest generated scene] [smallest generated scene]
// (triangles; a scenes dir without the horse skips it)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>

#include "Control/Algorithm/FastTwoLevelGridBuilder.h"
#include "Control/GridScenes.h"
#include "SceneGenerator.h"

namespace {

struct Figures {
    double blend = 0, rebuild = 0, cpu = 0, top = 0, leaf = 0, sort = 0;
};

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

GridBuildPath chosenPath() {
    const char* env = std::getenv("GRID_BENCH_KERNELS");
    return env != nullptr && env[0] == '1' ? GridBuildPath::kernels : kDefaultGridBuildPath;
}

size_t keyFrameBytes(const KeyFrame& k) {
    return size_t(k.vertexCapacity) * sizeof(float4) + size_t(k.normalCapacity) * sizeof(float4) +
           size_t(k.faceCapacity) * sizeof(Face) + size_t(k.texCoordCapacity) * sizeof(float2);
}

constexpr double kMB = 1024.0 * 1024.0;

void run(const char* name, KeyFrame& frameA, KeyFrame& frameB, int frames) {
    TwoLevelGrid grid;
    FaceSoup<0> soup;
    FastTwoLevelGridBuilder builder;
    builder.path = chosenPath();
    builder.setup(grid, soup, frameA.faces, frameA.faces + frameA.faceCount, frameA);
    builder.build(grid, soup);

    GridBuildTimes times;
    std::vector<Figures> samples;
    for (int f = 0; f < frames + 1; ++f) {
        Figures s;
        grid.bounds = BBox::empty();
        const auto b0 = std::chrono::steady_clock::now();
        soup.interpolate(frameA, frameB, float(f % 8) / 8.f, 0, grid.bounds.min, grid.bounds.max);
        s.blend = msSince(b0);
        builder.numTriangles = frameB.faceCount;
        // Unprofiled rebuild for the total, then a profiled one for the split.
        builder.profile = nullptr;
        const double c0 = processCpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        builder.rebuild(grid, soup, 0);
        s.rebuild = msSince(t0);
        s.cpu = processCpuMs() - c0;
        builder.profile = &times;
        builder.rebuild(grid, soup, 0);
        if (f == 0) continue;  // warm-up: buffers grow here
        s.top = times.topLevel - times.topSort;
        s.leaf = times.leafLevel - times.leafSort;
        s.sort = times.topSort + times.leafSort;
        samples.push_back(s);
    }
    auto median = [&](double Figures::*field) {
        std::vector<double> v;
        for (const Figures& s : samples) v.push_back(s.*field);
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double n = frameA.faceCount;
    const size_t cells = grid.cellCount();
    size_t gridBytes = grid.scratch.deviceBytes() + grid.scratch.mappedBytes() + size_t(grid.leafCapacity) * 8 +
                       grid.topLevelBuffer.pitch * size_t(grid.res[1]) * grid.res[2] + cells * 8;
#if !defined(VELKOR_BACKEND_CUDA)
    gridBytes += builder.hostBytes();  // the host loops' own storage
#endif
    const size_t soupBytes = size_t(frameA.faceCount) * 16 + 2 * size_t(soup.vertexBytes);  // faces, vertices, staging
    const size_t frameBytes = keyFrameBytes(frameA) + keyFrameBytes(frameB);
    const double rebuild = median(&Figures::rebuild);
    std::printf("%-12s %9u tris  res %4d x %4d x %4d  P %9u  L %9u  Q %9u\n", name, frameA.faceCount, grid.res[0],
                grid.res[1], grid.res[2], builder.numTopLevelPairs, builder.numLeafCells, builder.numLeafLevelPairs);
    std::printf("%-12s rebuild %8.2f ms (%.1f ns/triangle, cpu %8.2f ms)  blend %7.2f ms  top %7.2f  leaf %7.2f  "
                "sort %7.2f ms (medians of %zu, %s)\n",
                "", rebuild, rebuild * 1e6 / std::max(1.0, n), median(&Figures::cpu), median(&Figures::blend),
                median(&Figures::top), median(&Figures::leaf), median(&Figures::sort), samples.size(),
                builder.path == GridBuildPath::kernels ? "kernels" : "host loops");
    std::printf("%-12s memory: grid and scratch %.1f MB (%.1f B/triangle), triangle storage %.1f MB (%.1f B/triangle), "
                "two key frames %.1f MB (%.1f B/triangle)\n\n",
                "", gridBytes / kMB, gridBytes / n, soupBytes / kMB, soupBytes / n, frameBytes / kMB, frameBytes / n);
    std::fflush(stdout);
    grid.release();
    soup.release();
}

// Key frame `frame` of a generated animated room of four key frames.
void generatedKeyFrame(unsigned triangles, unsigned frame, KeyFrame& out) {
    const scenegen::KeyFrameGeometry g = scenegen::keyFrameGeometry(triangles, frame, 4);
    out.clear();
    out.vertexCount = out.vertexCapacity = unsigned(g.positions.size() / 3);
    out.vertices = new float4[out.vertexCount];
    for (unsigned i = 0; i < out.vertexCount; ++i)
        out.vertices[i] = make_float4(g.positions[3 * i], g.positions[3 * i + 1], g.positions[3 * i + 2], 0.f);
    out.faceCount = out.faceCapacity = unsigned(g.corners.size() / 3);
    out.faces = new Face[out.faceCount];
    for (unsigned t = 0; t < out.faceCount; ++t)
        out.faces[t] = makeFace(int(g.corners[3 * t]), int(g.corners[3 * t + 1]), int(g.corners[3 * t + 2]));
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string scenes = argc > 2 ? argv[2] : VELKOR_SHARED_SCENES;
    const double largest = argc > 3 ? std::atof(argv[3]) : 1e7;
    const double smallest = argc > 4 ? std::atof(argv[4]) : 0.0;

    Soup horseA, horseB;
    if (readObjTriangles(scenes + "/horse-gallop/horse00.obj", horseA) &&
        readObjTriangles(scenes + "/horse-gallop/horse12.obj", horseB)) {
        KeyFrame a, b;
        fillKeyFrame(a, horseA);
        fillKeyFrame(b, horseB);
        run("horse", a, b, frames);
    } else {
        std::printf("horse: not found under %s\n\n", scenes.c_str());
    }

    for (unsigned n : {100000u, 1000000u, 5000000u, 10000000u}) {
        if (n > largest) break;
        if (n < smallest) continue;
        KeyFrame a, b;
        generatedKeyFrame(n, 0, a);
        generatedKeyFrame(n, 1, b);
        char name[32];
        std::snprintf(name, sizeof name, "room %gM", n / 1e6);
        run(name, a, b, frames);
    }
    return 0;
}
