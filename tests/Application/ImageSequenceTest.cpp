// Headless image sequences through the binary: the files a frame-numbered --output writes,
// each frame against a run that renders only that time of the animation (also with several
// samples per frame), one sample per frame as the run without --spp, and refused names.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "MovingTrianglesScene.h"
#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace {

using moving_triangles::writeScene;

// A decoded image as tightly packed 8-bit RGB rows. Comparing these instead of the file bytes
// makes two images equal when their size and pixels agree, however the PNG was compressed.
struct Png {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool operator==(const Png& o) const { return width == o.width && height == o.height && rgb == o.rgb; }
    bool operator!=(const Png& o) const { return !(*this == o); }
};

// Decodes a file through libpng's simplified API. A file that cannot be opened is reported as a
// test failure and gives an empty 0 x 0 image, so the caller goes on, but the test has already
// failed.
Png readPng(const fs::path& file) {
    Png image;
    png_image png;
    std::memset(&png, 0, sizeof(png));
    // libpng refuses the structure unless the version is set, and the other fields must be zero
    // before the first call.
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str())) {
        ADD_FAILURE() << "cannot read " << file;
        return image;
    }
    // Set after the header has been read, because that step stores the file's own format here. The
    // buffer size below depends on it: 32 x 24 pixels at 3 bytes are 2304 bytes.
    png.format = PNG_FORMAT_RGB;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    // A row stride of 0 asks for rows without padding, which matches the buffer size computed
    // above. The call also frees what libpng allocated for the read.
    EXPECT_TRUE(png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) << file;
    image.width = png.width;
    image.height = png.height;
    return image;
}

// The raw bytes of a file, used where two float images must agree bit for bit. A file that cannot
// be opened gives an empty string and no failure.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names of files and folders alike, without their path. Comparing the whole set shows a missing
// file as well as one that should not be there.
std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The "frame <i> ... spp <n>" pairs of a --stats run, without the times.
std::vector<std::pair<int, int>> statsFrames(const std::string& out) {
    std::vector<std::pair<int, int>> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        int frame = -1, spp = -1;
        float render = 0.f, build = 0.f;
        // A line counts when all four numbers are read, so other output is skipped. The times are
        // parsed just to get past them to the sample count; they differ from run to run.
        if (std::sscanf(line.c_str(), "frame %d render %f build %f spp %d", &frame, &render, &build, &spp) == 4)
            frames.emplace_back(frame, spp);
    }
    return frames;
}

// Gives each test its own temporary folder holding a scene with the key frames 0, 1 and 2. The
// program runs inside it, so the relative output names in the tests land there and vanish with it.
class ImageSequence : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velkor-sequence-XXXXXX").string();
        // mkdtemp replaces the X letters in place, so it needs a writable buffer, and dir is taken
        // from it afterwards. If it fails, dir stays empty and TearDown removes nothing.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        writeScene(dir, {0, 1, 2});
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Runs headless in `workDir` (default: the scene's folder) at 32 x 24.
    ProgramRun velkor(std::vector<std::string> args, const fs::path& workDir = {}) const {
        // The fixed options go in front, so a test's own options follow them.
        args.insert(args.begin(), {"--headless", "--size", "32x24"});
        return runWithPipes(VELKOR_BINARY, args, (workDir.empty() ? dir : workDir).string(), {});
    }

    fs::path dir;
};

// Checks the exact set of files, the summary line and the image sizes of a numbered run, then the
// other spellings of the number in the same folder.
TEST_F(ImageSequence, WritesEveryFrameNumberedFromZero) {
    fs::create_directories(dir / "frames");
    // An unrelated file already in the folder has to survive the run, so it appears in the
    // expected sets below.
    std::ofstream(dir / "frames" / "notes.txt") << "not a frame\n";
    const ProgramRun run = velkor({"--frames", "5", "--mode", "0", "--output", "frames/shot%03d.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(filesIn(dir / "frames"), (std::set<std::string>{"notes.txt", "shot000.png", "shot001.png",
                                                              "shot002.png", "shot003.png", "shot004.png"}));
    EXPECT_NE(run.out.find("Wrote 5 images, frames/shot000.png to frames/shot004.png\n"), std::string::npos)
        << run.out;
    std::vector<Png> frames;
    for (int k = 0; k < 5; ++k) {
        // Appending the digit to "shot00" matches %03d only because k stays below 10.
        frames.push_back(readPng(dir / "frames" / ("shot00" + std::to_string(k) + ".png")));
        EXPECT_EQ(frames.back().width, 32u);
        EXPECT_EQ(frames.back().height, 24u);
    }
    // The animation moves from image to image.
    for (int k = 1; k < 5; ++k) EXPECT_NE(frames[static_cast<size_t>(k)], frames[static_cast<size_t>(k - 1)]) << k;

    // A bare number, blank padding and literal percent signs; one frame gets one line.
    const ProgramRun literal = velkor({"--frames", "2", "--mode", "0", "--output", "frames/100%%_%d.png"});
    ASSERT_EQ(literal.exitCode, 0) << literal.err;
    const ProgramRun blanks = velkor({"--frames", "1", "--mode", "0", "--output", "frames/b%3d.png"});
    ASSERT_EQ(blanks.exitCode, 0) << blanks.err;
    // %3d pads frame 0 with two blanks. A run that writes one image names it alone, without the
    // count and the "to" of the longer summary.
    EXPECT_NE(blanks.out.find("Wrote frames/b  0.png\n"), std::string::npos) << blanks.out;
    EXPECT_EQ(filesIn(dir / "frames"),
              (std::set<std::string>{"notes.txt", "shot000.png", "shot001.png", "shot002.png", "shot003.png",
                                     "shot004.png", "100%_0.png", "100%_1.png", "b  0.png"}));
    // Frame 1 is the same image in a run of two frames as in the run of five: the length of the
    // run does not change a frame's time.
    EXPECT_EQ(readPng(dir / "frames" / "100%_1.png"), frames[1]);
}

// Five frames cover the times 0 to 2 in steps of 0.5, so frame k shows time k / 2. Each frame of a
// sequence is compared with an independent run that produces that time as a single image, first
// with one sample per frame and then with three.
TEST_F(ImageSequence, EachFrameEqualsARunThatRendersOnlyItsTime) {
    // Runs that show key frame j alone: the times 0, 1 and 2 of the animation.
    for (int j = 0; j < 3; ++j) writeScene(dir / ("key" + std::to_string(j)), {j});
    // Keeps the frames of the first pass, so that the pass with three samples can be compared with
    // them.
    std::vector<Png> oneSample;
    for (const int spp : {1, 3}) {
        SCOPED_TRACE("spp " + std::to_string(spp));
        const std::string samples = std::to_string(spp);
        const ProgramRun sequence = velkor({"--frames", "5", "--spp", samples, "--output", "seq" + samples + "-%d.png"});
        ASSERT_EQ(sequence.exitCode, 0) << sequence.err;
        std::vector<Png> frames;
        for (int k = 0; k < 5; ++k) frames.push_back(readPng(dir / ("seq" + samples + "-" + std::to_string(k) + ".png")));

        // Between key frames (times 0.5 and 1.5): the single image of a run that ends there.
        for (const int k : {1, 3}) {
            const std::string single = "single" + samples + "-" + std::to_string(k) + ".png";
            // A name without a number receives the last frame, so k + 1 frames end at frame k: for
            // k = 3 the run has four frames and its image shows time 1.5.
            const ProgramRun run = velkor({"--frames", std::to_string(k + 1), "--spp", samples, "--output", single});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(frames[static_cast<size_t>(k)], readPng(dir / single)) << "frame " << k;
        }
        // On key frames: a scene of that key frame alone, its samples accumulated while paused.
        for (const int k : {0, 2, 4}) {
            // Even frames fall on key frames: frame 4 is time 2, which the scene in key2 holds
            // alone.
            const fs::path keyDir = dir / ("key" + std::to_string(k / 2));
            const std::string still = "still" + samples + ".png";
            // Each paused frame adds one sample to the same image, so three paused frames must
            // equal one frame rendered with --spp 3. The samples option is therefore passed as the
            // number of frames here.
            const ProgramRun run = velkor({"--paused", "--frames", samples, "--output", still}, keyDir);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(frames[static_cast<size_t>(k)], readPng(keyDir / still)) << "frame " << k;
        }
        // Guards the comparisons above: if the animation stood still, frames of the wrong time
        // would match as well.
        EXPECT_NE(frames[0], frames[2]);
        if (spp == 1)
            oneSample = frames;
        else  // the samples are really averaged
            for (size_t k = 0; k < frames.size(); ++k) EXPECT_NE(frames[k], oneSample[k]) << "frame " << k;
    }

    // A paused sequence shows its one image after 1, 2, 3 samples.
    const fs::path keyDir = dir / "key0";
    const ProgramRun paused = velkor({"--paused", "--frames", "3", "--output", "acc%d.png"}, keyDir);
    ASSERT_EQ(paused.exitCode, 0) << paused.err;
    // still1.png and still3.png were written to key0 by the loop above, at frame 0 of each pass,
    // so this part depends on both passes having run. acc0 holds one sample and acc2 holds three.
    EXPECT_EQ(readPng(keyDir / "acc0.png"), readPng(keyDir / "still1.png"));
    EXPECT_EQ(readPng(keyDir / "acc2.png"), readPng(keyDir / "still3.png"));
    EXPECT_NE(readPng(keyDir / "acc1.png"), readPng(keyDir / "acc2.png"));
}

// Runs the same animation with and without --spp 1, running and paused, and expects the same float
// bytes, the same pixels and the same frame and sample counts.
TEST_F(ImageSequence, OneSamplePerFrameIsTheRunWithoutSpp) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        std::vector<std::string> common = {"--frames", "4", "--stats"};
        if (paused) common.push_back("--paused");
        // Takes the extra options by value and puts the common ones in front, so common stays
        // unchanged for the second run.
        auto with = [&](std::vector<std::string> extra) {
            extra.insert(extra.begin(), common.begin(), common.end());
            return extra;
        };
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        const ProgramRun a = velkor(with({"--output", "a/out.png", "--output-pfm", "a/out.pfm"}));
        const ProgramRun b = velkor(with({"--spp", "1", "--output", "b/out.png", "--output-pfm", "b/out.pfm"}));
        ASSERT_EQ(a.exitCode, 0) << a.err;
        ASSERT_EQ(b.exitCode, 0) << b.err;
        // The float file is compared byte by byte, which also shows differences too small to
        // change an 8-bit pixel.
        EXPECT_EQ(slurp(dir / "a" / "out.pfm"), slurp(dir / "b" / "out.pfm"));
        EXPECT_EQ(readPng(dir / "a" / "out.png"), readPng(dir / "b" / "out.png"));
        EXPECT_EQ(statsFrames(a.out), statsFrames(b.out));
        // Paused, the sample count grows across the frames from 1 to 4; running, each frame starts
        // again at 1.
        const std::vector<std::pair<int, int>> expected =
            paused ? std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}}
                   : std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 1}, {3, 1}};
        EXPECT_EQ(statsFrames(b.out), expected);
        // A name without a frame number is one image, as before.
        EXPECT_EQ(filesIn(dir / "b"), (std::set<std::string>{"out.png", "out.pfm"}));
        EXPECT_NE(b.out.find("Wrote b/out.png\n"), std::string::npos) << b.out;
        // The second pass uses the same folder names, and its check of the files in b must not see
        // what this pass left.
        fs::remove_all(dir / "a");
        fs::remove_all(dir / "b");
    }

    // Several samples: --stats shows each, counted within its frame.
    const ProgramRun three = velkor({"--frames", "2", "--spp", "3", "--stats"});
    ASSERT_EQ(three.exitCode, 0) << three.err;
    // Two frames of three samples give six lines, and the count returns to 1 when frame 1 begins.
    EXPECT_EQ(statsFrames(three.out),
              (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}}));
}

// Each row must be turned down with status 2 and a usage text before the scene is read, leaving
// the folder as it was. Names that collide with the frames of a run are refused too, and the runs
// at the end show that frames outside the run do not count.
TEST_F(ImageSequence, RefusedBeforeAnythingIsRendered) {
    fs::create_directories(dir / "frames" / "shot2.png");  // a folder where frame 2 would go
    const struct {
        // Some rows depend on the numbers. 250 letters, three digits and ".png" make a name of 257
        // bytes, past the usual limit of 255. The range 1:3 covers frames 1 and 2, so r2.png is
        // taken twice. "frames/../frames/s1.png" is another spelling of the file of frame 1.
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--output", "frames/shot%s.png"}, "'%s' is not a frame number"},
        {{"--output", "frames/shot%n.png"}, "'%n' is not a frame number"},
        {{"--output", "frames/shot%-4d.png"}, "'%-4d' is not a frame number"},
        {{"--output", "frames/shot%d_%d.png"}, "more than one frame number"},
        {{"--output", "frames/shot%04d%s"}, "'%s' is not a frame number"},
        {{"--output", "frames%d/shot.png"}, "not in a folder name"},
        {{"--output", "frames/100%%.png"}, "no frame number"},
        {{"--output", "missing/shot%d.png"}, "the folder missing does not exist"},
        {{"--output", "frames/" + std::string(250, 'x') + "%03d.png"}, "the file names are too long"},
        {{"--frames", "3", "--output", "frames/shot%d.png"}, "frames/shot2.png: it is a folder"},
        {{"--frames", "3", "--output", "frames/s%d.png", "--output-pfm", "frames/../frames/s1.png"},
         "name the same file"},
        {{"--frames", "3", "--output", "frames/t%d.png", "--output-pfm", "frames/t%d.png"}, "name the same file"},
        {{"--frames", "4", "--frame-range", "1:3", "--output", "frames/r%d.png", "--output-pfm", "frames/r2.png"},
         "name the same file"},
        {{"--frames", "2", "--spp", "2", "--paused"}, "--spp cannot be used with --paused"},
        {{"--spp", "0"}, "--spp needs a whole number of at least 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const ProgramRun run = velkor(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Usage: velkor --headless"), std::string::npos) << run.err;
        // The program prints this line when it starts on the scene, so its absence shows that the
        // refusal came earlier.
        EXPECT_EQ(run.out.find("Reading configuration file"), std::string::npos) << run.out;
    }
    // Checked after all rows: no refused run left an image behind, and the missing folder was not
    // created.
    EXPECT_EQ(filesIn(dir / "frames"), std::set<std::string>{"shot2.png"});
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // The same names where no frame of the run collides: two frames stop short of the folder,
    // and the float image of a one-frame run is not one of its frames.
    const ProgramRun shorter = velkor({"--frames", "2", "--mode", "0", "--output", "frames/shot%d.png"});
    // Frames 0 and 1 write shot0.png and shot1.png and never reach the folder named shot2.png.
    EXPECT_EQ(shorter.exitCode, 0) << shorter.err;
    const ProgramRun single = velkor(
        {"--frames", "1", "--mode", "0", "--output", "frames/s%d.png", "--output-pfm", "frames/../frames/s1.png"});
    // The one frame goes to s0.png, which leaves s1.png free for the float image.
    EXPECT_EQ(single.exitCode, 0) << single.err;
    // A range checks its own frames only: the folder at frame 2 and the float image at frame 1
    // lie outside 3:5.
    const ProgramRun range = velkor({"--frames", "5", "--frame-range", "3:", "--mode", "0", "--output",
                                     "frames/shot%d.png", "--output-pfm", "frames/shot1.png"});
    EXPECT_EQ(range.exitCode, 0) << range.err;
    // The result of all three runs: shot0 and shot1 from the first, s0 and s1 from the second,
    // shot3 and shot4 from the third, which also wrote its float image over shot1. shot2.png is
    // still the folder.
    EXPECT_EQ(filesIn(dir / "frames"), (std::set<std::string>{"shot0.png", "shot1.png", "shot2.png", "shot3.png",
                                                              "shot4.png", "s0.png", "s1.png"}));
}

// A write that fails in the middle of a sequence ends the run with status 1, unlike the status 2
// of refused options, and the summary counts just the images that were completed.
TEST_F(ImageSequence, AFrameThatCannotBeWrittenStopsTheRun) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to stand for a full disk";
    fs::create_directories(dir / "frames");
    // /dev/full can be opened, but writing to it fails as if no space were left. The link is not a
    // folder, so the run gets past the checks made at the start and fails when it reaches frame 2.
    fs::create_symlink("/dev/full", dir / "frames" / "shot2.png");
    const ProgramRun run =
        velkor({"--frames", "5", "--mode", "0", "--output", "frames/shot%d.png", "--output-pfm", "last.pfm"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Error: could not write frames/shot2.png"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Wrote 2 images, frames/shot0.png to frames/shot1.png\n"), std::string::npos) << run.out;
    // The frames before it stay; nothing after it is rendered, nor the image of the last frame.
    EXPECT_EQ(filesIn(dir / "frames"), (std::set<std::string>{"shot0.png", "shot1.png"}));
    // The float image belongs to the last frame, which this run never reaches.
    EXPECT_FALSE(fs::exists(dir / "last.pfm"));
}

}  // namespace
