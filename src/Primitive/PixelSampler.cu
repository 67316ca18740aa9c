#include "Primitive/PixelSampler.h"

#include "Utils/CUDAUtil.h"

VELKOR_CONSTANT RegularPixelSampler dcRegularPixelSampler;
VELKOR_CONSTANT int dcImageId;

void uploadRegularPixelSampler(int width, int height) {
    const RegularPixelSampler sampler{static_cast<float>(width), static_cast<float>(height)};
    checkCudaCall(device::copyToSymbol(dcRegularPixelSampler, &sampler, sizeof(sampler)));
}
