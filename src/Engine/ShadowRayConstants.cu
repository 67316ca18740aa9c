#include "Engine/AreaLightShadowRayGenerator.h"

#include "Utils/CUDAUtil.h"

VELKOR_CONSTANT unsigned dcSamples;
VELKOR_CONSTANT unsigned dcNumPixels;
VELKOR_CONSTANT unsigned dcSeed;

void uploadShadowRayConstants(unsigned samples, unsigned numPixels, unsigned seed) {
    checkCudaCall(device::copyToSymbol(dcSeed, &seed, sizeof(unsigned)));
    checkCudaCall(device::copyToSymbol(dcSamples, &samples, sizeof(unsigned)));
    checkCudaCall(device::copyToSymbol(dcNumPixels, &numPixels, sizeof(unsigned)));
}

void uploadShadowSeed(unsigned seed) { checkCudaCall(device::copyToSymbol(dcSeed, &seed, sizeof(unsigned))); }
