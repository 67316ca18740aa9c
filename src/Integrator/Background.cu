#include "Integrator/Background.h"

#include "Utils/CUDAUtil.h"

VELKOR_CONSTANT float dcBACKGROUND_R;
VELKOR_CONSTANT float dcBACKGROUND_G;
VELKOR_CONSTANT float dcBACKGROUND_B;

void uploadBackgroundColor(const vec3f& color) {
    checkCudaCall(device::copyToSymbol(dcBACKGROUND_R, &color.x, sizeof(float)));
    checkCudaCall(device::copyToSymbol(dcBACKGROUND_G, &color.y, sizeof(float)));
    checkCudaCall(device::copyToSymbol(dcBACKGROUND_B, &color.z, sizeof(float)));
}
