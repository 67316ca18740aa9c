#include "Loaders/KeyFrameAnimation.h"

#include <string>

KeyFrameAnimation::~KeyFrameAnimation() { delete[] frames; }

namespace {
unsigned decimalDigits(unsigned value) {
    unsigned digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}
}  // namespace

void KeyFrameAnimation::loadKeyFrames(const std::string& prefix, const std::string& suffix, unsigned count) {
    // Indices are zero-padded to the width of the last one: 24 frames give 00 ... 23.
    const unsigned width = count > 1 ? decimalDigits(count - 1) : 0;
    delete[] frames;
    frames = nullptr;
    frameCount = 0;
    if (count == 0) return;
    frames = new KeyFrame[count];
    frameCount = count;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned digits = decimalDigits(i);
        std::string name = prefix;
        if (digits < width) name.append(width - digits, '0');
        name += std::to_string(i);
        name += suffix;
        frames[i].loadModel(name);
    }
}
