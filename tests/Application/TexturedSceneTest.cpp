// A textured OBJ scene through the program: with "textures = on" the back wall of the small
// room shows its image (red on the left, blue on the right) in both render modes; without the
// key the same files render the plain white wall.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "SmallRoomScene.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned side = 64;

// The small room with texture coordinates on its back wall, which shows maps/wall.png: two
// texels, red then blue.
void writeTexturedRoom(const fs::path& dir, const std::string& keys) {
    small_room::write(dir);
    std::string obj = small_room::kObj;
    const std::string wall = "f 4 3 7 8\n";
    obj.replace(obj.find(wall), wall.size(), "usemtl wall\nf 4/1 3/2 7/3 8/4\nusemtl white\n");
    std::ofstream(dir / "room0.obj") << "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n" << obj;
    std::ofstream(dir / "room.mtl") << small_room::kMtl << "newmtl wall\nKd 0.75 0.75 0.75\nmap_Kd maps/wall.png\n";
    std::ofstream(dir / "animation.cfg", std::ios::app) << keys;
    fs::create_directories(dir / "maps");
    const unsigned char texels[] = {255, 0, 0, 255, 0, 0, 255, 255};
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = 2;
    png.height = 1;
    png.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&png, (dir / "maps/wall.png").c_str(), 0, texels, 0, nullptr));
}

struct Rgb {
    int r, g, b;
};

struct Image {
    std::vector<unsigned char> rgb;
    Rgb at(unsigned x, unsigned y) const {
        const std::size_t i = 3 * (std::size_t(y) * side + x);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Image render(const fs::path& dir, const char* mode) {
    const ProgramRun run = runWithPipes(VELKOR_BINARY,
                                        {"--headless", "--size", "64x64", "--mode", mode, "--quiet", "--output", "out.png"},
                                        dir.string(), {});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Image image;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, (dir / "out.png").c_str())) {
        ADD_FAILURE() << "no image from mode " << mode;
        return image;
    }
    png.format = PNG_FORMAT_RGB;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    EXPECT_TRUE(png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr));
    EXPECT_EQ(png.width, side);
    EXPECT_EQ(png.height, side);
    if (png.width != side || png.height != side) image.rgb.assign(3 * side * side, 0);
    return image;
}

class TexturedScene : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velkor-textured-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    fs::path dir;
};

}  // namespace

// The wall spans about columns 12 to 54 of the image. Row 20 runs above the box; there column
// 22 lies near u = 0.25, the red texel's centre, and column 43 near u = 0.75, the blue one's.
// The texel multiplies the wall's colour: the textured pixel keeps the plain pixel's red (or
// blue) and loses the other channels.
TEST_F(TexturedScene, WallShowsItsImageOnlyWithTexturesOn) {
    fs::create_directories(dir / "on");
    fs::create_directories(dir / "off");
    writeTexturedRoom(dir / "on", "textures = on\n");
    writeTexturedRoom(dir / "off", "");
    for (const char* mode : {"0", "1"}) {
        const Image on = render(dir / "on", mode);
        const Image off = render(dir / "off", mode);
        const Rgb left = on.at(22, 20), right = on.at(43, 20);
        const Rgb plainLeft = off.at(22, 20), plainRight = off.at(43, 20);
        for (const Rgb& plain : {plainLeft, plainRight}) {
            EXPECT_GT(plain.r, 40) << mode;
            EXPECT_EQ(plain.g, plain.r) << mode;
            EXPECT_EQ(plain.b, plain.r) << mode;
        }
        EXPECT_GE(left.r, plainLeft.r - 8) << mode;
        EXPECT_LE(left.g, 2) << mode;
        EXPECT_LT(left.b, plainLeft.b / 4) << mode;
        EXPECT_GE(right.b, plainRight.b - 8) << mode;
        EXPECT_LE(right.g, 2) << mode;
        EXPECT_LT(right.r, plainRight.r / 3) << mode;
        // The floor in front of the box is lit and shaded alike in both.
        const Rgb floorOn = on.at(32, 62), floorOff = off.at(32, 62);
        EXPECT_GT(floorOff.r, 40) << mode;
        EXPECT_EQ(floorOn.r, floorOff.r) << mode;
        EXPECT_EQ(floorOn.g, floorOff.g) << mode;
        EXPECT_EQ(floorOn.b, floorOff.b) << mode;
    }
}
