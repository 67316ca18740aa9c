#pragma once
// Small PNG images for the texture tests, written with stb_image_write.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "Loaders/texture/TextureImage.h"

// An image whose every texel differs: r = 10 x + 1, g = 10 y + 2, b = 200, a = 255 - x - y.
inline TextureImage gradientImage(unsigned width, unsigned height) {
    TextureImage image;
    image.width = width;
    image.height = height;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            image.texels.push_back(std::uint32_t((10 * x + 1) & 255) | std::uint32_t((10 * y + 2) & 255) << 8 |
                                   std::uint32_t(200) << 16 | std::uint32_t((255 - x - y) & 255) << 24);
    return image;
}

// Writes `image` (rows from its top, as the file holds them) as an RGBA PNG, creating its folder;
// false on failure.
inline bool writePng(const std::string& path, const TextureImage& image) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::vector<unsigned char> bytes;
    for (std::uint32_t t : image.texels)
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(t >> shift));
    return stbi_write_png(path.c_str(), int(image.width), int(image.height), 4, bytes.data(), int(image.width) * 4) != 0;
}
