// Frame ranges through the binary: every frame of a ranged run equals, byte for byte, the
// same frame of the whole run (running and paused animations, one and four samples, both
// render modes, a scene of key frames and a skinned model), while a running animation renders
// none of the frames before its range; and the worker threads of --threads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Models/TestModels.h"
#include "MovingTrianglesScene.h"
#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> filesOf(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) files[entry.path().filename().string()] = slurp(entry.path());
    return files;
}

// The frame numbers of the "frame <i> ..." lines of --stats, one per sample.
std::vector<int> renderedFrames(const std::string& out) {
    std::vector<int> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        int frame = -1;
        if (std::sscanf(line.c_str(), "frame %d render", &frame) == 1) frames.push_back(frame);
    }
    return frames;
}

std::vector<int> sequence(int first, int end, int repeat = 1) {
    std::vector<int> frames;
    for (int i = first; i < end; ++i)
        for (int k = 0; k < repeat; ++k) frames.push_back(i);
    return frames;
}

class FrameRange : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velkor-range-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        moving_triangles::writeScene(dir, {0, 1, 2});
        gltf::write(test_models::walkingFigure(3), (dir / "figure.glb").string());
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }

    ProgramRun velkor(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--headless", "--size", "40x30", "--stats"});
        return runWithPipes(VELKOR_BINARY, args, dir.string(), {}, 300.0);
    }

    // The whole run into `whole`, then the ranges, each into a folder of its own: their files
    // together are the whole run's, byte for byte. Returns the frames each ranged run rendered.
    std::vector<std::vector<int>> compareRanges(const std::vector<std::string>& common,
                                                const std::vector<std::string>& ranges) {
        fs::create_directories(dir / "whole");
        const ProgramRun whole = velkor(withOutput(common, "whole"));
        EXPECT_EQ(whole.exitCode, 0) << whole.err;
        std::map<std::string, std::string> together;
        std::vector<std::vector<int>> rendered;
        for (size_t k = 0; k < ranges.size(); ++k) {
            const std::string part = "part" + std::to_string(k);
            fs::create_directories(dir / part);
            std::vector<std::string> args = withOutput(common, part);
            args.insert(args.end(), {"--frame-range", ranges[k]});
            const ProgramRun run = velkor(args);
            EXPECT_EQ(run.exitCode, 0) << ranges[k] << "\n" << run.err;
            rendered.push_back(renderedFrames(run.out));
            for (auto& [name, bytes] : filesOf(dir / part)) {
                EXPECT_EQ(together.count(name), 0u) << name << " written by two ranges";
                together[name] = bytes;
            }
        }
        const std::map<std::string, std::string> expected = filesOf(dir / "whole");
        EXPECT_FALSE(expected.empty());
        // The sequence changes from frame to frame, so a frame of the wrong time would show.
        std::vector<std::string> floats;
        for (const auto& [name, bytes] : expected)
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pfm") == 0) floats.push_back(bytes);
        EXPECT_GT(floats.size(), 1u);
        if (floats.size() > 1) EXPECT_TRUE(floats[0] != floats[1]) << "the first two frames are alike";
        EXPECT_EQ(together.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            EXPECT_EQ(together.count(name), 1u) << name << " missing";
            EXPECT_TRUE(together[name] == bytes) << name << " differs from the whole run's";
        }
        for (const std::string folder : {"whole", "part0", "part1", "part2"}) fs::remove_all(dir / folder);
        return rendered;
    }

    static std::vector<std::string> withOutput(std::vector<std::string> args, const std::string& folder) {
        args.insert(args.end(), {"--output", folder + "/f%02d.pfm", "--output", folder + "/f%02d.png"});
        return args;
    }

    fs::path dir;
};

TEST_F(FrameRange, EveryFrameEqualsTheWholeRunsFrame) {
    for (const std::string source : {"animation.cfg", "figure.glb"})
        for (const std::string mode : {"0", "1"})
            for (const int spp : {1, 4}) {
                SCOPED_TRACE(source + " mode " + mode + " spp " + std::to_string(spp));
                // Starts at an even and an odd frame: the two triangle storages alternate.
                const std::vector<std::vector<int>> rendered =
                    compareRanges({"--frames", "7", "--spp", std::to_string(spp), "--mode", mode, source},
                                  {"0:2", "2:5", "5:"});
                // Nothing before a range is rendered: the animation restarts the mean each frame.
                ASSERT_EQ(rendered.size(), 3u);
                EXPECT_EQ(rendered[0], sequence(0, 2, spp));
                EXPECT_EQ(rendered[1], sequence(2, 5, spp));
                EXPECT_EQ(rendered[2], sequence(5, 7, spp));
            }
}

TEST_F(FrameRange, PausedFramesAccumulateWhatCameBefore) {
    // A paused run's frames are one image after 1, 2, ... samples: a range renders them all,
    // and a resize, which restarts the mean, lets it start at the resize before its range.
    std::vector<std::vector<int>> rendered =
        compareRanges({"--frames", "6", "--paused", "--mode", "1", "animation.cfg"}, {"0:1", "1:4", "4:"});
    EXPECT_EQ(rendered[1], sequence(0, 4));
    EXPECT_EQ(rendered[2], sequence(0, 6));
    rendered = compareRanges({"--frames", "7", "--paused", "--resize-every", "2", "animation.cfg"}, {"0:3", "3:6", "6:"});
    EXPECT_EQ(rendered[1], sequence(2, 6));
    EXPECT_EQ(rendered[2], sequence(6, 7));
    // A running animation with resizes starts each range at the size the whole run has there.
    rendered = compareRanges({"--frames", "7", "--resize-every", "2", "--spp", "2", "figure.glb"}, {"0:3", "3:6", "6:"});
    EXPECT_EQ(rendered[1], sequence(3, 6, 2));
}

TEST_F(FrameRange, RefusedWithStatusTwo) {
    for (const auto& [range, reason] : std::vector<std::pair<std::string, std::string>>{
             {"3:3", "holds no frame"}, {"5:", "reaches outside the 5 frames"}, {"2:9", "reaches outside"}}) {
        const ProgramRun run = velkor({"--frames", "5", "--frame-range", range, "--output", "x%d.png"});
        EXPECT_EQ(run.exitCode, 2) << range;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_TRUE(renderedFrames(run.out).empty());
    }
}

TEST_F(FrameRange, OneAndTwoWorkerThreadsRenderTheSameImages) {
    for (const std::string mode : {"0", "1"}) {
        std::string images[2];
        for (const int threads : {1, 2}) {
            const std::string file = "t" + std::to_string(threads) + ".pfm";
            const ProgramRun run = velkor({"--size", "96x64", "--frames", "3", "--spp", "2", "--mode", mode,
                                           "--threads", std::to_string(threads), "--output", file, "figure.glb"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_NE(run.out.find("threads " + std::to_string(threads) + "\n"), std::string::npos) << run.out;
            images[threads - 1] = slurp(dir / file);
        }
        EXPECT_FALSE(images[0].empty());
        EXPECT_TRUE(images[0] == images[1]) << "mode " << mode;
    }
}

}  // namespace
