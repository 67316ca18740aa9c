#pragma once
// Writing the host image (rows of R, G, B floats, row 0 at the top) to files: an 8-bit RGB
// PNG gamma-corrected like the display, and the linear floats as a Portable Float Map.

#include <string>

// The screenshot byte of one linear channel value: v^(1/2.2) (power in double precision),
// clamped to [0, 1], times 255, truncated. Negative and undefined values give 0.
unsigned char screenshotByte(float value);
// The same byte computed with pow itself (screenshotByte looks it up).
unsigned char screenshotByteDirect(float value);

// Both return true on success; otherwise false with a one-line reason in *error.
// PNG: 8 bits per channel, RGB, no alpha, the top row first.
bool writePng(const std::string& fileName, const float* rgb, int width, int height, std::string* error);
// PFM: "PF", width and height, "-1.0" (little-endian), rows bottom to top.
bool writePfm(const std::string& fileName, const float* rgb, int width, int height, std::string* error);
