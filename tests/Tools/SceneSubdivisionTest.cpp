// Subdivided scenes: a two-triangle, two-key-frame scene split into 4^L, read back with the
// renderer's own loader and compared with the lattice computed here.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

#include <unistd.h>

#include "Loaders/KeyFrameAnimation.h"
#include "Loaders/SceneConfigurationReader.h"
#include "SceneSubdivision.h"

namespace {
namespace fs = std::filesystem;

// The process id in the directory name keeps test processes running side by side apart. Two
// instances in one process would share a path, so each test creates only one, and its destructor
// deletes the tree with the output in it.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("velkor-subdivision-" + std::to_string(::getpid()));
        // A directory left behind under the same process id would otherwise mix old files into
        // this run.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// A quad of two triangles sharing the edge 1-2 (listed in opposite directions); key frame 1
// lifts vertex 3.
void writeSource(const fs::path& dir) {
    // OBJ indices start at 1, so "f 3 2 4" is the triangle of vertices 2, 1 and 3 counted from 0.
    // The shared edge from (1,0) to (0,1) is the line x + y = 1.
    writeFile(dir / "k0.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 3 2 4\n");
    writeFile(dir / "k1.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0.5\nf 1 2 3\nf 3 2 4\n");
    writeFile(dir / "cam.txt", "camera file\n");
    writeFile(dir / "light.txt", "light file\n");
    writeFile(dir / "scene.cfg",
              "frame prefix = k\nframe suffix = .obj\nframe number = 2\nframe step = 0.5\ncamera = cam.txt\n"
              "light sources = light.txt\n");
}

// Half the length of the cross product of two edges, which also holds for triangles tilted out of
// the plane.
double area(const float4& a, const float4& b, const float4& c) {
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    return 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
}

TEST(SceneSubdivision, SplitsEveryKeyFrameTheSameWayWithoutCracks) {
    TempDir tmp;
    writeSource(tmp.path);
    for (unsigned levels : {1u, 3u}) {
        const fs::path out = tmp.path / ("out" + std::to_string(levels));
        scenegen::SubdivisionOptions options;
        options.sourceConfig = (tmp.path / "scene.cfg").string();
        options.levels = levels;
        options.outputDir = out.string();
        scenegen::SubdivisionSummary summary;
        ASSERT_EQ(scenegen::writeSubdividedScene(options, summary), "");
        // Each level halves every edge, so a source triangle becomes n * n triangles: 3 levels
        // give n = 8 and 2 * 64 = 128 triangles.
        const unsigned n = 1u << levels;
        EXPECT_EQ(summary.frames, 2u);
        EXPECT_EQ(summary.triangles, 2 * n * n);

        const SceneConfiguration config = SceneConfigurationReader::read((out / "animation.cfg").string());
        EXPECT_EQ(config.numFrames, 2);
        EXPECT_FLOAT_EQ(config.frameStep, 0.5f);
        EXPECT_TRUE(fs::exists(out / config.cameraFileName));
        EXPECT_TRUE(fs::exists(out / config.lightSourceFileName));
        KeyFrameAnimation animation;
        ASSERT_TRUE(animation.loadKeyFrames((out / config.framePrefix).string(), config.frameSuffix, 2));
        const KeyFrame& k0 = animation.frames[0];
        const KeyFrame& k1 = animation.frames[1];
        ASSERT_EQ(k0.faceCount, 2 * n * n);
        // Has to stop the test on a mismatch, because the loop below indexes the faces of k1 with
        // the count of k0.
        ASSERT_EQ(k1.faceCount, k0.faceCount);
        double area0 = 0.0, lifted = 0.0;
        // Every distinct point and how many triangles use it; a crack would leave points of
        // the shared edge that only one side uses.
        std::map<std::tuple<float, float, float>, unsigned> uses;
        for (unsigned f = 0; f < k0.faceCount; ++f) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(k0.faces[f].corners[c].vertex, k1.faces[f].corners[c].vertex) << "one face list";
                const float4 v = k0.vertices[k0.faces[f].corners[c].vertex];
                // Exact floats work as map keys because lattice coordinates are multiples of 1/n
                // with n a power of two, such as 3/8, which a float holds without rounding.
                ++uses[{v.x, v.y, v.z}];
                // Key frame 1 moves only what lies in the second triangle, by its share of vertex 3.
                const float4 w = k1.vertices[k1.faces[f].corners[c].vertex];
                EXPECT_EQ(w.x, v.x);
                EXPECT_EQ(w.y, v.y);
                // In the second triangle the weight of vertex 3 is x + y - 1. At (0.75, 0.5) it is
                // 0.25, so z is 0.5 * 0.25 = 0.125; on the shared edge it is 0, which keeps both
                // sides joined.
                const double expectedZ = v.x + v.y > 1.f ? 0.5 * (v.x + v.y - 1.0) : 0.0;
                EXPECT_NEAR(w.z, expectedZ, 1e-6);
            }
            const float4* p = k0.vertices;
            const Face& face = k0.faces[f];
            area0 += area(p[face.corners[0].vertex], p[face.corners[1].vertex], p[face.corners[2].vertex]);
            const float4* q = k1.vertices;
            lifted += area(q[face.corners[0].vertex], q[face.corners[1].vertex], q[face.corners[2].vertex]);
        }
        EXPECT_NEAR(area0, 1.0, 1e-6);
        // The flat triangle keeps its area of 0.5. The lifted one has edges (-1, 1, 0) and (0, 1,
        // 0.5), whose cross product (0.5, 0.5, -1) has length sqrt(1.5).
        EXPECT_NEAR(lifted, 0.5 + 0.5 * std::sqrt(1.5), 1e-5);
        // For n = 2 each triangle has 6 lattice points and 3 lie on the diagonal, so 6 + 6 - 3 = 9
        // remain. Diagonal points that differed between the sides would raise the count.
        EXPECT_EQ(uses.size(), size_t((n + 1) * (n + 1))) << "the lattice points of the quad, shared along its diagonal";
    }
}

TEST(SceneSubdivision, RefusesWhatItCannotSplit) {
    TempDir tmp;
    writeSource(tmp.path);
    writeFile(tmp.path / "model.cfg", "model = walk.glb\n");
    const struct {
        const char* config;
        unsigned levels;
        const char* message;
    } cases[] = {
        {"scene.cfg", 0, "levels"},
        {"scene.cfg", 7, "levels"},
        {"model.cfg", 1, "no numbered key frames"},
        {"missing.cfg", 1, "no numbered key frames"},
    };
    for (const auto& c : cases) {
        scenegen::SubdivisionOptions options;
        options.sourceConfig = (tmp.path / c.config).string();
        options.levels = c.levels;
        options.outputDir = (tmp.path / "out").string();
        scenegen::SubdivisionSummary summary;
        // An empty result means success and contains none of these messages, so a case that is
        // wrongly accepted fails here too.
        EXPECT_NE(scenegen::writeSubdividedScene(options, summary).find(c.message), std::string::npos) << c.config;
    }
}

}  // namespace
