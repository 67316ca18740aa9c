#pragma once
// Vertex positions of one mesh instance at one time: morph targets blended by their weights,
// then skinned by its bones (linear blend skinning) or moved rigidly with its node.

#include <assimp/mesh.h>

#include <vector>

#include "Loaders/model/NodeAnimation.h"

// The weights of the mesh's morph targets (one per anim mesh) at `time`: the track of `tracks`
// that names `node` when there is one (targets beyond its width weigh 0), otherwise the
// weights the file gives the targets.
std::vector<float> morphWeights(const aiMesh& mesh, const aiNode& node, const AnimationTracks* tracks, double time);

// World positions of the mesh's vertices, appended to `out`. `meshNode` is the node that
// instances the mesh. A skinned mesh's vertex is sum_b w_b * global(bone b) * offset_b * v over
// its bones, with the weights normalised to sum 1; a vertex that no bone weighs, and every vertex
// of a mesh without bones, moves with `meshNode`.
void poseMesh(const aiMesh& mesh, const aiNode& meshNode, const ScenePose& pose, const std::vector<float>& weights,
              std::vector<aiVector3D>& out);
