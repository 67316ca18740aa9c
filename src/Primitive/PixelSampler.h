#pragma once
// The regular pixel sampler: one sample per pixel and image, cycling through a 4 x 4
// sub-pixel pattern as images accumulate, so a still view converges over 16 images.

#include "Core/Lanes.h"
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

// Sample position (sx, sy) in pixels from the top-left image corner for pixel index aPixel
// in image aImageId of an image `aWidth` pixels wide, written once over lanes L (a pixel per
// lane). Row and column in single precision: exact division and remainder for image sizes in
// use.
template <class L>
VELKOR_HOST_DEVICE inline void laneRegularSample(const typename L::U& aPixel, int aImageId, float aWidth,
                                                 typename L::F& oX, typename L::F& oY) {
    using F = typename L::F;
    const F q = L::toFloat(aPixel) / aWidth;
    const F row = L::trunc(q);
    const F column = aWidth * (q - row);
    const int cell = aImageId % 16;
    const float i = static_cast<float>(cell % 4);
    const float j = static_cast<float>(cell / 4);
    oX = column + (i + 0.5f) / 4.f;
    oY = row + (j + 0.5f) / 4.f;
}

VELKOR_DEVICE inline float2 regularSample(unsigned aPixelId, int aImageId) {
    float sx, sy;
    laneRegularSample<ScalarLanes>(aPixelId, aImageId, dcRegularPixelSampler.resX, sx, sy);
    return make_float2(sx, sy);
}
