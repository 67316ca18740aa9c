// Animated models through the program itself: a walking figure rendered headless at two times
// of its animation, and the refusals of files it cannot use (message and exit status 1).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Application/ProgramRun.h"
#include "Models/TestModels.h"

namespace {

namespace fs = std::filesystem;

class ModelProgram : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velkor-model-e2e-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir); }

    ProgramRun velkor(const std::vector<std::string>& args, std::vector<EnvChange> env = {}) {
        env.emplace_back("VELKOR_THREADS", std::string("2"));
        return runWithPipes(VELKOR_EXECUTABLE, args, dir.string(), env, 300.0);
    }

    // Linear RGB, rows as stored (bottom first): only compared with each other here.
    std::vector<float> readPfm(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::string magic, scale;
        int width = 0, height = 0;
        in >> magic >> width >> height >> scale;
        in.get();
        std::vector<float> pixels(static_cast<std::size_t>(width) * height * 3);
        in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * sizeof(float)));
        EXPECT_TRUE(in.good()) << file;
        return pixels;
    }

    fs::path dir;
};

// Share of pixels whose colour differs by more than `threshold` in some channel.
double differingShare(const std::vector<float>& a, const std::vector<float>& b, float threshold) {
    std::size_t differing = 0;
    for (std::size_t p = 0; p + 2 < a.size() && p + 2 < b.size(); p += 3)
        if (std::fabs(a[p] - b[p]) > threshold || std::fabs(a[p + 1] - b[p + 1]) > threshold ||
            std::fabs(a[p + 2] - b[p + 2]) > threshold)
            ++differing;
    return a.empty() ? 0.0 : static_cast<double>(differing) / (a.size() / 3);
}

}  // namespace

TEST_F(ModelProgram, WalkingFigureMovesBetweenFrames) {
    gltf::write(test_models::walkingFigure(4), (dir / "figure.glb").string());
    std::vector<std::vector<float>> images;
    for (int frames : {1, 9}) {
        const std::string out = "frame" + std::to_string(frames) + ".pfm";
        const ProgramRun run = velkor({"--headless", "--size", "96x64", "--frames", std::to_string(frames),
                                       "--output-pfm", out, "figure.glb"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Sampled 30 key frames"), std::string::npos) << run.out;
        images.push_back(readPfm(dir / out));
    }
    // The figure fills a good part of the view (a camera that frames it, a light that lights
    // it) ...
    const std::vector<float> background(images[0].size(), 0.f);
    std::vector<float> sky = images[0];
    for (std::size_t p = 0; p + 2 < sky.size(); p += 3) sky[p] = 0.15f, sky[p + 1] = 0.2f, sky[p + 2] = 0.3f;
    EXPECT_GT(differingShare(images[0], sky, 0.02f), 0.05);
    // ... and eight key frames later its legs and arms are elsewhere.
    EXPECT_GT(differingShare(images[0], images[1], 0.02f), 0.01);
}

// On its own the figure stands on the stage's ground, which fills the bottom of the image;
// --no-stage shows the bare figure against the background there.
TEST_F(ModelProgram, StageUnlessNoStage) {
    gltf::write(test_models::walkingFigure(2), (dir / "figure.glb").string());
    std::vector<std::vector<float>> images;
    for (const bool stage : {true, false}) {
        std::vector<std::string> args = {"--headless", "--size", "60x36", "--mode", "0", "--output-pfm", "out.pfm"};
        if (!stage) args.push_back("--no-stage");
        args.push_back("figure.glb");
        const ProgramRun run = velkor(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        images.push_back(readPfm(dir / "out.pfm"));
    }
    // The bottom row (stored first) at its two ends, beside the figure: grey ground or background.
    for (const std::size_t pixel : {std::size_t{0}, std::size_t{59}}) {
        const float* staged = &images[0][pixel * 3];
        const float* bare = &images[1][pixel * 3];
        EXPECT_NEAR(staged[0], staged[2], 1e-4f) << "grey";
        EXPECT_GT(staged[0], 0.05f);
        EXPECT_NEAR(bare[0], 0.15f, 1e-3f);
        EXPECT_NEAR(bare[2], 0.3f, 1e-3f);
    }
}

TEST_F(ModelProgram, FilesItCannotUseEndWithStatusOne) {
    std::ofstream(dir / "garbage.glb") << "glTF not really";
    std::ofstream(dir / "empty.gltf") << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"n"}]})";
    gltf::write(test_models::staticCube(), (dir / "cube.glb").string());
    std::ofstream(dir / "scene.cfg") << "model = nowhere.fbx\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--headless", "missing.glb"}, "Cannot read model missing.glb: No such file or directory.\n"},
        {{"--headless", "garbage.glb"}, "Cannot read model garbage.glb: "},
        {{"--headless", "empty.gltf"}, "Model empty.gltf has no triangles.\n"},
        {{"--headless", "scene.cfg"}, "Cannot read model nowhere.fbx: No such file or directory.\n"},
        {{"--headless", "--animation", "walk", "cube.glb"}, "Model cube.glb has no animation walk: it has no animations.\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = velkor(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.args.back() << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// glTF lets a skin leave out its inverse bind matrices; the import library would crash on it.
TEST_F(ModelProgram, SkinWithoutInverseBindMatricesRenders) {
    gltf::Document bar = test_models::skinnedBar();
    bar.skins[0].inverseBindMatrices.clear();
    gltf::write(bar, (dir / "bar.glb").string());
    const ProgramRun run = velkor({"--headless", "--size", "64x48", "--frames", "8", "--output-pfm", "bar.pfm", "bar.glb"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<float> image = readPfm(dir / "bar.pfm");
    std::vector<float> sky = image;
    for (std::size_t p = 0; p + 2 < sky.size(); p += 3) sky[p] = 0.15f, sky[p + 1] = 0.2f, sky[p + 2] = 0.3f;
    EXPECT_GT(differingShare(image, sky, 0.02f), 0.01) << "the bar is in view";
}

// The importer process dying on a file, by its test-only switch: one line, status 1.
TEST_F(ModelProgram, ImporterThatDiesEndsWithOneLine) {
    gltf::write(test_models::staticCube(), (dir / "cube.glb").string());
    struct Case {
        const char* fault;
        std::string message;
    } cases[] = {
        {"segv", "the importer stopped on signal 11 (segmentation fault)."},
        {"abort", "the importer stopped on signal 6 (aborted)."},
        {"hang", "the importer took longer than 2 s and was stopped."},
    };
    for (const Case& c : cases) {
        const ProgramRun run = velkor({"--headless", "--size", "32x24", "cube.glb"},
                                      {{"VELKOR_IMPORTER_FAULT", std::string(c.fault)}, {"VELKOR_IMPORT_TIMEOUT", std::string("2")}});
        EXPECT_EQ(run.exitCode, 1) << c.fault;
        EXPECT_EQ(run.err, "Cannot read model cube.glb: " + c.message + "\n");
    }
}
