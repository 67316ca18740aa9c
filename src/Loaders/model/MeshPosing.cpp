/*
 * Computes where a mesh instance's vertices lie at one time. morphWeights picks the blend weights,
 * and poseMesh applies them to a copy of the base positions before it moves the result by bones or
 * by the node. The pose passed in must already be evaluated for the same time as the weights.
 */
#include "Loaders/model/MeshPosing.h"

#include <cmath>
#include <cstring>

std::vector<float> morphWeights(const aiMesh& mesh, const aiNode& node, const AnimationTracks* tracks, double time) {
    std::vector<float> weights(mesh.mNumAnimMeshes, 0.f);
    for (unsigned i = 0; i < mesh.mNumAnimMeshes && mesh.mAnimMeshes != nullptr; ++i)
        if (mesh.mAnimMeshes[i] != nullptr) weights[i] = mesh.mAnimMeshes[i]->mWeight;
    if (tracks == nullptr || weights.empty()) return weights;
    const auto found = tracks->morphs.find(node.mName.C_Str());
    if (found == tracks->morphs.end() || !found->second.consistent()) return weights;
    std::vector<float> sampled(found->second.width);
    sampleTrack(found->second, time, false, sampled.data());
    // A track of width 2 on a mesh with three targets leaves the third at 0, not at its file
    // weight; a non-finite sample also counts as 0.
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = i < sampled.size() && std::isfinite(sampled[i]) ? sampled[i] : 0.f;
    return weights;
}

namespace {

aiVector3D transformPoint(const aiMatrix4x4& m, const aiVector3D& v) {
    return aiVector3D(m.a1 * v.x + m.a2 * v.y + m.a3 * v.z + m.a4, m.b1 * v.x + m.b2 * v.y + m.b3 * v.z + m.b4,
                      m.c1 * v.x + m.c2 * v.y + m.c3 * v.z + m.c4);
}

}  // namespace

void poseMesh(const aiMesh& mesh, const aiNode& meshNode, const ScenePose& pose, const std::vector<float>& weights,
              std::vector<aiVector3D>& out) {
    const unsigned n = mesh.mNumVertices;
    std::vector<aiVector3D> local(mesh.mVertices, mesh.mVertices + n);
    // Morph targets hold whole positions: each adds its weight times its offset from the base.
    for (unsigned t = 0; t < mesh.mNumAnimMeshes && mesh.mAnimMeshes != nullptr && t < weights.size(); ++t) {
        const aiAnimMesh* target = mesh.mAnimMeshes[t];
        const float w = weights[t];
        if (target == nullptr || target->mVertices == nullptr || target->mNumVertices != n || w == 0.f) continue;
        // The offset is taken from the untouched base, not from `local`, so the targets add up
        // independently. Base x 1, target x 3 and weight 0.25 give 1.5.
        for (unsigned v = 0; v < n; ++v) local[v] += (target->mVertices[v] - mesh.mVertices[v]) * w;
    }

    const std::size_t first = out.size();
    if (mesh.mNumBones == 0 || mesh.mBones == nullptr) {
        const aiMatrix4x4& m = pose.global(&meshNode);
        for (unsigned v = 0; v < n; ++v) out.push_back(transformPoint(m, local[v]));
        return;
    }

    std::vector<aiVector3D> sum(n, aiVector3D(0.f, 0.f, 0.f));
    std::vector<float> total(n, 0.f);
    for (unsigned b = 0; b < mesh.mNumBones; ++b) {
        const aiBone* bone = mesh.mBones[b];
        if (bone == nullptr || bone->mWeights == nullptr) continue;
        const aiNode* boneNode = pose.node(bone->mName.C_Str());
        if (boneNode == nullptr) continue;
        // The offset matrix acts first and takes the vertex from mesh space to the bone's space;
        // the bone's global transform then places it in the world.
        const aiMatrix4x4 skin = pose.global(boneNode) * bone->mOffsetMatrix;
        for (unsigned i = 0; i < bone->mNumWeights; ++i) {
            const aiVertexWeight& weight = bone->mWeights[i];
            // The negated comparison rejects NaN as well as zero and negative weights.
            if (weight.mVertexId >= n || !(weight.mWeight > 0.f) || !std::isfinite(weight.mWeight)) continue;
            sum[weight.mVertexId] += transformPoint(skin, local[weight.mVertexId]) * weight.mWeight;
            total[weight.mVertexId] += weight.mWeight;
        }
    }
    // Dividing by the total makes up for skipped bones and weights: if 0.5 and 0.3 remain, the sum
    // is divided by 0.8. A total of 0 would divide by zero, so such a vertex follows the node.
    const aiMatrix4x4& rigid = pose.global(&meshNode);
    out.resize(first + n);
    for (unsigned v = 0; v < n; ++v)
        out[first + v] = total[v] > 0.f ? sum[v] / total[v] : transformPoint(rigid, local[v]);
}
