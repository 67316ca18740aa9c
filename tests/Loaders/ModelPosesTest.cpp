// Posed vertices of the loader against an evaluation of the glTF rules written apart from it
// (double precision, matrices): skinned and morphed, every channel LINEAR, STEP or CUBICSPLINE,
// at the times the loader samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Loaders/LoaderTestSupport.h"
#include "Loaders/import/ModelImport.h"
#include "Models/GltfPoses.h"
#include "Models/TestModels.h"

namespace {

class ModelPoses : public testing::TestWithParam<const char*> {};

TEST_P(ModelPoses, EqualTheFormatsRulesAtTheSampledTimes) {
    const gltf::Document rig = test_models::interpolationRig(GetParam());
    const std::vector<gltf::Point> rest = gltf::posedVertices(rig, -1, 0, 0.0);
    double size = 0;  // diagonal of the rest pose's bounds
    for (int axis = 0; axis < 3; ++axis) {
        double lo = 1e300, hi = -1e300;
        for (const auto& p : rest) {
            lo = std::min(lo, p[axis]);
            hi = std::max(hi, p[axis]);
        }
        size += (hi - lo) * (hi - lo);
    }
    size = std::sqrt(size);
    const auto [start, end] = gltf::animationRange(rig, 0);

    TempDir dir;
    for (const char* extension : {".gltf", ".glb"}) {
        const std::string file = dir.path() + "/rig" + extension;
        gltf::write(rig, file);
        constexpr unsigned count = 23;
        KeyFrameAnimation animation;
        ModelRequest request;
        request.keyFrames = count;
        bool ok = false;
        const std::string err = stderrOf([&] { stdoutOf([&] { ok = loadModelAnimation(file, request, animation); }); });
        ASSERT_TRUE(ok) << err;
        ASSERT_EQ(animation.frameCount, count);
        double worst = 0;
        for (unsigned k = 0; k < count; ++k) {
            const double time = start + (end - start) * k / count;
            const std::vector<gltf::Point> expected = gltf::posedVertices(rig, 0, 0, time);
            const KeyFrame& frame = animation.frames[k];
            ASSERT_EQ(frame.vertexCount, expected.size());
            for (unsigned v = 0; v < frame.vertexCount; ++v) {
                const double dx = frame.vertices[v].x - expected[v][0], dy = frame.vertices[v].y - expected[v][1],
                             dz = frame.vertices[v].z - expected[v][2];
                worst = std::max(worst, std::sqrt(dx * dx + dy * dy + dz * dz));
            }
        }
        EXPECT_LT(worst / size, 1e-5) << GetParam() << extension << ": " << worst << " of " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Interpolation, ModelPoses, testing::Values("LINEAR", "STEP", "CUBICSPLINE"));

// The reference itself tells the modes apart: the same keys give other poses under each rule, so
// the comparison above cannot pass by playing every channel one way.
TEST(ModelPoses, TheModesGiveDifferentPoses) {
    const double time = 1.0;
    const auto linear = gltf::posedVertices(test_models::interpolationRig("LINEAR"), 0, 0, time);
    const auto step = gltf::posedVertices(test_models::interpolationRig("STEP"), 0, 0, time);
    const auto cubic = gltf::posedVertices(test_models::interpolationRig("CUBICSPLINE"), 0, 0, time);
    auto apart = [](const std::vector<gltf::Point>& a, const std::vector<gltf::Point>& b) {
        double most = 0;
        for (std::size_t v = 0; v < a.size(); ++v)
            most = std::max(most, std::hypot(a[v][0] - b[v][0], a[v][1] - b[v][1], a[v][2] - b[v][2]));
        return most;
    };
    EXPECT_GT(apart(linear, step), 0.1);
    EXPECT_GT(apart(linear, cubic), 0.01);
}

}  // namespace
