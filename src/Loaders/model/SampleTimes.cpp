/*
 * Finds the time span covered by an animation's keys and spreads key frames over it:
 * animationSpan() feeds both defaultKeyFrameCount() and sampleTime().
 */
#include "Loaders/model/SampleTimes.h"

#include "Loaders/model/AnimationTracks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct KeyRange {
    // Starting reversed leaves first > last when no finite key was added, which animationSpan()
    // reads as not animated.
    double first = std::numeric_limits<double>::infinity();
    double last = -std::numeric_limits<double>::infinity();

    void add(const KeyTrack& track) {
        for (const double t : track.times) {
            if (!std::isfinite(t)) continue;
            first = std::min(first, t);
            last = std::max(last, t);
        }
    }
};

}  // namespace

AnimationSpan animationSpan(const AnimationTracks& tracks) {
    KeyRange range;
    for (const auto& [name, node] : tracks.nodes) {
        range.add(node.translation);
        range.add(node.rotation);
        range.add(node.scale);
    }
    for (const auto& [name, morph] : tracks.morphs) range.add(morph);
    AnimationSpan span;
    if (std::isfinite(tracks.ticksPerSecond) && tracks.ticksPerSecond > 0.0) span.ticksPerSecond = tracks.ticksPerSecond;
    if (range.first > range.last) return span;
    span.animated = true;
    span.start = range.first;
    span.duration = range.last - range.first;
    if (!std::isfinite(span.duration)) span.duration = 0.0;
    return span;
}

unsigned defaultKeyFrameCount(const AnimationSpan& span) {
    if (!span.animated || !(span.duration > 0.0)) return 1;
    // 50 ticks at 25 per second last 2 s and give 60 frames. The negated test below also catches
    // NaN before the cast.
    const double frames = std::round(30.0 * span.duration / span.ticksPerSecond);
    if (!(frames < maxDefaultKeyFrames)) return maxDefaultKeyFrames;
    return std::max(2u, static_cast<unsigned>(frames));
}

double sampleTime(const AnimationSpan& span, unsigned k, unsigned count) {
    if (count == 0) return span.start;
    // The end itself is not sampled: 4 frames over 0 to 2 fall at 0, 0.5, 1 and 1.5.
    return span.start + span.duration * k / count;
}
