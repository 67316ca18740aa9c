// The animation clock of KeyFrameAnimation: time runs in key frames and loops.
#include <cmath>

#include "Loaders/KeyFrameAnimation.h"

void KeyFrameAnimation::advance() {
    if (frameCount == 0) return;
    const float count = static_cast<float>(frameCount);
    time = time + step;
    if (time >= 0.f && static_cast<unsigned>(time) >= frameCount) time = time - count;
    // A step longer than the whole animation (or a negative one) would leave the clock past
    // the last key frame after that one subtraction; fold it back so the current key frame
    // always exists.
    if (!(time >= 0.f && time < count)) {
        time = std::fmod(time, count);
        if (time < 0.f) time += count;
        if (!(time >= 0.f && time < count)) time = 0.f;  // NaN or rounding onto count
    }
}

unsigned KeyFrameAnimation::nextFrameIndex() const {
    if (frameCount == 0) return 0;
    const unsigned whole = step >= 0.f ? static_cast<unsigned>(step) : 0u;
    return (static_cast<unsigned>(time) + whole + 1u) % frameCount;
}

float KeyFrameAnimation::interpolationWeight() const { return time - std::trunc(time); }
