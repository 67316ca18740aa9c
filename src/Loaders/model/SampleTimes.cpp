#include "Loaders/model/SampleTimes.h"

#include <assimp/anim.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct KeyRange {
    double first = std::numeric_limits<double>::infinity();
    double last = -std::numeric_limits<double>::infinity();

    template <typename Key> void add(const Key* keys, unsigned count) {
        if (keys == nullptr) return;
        for (unsigned i = 0; i < count; ++i) {
            const double t = keys[i].mTime;
            if (!std::isfinite(t)) continue;
            first = std::min(first, t);
            last = std::max(last, t);
        }
    }
};

}  // namespace

AnimationSpan animationSpan(const aiAnimation& animation) {
    KeyRange range;
    for (unsigned c = 0; c < animation.mNumChannels && animation.mChannels != nullptr; ++c) {
        const aiNodeAnim* channel = animation.mChannels[c];
        if (channel == nullptr) continue;
        range.add(channel->mPositionKeys, channel->mNumPositionKeys);
        range.add(channel->mRotationKeys, channel->mNumRotationKeys);
        range.add(channel->mScalingKeys, channel->mNumScalingKeys);
    }
    for (unsigned c = 0; c < animation.mNumMorphMeshChannels && animation.mMorphMeshChannels != nullptr; ++c) {
        const aiMeshMorphAnim* channel = animation.mMorphMeshChannels[c];
        if (channel != nullptr) range.add(channel->mKeys, channel->mNumKeys);
    }
    AnimationSpan span;
    if (std::isfinite(animation.mTicksPerSecond) && animation.mTicksPerSecond > 0.0)
        span.ticksPerSecond = animation.mTicksPerSecond;
    if (range.first > range.last) return span;
    span.animated = true;
    span.start = range.first;
    span.duration = range.last - range.first;
    if (!std::isfinite(span.duration)) span.duration = 0.0;
    return span;
}

unsigned defaultKeyFrameCount(const AnimationSpan& span) {
    if (!span.animated || !(span.duration > 0.0)) return 1;
    const double frames = std::round(30.0 * span.duration / span.ticksPerSecond);
    if (!(frames < maxDefaultKeyFrames)) return maxDefaultKeyFrames;
    return std::max(2u, static_cast<unsigned>(frames));
}

double sampleTime(const AnimationSpan& span, unsigned k, unsigned count) {
    if (count == 0) return span.start;
    return span.start + span.duration * k / count;
}
