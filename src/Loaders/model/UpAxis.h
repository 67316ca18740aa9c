#pragma once
// Files that say their up axis is z (or x) are turned so that it becomes y, the renderer's up.

#include <assimp/matrix4x4.h>
#include <assimp/scene.h>

// The rotation to apply above the scene's root: identity for y-up files and for files that do
// not say (formats whose importer turns the scene itself, such as Collada, say nothing).
aiMatrix4x4 uprightTransform(const aiScene& scene);
// The same from an up axis (0 x, 1 y, 2 z) and its sign (+1 or -1).
aiMatrix4x4 uprightTransform(int upAxis, int upSign);
