// Option parsing of the headless runner: accepted forms and every kind of bad option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/Headless.h"

namespace {

// Feeds argument lists to the option parser and compares the HeadlessOptions fields or the error
// text that come back. The tests all go through parse, which puts a program name in front as
// argv[0] and builds the pointer array from its own by-value copy of the strings. The name goes in
// before any pointer is taken, because inserting moves the strings. The pointers die when parse
// returns and the tests read the options afterwards, so the parser must not keep them. The array
// has no closing null pointer, so argc alone marks its end.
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
    EXPECT_FALSE(o.noStage);

    // Each option given here takes a value other than its default, so one that is parsed but not
    // stored shows up below.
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
    // Zero stands for "not given"; as an explicit value it is refused, see BadOptionsAreRefused.
    EXPECT_EQ(o.resizeEvery, 0);
    // From here on some calls leave out --headless: the parser accepts the other options without
    // it.
    ASSERT_TRUE(parse({"--resize-every", "25"}, &o, &error)) << error;
    EXPECT_EQ(o.resizeEvery, 25);
    ASSERT_TRUE(parse({"--frames", "3", "--spp", "16", "--output", "frames/shot%04d.png"}, &o, &error)) << error;
    EXPECT_EQ(o.spp, 16);
    EXPECT_EQ(o.output, "frames/shot%04d.png");
    ASSERT_TRUE(parse({"--paused", "--spp", "1"}, &o, &error)) << error;  // one sample is no accumulation
    EXPECT_EQ(o.firstFrame, 0);
    // The same options object held a run of 3 frames one call earlier, so an end of 1 also shows
    // that each parse starts again from the defaults.
    EXPECT_EQ(o.endFrame, 1);  // the whole run
    EXPECT_FALSE(o.quiet);
    EXPECT_EQ(o.threads, 0);
}

TEST(HeadlessOptions, NoStageForModels) {
    HeadlessOptions o;
    std::string error;
    ASSERT_TRUE(parse({"--headless", "--no-stage", "--animation", "walk", "figure.glb"}, &o, &error)) << error;
    EXPECT_TRUE(o.noStage);
    EXPECT_EQ(o.animation, "walk");
    // A model file is taken by the same positional argument, and lands in the same field, as a
    // configuration file.
    EXPECT_EQ(o.config, "figure.glb");
}

TEST(HeadlessOptions, FrameRangesThreadsAndOutputFormats) {
    HeadlessOptions o;
    std::string error;
    // The range is checked against --frames wherever either stands; "A:" runs to the end.
    const struct {
        std::vector<std::string> args;
        // The end is exclusive: 3:7 covers the four frames 3 to 6, and 0:10 is the whole of a 10
        // frame run.
        int first, end;
    } ranges[] = {
        {{"--frames", "10", "--frame-range", "3:7"}, 3, 7},
        {{"--frame-range", "3:", "--frames", "10"}, 3, 10},
        {{"--frames", "10", "--frame-range", "0:10"}, 0, 10},
        {{"--frames", "10", "--frame-range", "9:"}, 9, 10},
        {{"--frames", "10"}, 0, 10},
    };
    // The object is shared by the cases, so the last one, without a range, must also lose the 9
    // left by the case before it.
    for (const auto& r : ranges) {
        ASSERT_TRUE(parse(r.args, &o, &error)) << error;
        EXPECT_EQ(o.firstFrame, r.first) << r.args.back();
        EXPECT_EQ(o.endFrame, r.end) << r.args.back();
    }
    ASSERT_TRUE(parse({"--threads", "2", "--quiet"}, &o, &error)) << error;
    EXPECT_EQ(o.threads, 2);
    EXPECT_TRUE(o.quiet);

    // --output picks the format from the name's ending; one file or sequence per format.
    ASSERT_TRUE(parse({"--output", "a%04d.EXR", "--output", "b.png", "--output", "c%d.pfm"}, &o, &error)) << error;
    // The ending is matched without regard to case, while the name itself is stored as it was
    // written.
    EXPECT_EQ(o.outputExr, "a%04d.EXR");
    EXPECT_EQ(o.output, "b.png");
    // A .pfm name given to --output fills the same field as --output-pfm, which is why the two
    // together are refused below as two PFM outputs.
    EXPECT_EQ(o.outputPfm, "c%d.pfm");
    EXPECT_EQ(imageFormatOf("x.exr"), ImageFormat::exr);
    EXPECT_EQ(imageFormatOf("x.Pfm"), ImageFormat::pfm);
    // Only the last ending counts, so this is a PNG.
    EXPECT_EQ(imageFormatOf("x.exr.png"), ImageFormat::png);
    // Without a dot there is no ending, and the name falls back to PNG.
    EXPECT_EQ(imageFormatOf("exr"), ImageFormat::png);

    // An end equal to the frame count is accepted above, but 8:11 passes it, and 10: starts at it
    // and would hold nothing. Without --frames the range is held against the default of 1 frame,
    // so 1:2 fails too.
    const struct {
        std::vector<std::string> args;
        // Part of the expected message, searched for as a substring, so the text around it may
        // change freely.
        std::string reason;
    } refused[] = {
        {{"--frames", "10", "--frame-range", "4:4"}, "--frame-range 4:4 holds no frame"},
        {{"--frames", "10", "--frame-range", "6:2"}, "--frame-range 6:2 holds no frame"},
        {{"--frames", "10", "--frame-range", "8:11"}, "--frame-range 8:11 reaches outside the 10 frames"},
        {{"--frames", "10", "--frame-range", "10:"}, "--frame-range 10: reaches outside the 10 frames"},
        {{"--frame-range", "1:2"}, "reaches outside the 1 frames of --frames"},
        {{"--frame-range", "3"}, "--frame-range needs A:B or A:"},
        {{"--frame-range", ":3"}, "--frame-range needs A:B or A:"},
        {{"--frame-range", "-1:3"}, "--frame-range needs A:B or A:"},
        {{"--frame-range", "1:x"}, "--frame-range needs A:B or A:"},
        {{"--frame-range", "1:2:3"}, "--frame-range needs A:B or A:"},
        {{"--threads", "0"}, "--threads needs a whole number from 1 to 256"},
        {{"--threads", "257"}, "--threads needs a whole number from 1 to 256"},
        {{"--threads", "two"}, "--threads needs a whole number from 1 to 256"},
        {{"--output", "a.png", "--output", "b.png"}, "two PNG outputs, a.png and b.png"},
        {{"--output", "a.exr", "--output", "b.EXR"}, "two OpenEXR outputs"},
        {{"--output-pfm", "a.pfm", "--output", "b%d.pfm"}, "two PFM outputs"},
        {{"--output", "c%d%d.exr"}, "more than one frame number"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(parse(c.args, &o, &error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(HeadlessOptions, BadOptionsAreRefused) {
    // These cases pin only that the parser refuses and gives some message, not its wording. Each
    // list must hold at least one argument, since the failure label reads the first. The large
    // --frames value does not fit a 32-bit int, and 16384x16384 comes to 268435456 pixels although
    // neither side is near the 100000 refused above it.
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
        // Fresh for each case, so the check for a non-empty error cannot be met by the message of
        // an earlier one.
        HeadlessOptions o;
        std::string error;
        // The label shows the option and, if there is one, its value; the size test keeps c[1]
        // from being read in one-argument cases.
        EXPECT_FALSE(parse(args, &o, &error)) << c.front() << (c.size() > 1 ? " " + c[1] : "");
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
