#include <gtest/gtest.h>

#include "Application/Caption.h"

namespace {

struct CaptionCase {
    float renderMs;
    float buildMs;
    int imageId;
    const char* expected;
};

// The blanks keep the caption's width as the numbers grow: fps below 10, render below 100 and 10,
// build below 10 each get one.
TEST(Caption, PaddingFollowsTheThresholds) {
    const CaptionCase cases[] = {
        {90.f, 10.f, 1, "Fps: 10.0 (render:  90.0 build: 10.0) spp: 1"},        // fps exactly 10
        {91.0101f, 10.f, 12, "Fps:  9.9 (render:  91.0 build: 10.0) spp: 12"},  // fps 9.9
        {100.f, 100.f, 7, "Fps:  5.0 (render: 100.0 build: 100.0) spp: 7"},     // render exactly 100
        {99.9f, 0.1f, 1, "Fps: 10.0 (render:  99.9 build:  0.1) spp: 1"},       // render 99.9
        {9.9f, 10.f, 2, "Fps: 50.3 (render:   9.9 build: 10.0) spp: 2"},        // render 9.9, build 10
        {2.5f, 2.5f, 100000, "Fps: 200.0 (render:   2.5 build:  2.5) spp: 100000"},
    };
    for (const CaptionCase& c : cases)
        EXPECT_EQ(buildCaption(kCaptionPrefix, c.renderMs, c.buildMs, c.imageId), c.expected)
            << "render " << c.renderMs << " build " << c.buildMs;
}

TEST(Caption, StartsWithTheGivenPrefix) {
    EXPECT_EQ(buildCaption("X", 500.f, 500.f, 0), "X 1.0 (render: 500.0 build: 500.0) spp: 0");
}

}  // namespace
