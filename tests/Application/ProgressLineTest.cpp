// The progress line of headless runs through the binary: on a terminal for several frames,
// erased at the end; never in a pipe, for one frame or with --quiet. And its text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Application/HeadlessProgress.h"
#include "MovingTrianglesScene.h"
#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace {

const std::string kErase = "\r\033[K";

class ProgressLine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velkor-progress-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        moving_triangles::writeScene(dir, {0, 1, 2});
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    static std::vector<std::string> args(std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--headless", "--size", "32x24", "--output", "f%d.png"});
        extra.push_back("animation.cfg");
        return extra;
    }
    fs::path dir;
};

TEST_F(ProgressLine, ShownOnATerminalAndErasedAtTheEnd) {
    const ProgramRun run = runOnTerminal(VELKOR_BINARY, args({"--frames", "4", "--spp", "2"}), dir.string(), {}, 300.0);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // The first frame is always shown; later ones as often as four times a second allows.
    const size_t first = run.out.find(kErase + "1 of 4 frames, ");
    ASSERT_NE(first, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" M samples/s, ", first), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" elapsed, ", first), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" left", first), std::string::npos) << run.out;
    // Erased before the closing message, which then stands alone on its line.
    const size_t wrote = run.out.find("Wrote 4 images, f0.png to f3.png");
    ASSERT_NE(wrote, std::string::npos) << run.out;
    const size_t lastErase = run.out.rfind(kErase);
    EXPECT_LT(lastErase, wrote);
    EXPECT_EQ(run.out.find(" frames, ", lastErase + kErase.size()), std::string::npos) << run.out;
}

TEST_F(ProgressLine, NeverInAPipeForOneFrameOrWhenQuiet) {
    const ProgramRun piped = runWithPipes(VELKOR_BINARY, args({"--frames", "4"}), dir.string(), {}, 300.0);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err.find("samples/s"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
    for (const auto& extra : {std::vector<std::string>{"--frames", "4", "--quiet"}, std::vector<std::string>{}}) {
        const ProgramRun run = runOnTerminal(VELKOR_BINARY, args(extra), dir.string(), {}, 300.0);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find("Wrote "), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("samples/s"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("\033[K"), std::string::npos) << run.out;
    }
}

TEST(ProgressText, FiguresAndTimeLeft) {
    // 3 of 10 frames after 30 s at 2 M samples a second: 60 M done of 200 M, 70 s to go.
    EXPECT_EQ(HeadlessProgress::text(3, 10, 60'000'000, 200'000'000, 30.0),
              "3 of 10 frames, 2.00 M samples/s, 0:30 elapsed, 1:10 left");
    EXPECT_NE(HeadlessProgress::text(1, 2, 5, 10, 7322.0).find("2:02:02 elapsed, 2:02:02 left"), std::string::npos);
    EXPECT_NE(HeadlessProgress::text(0, 2, 0, 10, 0.0).find("--:-- left"), std::string::npos);
    EXPECT_NE(HeadlessProgress::text(1, 2, 1, 1e30, 1.0).find("1000000:00:00 left"), std::string::npos);
}

}  // namespace
