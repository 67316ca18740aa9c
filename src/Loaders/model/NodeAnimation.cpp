/*
 * Computes the global transform of each node reachable from the scene's root at a given time. The
 * ScenePose constructor numbers the nodes, links animation channels to them by name and evaluates
 * time 0; each later evaluate() overwrites the same globals_ array, which global() reads through
 * the node's number. References returned by global() therefore show the latest evaluated time.
 */
#include "Loaders/model/NodeAnimation.h"

#include <cmath>

namespace {

aiQuaternion normalised(const aiQuaternion& q) {
    const float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    // A zero or non-finite length cannot be divided by, so the identity rotation stands in.
    if (!(length > 0.f) || !std::isfinite(length)) return aiQuaternion(1.f, 0.f, 0.f, 0.f);
    return aiQuaternion(q.w / length, q.x / length, q.y / length, q.z / length);
}

}  // namespace

aiMatrix4x4 composeTransform(const aiVector3D& t, const aiQuaternion& r, const aiVector3D& s) {
    // The matrix formula below is a pure rotation only for a unit quaternion, and interpolated or
    // file values need not have length 1.
    const aiQuaternion q = normalised(r);
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    // Rotation matrix columns scaled by s, translation in the last column.
    return aiMatrix4x4((1.f - 2.f * (yy + zz)) * s.x, 2.f * (xy - wz) * s.y, 2.f * (xz + wy) * s.z, t.x,
                       2.f * (xy + wz) * s.x, (1.f - 2.f * (xx + zz)) * s.y, 2.f * (yz - wx) * s.z, t.y,
                       2.f * (xz - wy) * s.x, 2.f * (yz + wx) * s.y, (1.f - 2.f * (xx + yy)) * s.z, t.z,
                       0.f, 0.f, 0.f, 1.f);
}

ScenePose::ScenePose(const aiScene& scene, const AnimationTracks* tracks, const aiMatrix4x4& root)
    : scene_(scene), root_(root) {
    // Every node once, depth first; a hostile file could link a node twice.
    std::vector<const aiNode*> pending;
    if (scene.mRootNode != nullptr) pending.push_back(scene.mRootNode);
    while (!pending.empty()) {
        const aiNode* node = pending.back();
        pending.pop_back();
        // Numbers run 0, 1, 2 in order of visit and index globals_. A node already present fails
        // to insert and is skipped, which also ends cycles.
        if (!indexOf_.emplace(node, static_cast<unsigned>(indexOf_.size())).second) continue;
        byName_.emplace(node->mName.C_Str(), node);
        for (unsigned c = 0; c < node->mNumChildren && node->mChildren != nullptr; ++c)
            if (node->mChildren[c] != nullptr) pending.push_back(node->mChildren[c]);
    }
    globals_.resize(indexOf_.size());
    if (tracks != nullptr) {
        for (const auto& [name, channel] : tracks->nodes) {
            const aiNode* target = node(name);
            // Stores a pointer into tracks->nodes, so that container must not lose this entry
            // while the pose is in use.
            if (target != nullptr) channelOf_.emplace(target, &channel);
        }
    }
    evaluate(0.0);
}

const aiNode* ScenePose::node(const std::string& name) const {
    const auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : found->second;
}

void ScenePose::evaluate(double time) {
    std::vector<bool> done(globals_.size(), false);
    // Iterative, so that deep hierarchies cannot exhaust the stack.
    struct Item {
        const aiNode* node;
        aiMatrix4x4 parent;
    };
    std::vector<Item> pending;
    if (scene_.mRootNode != nullptr) pending.push_back({scene_.mRootNode, root_});
    while (!pending.empty()) {
        // Copied, not referenced, because pop_back() destroys the element and push_back() may move
        // the storage.
        const Item item = pending.back();
        pending.pop_back();
        const unsigned index = indexOf_.at(item.node);
        if (done[index]) continue;
        done[index] = true;
        aiMatrix4x4 local = item.node->mTransformation;
        const auto channel = channelOf_.find(item.node);
        if (channel != channelOf_.end()) {
            const NodeTracks& c = *channel->second;
            aiVector3D translation, scale;
            aiQuaternion rotation;
            // The file's transform is split so that a part without a usable track keeps its own
            // value when the three are joined again.
            local.Decompose(scale, rotation, translation);
            float v[4];
            if (c.translation.width == 3 && c.translation.consistent()) {
                sampleTrack(c.translation, time, false, v);
                translation = aiVector3D(v[0], v[1], v[2]);
            }
            if (c.rotation.width == 4 && c.rotation.consistent()) {
                sampleTrack(c.rotation, time, true, v);
                // Sampled values are ordered x, y, z, w, whereas the aiQuaternion constructor
                // takes w first.
                rotation = aiQuaternion(v[3], v[0], v[1], v[2]);
            }
            if (c.scale.width == 3 && c.scale.consistent()) {
                sampleTrack(c.scale, time, false, v);
                scale = aiVector3D(v[0], v[1], v[2]);
            }
            local = composeTransform(translation, rotation, scale);
        }
        globals_[index] = item.parent * local;
        // Children are queued only after this node's global is stored, so each inherits a finished
        // parent transform.
        for (unsigned c = 0; c < item.node->mNumChildren && item.node->mChildren != nullptr; ++c)
            if (item.node->mChildren[c] != nullptr) pending.push_back({item.node->mChildren[c], globals_[index]});
    }
}
