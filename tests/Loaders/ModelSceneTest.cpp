// Scenes from animated models: the model on its own, or named by a configuration, with the
// camera and light made for it when the scene brings none.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Loaders/LoadedScene.h"
#include "Models/TestModels.h"

namespace {

using Scene = LoadedScene;

void loadSceneFrom(const std::string& name, Scene& s) { loadSceneCapturing(name, s); }

// Whether every vertex of every key frame projects inside the camera's view.
bool framesEverything(const Scene& s, unsigned modelVertices) {
    const float tanHalf = std::tan(s.camera.FOV * 0.5f * 3.14159265f / 180.f);
    const vec3f forward = normalize(s.camera.orientation), up = normalize(s.camera.up);
    for (unsigned f = 0; f < s.animation.frameCount; ++f)
        for (unsigned v = 0; v < modelVertices; ++v) {
            const float4& p = s.animation.frames[f].vertices[v];
            const vec3f d = vec3f(p.x, p.y, p.z) - s.camera.position;
            const float depth = d % forward;
            if (!(depth > 0.f) || std::fabs(d % up) > depth * tanHalf) return false;
        }
    return true;
}

}  // namespace

TEST(ModelScene, ModelOnItsOwnGetsCameraAndLight) {
    TempDir dir;
    const std::string file = dir.path() + "/bar.glb";
    gltf::write(test_models::skinnedBar(), file);
    Scene s;
    loadSceneFrom(file, s);
    ASSERT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.out.find("Reading configuration file"), std::string::npos);
    EXPECT_NE(s.out.find("Number of primitives: 4\n"), std::string::npos) << s.out;
    EXPECT_EQ(s.animation.frameCount, 30u);  // one second at 30 key frames per second
    EXPECT_FLOAT_EQ(s.animation.step, 1.f);
    EXPECT_TRUE(framesEverything(s, 6));
    EXPECT_NEAR(s.camera.up % s.camera.orientation, 0.f, 1e-6f);
    EXPECT_GT(s.camera.up.y, 0.f);

    // The light hangs above the bar (top at y = 1.1 when bent), emits downwards, and is a quad
    // of its own in every key frame, after the bar's 4 faces.
    EXPECT_GT(s.light.position.y, 1.1f);
    expectVec(s.light.normal, 0, -1, 0);
    EXPECT_GT(s.light.intensity.x, 0.f);
    for (unsigned f = 0; f < s.animation.frameCount; ++f) EXPECT_EQ(s.animation.frames[f].faceCount, 6u);
}

TEST(ModelScene, ConfigurationNamesTheModelWithItsOwnKeys) {
    TempDir dir;
    gltf::write(test_models::rigidHierarchy(), dir.path() + "/rigid.gltf");
    dir.write("camera.txt", "position 1 2 3\norientation 0 0 -1\nup 0 1 0\n");
    dir.write("light.txt", "position 0 5 0\nedge1 1 0 0\nedge2 0 0 1\nintensity 2 2 2\n");
    const std::string config = dir.write("scene.cfg", "model = " + dir.path() + "/rigid.gltf\nframe number = 5\n"
                                                      "frame step = 0.5\ncamera = " + dir.path() + "/camera.txt\n"
                                                      "light = " + dir.path() + "/light.txt\nanimation = swing\n");
    Scene s;
    loadSceneFrom(config, s);
    ASSERT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.animation.frameCount, 5u);
    EXPECT_FLOAT_EQ(s.animation.step, 0.5f);
    expectVec(s.camera.position, 1, 2, 3);
    expectVec(s.light.intensity, 2, 2, 2);
    EXPECT_EQ(s.animation.frames[4].faceCount, 3u);  // the triangle and the light quad

    // The command line's choice wins over the configuration's.
    animationChoice() = "nothing";
    Scene refused;
    loadSceneFrom(config, refused);
    animationChoice().clear();
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.err.find("has no animation nothing"), std::string::npos) << refused.err;
}

TEST(ModelScene, EmittingQuadOfTheModelBecomesTheLight) {
    TempDir dir;
    gltf::Document d = test_models::staticCube();
    gltf::Primitive lamp;
    lamp.positions = {{0, 3, 0}, {1, 3, 0}, {1, 3, 1}, {0, 3, 1}};
    lamp.indices = {0, 1, 2, 0, 2, 3};
    lamp.material = 1;
    d.meshes.push_back({"lamp", {lamp}, {}});
    d.materials.push_back({"glow", {0, 0, 0, 1}, {4, 3, 2}});
    d.nodes.push_back({"lamp", {}, {}, {}, {}, 1, -1});
    d.sceneNodes.push_back(1);
    const std::string file = dir.path() + "/lamp.glb";
    gltf::write(d, file);
    Scene s;
    loadSceneFrom(file, s);
    ASSERT_TRUE(s.ok) << s.err;
    expectVec(s.light.intensity, 4, 3, 2);
    EXPECT_NEAR(s.light.position.y, 3.f, 1e-6f);
    EXPECT_EQ(s.animation.frames[0].faceCount, 14u);  // no quad added
}

TEST(ModelScene, ABadModelEndsTheLoad) {
    TempDir dir;
    const std::string config = dir.write("scene.cfg", "model = " + dir.path() + "/missing.glb\n");
    Scene s;
    loadSceneFrom(config, s);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.err, "Cannot read model " + dir.path() + "/missing.glb: No such file or directory.\n");
    EXPECT_EQ(s.animation.frameCount, 0u);
}
