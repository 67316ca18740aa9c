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

// Reads `fileName` and fills `animation` with its key frames (materials finalised, face
// material 0 the "Default" of every key frame). False after a message naming the file.
bool loadModelAnimation(const std::string& fileName, const ModelRequest& request, KeyFrameAnimation& animation);

// The same from a scene already read; `name` is the file named in messages.
bool buildModelAnimation(const ModelFile& model, const std::string& name, const ModelRequest& request,
                         KeyFrameAnimation& animation, std::string* error);
