/*
 * Checks the image writer and the camera printout from the outside, through their files and
 * streams. The image tests hand float RGB pixels to writeScreenshot, then decode the PNG with
 * readPng, so the writer is judged by libpng and not by its own code. The fixture gives each of
 * its tests a fresh temporary directory and removes it afterwards. The camera tests pin the exact
 * text of printCamera and then pass that text through CameraManager::read to see that the values
 * survive.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Application/Screenshot.h"
#include "Loaders/CameraManager.h"

namespace fs = std::filesystem;

namespace {

// Decoded pixels, three bytes each, rows from top to bottom without padding: channel c of pixel
// (x, y) is at (y * width + x) * 3 + c.
struct PngImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Independent reader (libpng's simplified interface), converting to 8-bit RGB.
bool readPng(const std::string& path, PngImage& image) {
    // libpng's simplified interface requires a zeroed structure with the version set before the
    // first call.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    // The file's own format has to be noted before the next line replaces it with the requested
    // one. A PNG with alpha, grey or 16-bit channels is still converted, but the result is then
    // false.
    const bool isRgb8 = png.format == PNG_FORMAT_RGB;
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    // PNG_IMAGE_SIZE depends on the format set above: 3 x 2 pixels in RGB need 18 bytes.
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) return false;
    return isRgb8;
}

class ScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern must be a modifiable
        // string; dir takes it only after success.
        std::string pattern = (fs::temp_directory_path() / "velkor-shot-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Channel values and the bytes they become: gamma 2.2, clamped, times 255, truncated.
TEST_F(ScreenshotTest, ChannelBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 0.25 tells truncation from rounding: 0.25^(1/2.2) * 255 is about 135.8 and must give 135.
    // NaN must end as 0, while infinity clamps to 255.
    const std::pair<float, int> cases[] = {
        {1.f, 255}, {0.5f, 186}, {0.25f, 135}, {0.001f, 11}, {0.9f, 243}, {0.f, 0},
        {-0.5f, 0}, {nan, 0},   {2.f, 255},    {inf, 255},   {1e-30f, 0},
    };
    const int width = static_cast<int>(std::size(cases));
    std::vector<float> image;
    // One grey pixel per case in a single row, so pixel i of the PNG belongs to cases[i].
    for (const auto& c : cases) image.insert(image.end(), {c.first, c.first, c.first});
    const std::string path = (dir / "bytes.png").string();
    std::ostringstream out, err;
    ASSERT_TRUE(writeScreenshot(image.data(), width, 1, path, out, err)) << err.str();
    PngImage png;
    ASSERT_TRUE(readPng(path, png));
    ASSERT_EQ(png.width, width);
    ASSERT_EQ(png.height, 1);
    for (int i = 0; i < width; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(png.rgb[i * 3 + c], cases[i].second) << "value " << cases[i].first;
}

// Row 0 of the host image is the PNG's first row; channels stay R, G, B; the directory is made;
// a second screenshot overwrites the first.
TEST_F(ScreenshotTest, RowOrderChannelsDirectoryAndOverwrite) {
    // Unequal sides and three differently coloured pixels make a flipped row order, a mirrored row
    // or swapped channels visible. The green value, for example, sits at (0 * 3 + 2) * 3 + 1 = 7.
    const int width = 3, height = 2;
    std::vector<float> image(width * height * 3, 0.f);
    image[0] = 1.f;                        // (0, 0) red
    image[(0 * width + 2) * 3 + 1] = 1.f;  // (2, 0) green
    image[(1 * width + 1) * 3 + 2] = 1.f;  // (1, 1) blue
    const std::string path = (dir / "output" / "output.png").string();
    std::ostringstream out, err;
    ASSERT_TRUE(writeScreenshot(image.data(), width, height, path, out, err)) << err.str();
    EXPECT_EQ(out.str(), "Wrote " + path + "\n");
    EXPECT_EQ(err.str(), "");
    PngImage png;
    ASSERT_TRUE(readPng(path, png));
    std::vector<std::uint8_t> expected(width * height * 3, 0);
    expected[0] = 255;
    expected[(0 * width + 2) * 3 + 1] = 255;
    expected[(1 * width + 1) * 3 + 2] = 255;
    EXPECT_EQ(png.rgb, expected);

    // The second image is smaller than the first, so a width of 1 shows that the old file was
    // really replaced.
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    ASSERT_TRUE(writeScreenshot(grey, 1, 1, path, out, err));
    ASSERT_TRUE(readPng(path, png));
    EXPECT_EQ(png.width, 1);
    EXPECT_EQ(png.rgb, (std::vector<std::uint8_t>{186, 186, 186}));
}

TEST_F(ScreenshotTest, FailedWriteIsAnErrorNotWrote) {
    // The "directory" is a regular file, so neither it nor the PNG can be made.
    std::ofstream(dir / "blocker") << "x";
    const std::string path = (dir / "blocker" / "output.png").string();
    const float pixel[3] = {1.f, 1.f, 1.f};
    std::ostringstream out, err;
    // A failure must return false, leave the normal output empty and name the path in the error
    // text.
    EXPECT_FALSE(writeScreenshot(pixel, 1, 1, path, out, err));
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find(path), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(path));
}

TEST(CameraPrintout, Layout) {
    // A default camera fixes the labels, the number of tabs and the order of the lines.
    Camera camera;
    std::ostringstream out;
    printCamera(out, camera);
    EXPECT_EQ(out.str(),
              "position\t\t0\t0\t0\n"
              "orientation\t0\t0\t1\n"
              "up\t\t\t0\t-1\t0\n"
              "rotation\t\t0\t0\t0\n"
              "resX\t\t\t512\n"
              "resY\t\t\t512\n"
              "FOV\t\t\t66\n");

    // Default stream formatting keeps six significant digits: 1.2345678 becomes 1.23457, -250000
    // just fits without an exponent, and 1e-7 switches to one.
    camera.position = vec3f(1.2345678f, -250000.f, 1e-7f);
    camera.resX = 1920;
    camera.FOV = 45.5f;
    std::ostringstream moved;
    printCamera(moved, camera);
    const std::string text = moved.str();
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "position\t\t1.23457\t-250000\t1e-07\n");
    EXPECT_NE(text.find("resX\t\t\t1920\n"), std::string::npos);
    EXPECT_NE(text.find("FOV\t\t\t45.5\n"), std::string::npos);
}

// What key c prints, pasted into a camera file, reads back as the same camera.
TEST_F(ScreenshotTest, CameraPrintoutReadsBackThroughTheCameraReader) {
    Camera camera;
    camera.position = vec3f(12.5f, -0.003125f, 1234.5f);
    camera.orientation = normalize(vec3f(0.3f, -0.2f, -0.9f));
    // This double cross product is the part of the y axis perpendicular to the view direction, so
    // the up vector is orthogonal to the orientation before it is printed.
    camera.up = normalize(cross(cross(camera.orientation, vec3f(0.f, 1.f, 0.f)), camera.orientation));
    // The printout has no line for right, so the comparison below also checks that reading the
    // file yields a matching right vector.
    camera.right = normalize(cross(camera.orientation, camera.up));
    camera.resX = 640;
    camera.resY = 360;
    camera.FOV = 52.25f;
    const fs::path file = dir / "camera.txt";
    {
        // The inner scope closes the stream, which flushes the text before the reader opens the
        // file.
        std::ofstream out(file);
        printCamera(out, camera);
    }
    Camera readBack;  // defaults differ in every field that is printed
    readBack.position = vec3f(9.f, 9.f, 9.f);
    readBack.FOV = 10.f;
    readBack.resX = readBack.resY = 1;
    CameraManager::read(readBack, file.string());
    const auto near = [](const vec3f& a, const vec3f& b, float tolerance) {
        EXPECT_NEAR(a.x, b.x, tolerance);
        EXPECT_NEAR(a.y, b.y, tolerance);
        EXPECT_NEAR(a.z, b.z, tolerance);
    };
    // Six printed digits limit the relative accuracy, so the tolerance scales with the largest
    // coordinate: 1e-5 * 1234.5 is about 0.012.
    near(readBack.position, camera.position, 1e-5f * 1234.5f);
    near(readBack.orientation, camera.orientation, 1e-5f);
    near(readBack.up, camera.up, 1e-5f);
    near(readBack.right, camera.right, 1e-5f);
    near(readBack.rotation, vec3f(0.f, 0.f, 0.f), 0.f);
    EXPECT_EQ(readBack.resX, 640);
    EXPECT_EQ(readBack.resY, 360);
    EXPECT_FLOAT_EQ(readBack.FOV, 52.25f);
}

}  // namespace
