#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Application/Prompts.h"

namespace {

struct Colour {
    float r = 0.15f, g = 0.2f, b = 0.3f;
};

Colour askColour(const std::string& input, std::string* shown = nullptr) {
    std::istringstream in(input);
    std::ostringstream out;
    Colour c;
    promptBackgroundColor(in, out, c.r, c.g, c.b);
    if (shown) *shown = out.str();
    return c;
}

TEST(Prompts, BackgroundColourAnswers) {
    std::string shown;
    Colour c = askColour("0.5\n0.25\n1\n", &shown);
    EXPECT_EQ(shown, "Input background colors in float format.\nRed channel:  Green channel:  Blue channel:  ");
    EXPECT_FLOAT_EQ(c.r, 0.5f);
    EXPECT_FLOAT_EQ(c.g, 0.25f);
    EXPECT_FLOAT_EQ(c.b, 1.f);

    c = askColour("0.1 0.2 0.3\n");  // all on one line
    EXPECT_FLOAT_EQ(c.r, 0.1f);
    EXPECT_FLOAT_EQ(c.g, 0.2f);
    EXPECT_FLOAT_EQ(c.b, 0.3f);
}

// A word that is not a number keeps the old value and is used up, so the next prompt reads
// the next answer.
TEST(Prompts, NonNumericAnswersKeepTheOldValueAndDoNotPoisonLaterOnes) {
    struct Case {
        const char* input;
        Colour expected;
    } cases[] = {
        {"abc\n0.25\n1\n", {0.15f, 0.25f, 1.f}},
        {"1.5abc\n0.25\n1\n", {0.15f, 0.25f, 1.f}},
        {"0.5\n\n\nx\n0.75\n", {0.5f, 0.2f, 0.75f}},
        {"nan inf 1e99\n", {0.15f, 0.2f, 0.3f}},
        {"", {0.15f, 0.2f, 0.3f}},             // input already ended: nothing blocks
        {"0.9", {0.9f, 0.2f, 0.3f}},           // answer without a line break, then the end
        {"-0.5 2 0x1p-1\n", {-0.5f, 2.f, 0.5f}},
    };
    for (const Case& c : cases) {
        const Colour got = askColour(c.input);
        EXPECT_FLOAT_EQ(got.r, c.expected.r) << c.input;
        EXPECT_FLOAT_EQ(got.g, c.expected.g) << c.input;
        EXPECT_FLOAT_EQ(got.b, c.expected.b) << c.input;
    }
}

// A huge word is read to its end without being kept, then rejected.
TEST(Prompts, HugeWordIsRejectedWithoutHarm) {
    const std::string input = std::string(5'000'000, '1') + " 0.5 0.75\n";
    const Colour c = askColour(input);
    EXPECT_FLOAT_EQ(c.r, 0.15f);
    EXPECT_FLOAT_EQ(c.g, 0.5f);
    EXPECT_FLOAT_EQ(c.b, 0.75f);
}

TEST(Prompts, WindowSize) {
    struct Case {
        const char* input;
        int width, height;
    } cases[] = {
        {"1024\n768\n", 1024, 768},
        {"100\n50\n", 128, 128},
        {"x\n600\n", 800, 600},
        {"99999999999\n300\n", 800, 300},  // does not fit: old width kept
        {"20000 -3\n", 16384, 128},
        {"640.5\n480\n", 800, 480},        // not an integer
        {"", 800, 480},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        int width = 800, height = 480;
        promptWindowSize(in, out, width, height);
        EXPECT_EQ(out.str(), "Window width:  Window height: ");
        EXPECT_EQ(width, c.width) << c.input;
        EXPECT_EQ(height, c.height) << c.input;
    }
}

TEST(Prompts, OldValueBelowTheMinimumIsStillRaised) {
    std::istringstream in("abc def\n");
    std::ostringstream out;
    int width = 64, height = 32;
    promptWindowSize(in, out, width, height);
    EXPECT_EQ(width, 128);
    EXPECT_EQ(height, 128);
}

}  // namespace
