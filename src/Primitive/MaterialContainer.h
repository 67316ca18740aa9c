#pragma once
// The material table on the device: three float4 arrays indexed by the material index of a
// face record, and the images that textured materials multiply their diffuse colour by. A plain value passed to the shading kernels; the engine owns the arrays.

#include "Device/api/Device.h"
#include "Loaders/KeyFrameAnimation.h"
#include "Primitive/SurfaceTextures.h"

struct MaterialContainer {
    float4* diffuseReflectance = nullptr;   // diffuse r, g, b, refraction index
    float4* specularReflectance = nullptr;  // specular r, g, b, specular exponent
    float4* emission = nullptr;             // emission r, g, b, 0
    SurfaceTextures textures;               // base-colour images; empty without any

    // Copies `count` host materials into freshly allocated device arrays.
    void uploadMaterials(const Material* materials, unsigned count);
};
