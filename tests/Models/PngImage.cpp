/*
 * Builds PNG data in memory as byte strings: a whole RGBA picture through stb's writer, or by hand
 * only the signature and a checksummed IHDR chunk.
 */
#include "Models/PngImage.h"

#include <stb/stb_image_write.h>

namespace test_models {

namespace {

void appendBigEndian(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

std::string encodePng(unsigned width, unsigned height, const std::vector<std::uint32_t>& texels) {
    std::string png;
    // Texels are handed over as raw memory, four bytes each, so r comes first only where the low
    // byte is stored first (little-endian).
    stbi_write_png_to_func(
        [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
        &png, static_cast<int>(width), static_cast<int>(height), 4, texels.data(), static_cast<int>(width * 4));
    return png;
}

std::string pngHeaderOnly(unsigned width, unsigned height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string chunk = "IHDR";
    appendBigEndian(chunk, width);
    appendBigEndian(chunk, height);
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    chunk += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    // The length counts the 13 data bytes alone; the CRC below covers type and data.
    appendBigEndian(png, 13);
    png += chunk;
    appendBigEndian(png, crc32(chunk));
    return png;
}

std::vector<std::uint32_t> distinctTexels() {
    return {0xff0000ffu, 0xff00ff00u, 0xffff0000u, 0xffffffffu, 0xff000000u, 0x80808080u};
}

}  // namespace test_models
