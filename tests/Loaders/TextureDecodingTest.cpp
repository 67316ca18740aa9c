// Image bytes to texture images: PNG texels arrive exactly, JPEG within its loss, and every
// kind of bad input is refused with its reason, oversized headers before anything is decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "Loaders/texture/TextureDecoding.h"
#include "Models/PngImage.h"

namespace {

// Failures here are recorded with EXPECT, so the caller still gets the image and goes on. The
// decoder's own reason is printed when the outcome is not the expected one, and `why` receives it
// only if the caller passes a string.
TextureImage decoded(const std::string& bytes, bool expectOk, std::string* why = nullptr) {
    TextureImage image;
    std::string reason;
    const bool ok = decodeTextureImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), image, reason);
    EXPECT_EQ(ok, expectOk) << reason;
    if (why != nullptr) *why = reason;
    return image;
}

TEST(TextureDecoding, PngTexelsArriveExactlyRowsFromTheTop) {
    // Unequal sides and differing texels make a flipped row, a swapped column or exchanged width
    // and height show up in the comparison.
    const std::vector<std::uint32_t> texels = test_models::distinctTexels();  // 3 x 2
    const TextureImage image = decoded(test_models::encodePng(3, 2, texels), true);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.texels, texels);
}

TEST(TextureDecoding, JpegDecodesWithinItsLoss) {
    // Two flat halves, red over blue: the loss of quality 100 stays within a few codes.
    const unsigned w = 16, h = 16;
    // The colour changes at row 8, which is also the height of a JPEG block, so no block mixes the
    // two halves.
    std::vector<unsigned char> rgb(w * h * 3);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            unsigned char* p = &rgb[(y * w + x) * 3];
            p[0] = y < h / 2 ? 220 : 20;
            p[1] = 30;
            p[2] = y < h / 2 ? 20 : 200;
        }
    std::string jpeg;
    // The encoder may hand over its output in several pieces, so the callback appends to the
    // string instead of assigning.
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
        &jpeg, int(w), int(h), 3, rgb.data(), 100);
    ASSERT_GT(jpeg.size(), 100u);
    const TextureImage image = decoded(jpeg, true);
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    // Rows 1 and 14 lie well inside the red and the blue half, away from the edge between rows 7
    // and 8.
    for (unsigned y : {1u, h - 2}) {
        const std::uint32_t t = image.texels[y * w + w / 2];
        const int want[3] = {rgb[(y * w) * 3], rgb[(y * w) * 3 + 1], rgb[(y * w) * 3 + 2]};
        // Channel c sits in bits 8c to 8c + 7, so red is the lowest byte and alpha the highest.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(int((t >> (8 * c)) & 0xffu), want[c], 6) << "row " << y << " channel " << c;
        EXPECT_EQ(t >> 24, 0xffu) << "opaque";
    }
}

TEST(TextureDecoding, BadImagesAreRefusedWithTheirReason) {
    // A PNG ends with a 12-byte end chunk, so cutting 20 bytes below also damages the chunk before
    // it.
    const std::string png = test_models::encodePng(3, 2, test_models::distinctTexels());
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;  // a part of the reason
    } cases[] = {
        {"empty", "", "empty"},
        {"not an image", "hello, I am text, not a picture", "not an image"},
        {"truncated", png.substr(0, png.size() - 20), "truncated or corrupt"},
        {"header only", test_models::pngHeaderOnly(4, 4), "truncated or corrupt"},
        {"wider than the limit", test_models::pngHeaderOnly(maxTextureSide + 1, 1), "beyond the limit"},
        {"more texels than the limit", test_models::pngHeaderOnly(8000, 8000), "beyond the limit"},
    };
    // The oversized cases are headers without pixel data: getting the limit as their reason, not
    // truncation, shows that the size is checked first.
    for (const auto& c : cases) {
        std::string why;
        decoded(c.bytes, false, &why);
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

TEST(TextureDecoding, FilesThatCannotBeReadSaySo) {
    TextureImage image;
    std::string why;
    // The two paths fail at different steps: the first does not exist, while a folder can be
    // opened but gives no bytes.
    EXPECT_FALSE(loadTextureFile("/nonexistent/wall.png", image, why));
    EXPECT_NE(why.find("cannot be opened"), std::string::npos) << why;
    EXPECT_FALSE(loadTextureFile("/tmp", image, why));
    EXPECT_NE(why.find("cannot be read"), std::string::npos) << why;
}

}  // namespace
