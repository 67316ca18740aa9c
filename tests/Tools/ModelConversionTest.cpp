// velkor-convert: the OBJ scene it writes loads back into the same key frames, materials,
// camera and light as the model given to velkor directly; and its command line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Application/ProgramRun.h"
#include "Loaders/LoadedScene.h"
#include "ModelConversion.h"
#include "Models/TestModels.h"

namespace {

using Scene = LoadedScene;

void loadSceneFrom(const std::string& name, Scene& s) { loadSceneCapturing(name, s); }

// The tolerance grows with the size of the expected vector, because the converted values have
// passed through decimal text. For (0, 3, 1) it is 1e-6 * (1 + 4) = 5e-6 per component.
void expectClose(const vec3f& a, const vec3f& b, const char* what) {
    const float scale = 1.f + std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z);
    EXPECT_NEAR(a.x, b.x, 1e-6f * scale) << what;
    EXPECT_NEAR(a.y, b.y, 1e-6f * scale) << what;
    EXPECT_NEAR(a.z, b.z, 1e-6f * scale) << what;
}

// A skinned bar in a coloured material with a glowing quad above it: posing, materials and a
// light taken from the model's own emitter all go through the files.
gltf::Document barWithLamp() {
    // The fixed material, mesh and node numbers below hold only as long as skinnedBar comes with
    // no materials, one mesh and three nodes. Adding to that model means adjusting them.
    gltf::Document d = test_models::skinnedBar();
    d.meshes[0].primitives[0].material = 0;
    // The name contains spaces and a '#', which begins a comment in an MTL file, so it tests how
    // the writer treats names that cannot be copied as they are.
    d.materials.push_back({"paint # blue", {0.2f, 0.3f, 0.9f, 1.f}, {0, 0, 0}});
    d.materials.push_back({"glow", {0, 0, 0, 1}, {5, 4, 3}});
    gltf::Primitive lamp;
    lamp.positions = {{0, 3, 0}, {1, 3, 0}, {1, 3, 1}, {0, 3, 1}};
    // This winding faces the quad upwards: the edges (1, 0, 1) and (1, 0, 0) of the first triangle
    // have the cross product (0, 1, 0).
    lamp.indices = {0, 2, 1, 0, 3, 2};
    lamp.material = 1;
    d.meshes.push_back({"lamp", {lamp}, {}});
    d.nodes.push_back({"lamp", {}, {}, {}, {}, 1, -1});
    d.sceneNodes.push_back(3);
    return d;
}

}  // namespace

TEST(ModelConversion, ConvertedSceneLoadsLikeTheModel) {
    TempDir dir;
    const std::string model = dir.path() + "/bar.glb";
    gltf::write(barWithLamp(), model);
    modelconvert::ConversionOptions options;
    options.model = model;
    options.outputDir = dir.path() + "/scene";
    options.request.keyFrames = 6;
    modelconvert::ConversionSummary summary;
    std::string error;
    // The converter's progress text is captured, and its result leaves the lambda through error,
    // where an empty string means success.
    stdoutOf([&] { error = modelconvert::convertModel(options, summary); });
    ASSERT_EQ(error, "");
    EXPECT_EQ(summary.keyFrames, 6u);
    // Counts the model alone: 4 triangles of the bar and 2 of the lamp. The key frames checked
    // below have 8 faces because the ground adds 2 more.
    EXPECT_EQ(summary.triangles, 6u);
    EXPECT_EQ(summary.files.size(), 6u + 4u);  // key frames, MTL, camera, light, configuration

    Scene direct, converted;
    // The frame number has to equal the key frames requested for the conversion, or the two
    // animations could not be compared frame by frame.
    std::ofstream(dir.path() + "/direct.cfg") << "model = " << model << "\nframe number = 6\n";
    loadSceneFrom(dir.path() + "/direct.cfg", direct);
    {
        // The converted scene is opened by its bare name from inside its own folder, so the files
        // it refers to must be found from there. The block ends this object's lifetime as soon as
        // loading is done.
        WorkingDirectory inScene(options.outputDir);
        loadSceneFrom("animation.cfg", converted);
    }
    ASSERT_TRUE(direct.ok) << direct.err;
    ASSERT_TRUE(converted.ok) << converted.err;
    EXPECT_EQ(converted.err, "");
    EXPECT_FLOAT_EQ(converted.animation.step, direct.animation.step);
    ASSERT_EQ(converted.animation.frameCount, direct.animation.frameCount);
    for (unsigned k = 0; k < direct.animation.frameCount; ++k) {
        const KeyFrame& a = direct.animation.frames[k];
        const KeyFrame& b = converted.animation.frames[k];
        // The model's faces and the stage's ground after them (the converted scene has the light
        // quad of its light file after those).
        ASSERT_EQ(a.faceCount, 8u);
        ASSERT_GE(b.faceCount, 8u);
        for (unsigned f = 0; f < 8; ++f) {
            for (int c = 0; c < 3; ++c) {
                // Positions are looked up through each scene's own faces instead of comparing
                // indices, since the files may number vertices differently. Only the order of
                // faces and corners has to agree.
                const float4& p = a.vertices[a.faces[f].corners[c].vertex];
                const float4& q = b.vertices[b.faces[f].corners[c].vertex];
                expectClose(vec3f(p.x, p.y, p.z), vec3f(q.x, q.y, q.z), ("corner " + std::to_string(k) + " " + std::to_string(f) + " " + std::to_string(c)).c_str());
            }
            const Material& ma = a.materials[a.faces[f].material];
            const Material& mb = b.materials[b.faces[f].material];
            expectClose(ma.diffuse, mb.diffuse, "diffuse");
            expectClose(ma.specular, mb.specular, "specular");
        }
    }
    expectClose(converted.camera.position, direct.camera.position, "camera");
    expectClose(converted.camera.orientation, direct.camera.orientation, "orientation");
    expectClose(converted.light.position, direct.light.position, "light");
    // The emission given to the "glow" material, which shows that the light comes from the lamp
    // quad.
    expectClose(converted.light.intensity, vec3f(5, 4, 3), "intensity");
    // The product of the edges is compared, not each edge, so the two scenes may describe the same
    // quad from different corners.
    expectClose(converted.light.edge1 ^ converted.light.edge2, direct.light.edge1 ^ direct.light.edge2, "light area");
}

TEST(ModelConversion, ProgramMessagesAndExitStatus) {
    TempDir dir;
    gltf::write(test_models::morphQuad(), dir.path() + "/quad.gltf");
    // Status 0 stands for success, 1 for a model that cannot be used and 2 for a faulty command
    // line. The first row also fixes the default of 30 key frames.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // on standard error, or standard output for status 0
    } cases[] = {
        {{"quad.gltf", "out"}, 0, "Wrote 30 key frames of 2 triangles to out"},
        {{"--frames", "3", "--prefix", "lift", "quad.gltf", "three"}, 0, "Wrote 3 key frames of 2 triangles to three"},
        {{"missing.glb", "out"}, 1, "Cannot read model missing.glb: No such file or directory.\n"},
        {{"--animation", "9", "quad.gltf", "out"}, 1, "Model quad.gltf has no animation 9 (it has 0 \"lift\").\n"},
        {{"quad.gltf"}, 2, "needs a model file and an output folder"},
        {{"--frames", "0", "quad.gltf", "out"}, 2, "--frames needs a whole number"},
        {{"--bogus", "quad.gltf", "out"}, 2, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        // The program runs inside the scratch folder, so the relative names in the arguments and
        // messages resolve there.
        const ProgramRun run = runWithPipes(VELKOR_CONVERT, c.args, dir.path(), {});
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.message), std::string::npos) << run.out << run.err;
    }
    // Left by the second case: the prefix replaces the default file name, and three frames
    // numbered from 0 end with lift2.
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/three/lift2.obj"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/three/lift.mtl"));
}

// A skin without inverse bind matrices (identity, as glTF defines), through the program: the
// key frame written at t = 0.5 s holds the positions worked out by hand for bone1's
// T(1, 0, 0) R(45 degrees) applied to the rest positions.
TEST(ModelConversion, SkinWithoutInverseBindMatricesThroughTheProgram) {
    TempDir dir;
    gltf::Document bar = test_models::skinnedBar();
    bar.skins[0].inverseBindMatrices.clear();
    gltf::write(bar, dir.path() + "/bar.glb");
    // Without the stage no ground is added, so the file holds only the bar's six vertices.
    const ProgramRun run = runWithPipes(VELKOR_CONVERT, {"--frames", "4", "--no-stage", "bar.glb", "out"}, dir.path(), {});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::ifstream frame(dir.path() + "/out/frame2.obj");
    std::vector<vec3f> vertices;
    for (std::string line; std::getline(frame, line);) {
        float x, y, z;
        // Lines starting with "vn" or "vt" fail at their second letter, where a number is
        // expected, so only positions are collected.
        if (std::sscanf(line.c_str(), "v %f %f %f", &x, &y, &z) == 3) vertices.emplace_back(x, y, z);
    }
    ASSERT_EQ(vertices.size(), 6u);
    const float c = std::cos(3.14159265f / 4), s = std::sin(3.14159265f / 4);
    // The first pair stays at rest and the last pair follows bone1 fully. The middle pair is the
    // average of both: the rest point (1, 0.1) moves to (1 + c - 0.1s, s + 0.1c), and halfway lies
    // about (1.318, 0.439). Vertex 4, at rest at (2, 0), lands on (1 + 2c, 2s), as no inverse bind
    // matrix first shifts it into the bone's space.
    const vec3f expected[] = {{0, 0, 0}, {0, 0.1f, 0}, {1 + 0.5f * c, 0.5f * s, 0}, {1 + 0.5f * c - 0.05f * s, 0.05f + 0.5f * s + 0.05f * c, 0}, {1 + 2 * c, 2 * s, 0}, {1 + 2 * c - 0.1f * s, 2 * s + 0.1f * c, 0}};
    for (int v = 0; v < 6; ++v) expectClose(vertices[v], expected[v], ("vertex " + std::to_string(v)).c_str());
}

TEST(ModelConversion, ImporterThatDiesIsOneLine) {
    TempDir dir;
    gltf::write(test_models::morphQuad(), dir.path() + "/quad.gltf");
    // The variable is set for the started program only and makes its importer die on a
    // segmentation fault, which the program itself has to outlive.
    const ProgramRun run = runWithPipes(VELKOR_CONVERT, {"quad.gltf", "out"}, dir.path(), {{"VELKOR_IMPORTER_FAULT", "segv"}});
    EXPECT_EQ(run.exitCode, 1);
    // Full equality instead of a search: this one line must be all that reaches the error stream.
    EXPECT_EQ(run.err, "Cannot read model quad.gltf: the importer stopped on signal 11 (segmentation fault).\n");
    // A failed read must leave no output folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out"));
}
