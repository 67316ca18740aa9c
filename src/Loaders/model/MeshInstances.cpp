/*
 * Flattens the node hierarchy into a list of node and mesh pairs with an explicit stack, so a deep
 * hierarchy does not use up the call stack. The order of the list fixes the vertex numbering of
 * the staged faces.
 */
#include "Loaders/model/MeshInstances.h"

#include <unordered_set>

std::vector<MeshInstance> meshInstances(const aiScene& scene) {
    std::vector<MeshInstance> instances;
    std::unordered_set<const aiNode*> seen;
    std::vector<const aiNode*> pending{scene.mRootNode};
    while (!pending.empty()) {
        const aiNode* node = pending.back();
        pending.pop_back();
        // The seen set also ends the walk when nodes form a cycle; a null root gives an empty
        // list.
        if (node == nullptr || !seen.insert(node).second) continue;
        for (unsigned i = 0; i < node->mNumMeshes && node->mMeshes != nullptr; ++i) {
            if (node->mMeshes[i] >= scene.mNumMeshes) continue;
            const aiMesh* mesh = scene.mMeshes[node->mMeshes[i]];
            if (mesh != nullptr && mesh->mVertices != nullptr && mesh->mNumVertices > 0 && mesh->mFaces != nullptr)
                instances.push_back({node, mesh});
        }
        // Children in file order after this node.
        for (unsigned c = node->mNumChildren; c > 0 && node->mChildren != nullptr; --c)
            pending.push_back(node->mChildren[c - 1]);
    }
    return instances;
}

// Tests only the size of a face, not its indices, so the count is an upper bound on the faces that
// stageFaces keeps.
std::size_t instancedTriangleCount(const aiScene& scene) {
    std::size_t triangles = 0;
    for (const MeshInstance& instance : meshInstances(scene))
        for (unsigned f = 0; f < instance.mesh->mNumFaces; ++f)
            if (instance.mesh->mFaces[f].mNumIndices == 3) ++triangles;
    return triangles;
}
