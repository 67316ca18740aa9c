#pragma once
// The loaders' working lists: one set for the program, cleared and refilled for every
// model file, then copied once into its key frame.

#include <string>
#include <unordered_map>
#include <vector>

#include "Loaders/KeyFrameAnimation.h"

using MaterialIndexMap = std::unordered_map<std::string, unsigned>;

struct ModelStaging {
    std::vector<float4> vertices;
    std::vector<float4> normals;
    std::vector<float2> texCoords;
    std::vector<Face> faces;
    std::vector<Material> materials;
    MaterialIndexMap materialIndex;  // material name -> position in `materials`

    // Empties every list and the map (keeps the storage for the next file).
    void clear();
};

// The program's staging lists.
ModelStaging& modelStaging();

// Copies the staged lists into `frame`; an empty staged list leaves that part of the frame alone.
void copyToKeyFrame(KeyFrame& frame, const ModelStaging& staging);
inline void copyToKeyFrame(KeyFrame& frame) { copyToKeyFrame(frame, modelStaging()); }
