#pragma once
// Key t and key c: the current image as an 8-bit PNG, and the camera in the camera-file layout.

#include <ostream>
#include <string>

#include "Primitive/Camera.h"

inline constexpr const char* kScreenshotFile = "output/output.png";

// Writes the host image (rows of R, G, B floats, row 0 at the top) to path as an 8-bit RGB PNG
// with gamma 2.2, creating the file's directory when missing. On success prints "Wrote <path>"
// to out; on failure one error line to err and no "Wrote". Returns whether the file was written.
bool writeScreenshot(const float* rgb, int width, int height, const std::string& path,
                     std::ostream& out, std::ostream& err);

// Seven lines in the camera file's key layout; read back as a camera file they give the same camera.
void printCamera(std::ostream& out, const Camera& camera);
