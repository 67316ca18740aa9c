// Scenes from animated models: the model on its own, or named by a configuration, on a stage or
// with the camera and light made for it when the scene brings none.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Loaders/LoadedScene.h"
#include "Loaders/model/SceneFraming.h"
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

TEST(ModelScene, ModelWithoutStageGetsCameraAndLightAbove) {
    TempDir dir;
    const std::string file = dir.path() + "/bar.glb";
    gltf::write(test_models::skinnedBar(), file);
    Scene s;
    stageRefused() = true;
    loadSceneFrom(file, s);
    stageRefused() = false;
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
    // The cube and the lamp (14 faces), then the stage's ground; no light quad added.
    ASSERT_EQ(s.animation.frames[0].faceCount, 16u);
    EXPECT_EQ(s.animation.frames[0].materials[s.animation.frames[0].faces[15].material].name, "stage");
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

namespace {

Bounds modelBounds(const Scene& s, unsigned modelVertices) {
    Bounds b;
    for (unsigned f = 0; f < s.animation.frameCount; ++f)
        for (unsigned v = 0; v < modelVertices; ++v) {
            const float4& p = s.animation.frames[f].vertices[v];
            b.add(vec3f(p.x, p.y, p.z));
        }
    return b;
}

}  // namespace

TEST(ModelScene, ModelOnItsOwnStandsOnAStage) {
    TempDir dir;
    const std::string file = dir.path() + "/figure.glb";
    gltf::write(test_models::walkingFigure(2), file);
    Scene s;
    loadSceneFrom(file, s);
    ASSERT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.err, "");
    const unsigned modelFaces = 6 * 2 * 12, modelVertices = 6 * 2 * 8;  // six parts of two boxes each
    ASSERT_GT(s.animation.frameCount, 1u);
    const Bounds b = modelBounds(s, modelVertices);
    const vec3f centre = (b.min + b.max) * 0.5f, extent = b.max - b.min;
    const float size = std::sqrt(extent % extent);

    // Every key frame: the figure, the light quad, then the ground in its grey material.
    for (unsigned f = 0; f < s.animation.frameCount; ++f) {
        const KeyFrame& frame = s.animation.frames[f];
        ASSERT_EQ(frame.faceCount, modelFaces + 4) << f;
        const Face& ground = frame.faces[modelFaces + 2];
        EXPECT_EQ(frame.materials[ground.material].name, "stage");
        EXPECT_NEAR(frame.materials[ground.material].diffuse.x, 0.6f / 3.1415927f, 1e-6f);
    }
    // The ground lies just under the lowest point of all key frames, faces up, and reaches far
    // enough around the figure to catch a shadow cast at the light's height.
    const KeyFrame& first = s.animation.frames[0];
    const Face& ground = first.faces[modelFaces + 2];
    vec3f corner[3];
    for (int c = 0; c < 3; ++c) {
        const float4& p = first.vertices[ground.corners[c].vertex];
        corner[c] = vec3f(p.x, p.y, p.z);
    }
    EXPECT_LT(corner[0].y, b.min.y);
    EXPECT_GT(corner[0].y, b.min.y - 0.01f * size);
    EXPECT_GT(((corner[1] - corner[0]) ^ (corner[2] - corner[0])).y, 0.f);
    Bounds groundBounds;
    for (unsigned v = first.vertexCount - 4; v < first.vertexCount; ++v)
        groundBounds.add(vec3f(first.vertices[v].x, first.vertices[v].y, first.vertices[v].z));

    // The light: above the figure, in front of it and to one side, facing it.
    const vec3f lightCentre = s.light.position + (s.light.edge1 + s.light.edge2) * 0.5f;
    EXPECT_GT(lightCentre.y, b.max.y);
    EXPECT_GT(lightCentre.z, b.max.z);
    EXPECT_GT(std::fabs(lightCentre.x - centre.x), 0.5f * extent.x);
    EXPECT_GT(s.light.normal % (centre - lightCentre), 0.f);
    EXPECT_GT(s.light.intensity.x, 0.f);
    // The shadow of the figure's top lands on the ground.
    const vec3f top(centre.x, b.max.y, centre.z);
    const vec3f down = top - lightCentre;
    const vec3f shadow = top + down * ((b.min.y - top.y) / down.y);
    EXPECT_GT(shadow.x, groundBounds.min.x);
    EXPECT_LT(shadow.x, groundBounds.max.x);
    EXPECT_GT(shadow.z, groundBounds.min.z);
    EXPECT_LT(shadow.z, groundBounds.max.z);

    // The camera: in front, to the side (a three-quarter view) and a little above, looking at
    // the figure, which fills most of the image height.
    const vec3f toCamera = s.camera.position - centre;
    const float azimuth = std::atan2(toCamera.x, toCamera.z) * 180.f / 3.1415927f;
    const float elevation = std::atan2(toCamera.y, std::hypot(toCamera.x, toCamera.z)) * 180.f / 3.1415927f;
    EXPECT_GT(std::fabs(azimuth), 20.f);
    EXPECT_LT(std::fabs(azimuth), 60.f);
    EXPECT_GT(elevation, 3.f);
    EXPECT_LT(elevation, 30.f);
    EXPECT_TRUE(framesEverything(s, modelVertices));
    const float tanHalf = std::tan(s.camera.FOV * 0.5f * 3.1415927f / 180.f);
    const vec3f forward = normalize(s.camera.orientation), up = normalize(s.camera.up);
    float lowest = 1e30f, highest = -1e30f;
    for (unsigned f = 0; f < s.animation.frameCount; ++f)
        for (unsigned v = 0; v < modelVertices; ++v) {
            const float4& p = s.animation.frames[f].vertices[v];
            const vec3f d = vec3f(p.x, p.y, p.z) - s.camera.position;
            const float y = (d % up) / (d % forward);
            lowest = std::min(lowest, y);
            highest = std::max(highest, y);
        }
    EXPECT_GT((highest - lowest) / (2 * tanHalf), 0.75f);
}

TEST(ModelScene, StageOffAndNoStageGiveTheBareModel) {
    TempDir dir;
    const std::string model = dir.path() + "/bar.glb";
    gltf::write(test_models::skinnedBar(), model);
    Scene bare;
    stageRefused() = true;
    loadSceneFrom(model, bare);
    stageRefused() = false;
    ASSERT_TRUE(bare.ok) << bare.err;
    Scene off;
    loadSceneFrom(dir.write("scene.cfg", "model = " + model + "\nstage = off\n"), off);
    ASSERT_TRUE(off.ok) << off.err;
    Scene staged;
    loadSceneFrom(dir.write("staged.cfg", "model = " + model + "\nstage = on\n"), staged);
    ASSERT_TRUE(staged.ok) << staged.err;
    EXPECT_EQ(off.animation.frames[0].faceCount, 6u);  // the bar and the light quad
    EXPECT_EQ(bare.animation.frames[0].faceCount, 6u);
    EXPECT_EQ(staged.animation.frames[0].faceCount, 8u);
    expectVec(off.light.normal, 0, -1, 0);
    expectVec(bare.light.normal, 0, -1, 0);
    expectVec(off.camera.position, bare.camera.position.x, bare.camera.position.y, bare.camera.position.z);
    EXPECT_GT(std::fabs(staged.camera.position.x - bare.camera.position.x), 0.1f);

    Scene wrong;
    loadSceneFrom(dir.write("wrong.cfg", "model = " + model + "\nstage = maybe\n"), wrong);
    EXPECT_NE(wrong.err.find("Stage must be on or off at line 2"), std::string::npos) << wrong.err;
    EXPECT_EQ(wrong.animation.frames[0].faceCount, 8u);
}
