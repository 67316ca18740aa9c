#pragma once
// Key t and key c: the current image as an 8-bit PNG, and the camera in the camera-file layout.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Core/Algebra.h"
#include "Primitive/Camera.h"

inline constexpr const char* kScreenshotDirectory = "output";
inline constexpr const char* kScreenshotFile = "output/output.png";

// The screenshot image: linear floats, row 0 at the top, pixel (x, y) at y * width + x.
struct FloatImage {
    int width = 0;
    int height = 0;
    std::vector<vec3f> pixels;

    // Resizes to width x height, keeping the allocation for later screenshots.
    void create(int w, int h);
    // Copies interleaved R, G, B floats, row 0 first.
    void copyFrom(const float* rgb);
    // Every channel v becomes v^(1/2.2), the exponent rounded to single precision first;
    // negative values become 0.
    void applyGamma();
    // 8-bit R, G, B per pixel, row 0 first: each channel clamped to [0, 1], times 255, truncated.
    // NaN (a negative value raised to the gamma) counts as below zero.
    std::vector<std::uint8_t> toBytes() const;
};

// The gamma-corrected 8-bit bytes of an interleaved float image, as the screenshot writes them.
std::vector<std::uint8_t> screenshotBytes(const float* rgb, int width, int height);

// Writes the image to path as an 8-bit RGB PNG, creating its directory when missing. On success
// prints "Wrote <path>" to out; on failure an error line to err. Returns whether the file was written.
bool writeScreenshot(const float* rgb, int width, int height, const std::string& path,
                     std::ostream& out, std::ostream& err);

// Seven lines in the camera file's key layout; read back as a camera file they give the same camera.
void printCamera(std::ostream& out, const Camera& camera);
