#include "Primitive/MaterialContainer.h"

#include "Utils/CUDAUtil.h"

namespace {
float4 toFloat4(const vec3f& v, float w) { return make_float4(v.x, v.y, v.z, w); }
}  // namespace

void MaterialContainer::uploadMaterials(const Material* materials, unsigned count) {
    // Loaded scenes always have the "Default" material; an empty list leaves null arrays
    // rather than asking for zero bytes.
    if (count == 0 || materials == nullptr) return;
    const size_t bytes = size_t(count) * sizeof(float4);
    checkCudaCall(device::malloc(&diffuseReflectance, bytes));
    checkCudaCall(device::malloc(&specularReflectance, bytes));
    checkCudaCall(device::malloc(&emission, bytes));

    // One staging buffer serves all three arrays.
    float4* staging = nullptr;
    checkCudaCall(device::mallocHost(&staging, bytes));
    for (unsigned m = 0; m < count; ++m) staging[m] = toFloat4(materials[m].diffuse, materials[m].refractionIndex);
    checkCudaCall(device::memcpy(diffuseReflectance, staging, bytes, device::CopyKind::hostToDevice));
    for (unsigned m = 0; m < count; ++m) staging[m] = toFloat4(materials[m].specular, materials[m].specularExponent);
    checkCudaCall(device::memcpy(specularReflectance, staging, bytes, device::CopyKind::hostToDevice));
    for (unsigned m = 0; m < count; ++m) staging[m] = toFloat4(materials[m].emission, 0.f);
    checkCudaCall(device::memcpy(emission, staging, bytes, device::CopyKind::hostToDevice));
    checkCudaCall(device::freeHost(staging));
}
