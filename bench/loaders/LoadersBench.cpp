// Loading speed of OBJ key frames: a generated 100,000-triangle mesh in two corner styles,
// and the 48 frames of the bundled horse when the scenes are present.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Loaders/KeyFrameAnimation.h"

namespace {

// A height field of (n + 1)^2 vertices and 2 n^2 triangles, written as quads.
std::string writeGrid(int n, bool withNormalsAndTexCoords) {
    // mkdtemp overwrites the X's in place, so the pattern must be a writable array. Both are
    // static, so the directory is made once and the two corner styles share it under different
    // file names.
    static char pattern[] = "/tmp/velkor-loaders-bench-XXXXXX";
    static const std::string dir = mkdtemp(pattern);
    const std::string name = dir + (withNormalsAndTexCoords ? "/grid_vtn.obj" : "/grid_v.obj");
    std::ofstream out(name);
    char line[160];
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            // The remainder runs from 0 to 16, so heights lie between 0 and 0.8 in steps of 0.05,
            // identical on every run.
            std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", i * 0.01, 0.05 * ((i * 7 + j * 13) % 17), j * 0.01);
            out << line;
        }
    if (withNormalsAndTexCoords)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                std::snprintf(line, sizeof line, "vt %.6f %.6f\nvn 0.000000 1.000000 0.000000\n", double(i) / n,
                              double(j) / n);
                out << line;
            }
    const int row = n + 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // OBJ indices start at 1. With n = 224, row is 225 and the first quad is 1, 2, 227,
            // 226, going round its border. Normals and texture coordinates were written in vertex
            // order, so one index serves all three.
            const int a = j * row + i + 1, b = a + 1, c = a + row + 1, d = a + row;
            if (withNormalsAndTexCoords)
                std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c,
                              d, d, d);
            else
                std::snprintf(line, sizeof line, "f %d %d %d %d\n", a, b, c, d);
            out << line;
        }
    // The stream's destructor flushes and closes the file on return, before the caller loads it.
    return name;
}

void loadGrid(benchmark::State& state, bool full) {
    const std::string file = writeGrid(224, full);  // 2 * 224^2 = 100,352 triangles
    unsigned faces = 0;
    // The file is written before this loop and so is not timed. A fresh KeyFrame per iteration
    // makes each load start from an empty frame; its destruction is timed too.
    for (auto _ : state) {
        KeyFrame frame;
        frame.loadModel(file);
        faces = frame.faceCount;
        benchmark::DoNotOptimize(frame.vertices);
    }
    state.counters["triangles"] = faces;
    state.counters["MB"] = double(std::filesystem::file_size(file)) / 1e6;
    state.SetItemsProcessed(int64_t(state.iterations()) * faces);
}

void BM_Obj100kTriangles_v(benchmark::State& state) { loadGrid(state, false); }
void BM_Obj100kTriangles_vtn(benchmark::State& state) { loadGrid(state, true); }
BENCHMARK(BM_Obj100kTriangles_v)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Obj100kTriangles_vtn)->Unit(benchmark::kMillisecond);

void BM_HorseGallop48Frames(benchmark::State& state) {
    const std::string dir = std::string(VELKOR_SHARED_SCENES) + "/horse-gallop";
    // SkipWithError does not leave the function, so the return is needed to keep the load from
    // running without its files.
    if (!std::filesystem::is_directory(dir)) {
        state.SkipWithError("scenes absent");
        return;
    }
    unsigned faces = 0;
    for (auto _ : state) {
        KeyFrameAnimation animation;
        animation.loadKeyFrames(dir + "/horse", ".obj", 48);
        faces = animation.frames[0].faceCount;
    }
    state.counters["triangles per frame"] = faces;
}
BENCHMARK(BM_HorseGallop48Frames)->Unit(benchmark::kMillisecond);

}  // namespace
