#pragma once
// The base-colour images of a scene on the device, with what the shading needs to read them
// at a hit point: each material's image, each triangle's corner texture coordinates and the
// sRGB-to-linear table. A plain value inside MaterialContainer; every pointer is null when no
// material has an image, so untextured scenes shade exactly as before.

#include <vector>

#include "Device/api/Device.h"
#include "Device/api/Qualifiers.h"
#include "Loaders/KeyFrameAnimation.h"

// Where an image's texels start in the texel array, its size and its wrap modes (TextureWrap).
struct TextureRecord {
    unsigned offset;
    unsigned width;
    unsigned height;
    unsigned wrapS;
    unsigned wrapT;
};

struct SurfaceTextures {
    const int* materialImage = nullptr;       // per material: its image, or -1
    const float4* cornerTexCoords = nullptr;  // two per triangle: u0 v0 u1 v1, u2 v2 0 0
    const TextureRecord* images = nullptr;
    const unsigned* texels = nullptr;         // r, g, b, a of 8 bits (r lowest), sRGB
    const float* srgbToLinear = nullptr;      // 256 entries

    // Uploads the images `materials` name and the texture coordinates of `frame`'s faces
    // [begin, end) (the triangle order of the face table); a corner without coordinates reads
    // (0, 0). Nothing is allocated when no material names an image.
    void upload(const std::vector<TextureImage>& textures, const Material* materials, unsigned materialCount,
                const KeyFrame& frame, const Face* begin, const Face* end);
    VELKOR_HOST_DEVICE bool any() const { return materialImage != nullptr; }
};

// The linear value of each 8-bit sRGB code (the sRGB transfer function, in double precision).
std::vector<float> srgbToLinearTable();
