#include "Primitive/LightSourceDevice.h"

#include "Utils/CUDAUtil.h"

VELKOR_CONSTANT LightSourceRecord dcLightSource;

void uploadLightSource(const LightSource& light) {
    checkCudaCall(device::copyToSymbol(dcLightSource, &light, sizeof(LightSource)));
}
