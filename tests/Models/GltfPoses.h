#pragma once
// Poses of a test document by the rules of the glTF format, evaluated in double precision and
// apart from the renderer's loader: the reference the import tests compare with.

#include <array>
#include <vector>

#include "Models/GltfWriter.h"

namespace gltf {

using Point = std::array<double, 3>;

// First and last key time of animation `animation` over all its channels.
std::array<double, 2> animationRange(const Document& d, int animation);

// World positions of the vertices of the mesh held by node `meshNode` (its primitives in order)
// at `time` of animation `animation` (-1: the rest pose): channels interpolated as they say
// (LINEAR with slerp along the shorter arc for rotations, STEP, CUBICSPLINE), node transforms
// T * R * S chained from the scene's roots, morph targets added by their weights, and skinned
// vertices moved by sum_j w_j * global(joint_j) * inverseBind_j.
std::vector<Point> posedVertices(const Document& d, int animation, int meshNode, double time);

}  // namespace gltf
