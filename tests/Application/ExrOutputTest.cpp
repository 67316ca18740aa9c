// OpenEXR output through the binary: every frame's EXR, read back by OpenEXR's reader, holds
// the PFM of the same frame (written in the same run) rounded to half floats, as this test
// rounds them itself; OpenEXR's own exrheader shows the channels and the frame's attributes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MovingTrianglesScene.h"
#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<float> rgb;  // rows top first
};

Image readPfm(const fs::path& file) {
    Image image;
    std::ifstream in(file, std::ios::binary);
    std::string magic, scale;
    in >> magic >> image.width >> image.height >> scale;
    in.get();
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    const size_t row = static_cast<size_t>(image.width) * 3;
    for (int y = image.height - 1; y >= 0; --y)  // stored bottom row first
        in.read(reinterpret_cast<char*>(image.rgb.data() + row * static_cast<size_t>(y)),
                static_cast<std::streamsize>(row * sizeof(float)));
    EXPECT_TRUE(in.good() && magic == "PF" && scale == "-1.0") << file;
    return image;
}

Image readExr(const fs::path& file) {
    Image image;
    Imf::InputFile in(file.c_str());
    const Imath::Box2i window = in.header().dataWindow();
    image.width = window.max.x - window.min.x + 1;
    image.height = window.max.y - window.min.y + 1;
    image.rgb.assign(static_cast<size_t>(image.width) * image.height * 3, -1.f);
    const size_t pixel = 3 * sizeof(float), row = pixel * static_cast<size_t>(image.width);
    char* base = reinterpret_cast<char*>(image.rgb.data()) - window.min.x * pixel - window.min.y * row;
    Imf::FrameBuffer frame;
    for (int c = 0; c < 3; ++c)
        frame.insert(std::string(1, "RGB"[c]), Imf::Slice(Imf::FLOAT, base + c * sizeof(float), pixel, row));
    in.setFrameBuffer(frame);
    in.readPixels(window.min.y, window.max.y);
    return image;
}

// The nearest half float (ties to even) as a float, worked out from the half format itself:
// 10 fraction bits, exponents from -14 (below that a fixed step of 2^-24), 65504 the largest.
float nearestHalf(float value) {
    if (!std::isfinite(value)) return value;
    const double a = std::fabs(static_cast<double>(value));
    int exponent = a > 0.0 ? static_cast<int>(std::floor(std::log2(a))) : -14;
    if (exponent < -14) exponent = -14;
    const double step = std::ldexp(1.0, exponent - 10);
    double rounded = std::nearbyint(a / step) * step;  // the default rounding mode: ties to even
    if (rounded > 65504.0) rounded = INFINITY;  // beyond the largest half plus half a step
    return static_cast<float>(std::copysign(rounded, static_cast<double>(value)));
}

std::string commandOutput(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

class ExrOutput : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velkor-exr-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        moving_triangles::writeScene(dir, {0, 1, 2});
        // A light ten times brighter, so that the image holds values beyond 1.
        std::ofstream(dir / "light.txt")
            << "position -0.5 3 -0.5\nnormal 0 -1 0\nintensity 170 120 40\nedge1 1 0 0\nedge2 0 0 1\n";
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    fs::path dir;
};

TEST(NearestHalf, KnownValues) {
    EXPECT_EQ(nearestHalf(1.f), 1.f);
    EXPECT_EQ(nearestHalf(1.f + 1.f / 4096.f), 1.f);                 // below half a step
    EXPECT_EQ(nearestHalf(1.f + 3.f / 2048.f), 1.f + 2.f / 1024.f);  // a tie: to the even one
    EXPECT_EQ(nearestHalf(65504.f), 65504.f);
    EXPECT_EQ(nearestHalf(65519.f), 65504.f);
    EXPECT_TRUE(std::isinf(nearestHalf(65520.f)));
    EXPECT_EQ(nearestHalf(std::ldexp(1.f, -24)), std::ldexp(1.f, -24));  // the smallest subnormal
    EXPECT_EQ(nearestHalf(std::ldexp(1.f, -26)), 0.f);
    EXPECT_EQ(nearestHalf(-0.1f), -nearestHalf(0.1f));
}

TEST_F(ExrOutput, EachFrameIsItsPfmInHalfFloats) {
    const ProgramRun run =
        runWithPipes(VELKOR_BINARY,
                     {"--headless", "--size", "48x36", "--frames", "3", "--spp", "2", "--output", "e%d.exr", "--output",
                      "p%d.pfm", "animation.cfg"},
                     dir.string(), {}, 300.0);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Wrote 3 images, e0.exr to e2.exr\n"), std::string::npos) << run.out;
    // A plain name: the last frame once.
    const ProgramRun last =
        runWithPipes(VELKOR_BINARY, {"--headless", "--size", "48x36", "--frames", "3", "--spp", "2", "--output",
                                     "last.exr", "--output", "last.png", "animation.cfg"},
                     dir.string(), {}, 300.0);
    ASSERT_EQ(last.exitCode, 0) << last.err;
    EXPECT_NE(last.out.find("Wrote last.exr\n"), std::string::npos) << last.out;
    float brightest = 0.f;
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const Image pfm = readPfm(dir / ("p" + std::to_string(frame) + ".pfm"));
        const Image exr = readExr(dir / ("e" + std::to_string(frame) + ".exr"));
        ASSERT_EQ(exr.width, 48);
        ASSERT_EQ(exr.height, 36);
        ASSERT_EQ(exr.rgb.size(), pfm.rgb.size());
        size_t differing = 0;
        for (size_t i = 0; i < pfm.rgb.size(); ++i) {
            brightest = std::max(brightest, pfm.rgb[i]);
            if (exr.rgb[i] != nearestHalf(pfm.rgb[i])) {
                if (differing++ < 5) ADD_FAILURE() << "value " << i << ": " << exr.rgb[i] << " for " << pfm.rgb[i];
            }
        }
        EXPECT_EQ(differing, 0u);
        if (frame == 2) EXPECT_EQ(readExr(dir / "last.exr").rgb, exr.rgb);
    }
    EXPECT_GT(brightest, 1.f);  // the linear values beyond the display's range survive

    // OpenEXR's own header tool: three half channels, the time this frame shows (step 0.5 per
    // frame) and its samples.
    if (commandOutput("command -v exrheader").empty()) {
        if (std::getenv("CI") != nullptr) FAIL() << "exrheader is missing (scripts/setup installs openexr)";
        GTEST_SKIP() << "exrheader is missing: run scripts/setup";
    }
    const std::string header = commandOutput("exrheader '" + (dir / "e1.exr").string() + "'");
    for (const char* line : {"R, 16-bit floating-point", "G, 16-bit floating-point", "B, 16-bit floating-point",
                             "animationTime (type float): 0.5", "samplesPerPixel (type int): 2",
                             "frame (type int): 1"})
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
}

TEST_F(ExrOutput, AFrameThatCannotBeWrittenStopsTheRun) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to stand for a full disk";
    fs::create_symlink("/dev/full", dir / "e1.exr");
    const ProgramRun run = runWithPipes(
        VELKOR_BINARY, {"--headless", "--size", "16x12", "--frames", "3", "--output", "e%d.exr", "animation.cfg"},
        dir.string(), {}, 300.0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Error: could not write e1.exr: "), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Wrote e0.exr\n"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(dir / "e2.exr"));
    EXPECT_EQ(readExr(dir / "e0.exr").width, 16);
}

}  // namespace
