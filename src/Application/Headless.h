#pragma once
// Headless mode: the engine's frames without a window, for batch work, benchmarks and tests.
//   velkor --headless [--frames N] [--spp N] [--size WxH] [--mode 0|1] [--paused]
//                     [--output FILE.png] [--output-pfm FILE.pfm] [--stats] [--resize-every N]
//                     [--animation A] [config]

#include <string>

struct HeadlessOptions {
    int frames = 1;         // images of the animation (with --paused: samples of one image)
    int spp = 1;            // samples per frame; the animation holds still while they accumulate
    int width = 800;
    int height = 480;
    int mode = 1;
    bool paused = false;
    bool stats = false;
    int resizeEvery = 0;    // > 0: every N frames the size toggles between WxH and half of it
    std::string output;     // PNG, empty = none; with a frame number (FrameFileName.h) every frame
    std::string outputPfm;  // PFM, empty = none
    std::string config = "animation.cfg";  // or a model file
    bool haveConfig = false;                // config was named; otherwise the default scene plays
    std::string animation;                  // --animation: the model's animation; empty: the first
};

// Largest image the runner accepts, per side and in pixels.
constexpr int headlessMaxSide = 16384;
constexpr long long headlessMaxPixels = 4096LL * 4096LL;

// Parses the arguments after the program name; "--headless" itself is skipped wherever it
// stands. Returns false with a one-line reason for an unknown option, a missing or
// malformed value, an output name with a bad frame number, a second configuration file, or
// --spp with --paused.
bool parseHeadlessOptions(int argc, char** argv, HeadlessOptions* options, std::string* error);

const char* headlessUsage();

// Runs the frames and writes the requested files. Exit codes: 0 done, 1 scene load or
// file write failed, 2 bad options (after the usage text on standard error).
int runHeadless(int argc, char** argv);
