// Per-frame rebuild of the two-level grid: the horse key frames and generated soups of 1e5 and
// 1e6 triangles, blended and rebuilt as the engine does every frame. Prints the phase split
// (top level and leaf level without their sorts, the two sorts) and memory per triangle.
// Besides wall time it prints the process CPU time of a rebuild (all threads), which a loaded
// machine distorts much less. On the cpu backend the build runs as host loops, where the
// "sort" of each level is the pass that places pairs or references at their sorted positions;
// GRID_BENCH_KERNELS=1 runs the generic kernels instead.
//
//   grid_bench [frames] [scenes dir] [largest generated soup]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>

#include "Control/Algorithm/FastTwoLevelGridBuilder.h"
#include "Control/GridScenes.h"

namespace {

struct Figures {
    double rebuild = 0, cpu = 0, top = 0, leaf = 0, sort = 0;
};

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

GridBuildPath chosenPath() {
    const char* env = std::getenv("GRID_BENCH_KERNELS");
    return env != nullptr && env[0] == '1' ? GridBuildPath::kernels : kDefaultGridBuildPath;
}

void run(const char* name, const Soup& a, const Soup& b, int frames) {
    KeyFrame frameA, frameB;
    fillKeyFrame(frameA, a);
    fillKeyFrame(frameB, b);
    TwoLevelGrid grid;
    FaceSoup<0> soup;
    FastTwoLevelGridBuilder builder;
    builder.path = chosenPath();
    builder.setup(grid, soup, frameA.faces, frameA.faces + frameA.faceCount, frameA);
    builder.build(grid, soup);

    GridBuildTimes times;
    std::vector<Figures> samples;
    for (int f = 0; f < frames + 1; ++f) {
        grid.bounds = BBox::empty();
        soup.interpolate(frameA, frameB, float(f % 8) / 8.f, 0, grid.bounds.min, grid.bounds.max);
        builder.numTriangles = frameB.faceCount;
        // Unprofiled rebuild for the total, then a profiled one for the split.
        builder.profile = nullptr;
        const double c0 = processCpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        builder.rebuild(grid, soup, 0);
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = processCpuMs();
        builder.profile = &times;
        builder.rebuild(grid, soup, 0);
        if (f == 0) continue;  // warm-up: buffers grow here
        Figures s;
        s.rebuild = std::chrono::duration<double, std::milli>(t1 - t0).count();
        s.cpu = c1 - c0;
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
    size_t gridBytes = grid.scratch.deviceBytes() + size_t(grid.leafCapacity) * 8 +
                       grid.topLevelBuffer.pitch * size_t(grid.res[1]) * grid.res[2] + cells * 8;
#if !defined(VELKOR_BACKEND_CUDA)
    gridBytes += builder.hostBytes();  // the host loops' own storage
#endif
    const size_t soupBytes = size_t(frameA.faceCount) * 16 + soup.vertexBytes;
    std::printf("%-16s %9u tris  res %4d x %4d x %4d  P %9u  L %9u  Q %9u\n", name, frameA.faceCount, grid.res[0],
                grid.res[1], grid.res[2], builder.numTopLevelPairs, builder.numLeafCells, builder.numLeafLevelPairs);
    std::printf("%-16s rebuild %8.2f ms (cpu %8.2f ms)  top %7.2f  leaf %7.2f  sort %7.2f ms (medians of %zu, %s)\n", "",
                median(&Figures::rebuild), median(&Figures::cpu), median(&Figures::top), median(&Figures::leaf),
                median(&Figures::sort), samples.size(), builder.path == GridBuildPath::kernels ? "kernels" : "host loops");
    std::printf("%-16s memory: grid and build scratch %.1f B/triangle, triangle storage %.1f B/triangle, mapped %zu B\n\n", "",
                double(gridBytes) / n, double(soupBytes) / n, grid.scratch.mappedBytes());
    grid.release();
    soup.release();
}

Soup moved(const Soup& s, unsigned seed, float amount) {
    Soup m = s;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amount, amount);
    for (float4& v : m.vertices) {
        v.x += d(rng);
        v.y += d(rng);
        v.z += d(rng);
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string scenes = argc > 2 ? argv[2] : VELKOR_SHARED_SCENES;

    Soup horseA, horseB;
    if (readObjTriangles(scenes + "/horse-gallop/horse00.obj", horseA) &&
        readObjTriangles(scenes + "/horse-gallop/horse12.obj", horseB))
        run("horse", horseA, horseB, frames);
    else
        std::printf("horse: not found under %s\n\n", scenes.c_str());

    const unsigned largest = argc > 3 ? unsigned(std::atof(argv[3])) : 1000000u;
    for (unsigned n : {100000u, 1000000u}) {
        if (n > largest) break;
        const Soup a = randomSoup(7, n, SoupKind::uniform, 100.f);
        run(n == 100000u ? "soup 1e5" : "soup 1e6", a, moved(a, 8, 0.5f), frames);
    }
    return 0;
}
