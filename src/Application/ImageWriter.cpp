#include "Application/ImageWriter.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

unsigned char screenshotByteDirect(float value) {
    if (!(value > 0.f)) return 0;  // negative (also -inf), zero and NaN: pow would give NaN or +inf
    const float exponent = 1.0f / 2.2f;  // rounded to single precision first
    const float corrected = static_cast<float>(std::pow(static_cast<double>(value), static_cast<double>(exponent)));
    if (!(corrected > 0.f)) return 0;
    if (corrected >= 1.f) return 255;
    return static_cast<unsigned char>(corrected * 255.f);
}

namespace {

// thresholds[b - 1] is the smallest positive float whose byte is at least b. The byte never
// falls as the value grows, so it is the number of thresholds at or below the value. Positive
// floats are ordered like their bit patterns, and a bucket of 2^16 consecutive patterns (a
// 128th of an octave) holds hardly ever a threshold: the byte at the bucket's start and a
// comparison or two give the byte, instead of a pow per channel.
struct GammaTable {
    float thresholds[256];  // [255] is +inf: the search below never passes it
    unsigned char bucketStart[(0x7F800000u >> 16) + 1];

    GammaTable() {
        for (int b = 1; b <= 255; ++b) {
            std::uint32_t lo = 1u, hi = 0x7F800000u;
            while (lo < hi) {
                const std::uint32_t mid = lo + (hi - lo) / 2u;
                if (screenshotByteDirect(floatOfBits(mid)) >= b) hi = mid;
                else lo = mid + 1u;
            }
            thresholds[b - 1] = floatOfBits(lo);
        }
        thresholds[255] = floatOfBits(0x7F800000u);
        unsigned count = 0;
        for (std::uint32_t bucket = 0; bucket < sizeof bucketStart; ++bucket) {
            const float first = floatOfBits(bucket << 16);
            while (count < 255 && thresholds[count] <= first) ++count;
            bucketStart[bucket] = static_cast<unsigned char>(count);
        }
    }

    static float floatOfBits(std::uint32_t bits) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

}  // namespace

unsigned char screenshotByte(float value) {
    static const GammaTable table;
    if (!(value > 0.f)) return 0;
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits >= 0x7F800000u) return 255;
    unsigned byte = table.bucketStart[bits >> 16];
    while (table.thresholds[byte] <= value) ++byte;
    return static_cast<unsigned char>(byte);
}

namespace {

bool validImage(const float* rgb, int width, int height, std::string* error) {
    if (rgb == nullptr || width <= 0 || height <= 0) {
        *error = "no image to write";
        return false;
    }
    return true;
}

std::string systemReason(const std::string& fileName) { return fileName + ": " + std::strerror(errno); }

struct PngFailure {
    char message[256];
};

void onPngError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof(failure->message), "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Everything that may longjmp lives here, with no C++ objects that need destruction.
bool encodePng(std::FILE* file, png_bytepp rows, int width, int height, PngFailure* failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, onPngError, onPngWarning);
    if (png == nullptr) {
        std::snprintf(failure->message, sizeof(failure->message), "cannot start the PNG encoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(failure->message, sizeof(failure->message), "cannot start the PNG encoder");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writePng(const std::string& fileName, const float* rgb, int width, int height, std::string* error) {
    if (!validImage(rgb, width, height, error)) return false;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<unsigned char> bytes(rowBytes * static_cast<size_t>(height));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = screenshotByte(rgb[i]);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = bytes.data() + rowBytes * static_cast<size_t>(y);

    std::FILE* file = std::fopen(fileName.c_str(), "wb");
    if (file == nullptr) {
        *error = systemReason(fileName);
        return false;
    }
    PngFailure failure{};
    const bool encoded = encodePng(file, rows.data(), width, height, &failure);
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    if (!encoded) {
        *error = fileName + ": " + failure.message;
        std::remove(fileName.c_str());
        return false;
    }
    if (!flushed || !closed) {
        *error = systemReason(fileName);
        std::remove(fileName.c_str());
        return false;
    }
    return true;
}

bool writePfm(const std::string& fileName, const float* rgb, int width, int height, std::string* error) {
    if (!validImage(rgb, width, height, error)) return false;
    static_assert(sizeof(float) == 4, "PFM stores 32-bit floats");
    const std::uint32_t probe = 1;
    unsigned char firstByte;
    std::memcpy(&firstByte, &probe, 1);
    const bool littleEndian = firstByte == 1;

    std::FILE* file = std::fopen(fileName.c_str(), "wb");
    if (file == nullptr) {
        *error = systemReason(fileName);
        return false;
    }
    // The scale's sign gives the byte order: negative for little-endian.
    bool ok = std::fprintf(file, "PF\n%d %d\n%s\n", width, height, littleEndian ? "-1.0" : "1.0") > 0;
    const size_t rowFloats = static_cast<size_t>(width) * 3;
    for (int y = height - 1; ok && y >= 0; --y)
        ok = std::fwrite(rgb + rowFloats * static_cast<size_t>(y), sizeof(float), rowFloats, file) == rowFloats;
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        *error = systemReason(fileName);
        std::remove(fileName.c_str());
        return false;
    }
    return true;
}
