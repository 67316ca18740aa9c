#pragma once
// The meshes a model's node hierarchy places: what becomes triangles of the key frames.

#include <assimp/scene.h>

#include <cstddef>
#include <vector>

// One mesh as one node places it; a mesh that several nodes use is there several times.
struct MeshInstance {
    const aiNode* node;
    const aiMesh* mesh;
};

// Depth first from the root, children in file order; a node reached twice (a malformed
// hierarchy) counts once, and meshes without vertices or faces are left out.
std::vector<MeshInstance> meshInstances(const aiScene& scene);

// Triangles of those meshes (faces of other sizes do not count).
std::size_t instancedTriangleCount(const aiScene& scene);
