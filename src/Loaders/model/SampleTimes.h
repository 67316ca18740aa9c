#pragma once
// When the key frames of an imported animation are taken: evenly over the span of its keys,
// so that the last key frame blends back into the first one and the loop closes.

struct AnimationTracks;

struct AnimationSpan {
    double start = 0.0;           // ticks of the first key of any channel
    double duration = 0.0;        // ticks from the first to the last key
    double ticksPerSecond = 25.0;
    bool animated = false;        // some channel has a key
};

// The span of all node and morph-weight keys of `tracks`, at their tick rate.
AnimationSpan animationSpan(const AnimationTracks& tracks);

// Key frames taken when the configuration gives no count: 30 per second of animation, at least
// 2, at most maxDefaultKeyFrames; one for a span without duration.
constexpr unsigned maxDefaultKeyFrames = 1800;
unsigned defaultKeyFrameCount(const AnimationSpan& span);

// Time of key frame k of `count`: start + k * duration / count.
double sampleTime(const AnimationSpan& span, unsigned k, unsigned count);
