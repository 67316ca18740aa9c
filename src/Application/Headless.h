#pragma once
// Headless mode: the engine's frames without a window, for batch work, benchmarks and tests.
//   velkor --headless [--frames N] [--frame-range A:B] [--spp N] [--size WxH] [--mode 0|1]
//                     [--paused] [--output FILE.png|.exr|.pfm] [--output-pfm FILE.pfm] [--stats]
//                     [--quiet] [--threads N] [--resize-every N] [--animation A] [--no-stage]
//                     [config]

#include <string>

// The kind of an output file, from its name's ending (.exr, .pfm, anything else PNG).
enum class ImageFormat { png, pfm, exr };

struct HeadlessOptions {
    int frames = 1;         // images of the animation (with --paused: samples of one image)
    int firstFrame = 0;     // --frame-range: the frames [firstFrame, endFrame) of the sequence
    int endFrame = 1;       // are written; frames when no range is given
    int spp = 1;            // samples per frame; the animation holds still while they accumulate
    int width = 800;
    int height = 480;
    int mode = 1;
    bool paused = false;
    bool stats = false;
    bool quiet = false;     // no progress line
    int threads = 0;        // worker threads of the cpu backend; 0: one per core
    int resizeEvery = 0;    // > 0: every N frames the size toggles between WxH and half of it
    // One output per format, empty = none; a name with a frame number (FrameFileName.h)
    // writes every frame, a plain one the last frame's image.
    std::string output;     // PNG (8-bit, gamma 2.2)
    std::string outputExr;  // OpenEXR, linear half floats
    std::string outputPfm;  // PFM, linear floats (--output-pfm or --output NAME.pfm)
    std::string config = "animation.cfg";  // or a model file
    bool haveConfig = false;                // config was named; otherwise the default scene plays
    std::string animation;                  // --animation: the model's animation; empty: the first
    bool noStage = false;                   // --no-stage: a model without its stage
};

// The format an --output name asks for.
ImageFormat imageFormatOf(const std::string& fileName);

// Largest image the runner accepts, per side and in pixels.
constexpr int headlessMaxSide = 16384;
constexpr long long headlessMaxPixels = 4096LL * 4096LL;

// Parses the arguments after the program name; "--headless" itself is skipped wherever it
// stands. Returns false with a one-line reason for an unknown option, a missing or
// malformed value, an output name with a bad frame number, two outputs of one format, a
// second configuration file, --spp with --paused, or a frame range that is empty or reaches
// outside --frames.
bool parseHeadlessOptions(int argc, char** argv, HeadlessOptions* options, std::string* error);

const char* headlessUsage();

// Runs the frames and writes the requested files. Exit codes: 0 done, 1 scene load or
// file write failed, 2 bad options (after the usage text on standard error).
int runHeadless(int argc, char** argv);
