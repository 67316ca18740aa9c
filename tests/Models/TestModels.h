#pragma once
// The small models of the import tests, each built so that its posed vertices can be worked out
// by hand, and two larger ones (a walking figure, a breathing blob) for renders and timings.

#include "Models/GltfWriter.h"

namespace test_models {

// A bar along x from 0 to 2 (vertices at x = 0, 1, 2 with y = 0 and 0.1), skinned to two bones:
// "bone0" at the origin, "bone1" at (1, 0, 0) its child. Vertices at x = 0 follow bone0, at
// x = 2 bone1, at x = 1 both half. Animation "bend" (1 s): bone1 turns from 0 to 90 degrees
// about z.
gltf::Document skinnedBar();

// The skinned bar painted with `image`: material "painted" with base colour factor
// (0.5, 0.25, 1, 1) and that image as its base-colour texture, read with texture coordinate set
// 1 through a sampler that clamps in s and mirrors in t. Set 1 gives the vertex at x, y the
// coordinates (x / 2, 0.25) for y = 0 and (x / 2, 0) for y = 0.1, as glTF counts them (v down
// from the image's top); set 0 holds (0.9, 0.9) everywhere, a decoy. `set` 0 swaps the two sets
// (for formats that keep only the first).
gltf::Document texturedSkinnedBar(const gltf::Image& image, int set = 1);

// A unit quad in the xy plane (corners (0,0,0) (1,0,0) (1,1,0) (0,1,0)) with one morph target
// that lifts corner 2 by (0, 0, 1). Animation "lift" (1 s): weight 0 to 1. Without the
// animation the mesh's default weight is 0.5.
gltf::Document morphQuad(bool animated = true);

// Node animation: "parent" (no mesh) turns from 0 to 90 degrees about y and moves from
// (0, 0, 0) to (0, 2, 0) over 2 s; its child "arm" at (1, 0, 0) holds a triangle
// (0,0,0) (0.5,0,0) (0,0.5,0) and scales from 1 to 3 over the same time.
gltf::Document rigidHierarchy();

// A unit cube from (0,0,0) to (1,1,1), 12 triangles, one red material, no animation.
gltf::Document staticCube();

// A figure of boxes (body, head, two arms, two legs) skinned to seven bones, walking on the spot
// and waving its right arm; animation "walk", 1 s. About `segments` rings per limb.
gltf::Document walkingFigure(int segments = 8);
// The walking figure dressed by a 256 x 256 image projected from the front (u from x, v from
// the height): a face on the head, a checked shirt on the body and arms, striped trousers.
gltf::Document dressedWalkingFigure(int segments = 8);

// A sphere of `rings` x `rings` quads with two morph targets (stretched up, squashed flat)
// blended back and forth; animation "breathe", 2 s.
gltf::Document breathingBlob(int rings = 48);

// A bar from x = 0 to 3 skinned to a chain of three joints ("root", "elbow" at x = 1, "wrist"
// at x = 2) with two morph targets, and animation "rig" (2 s, keys at uneven times) whose every
// channel uses `interpolation` ("LINEAR", "STEP" or "CUBICSPLINE", with tangents of their own):
// the elbow turns by 160 degrees between two keys and its next key is stored as the negated
// quaternion, the wrist moves, turns and scales, and the morph weights change.
gltf::Document interpolationRig(const std::string& interpolation);

}  // namespace test_models
