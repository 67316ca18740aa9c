#pragma once
// What the importer process hands back for one model: everything the key frames are made of.

#include <cstddef>
#include <vector>

#include "Loaders/KeyFrameAnimation.h"

struct ImportedModel {
    std::vector<Material> materials;  // not finalised; "Default" first; diffuseTexture indexes `textures`
    std::vector<Face> faces;          // material and vertex indices; no texture coordinates or normals
    unsigned frameCount = 0;
    unsigned vertexCount = 0;         // the same in every key frame
    std::vector<float> positions;     // x, y, z of every vertex, key frame after key frame
    // u, v of every vertex (vertexCount pairs), or empty; the same in every key frame. (0, 0) is
    // an image's lower left corner. Present whenever a material has an image.
    std::vector<float> texCoords;
    std::vector<TextureImage> textures;  // the materials' base-colour images, decoded

    const float* frame(unsigned k) const { return positions.data() + std::size_t(k) * vertexCount * 3; }
};
