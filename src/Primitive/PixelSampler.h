#pragma once
// The regular pixel sampler: one sample per pixel and image, cycling through a 4 x 4
// sub-pixel pattern as images accumulate, so a still view converges over 16 images.

#include "Device/api/Device.h"
#include "Device/api/DeviceFunctions.h"

struct RegularPixelSampler {
    float resX;  // image width in pixels
    float resY;  // image height in pixels (kept for the host; the device reads only resX)
};

extern VELKOR_CONSTANT RegularPixelSampler dcRegularPixelSampler;
// Index of the image being accumulated since the last reset (0 restarts the running mean).
extern VELKOR_CONSTANT int dcImageId;

// Host: sets dcRegularPixelSampler for a width x height image (start-up and every resize).
void uploadRegularPixelSampler(int width, int height);

// Sample position (sx, sy) in pixels from the top-left image corner for pixel index
// aPixelId in image aImageId.
VELKOR_DEVICE inline float2 regularSample(unsigned aPixelId, int aImageId) {
    const float width = dcRegularPixelSampler.resX;
    // Row and column in single precision: exact division and remainder for image sizes in use.
    const float q = static_cast<float>(aPixelId) / width;
    const float row = truncf(q);
    const float column = width * (q - row);
    const int cell = aImageId % 16;
    const float i = static_cast<float>(cell % 4);
    const float j = static_cast<float>(cell / 4);
    return make_float2(column + (i + 0.5f) / 4.f, row + (j + 0.5f) / 4.f);
}
