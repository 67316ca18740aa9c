#include "Loaders/model/NodeAnimation.h"

#include <cmath>

namespace {

// Index of the last key at or before `time` (0 when all come later), and the fraction of the way
// to the next key.
template <typename Key> unsigned keyBefore(const Key* keys, unsigned count, double time, float& fraction) {
    fraction = 0.f;
    if (count <= 1 || !(time > keys[0].mTime)) return 0;
    if (time >= keys[count - 1].mTime) return count - 1;
    unsigned lo = 0, hi = count - 1;  // keys[lo].mTime < time < keys[hi].mTime
    while (hi - lo > 1) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (keys[mid].mTime <= time) lo = mid;
        else hi = mid;
    }
    const double span = keys[hi].mTime - keys[lo].mTime;
    if (span > 0.0) fraction = static_cast<float>((time - keys[lo].mTime) / span);
    if (!(fraction >= 0.f && fraction <= 1.f)) fraction = 0.f;  // keys out of order
    return lo;
}

aiQuaternion normalised(const aiQuaternion& q) {
    const float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (!(length > 0.f) || !std::isfinite(length)) return aiQuaternion(1.f, 0.f, 0.f, 0.f);
    return aiQuaternion(q.w / length, q.x / length, q.y / length, q.z / length);
}

}  // namespace

aiVector3D interpolateVector(const aiVectorKey* keys, unsigned count, double time) {
    float f;
    const unsigned i = keyBefore(keys, count, time, f);
    if (f == 0.f) return keys[i].mValue;
    const aiVector3D& a = keys[i].mValue;
    const aiVector3D& b = keys[i + 1].mValue;
    return aiVector3D(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f);
}

aiQuaternion interpolateRotation(const aiQuatKey* keys, unsigned count, double time) {
    float f;
    const unsigned i = keyBefore(keys, count, time, f);
    if (f == 0.f) return normalised(keys[i].mValue);
    const aiQuaternion& a = keys[i].mValue;
    aiQuaternion b = keys[i + 1].mValue;
    if (a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z < 0.f) b = aiQuaternion(-b.w, -b.x, -b.y, -b.z);
    const float g = 1.f - f;
    return normalised(aiQuaternion(g * a.w + f * b.w, g * a.x + f * b.x, g * a.y + f * b.y, g * a.z + f * b.z));
}

aiMatrix4x4 composeTransform(const aiVector3D& t, const aiQuaternion& r, const aiVector3D& s) {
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

ScenePose::ScenePose(const aiScene& scene, const aiAnimation* animation, const aiMatrix4x4& root)
    : scene_(scene), root_(root) {
    // Every node once, depth first; a hostile file could link a node twice.
    std::vector<const aiNode*> pending;
    if (scene.mRootNode != nullptr) pending.push_back(scene.mRootNode);
    while (!pending.empty()) {
        const aiNode* node = pending.back();
        pending.pop_back();
        if (!indexOf_.emplace(node, static_cast<unsigned>(indexOf_.size())).second) continue;
        byName_.emplace(node->mName.C_Str(), node);
        for (unsigned c = 0; c < node->mNumChildren && node->mChildren != nullptr; ++c)
            if (node->mChildren[c] != nullptr) pending.push_back(node->mChildren[c]);
    }
    globals_.resize(indexOf_.size());
    if (animation != nullptr) {
        for (unsigned c = 0; c < animation->mNumChannels && animation->mChannels != nullptr; ++c) {
            const aiNodeAnim* channel = animation->mChannels[c];
            if (channel == nullptr) continue;
            const aiNode* target = node(channel->mNodeName.C_Str());
            if (target != nullptr) channelOf_.emplace(target, channel);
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
        const Item item = pending.back();
        pending.pop_back();
        const unsigned index = indexOf_.at(item.node);
        if (done[index]) continue;
        done[index] = true;
        aiMatrix4x4 local = item.node->mTransformation;
        const auto channel = channelOf_.find(item.node);
        if (channel != channelOf_.end()) {
            const aiNodeAnim& c = *channel->second;
            aiVector3D translation, scale;
            aiQuaternion rotation;
            local.Decompose(scale, rotation, translation);
            if (c.mNumPositionKeys > 0 && c.mPositionKeys != nullptr)
                translation = interpolateVector(c.mPositionKeys, c.mNumPositionKeys, time);
            if (c.mNumRotationKeys > 0 && c.mRotationKeys != nullptr)
                rotation = interpolateRotation(c.mRotationKeys, c.mNumRotationKeys, time);
            if (c.mNumScalingKeys > 0 && c.mScalingKeys != nullptr)
                scale = interpolateVector(c.mScalingKeys, c.mNumScalingKeys, time);
            local = composeTransform(translation, rotation, scale);
        }
        globals_[index] = item.parent * local;
        for (unsigned c = 0; c < item.node->mNumChildren && item.node->mChildren != nullptr; ++c)
            if (item.node->mChildren[c] != nullptr) pending.push_back({item.node->mChildren[c], globals_[index]});
    }
}
