#pragma once
// Node transforms of an imported scene at one time of an animation: each animated node's
// translation, rotation and scale interpolated between its keys, then chained from the root.

#include <assimp/matrix4x4.h>
#include <assimp/scene.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Loaders/model/AnimationTracks.h"

// Translation * rotation * scale, the order the file formats use for a node's transform.
aiMatrix4x4 composeTransform(const aiVector3D& translation, const aiQuaternion& rotation, const aiVector3D& scale);

// The global transform of every node at one time. Nodes without a channel keep the transform
// of the file; a channel that lacks keys of one kind keeps that part of the node's transform.
class ScenePose {
public:
    // `root` is applied above the scene's root node (the correction that makes the model upright).
    // `tracks` may be null: the pose of the file. They must outlive the pose.
    ScenePose(const aiScene& scene, const AnimationTracks* tracks, const aiMatrix4x4& root);

    void evaluate(double time);

    // Null for a name no node has. Names are unique in the file formats; the first node wins.
    const aiNode* node(const std::string& name) const;
    const aiMatrix4x4& global(const aiNode* node) const { return globals_[indexOf_.at(node)]; }

private:

    const aiScene& scene_;
    aiMatrix4x4 root_;
    std::unordered_map<const aiNode*, unsigned> indexOf_;
    std::unordered_map<std::string, const aiNode*> byName_;
    std::unordered_map<const aiNode*, const NodeTracks*> channelOf_;
    std::vector<aiMatrix4x4> globals_;
};
