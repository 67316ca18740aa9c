#include "Application/Headless.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "Application/AppState.h"
#include "Application/DefaultScene.h"
#include "Application/EngineGlue.h"
#include "Application/FrameFileName.h"
#include "Application/HeadlessOutputs.h"
#include "Application/ImageWriter.h"
#include "Loaders/SceneLoader.h"
#include "Utils/CUDAUtil.h"

namespace {

bool writeImage(const std::string& fileName, bool png, std::string* error) {
    const float* image = appState.hostImage;
    return png ? writePng(fileName, image, appState.windowWidth, appState.windowHeight, error)
               : writePfm(fileName, image, appState.windowWidth, appState.windowHeight, error);
}

bool writeOutput(const std::string& fileName, bool png) {
    std::string error;
    if (!writeImage(fileName, png, &error)) {
        std::fprintf(stderr, "Error: could not write %s\n", error.c_str());
        return false;
    }
    std::printf("Wrote %s\n", fileName.c_str());
    return true;
}

// One line for the whole sequence; a run stopped by a failed write says how far it got.
void reportSequence(const FrameFileName& name, int written) {
    if (written == 1)
        std::printf("Wrote %s\n", frameFileName(name, 0).c_str());
    else if (written > 1)
        std::printf("Wrote %d images, %s to %s\n", written, frameFileName(name, 0).c_str(),
                    frameFileName(name, written - 1).c_str());
}

// The window program's size change: a new host image, the engine's resize, a fresh mean.
void resize(int width, int height) {
    releaseHostImage();
    appState.windowWidth = width;
    appState.windowHeight = height;
    allocateHostImage();
    resizeEngine();
    appState.imageId = 0;
}

}  // namespace

int runHeadless(int argc, char** argv) {
    HeadlessOptions options;
    std::string error;
    if (!parseHeadlessOptions(argc, argv, &options, &error) || !checkHeadlessOutputs(options, &error)) {
        std::fprintf(stderr, "velkor: %s\n%s", error.c_str(), headlessUsage());
        return 2;
    }
    // The settings live for the whole process; the configuration name must outlive the run.
    static std::string configFileName;
    if (options.haveConfig) {
        configFileName = options.config;
        appState.configFileName = configFileName.c_str();
    } else {
        useDefaultScene(argv[0]);
    }
    animationChoice() = options.animation;
    appState.windowWidth = options.width;
    appState.windowHeight = options.height;
    appState.renderMode = options.mode;
    appState.paused = options.paused;

    chooseDevice(argc, argv);
    allocateHostImage();
    initEngine();
    if (appState.quit) {
        releaseHostImage();
        std::fflush(stdout);
        return 1;
    }
    showCurrentTimeFirst();
    FrameFileName png;  // checked with the options
    parseFrameFileName(options.output, &png, &error);
    int written = 0;
    bool sequenceFailed = false;
    // On a terminal, a run of several frames redraws one progress line (--stats prints its own lines).
    const bool progress = options.frames > 1 && !options.stats && ::isatty(STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < options.frames; ++i) {
        if (options.resizeEvery > 0 && i > 0 && i % options.resizeEvery == 0) {
            const bool full = appState.windowWidth != options.width || appState.windowHeight != options.height;
            resize(full ? options.width : (options.width + 1) / 2, full ? options.height : (options.height + 1) / 2);
        }
        for (int sample = 0; sample < options.spp; ++sample) {
            if (options.spp > 1) {
                // The clock holds still over the frame's samples, which imageId counts. It moves
                // before the last one: that sample blends the next frame's geometry, which the
                // next frame's first sample shows (the image lags the blend by one).
                appState.paused = true;
                appState.imageId = sample;
                if (sample == options.spp - 1) advanceAnimationClock();
            }
            float renderTime = 0.f, buildTime = 0.f;
            engineFrame(renderTime, buildTime);
            if (options.stats)
                std::printf("frame %d render %.3f build %.3f spp %d\n", i, renderTime, buildTime, appState.imageId);
        }
        if (png.sequence) {
            if (!writeImage(frameFileName(png, i), true, &error)) {
                std::fprintf(stderr, "%sError: could not write %s\n", progress && i > 0 ? "\n" : "", error.c_str());
                sequenceFailed = true;
                break;
            }
            ++written;
        }
        if (progress) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "\rframe %d of %d (%.2f frames per second)", i + 1, options.frames,
                         seconds > 0.0 ? (i + 1) / seconds : 0.0);
            std::fflush(stderr);
        }
    }
    if (progress && !sequenceFailed) std::fputc('\n', stderr);
    std::fflush(stdout);
    reportSequence(png, written);
    if (sequenceFailed) {
        // The later frames and the float image of the last one are not rendered.
        releaseEngine();
        std::fflush(stdout);
        return 1;
    }
    bool ok = true;
    if (!options.output.empty() && !png.sequence) ok = writeOutput(options.output, true) && ok;
    if (!options.outputPfm.empty()) ok = writeOutput(options.outputPfm, false) && ok;
    if (options.output.empty() && options.outputPfm.empty())
        std::printf("No image written: name one with --output FILE.png or --output-pfm FILE.pfm\n");
    releaseEngine();
    std::fflush(stdout);
    return ok ? 0 : 1;
}
