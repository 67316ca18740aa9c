#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Application/Screenshot.h"

namespace {

// Channel values and the bytes they become: clamp after gamma 2.2, times 255, truncated.
TEST(Screenshot, ChannelBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, int> cases[] = {
        {1.f, 255}, {0.5f, 186}, {0.25f, 135}, {0.001f, 11}, {0.9f, 243}, {0.f, 0},
        {-0.5f, 0}, {-inf, 0}, {nan, 0}, {2.f, 255}, {inf, 255}, {1e-30f, 0},
    };
    for (const auto& [value, byte] : cases) {
        const float pixel[3] = {value, value, value};
        const std::vector<std::uint8_t> bytes = screenshotBytes(pixel, 1, 1);
        ASSERT_EQ(bytes.size(), 3u);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(bytes[c], byte) << "value " << value;
    }
}

// Row 0 of the host image is the first row written; channels stay in R, G, B order.
TEST(Screenshot, RowOrderAndChannelOrder) {
    const int width = 3, height = 2;
    std::vector<float> image(width * height * 3, 0.f);
    image[0] = 1.f;                      // (0, 0) red
    image[(0 * width + 2) * 3 + 1] = 1.f;  // (2, 0) green
    image[(1 * width + 1) * 3 + 2] = 1.f;  // (1, 1) blue
    const std::vector<std::uint8_t> bytes = screenshotBytes(image.data(), width, height);
    ASSERT_EQ(bytes.size(), std::size_t(width * height * 3));
    std::vector<std::uint8_t> expected(bytes.size(), 0);
    expected[0] = 255;
    expected[(0 * width + 2) * 3 + 1] = 255;
    expected[(1 * width + 1) * 3 + 2] = 255;
    EXPECT_EQ(bytes, expected);

    // The array is reused: a smaller image after a larger one has the smaller size.
    const float one[3] = {0.5f, 0.f, 1.f};
    EXPECT_EQ(screenshotBytes(one, 1, 1), (std::vector<std::uint8_t>{186, 0, 255}));
}

TEST(CameraPrintout, Layout) {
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

}  // namespace
