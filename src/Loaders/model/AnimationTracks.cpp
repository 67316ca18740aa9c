/*
 * Turns the import library's animation channels into tracks of plain numbers, looked up by name.
 * tracksOf walks the node channels first and the morph channels second, and hands each channel's
 * key arrays to a small converter. The converters return an empty track for missing or empty key
 * arrays, so a channel may fill only some parts of its node. Times are copied as the library gives
 * them, in ticks, and the tick rate travels beside them.
 */
#include "Loaders/model/AnimationTracks.h"

#include <assimp/anim.h>

#include <algorithm>
#include <cmath>

namespace {

// Serves both translation and scale. Values lie flat, three per key, so key i starts at values[3 *
// i].
KeyTrack vectorTrack(const aiVectorKey* keys, unsigned count) {
    KeyTrack track;
    if (keys == nullptr || count == 0) return track;
    track.width = 3;
    for (unsigned i = 0; i < count; ++i) {
        track.times.push_back(keys[i].mTime);
        track.values.insert(track.values.end(), {keys[i].mValue.x, keys[i].mValue.y, keys[i].mValue.z});
    }
    return track;
}

// The components are pushed by name as x, y, z, w, because NodeTracks fixes that order whatever
// the library's own layout is.
KeyTrack rotationTrack(const aiQuatKey* keys, unsigned count) {
    KeyTrack track;
    if (keys == nullptr || count == 0) return track;
    track.width = 4;
    for (unsigned i = 0; i < count; ++i) {
        const aiQuaternion& q = keys[i].mValue;
        track.times.push_back(keys[i].mTime);
        track.values.insert(track.values.end(), {q.x, q.y, q.z, q.w});
    }
    return track;
}

// Turns sparse keys into a dense table in two passes: the first finds the highest usable target
// index, the second fills the weights. Keys naming targets {0, 2} and {1} give width 3 and the
// rows (a, 0, b) and (0, c, 0).
KeyTrack morphTrack(const aiMeshMorphAnim& channel) {
    KeyTrack track;
    if (channel.mKeys == nullptr || channel.mNumKeys == 0) return track;
    unsigned targets = 0;
    for (unsigned k = 0; k < channel.mNumKeys; ++k)
        for (unsigned j = 0; j < channel.mKeys[k].mNumValuesAndWeights && channel.mKeys[k].mValues != nullptr; ++j)
            if (channel.mKeys[k].mValues[j] < maxMorphTargets)
                targets = std::max(targets, channel.mKeys[k].mValues[j] + 1);
    // A weight list per key: keep it within bounds whatever the file claims.
    if (targets == 0 || static_cast<unsigned long long>(targets) * channel.mNumKeys > (1ull << 26)) return track;
    track.width = targets;
    track.values.assign(static_cast<std::size_t>(targets) * channel.mNumKeys, 0.f);
    for (unsigned k = 0; k < channel.mNumKeys; ++k) {
        const aiMeshMorphKey& key = channel.mKeys[k];
        track.times.push_back(key.mTime);
        // The time is already stored, so a key without weights keeps its row of zeros and times
        // and rows stay in step.
        if (key.mValues == nullptr || key.mWeights == nullptr) continue;
        for (unsigned j = 0; j < key.mNumValuesAndWeights; ++j)
            if (key.mValues[j] < targets && std::isfinite(key.mWeights[j]))
                track.values[static_cast<std::size_t>(k) * targets + key.mValues[j]] = static_cast<float>(key.mWeights[j]);
    }
    return track;
}

}  // namespace

AnimationTracks tracksOf(const aiAnimation& animation) {
    AnimationTracks tracks;
    // A missing, negative or non-finite rate leaves the default of AnimationTracks in force.
    if (std::isfinite(animation.mTicksPerSecond) && animation.mTicksPerSecond > 0.0)
        tracks.ticksPerSecond = animation.mTicksPerSecond;
    for (unsigned c = 0; c < animation.mNumChannels && animation.mChannels != nullptr; ++c) {
        const aiNodeAnim* channel = animation.mChannels[c];
        // Tested before the operator[] below, which would itself create the entry.
        if (channel == nullptr || tracks.nodes.count(channel->mNodeName.C_Str()) != 0) continue;
        NodeTracks& node = tracks.nodes[channel->mNodeName.C_Str()];
        node.translation = vectorTrack(channel->mPositionKeys, channel->mNumPositionKeys);
        node.rotation = rotationTrack(channel->mRotationKeys, channel->mNumRotationKeys);
        node.scale = vectorTrack(channel->mScalingKeys, channel->mNumScalingKeys);
    }
    for (unsigned c = 0; c < animation.mNumMorphMeshChannels && animation.mMorphMeshChannels != nullptr; ++c) {
        const aiMeshMorphAnim* channel = animation.mMorphMeshChannels[c];
        if (channel != nullptr && tracks.morphs.count(channel->mName.C_Str()) == 0)
            tracks.morphs.emplace(channel->mName.C_Str(), morphTrack(*channel));
    }
    return tracks;
}
