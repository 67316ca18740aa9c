#pragma once
// What the importer process hands back for one model: everything the key frames are made of.

#include <cstddef>
#include <vector>

#include "Loaders/KeyFrameAnimation.h"

struct ImportedModel {
    std::vector<Material> materials;  // not finalised; "Default" first
    std::vector<Face> faces;          // material and vertex indices; no texture coordinates or normals
    unsigned frameCount = 0;
    unsigned vertexCount = 0;         // the same in every key frame
    std::vector<float> positions;     // x, y, z of every vertex, key frame after key frame

    const float* frame(unsigned k) const { return positions.data() + std::size_t(k) * vertexCount * 3; }
};
