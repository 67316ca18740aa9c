// The bundled scenes load with the expected counts (skipped when the scenes are absent).

#include "Loaders/SceneLoader.h"
#include "LoadedScene.h"
#include "LoaderTestSupport.h"

namespace {

std::string sceneDir(const char* folder) { return std::string(VELKOR_SHARED_SCENES) + "/" + folder; }

using Scene = LoadedScene;

// The named cd object lives until the function returns, so the load runs while it is in force; an
// unnamed temporary would be destroyed before the load started.
void load(const char* folder, const char* config, Scene& s) {
    WorkingDirectory cd(sceneDir(folder));
    loadSceneCapturing(config, s);
}

// The casts to unsigned turn a negative index into a huge number, so one comparison checks both
// ends of the range. A failing ASSERT returns from this helper but not from the calling test,
// which goes on with its next frame.
void expectValidIndices(const KeyFrame& f) {
    for (unsigned i = 0; i < f.faceCount; ++i) {
        const Face& face = f.faces[i];
        ASSERT_LT(unsigned(face.material), f.materialCount);
        for (const FaceCorner& c : face.corners) {
            ASSERT_LT(unsigned(c.vertex), f.vertexCount);
            ASSERT_LT(unsigned(c.normal), f.normalCount);
            // A value of -1 is accepted as a corner without a texture coordinate. It has to be
            // tested before the cast, which would turn it into 4294967295.
            ASSERT_TRUE(c.texCoord == -1 || unsigned(c.texCoord) < f.texCoordCount);
        }
    }
}

}  // namespace

TEST(RealScenes, HorseGallop) {
    if (!sharedScenesPresent("horse-gallop")) GTEST_SKIP() << "scenes absent";
    Scene s;
    load("horse-gallop", "animation.cfg", s);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.err, "");
    // The printed count leaves out the light quad: it stays 16843 while each frame below holds
    // 16845 faces.
    EXPECT_NE(s.out.find("Number of primitives: 16843\n"), std::string::npos) << s.out;
    // This must be an ASSERT, since the loop would read past the loaded frames if there were fewer
    // than 48.
    ASSERT_EQ(s.animation.frameCount, 48u);
    EXPECT_EQ(s.animation.step, 0.25f);
    for (unsigned i = 0; i < 48; ++i) {
        const KeyFrame& f = s.animation.frames[i];
        // 16,843 triangles and "Default" from the file, then the light quad from light.txt.
        ASSERT_EQ(f.faceCount, 16843u + 2u) << i;
        ASSERT_EQ(f.materialCount, 2u);
        EXPECT_EQ(f.materials[0].name, "Default");
        EXPECT_EQ(f.materials[1].name, "lightsource");
        EXPECT_EQ(f.vertexCount, s.animation.frames[0].vertexCount);
        expectValidIndices(f);
    }
    expectVec(s.light.normal, 0, -1, 0);
    expectVec(s.light.intensity, 12, 12, 12);
}

TEST(RealScenes, CatRun) {
    if (!sharedScenesPresent("cat-run")) GTEST_SKIP() << "scenes absent";
    Scene s;
    load("cat-run", "animation.cfg", s);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.err, "");
    ASSERT_EQ(s.animation.frameCount, 36u);
    for (unsigned i = 0; i < 36; ++i) {
        const KeyFrame& f = s.animation.frames[i];
        ASSERT_EQ(f.faceCount, 794u + 2u) << i;
        ASSERT_EQ(f.materialCount, 3u);
        EXPECT_EQ(f.materials[1].name, "None");
        EXPECT_GT(f.texCoordCount, 0u);
        expectValidIndices(f);
    }
    EXPECT_EQ(s.camera.resX, 800);
}

TEST(RealScenes, CornellBoxOriginal) {
    if (!sharedScenesPresent("cornell-box")) GTEST_SKIP() << "scenes absent";
    Scene s;
    load("cornell-box", "original.cfg", s);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.err, "");
    ASSERT_EQ(s.animation.frameCount, 1u);
    const KeyFrame& f = s.animation.frames[0];
    EXPECT_EQ(f.faceCount, 36u);
    expectValidIndices(f);
    // The light is the emitting ceiling quad.
    expectVec(s.light.intensity, 17, 12, 4);
    EXPECT_NEAR(s.light.position.y, 1.98f, 1e-5f);
    EXPECT_NEAR(s.light.edge1.y, 0.f, 1e-5f);
    EXPECT_NEAR(s.light.edge2.y, 0.f, 1e-5f);
    // The length of the cross product is the area of the quad, 0.47 * 0.38 = 0.1786, and does not
    // depend on which edge comes first.
    EXPECT_NEAR((s.light.edge1 ^ s.light.edge2).len(), 0.47f * 0.38f, 0.01f);
    // Swapping the two edges would flip the normal, so the sign is left open.
    EXPECT_NEAR(std::fabs(s.light.normal.y), 1.f, 1e-5f);
    // The camera file was read.
    expectVec(s.camera.position, 0, 1, 3.4f);
    EXPECT_EQ(s.camera.FOV, 40.f);
}
