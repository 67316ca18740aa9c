#pragma once
// The host image (rows of R, G, B floats, row 0 at the top) as an OpenEXR file for compositing
// and grading tools: linear RGB in half floats, ZIP-compressed scan lines, and the frame's
// animation time and samples per pixel as header attributes.

#include <string>

struct ExrFrameAttributes {
    float animationTime = 0.f;  // "animationTime" (float): the animation clock in key frames
    int samplesPerPixel = 0;    // "samplesPerPixel" (int): samples in the frame's mean
    int frame = 0;              // "frame" (int): the frame's number in its sequence
};

// True on success; otherwise false with a one-line reason in *error and no file left behind.
// Values beyond the half range become infinities, as the format converts them.
bool writeExr(const std::string& fileName, const float* rgb, int width, int height,
              const ExrFrameAttributes& attributes, std::string* error);
