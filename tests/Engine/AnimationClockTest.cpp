// The animation clock: advance, the key frame pair and the blend weight.
#include <gtest/gtest.h>

#include "Loaders/KeyFrameAnimation.h"

namespace {

struct ClockCase {
    unsigned frameCount;
    float step;
    float timeBefore;
    float timeAfter;  // after one advance
    unsigned current;
    unsigned next;
    float weight;
};

TEST(AnimationClock, Table) {
    const ClockCase cases[] = {
        // 10 key frames, step 0.8.
        {10, 0.8f, 0.f, 0.8f, 0, 1, 0.8f},
        {10, 0.8f, 8.8f, 9.6f, 9, 0, 0.6f},  // blends the last and the first key frame
        {10, 0.8f, 9.6f, 0.4f, 0, 1, 0.4f},  // loops
        // Step 1.5: the next key frame skips ahead by the whole part of the step.
        {10, 1.5f, 0.f, 1.5f, 1, 3, 0.5f},
        {10, 1.5f, 8.f, 9.5f, 9, 1, 0.5f},
        // One key frame: always that frame with itself.
        {1, 0.8f, 0.f, 0.8f, 0, 0, 0.8f},
        {1, 0.8f, 0.8f, 0.6f, 0, 0, 0.6f},
        // Exactly on a key frame.
        {4, 1.f, 2.f, 3.f, 3, 1, 0.f},
        {4, 1.f, 3.f, 0.f, 0, 2, 0.f},
    };
    for (const ClockCase& c : cases) {
        KeyFrameAnimation animation;
        animation.frameCount = c.frameCount;  // the clock needs no key frame data
        animation.step = c.step;
        animation.time = c.timeBefore;
        animation.advance();
        SCOPED_TRACE(testing::Message() << c.frameCount << " frames, step " << c.step << ", from " << c.timeBefore);
        EXPECT_NEAR(animation.time, c.timeAfter, 1e-5f);
        EXPECT_EQ(static_cast<unsigned>(animation.time), c.current);
        EXPECT_EQ(animation.nextFrameIndex(), c.next);
        EXPECT_NEAR(animation.interpolationWeight(), c.weight, 1e-5f);
        animation.frameCount = 0;
    }
}

TEST(AnimationClock, LongRunsStayInsideTheAnimation) {
    // A step longer than the animation, or negative, must never leave the clock past the
    // last key frame: the current key frame is read from the array at truncate(time).
    for (float step : {0.8f, 1.5f, 9.99f, 10.f, 25.f, 1000.5f, -0.3f, -13.f}) {
        KeyFrameAnimation animation;
        animation.frameCount = 10;
        animation.step = step;
        for (int i = 0; i < 500; ++i) {
            animation.advance();
            ASSERT_GE(animation.time, 0.f) << step;
            ASSERT_LT(static_cast<unsigned>(animation.time), 10u) << step;
            ASSERT_LT(animation.nextFrameIndex(), 10u) << step;
            const float w = animation.interpolationWeight();
            ASSERT_GE(w, 0.f);
            ASSERT_LT(w, 1.f);
        }
        animation.frameCount = 0;
    }
}

}  // namespace
