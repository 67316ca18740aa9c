/*
 * Turns encoded image bytes, from memory or from a file, into 8-bit RGBA texels. loadTextureFile
 * gathers the whole file under a size cap and passes the bytes to decodeTextureImage, which checks
 * the size given in the header before it lets stb_image decode the pixels. Each failure returns
 * false with its reason in `why`, and width, height and texels are written only after every check
 * has passed.
 */
#include "Loaders/texture/TextureDecoding.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <stb/stb_image.h>

bool decodeTextureImage(const unsigned char* data, std::size_t size, TextureImage& image, std::string& why) {
    if (data == nullptr || size == 0) {
        why = "it is empty";
        return false;
    }
    // stb_image takes the length as an int.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        why = "it is too large to decode";
        return false;
    }
    const int length = static_cast<int>(size);
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) {
        why = std::string("it is not an image that can be read (") + stbi_failure_reason() + ")";
        return false;
    }
    // Both limits are needed: 8192 x 2048 is exactly 2^24 texels and passes, while 8192 x 8192
    // keeps to the side limit but holds 2^26.
    if (width <= 0 || height <= 0 || unsigned(width) > maxTextureSide || unsigned(height) > maxTextureSide ||
        std::size_t(width) * std::size_t(height) > maxTextureTexels) {
        why = "its size " + std::to_string(width) + " x " + std::to_string(height) + " is beyond the limit of " +
              std::to_string(maxTextureSide) + " texels a side and " + std::to_string(maxTextureTexels) +
              " texels in all";
        return false;
    }
    int decodedWidth = 0, decodedHeight = 0;
    // The final 4 asks for four channels whatever the file holds, which the copy of 4 bytes per
    // texel below relies on.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(data, length, &decodedWidth, &decodedHeight, &channels, 4), stbi_image_free);
    if (!pixels) {
        why = std::string("it is truncated or corrupt (") + stbi_failure_reason() + ")";
        return false;
    }
    // The header read first and the decoder agree, or the image is not what it said it was.
    if (decodedWidth != width || decodedHeight != height) {
        why = "its size changed while it was decoded";
        return false;
    }
    image.width = unsigned(width);
    image.height = unsigned(height);
    image.texels.resize(std::size_t(width) * std::size_t(height));
    std::memcpy(image.texels.data(), pixels.get(), image.texels.size() * 4);
    return true;
}

bool loadTextureFile(const std::string& path, TextureImage& image, std::string& why) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        why = std::string("it cannot be opened (") + std::strerror(errno) + ")";
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char block[1 << 16];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
        // Checked before the block is appended, so `bytes` never grows past the limit.
        if (bytes.size() + got > maxTextureFileBytes) {
            why = "the file is larger than " + std::to_string(maxTextureFileBytes >> 20) + " MiB";
            return false;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    if (std::ferror(file.get())) {
        why = "it cannot be read (a directory, or a read error)";
        return false;
    }
    image.name = path;
    return decodeTextureImage(bytes.data(), bytes.size(), image, why);
}
