#pragma once
// Key frames from an animated model: the chosen animation sampled evenly over its keys, every
// key frame posed from the file's skeleton, morph targets and node animation, all sharing one
// face list.

#include <string>

#include "Loaders/KeyFrameAnimation.h"

class ModelFile;
struct aiScene;
struct aiAnimation;

struct ModelRequest {
    unsigned keyFrames = 0;  // 0: 30 per second of animation (at least 2); 1 for a still model
    std::string animation;   // name or index of the animation; empty: the first one
};

// Picks the animation `choice` names: an exact name first, then a decimal index. Null, with
// the reason in `error`, when the choice matches nothing; null without error for a scene
// without animations. An empty choice picks the first animation.
const aiAnimation* chooseAnimation(const aiScene& scene, const std::string& choice, const std::string& fileName,
                                   std::string* error);

// Fills `animation` with the key frames of a scene already read (materials finalised, face
// material 0 the "Default" of every key frame); `name` is the file named in messages. The
// program does this in the importer process (Loaders/import/ModelImport.h).
bool buildModelAnimation(const ModelFile& model, const std::string& name, const ModelRequest& request,
                         KeyFrameAnimation& animation, std::string* error);
