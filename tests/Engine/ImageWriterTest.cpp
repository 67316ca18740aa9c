// PNG and PFM output of the host image, read back with independent readers.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Application/ImageWriter.h"

namespace {

namespace fs = std::filesystem;

// Writes small float images as PNG and PFM and reads them back through libpng and a plain stream,
// so that an error in the writers is not mirrored by the reader. Separate tests pin the conversion
// from float to byte that the expected PNG values rest on. The files go to a directory named after
// the process id, which keeps test processes running side by side apart; tests within one process
// share it and need file names of their own.
fs::path scratchDir() {
    const fs::path dir = fs::temp_directory_path() / ("velkor-imagewriter-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// Returns false if libpng cannot open or decode the file. A wrong pixel format is recorded as a
// test failure but does not stop the read.
bool readPng(const std::string& file, int* width, int* height, std::vector<unsigned char>* rgb) {
    png_image image;
    // libpng wants the structure zeroed and its version set before the first call.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
    // The file itself must be 8-bit RGB without alpha.
    EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));
    image.format = PNG_FORMAT_RGB;
    // The size follows from the format and the dimensions, so the format has to be set first: 3x2
    // pixels in RGB give 18 bytes.
    rgb->resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, top row first; with no alpha and no palette,
    // the background and colour map stay null.
    if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) return false;
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return true;
}

TEST(ScreenshotByte, GammaAndClamping) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Out-of-range values clamp to the nearer end, infinities included, and NaN becomes 0. Half
    // grey is 0.5^(1/2.2) = 0.7297, x 255 = 186.08, so 186.
    const struct {
        float value;
        int byte;
    } cases[] = {{1.f, 255}, {0.5f, 186}, {0.f, 0}, {-0.5f, 0}, {-1e30f, 0}, {2.f, 255}, {1e30f, 255}, {nan, 0},
                 {-std::numeric_limits<float>::infinity(), 0}, {std::numeric_limits<float>::infinity(), 255},
                 {0.2f, 122}};
    for (const auto& c : cases) EXPECT_EQ(screenshotByte(c.value), c.byte) << c.value;
    // 0.2^(1/2.2) = 0.48112... x 255 = 122.69, truncated.
}

// The looked-up byte against pow itself: around every step of the table (where a wrong
// threshold would show) and over a spread of all positive floats.
TEST(ScreenshotByte, LookupEqualsThePowerFormula) {
    auto bitsOf = [](float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    // Bit patterns of non-negative floats sort in the same order as their values, so the loops
    // below can step and search through floats as integers.
    auto floatOf = [](std::uint32_t b) {
        float v;
        std::memcpy(&v, &b, sizeof v);
        return v;
    };
    // 0x7F800000 is positive infinity, so the sweep covers zero, denormals and finite values,
    // about 214 thousand samples.
    for (std::uint32_t bits = 0; bits < 0x7F800000u; bits += 9973u)
        ASSERT_EQ(screenshotByte(floatOf(bits)), screenshotByteDirect(floatOf(bits))) << floatOf(bits);
    // Each step from byte b - 1 to b: the last values below it and the first ones at it.
    float previous = 0.f;
    for (int b = 1; b <= 255; ++b) {
        std::uint32_t lo = 1u, hi = 0x7F800000u;
        // Binary search for the smallest float whose direct byte reaches b. It relies on the
        // formula never decreasing; hi always stays a pattern that reaches b.
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2u;
            if (screenshotByteDirect(floatOf(mid)) >= b) hi = mid;
            else lo = mid + 1u;
        }
        // Thresholds must rise strictly, or two bytes would share a step and one of them could
        // never come out.
        ASSERT_GT(floatOf(lo), previous) << "byte " << b;
        previous = floatOf(lo);
        // Tests 129 neighbouring floats. The subtraction cannot wrap: even the first threshold,
        // near 5e-6, has a pattern far above 64.
        for (std::uint32_t bits = lo - 64u; bits <= lo + 64u; ++bits)
            ASSERT_EQ(screenshotByte(floatOf(bits)), screenshotByteDirect(floatOf(bits))) << floatOf(bits);
        EXPECT_EQ(screenshotByte(floatOf(lo)), b);
        EXPECT_EQ(screenshotByte(floatOf(lo - 1u)), b - 1);
    }
}

TEST(WritePng, RowsTopFirstAndChannelsInOrder) {
    const int w = 3, h = 2;
    // Row 0 (top): red, green, blue; row 1: white, half grey, black.
    const std::vector<float> image = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0, 0, 0};
    const std::string file = (scratchDir() / "rows.png").string();
    std::string error;
    ASSERT_TRUE(writePng(file, image.data(), w, h, &error)) << error;
    int rw = 0, rh = 0;
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(readPng(file, &rw, &rh, &rgb));
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    // The two rows share no colour, so flipped rows or swapped channels would both change these
    // bytes.
    const std::vector<unsigned char> want = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 186, 186, 186, 0, 0, 0};
    EXPECT_EQ(rgb, want);
    // A second write overwrites the first.
    const std::vector<float> black(static_cast<size_t>(w * h * 3), 0.f);
    ASSERT_TRUE(writePng(file, black.data(), w, h, &error)) << error;
    ASSERT_TRUE(readPng(file, &rw, &rh, &rgb));
    EXPECT_EQ(rgb, std::vector<unsigned char>(black.size(), 0));
}

TEST(WritePng, UnwritablePathsAreErrors) {
    const std::vector<float> image(12, 0.5f);
    const fs::path dir = scratchDir();
    const std::string missingDir = (dir / "no-such-dir" / "out.png").string();
    std::string error;
    EXPECT_FALSE(writePng(missingDir, image.data(), 2, 2, &error));
    EXPECT_NE(error.find("no-such-dir"), std::string::npos) << error;
    // The writer must not create the missing directory either.
    EXPECT_FALSE(fs::exists(missingDir));
    // A directory in place of the file.
    error.clear();
    EXPECT_FALSE(writePng(dir.string(), image.data(), 2, 2, &error));
    EXPECT_FALSE(error.empty());
    // Nothing to write.
    EXPECT_FALSE(writePng((dir / "empty.png").string(), image.data(), 0, 2, &error));
    EXPECT_FALSE(writePfm(missingDir, image.data(), 2, 2, &error));
}

TEST(WritePfm, HeaderAndRowsBottomToTop) {
    const int w = 2, h = 3;
    std::vector<float> image(static_cast<size_t>(w * h * 3));
    // Runs from -1 to 3.25 in quarters, which floats hold exactly, so the values can be compared
    // without a tolerance.
    for (size_t i = 0; i < image.size(); ++i) image[i] = 0.25f * static_cast<float>(i) - 1.f;  // linear, unclamped
    const std::string file = (scratchDir() / "image.pfm").string();
    std::string error;
    ASSERT_TRUE(writePfm(file, image.data(), w, h, &error)) << error;

    std::ifstream in(file, std::ios::binary);
    std::string magic, scale;
    int rw = 0, rh = 0;
    in >> magic >> rw >> rh >> scale;
    // Extraction stops right after the scale, so exactly one byte is dropped; skipping whitespace
    // freely could eat pixel bytes that look like it.
    in.get();  // the single whitespace before the data
    EXPECT_EQ(magic, "PF");
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    // In PFM a negative scale marks little-endian data, which the raw read below takes as the
    // host's own order.
    EXPECT_EQ(scale, "-1.0");
    std::vector<float> data(image.size());
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(data.size() * sizeof(float)));
    // Nothing may follow the last pixel.
    EXPECT_EQ(in.peek(), EOF);
    // Image row y is file row h - 1 - y: with h = 3 and w = 2, the top row starts at float 12 of
    // the data.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            EXPECT_EQ(data[static_cast<size_t>((h - 1 - y) * w * 3 + x)], image[static_cast<size_t>(y * w * 3 + x)]);
}

}  // namespace
