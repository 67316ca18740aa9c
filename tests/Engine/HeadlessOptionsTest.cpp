// Option parsing of the headless runner: accepted forms and every kind of bad option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/Headless.h"

namespace {

bool parse(std::vector<std::string> args, HeadlessOptions* options, std::string* error) {
    args.insert(args.begin(), "velkor");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return parseHeadlessOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(HeadlessOptions, DefaultsAndEveryOption) {
    HeadlessOptions o;
    std::string error;
    ASSERT_TRUE(parse({"--headless"}, &o, &error)) << error;
    EXPECT_EQ(o.frames, 1);
    EXPECT_EQ(o.spp, 1);
    EXPECT_EQ(o.width, 800);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.mode, 1);
    EXPECT_FALSE(o.paused);
    EXPECT_FALSE(o.stats);
    EXPECT_EQ(o.config, "animation.cfg");
    EXPECT_FALSE(o.haveConfig);  // the runner picks the default scene
    EXPECT_TRUE(o.output.empty());
    EXPECT_TRUE(o.outputPfm.empty());

    ASSERT_TRUE(parse({"--headless", "--frames", "12", "--size", "64x48", "--mode", "0", "--paused", "--output",
                       "a.png", "--output-pfm", "b.pfm", "--stats", "scene/x.cfg"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.frames, 12);
    EXPECT_EQ(o.width, 64);
    EXPECT_EQ(o.height, 48);
    EXPECT_EQ(o.mode, 0);
    EXPECT_TRUE(o.paused);
    EXPECT_TRUE(o.stats);
    EXPECT_EQ(o.output, "a.png");
    EXPECT_EQ(o.outputPfm, "b.pfm");
    EXPECT_EQ(o.config, "scene/x.cfg");
    EXPECT_TRUE(o.haveConfig);

    // Options after the configuration file, and the smallest image.
    ASSERT_TRUE(parse({"--headless", "c.cfg", "--size", "1x1"}, &o, &error)) << error;
    EXPECT_EQ(o.config, "c.cfg");
    EXPECT_TRUE(o.haveConfig);
    EXPECT_EQ(o.width, 1);
    EXPECT_EQ(o.resizeEvery, 0);
    ASSERT_TRUE(parse({"--resize-every", "25"}, &o, &error)) << error;
    EXPECT_EQ(o.resizeEvery, 25);
    ASSERT_TRUE(parse({"--frames", "3", "--spp", "16", "--output", "frames/shot%04d.png"}, &o, &error)) << error;
    EXPECT_EQ(o.spp, 16);
    EXPECT_EQ(o.output, "frames/shot%04d.png");
    ASSERT_TRUE(parse({"--paused", "--spp", "1"}, &o, &error)) << error;  // one sample is no accumulation
}

TEST(HeadlessOptions, BadOptionsAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--frames"},                      // missing value
        {"--frames", "0"},                 // no frame to show
        {"--frames", "-3"},
        {"--frames", "2x"},                // trailing junk
        {"--frames", "99999999999999"},    // out of range
        {"--size", "800"},                 // no x
        {"--size", "0x480"},
        {"--size", "800x"},
        {"--size", "x480"},
        {"--size", "800x480x2"},
        {"--size", "-8x8"},
        {"--size", "100000x10"},           // side too large
        {"--size", "16384x16384"},         // too many pixels
        {"--resize-every", "0"},
        {"--resize-every", "ten"},
        {"--mode", "2"},
        {"--mode", "one"},
        {"--output"},
        {"--output", ""},
        {"--output-pfm"},
        {"--output", "shot%s.png"},        // a frame number only (more cases with the name rules)
        {"--output", "shot%d%d.png"},
        {"--spp"},
        {"--spp", "0"},
        {"--spp", "-1"},
        {"--spp", "4.5"},
        {"--spp", "4", "--paused"},        // a paused run accumulates already
        {"--fast"},                        // unknown option
        {"-x"},
        {"a.cfg", "b.cfg"},                // two configuration files
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--headless"};
        args.insert(args.end(), c.begin(), c.end());
        HeadlessOptions o;
        std::string error;
        EXPECT_FALSE(parse(args, &o, &error)) << c.front() << (c.size() > 1 ? " " + c[1] : "");
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
