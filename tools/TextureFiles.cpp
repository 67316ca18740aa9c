/*
 * Names, describes and writes the PNG images of a converted scene. The caller passes the name from
 * textureFileName both to writeTexturePng, as part of the path, and to diffuseMapLine, so the MTL
 * entry and the file agree.
 */
#include "TextureFiles.h"

#include <cstdint>
#include <vector>

#include <stb/stb_image_write.h>

namespace modelconvert {

namespace {

bool isFileNameSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

}  // namespace

// Replaces byte by byte, spaces and path separators included: prefix "my scene" with index 2 gives
// "my_scene_texture2.png".
std::string textureFileName(const std::string& prefix, std::size_t index) {
    std::string name = prefix;
    for (char& c : name)
        if (!isFileNameSafe(c)) c = '_';
    return name + "_texture" + std::to_string(index) + ".png";
}

std::string diffuseMapLine(const std::string& fileName, const TextureImage& image) {
    // An image that clamps in only one direction gets no option, since -clamp covers both
    // directions at once.
    const bool clamped = image.wrapS == TextureWrap::clampToEdge && image.wrapT == TextureWrap::clampToEdge;
    return std::string("map_Kd ") + (clamped ? "-clamp on " : "") + fileName + "\n";
}

std::string writeTexturePng(const std::filesystem::path& file, const TextureImage& image) {
    if (image.width == 0 || image.height == 0 || image.width > maxTextureSide || image.height > maxTextureSide ||
        image.texels.size() != std::size_t(image.width) * image.height)
        return "cannot write " + file.string() + ": the image is " + std::to_string(image.width) + " x " +
               std::to_string(image.height) + " texels but holds " + std::to_string(image.texels.size());
    // r in the lowest byte of a texel: the bytes in the order the file wants, on any machine.
    std::vector<unsigned char> bytes;
    bytes.reserve(image.texels.size() * 4);
    // Texel 0x80402010 becomes the bytes 10, 20, 40, 80 in hexadecimal.
    for (const std::uint32_t texel : image.texels)
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(texel >> shift));
    const int width = static_cast<int>(image.width);
    // Rows are packed without gaps, so the stride is width * 4 bytes.
    if (stbi_write_png(file.string().c_str(), width, static_cast<int>(image.height), 4, bytes.data(), width * 4) == 0)
        return "cannot write " + file.string();
    return {};
}

}  // namespace modelconvert
