#include "Primitive/SurfaceTextures.h"

#include <cmath>

#include "Utils/CUDAUtil.h"

namespace {

template <class T> const T* uploadArray(const std::vector<T>& values) {
    T* device = nullptr;
    const size_t bytes = values.size() * sizeof(T);
    checkCudaCall(device::malloc(&device, bytes));
    checkCudaCall(device::memcpy(device, values.data(), bytes, device::CopyKind::hostToDevice));
    return device;
}

}  // namespace

std::vector<float> srgbToLinearTable() {
    std::vector<float> table(256);
    for (int code = 0; code < 256; ++code) {
        const double c = code / 255.0;
        table[code] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return table;
}

void SurfaceTextures::upload(const std::vector<TextureImage>& textures, const Material* materials,
                             unsigned materialCount, const KeyFrame& frame, const Face* begin, const Face* end) {
    std::vector<int> imageOf(materialCount, -1);
    bool anyImage = false;
    for (unsigned m = 0; m < materialCount; ++m) {
        const int image = materials[m].diffuseTexture;
        // An index without its image (or an empty one) leaves the material's flat colour.
        if (image >= 0 && static_cast<size_t>(image) < textures.size() && !textures[image].texels.empty()) {
            imageOf[m] = image;
            anyImage = true;
        }
    }
    if (!anyImage || begin == end) return;

    std::vector<TextureRecord> records(textures.size());
    std::vector<unsigned> allTexels;
    for (size_t i = 0; i < textures.size(); ++i) {
        const TextureImage& t = textures[i];
        records[i] = TextureRecord{static_cast<unsigned>(allTexels.size()), t.width, t.height,
                                   static_cast<unsigned>(t.wrapS), static_cast<unsigned>(t.wrapT)};
        allTexels.insert(allTexels.end(), t.texels.begin(), t.texels.end());
    }
    std::vector<float4> corners(2 * static_cast<size_t>(end - begin));
    for (const Face* face = begin; face != end; ++face) {
        float uv[6];
        for (int c = 0; c < 3; ++c) {
            const int t = face->corners[c].texCoord;
            const bool known = t >= 0 && static_cast<unsigned>(t) < frame.texCoordCount;
            uv[2 * c] = known ? frame.texCoords[t].x : 0.f;
            uv[2 * c + 1] = known ? frame.texCoords[t].y : 0.f;
        }
        const size_t i = 2 * static_cast<size_t>(face - begin);
        corners[i] = make_float4(uv[0], uv[1], uv[2], uv[3]);
        corners[i + 1] = make_float4(uv[4], uv[5], 0.f, 0.f);
    }
    materialImage = uploadArray(imageOf);
    cornerTexCoords = uploadArray(corners);
    images = uploadArray(records);
    texels = uploadArray(allTexels);
    srgbToLinear = uploadArray(srgbToLinearTable());
}
