#include "Application/Headless.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "Application/AppState.h"
#include "Application/DefaultScene.h"
#include "Application/EngineGlue.h"
#include "Application/FrameFileName.h"
#include "Application/HeadlessOutputs.h"
#include "Application/HeadlessProgress.h"
#include "Application/ImageWriter.h"
#include "Application/exr/ExrWriter.h"
#include "Device/api/ParallelFor.h"
#include "Loaders/SceneLoader.h"
#include "Utils/CUDAUtil.h"

namespace {

bool writeImage(const HeadlessOutput& output, const std::string& fileName, const ExrFrameAttributes& attributes,
                std::string* error) {
    const float* image = appState.hostImage;
    const int width = appState.windowWidth, height = appState.windowHeight;
    switch (output.format) {
        case ImageFormat::png: return writePng(fileName, image, width, height, error);
        case ImageFormat::pfm: return writePfm(fileName, image, width, height, error);
        case ImageFormat::exr: return writeExr(fileName, image, width, height, attributes, error);
    }
    return false;
}

// One line per sequence; a run stopped by a failed write says how far it got.
void reportSequence(const HeadlessOutput& output, int first, int written) {
    if (written == 1)
        std::printf("Wrote %s\n", frameFileName(output.name, first).c_str());
    else if (written > 1)
        std::printf("Wrote %d images, %s to %s\n", written, frameFileName(output.name, first).c_str(),
                    frameFileName(output.name, first + written - 1).c_str());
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

// With --resize-every N the size toggles at every N-th frame: frame i has the full size when
// an even number of toggles came before it.
bool fullSizeAt(const HeadlessOptions& options, int frame) {
    return options.resizeEvery == 0 || (frame / options.resizeEvery) % 2 == 0;
}

// How many of the frames 0 .. end - 1 have the full size.
long long fullSizeFramesBefore(const HeadlessOptions& options, int end) {
    if (options.resizeEvery == 0) return end;
    const long long period = 2LL * options.resizeEvery;
    return end / period * options.resizeEvery + std::min<long long>(end % period, options.resizeEvery);
}

// The first frame a run must render to show the frames of its range as the whole run does.
// A running animation restarts its mean every frame, so the range's first frame suffices; a
// paused one accumulates every frame since the start (or since the last resize, which
// restarts the mean).
int firstRenderedFrame(const HeadlessOptions& options) {
    if (!options.paused) return options.firstFrame;
    return options.resizeEvery > 0 ? options.firstFrame - options.firstFrame % options.resizeEvery : 0;
}

}  // namespace

int runHeadless(int argc, char** argv) {
    HeadlessOptions options;
    std::string error;
    if (!parseHeadlessOptions(argc, argv, &options, &error) || !checkHeadlessOutputs(options, &error)) {
        std::fprintf(stderr, "velkor: %s\n%s", error.c_str(), headlessUsage());
        return 2;
    }
    if (options.threads > 0 && !device::setParallelWorkerCount(static_cast<unsigned>(options.threads))) {
        std::fprintf(stderr, "velkor: cannot use %d worker threads\n", options.threads);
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
    const int renderFrom = firstRenderedFrame(options);
    animationChoice() = options.animation;
    stageRefused() = options.noStage;
    const bool full = fullSizeAt(options, renderFrom);
    appState.windowWidth = full ? options.width : (options.width + 1) / 2;
    appState.windowHeight = full ? options.height : (options.height + 1) / 2;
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
    if (options.stats) std::printf("threads %u\n", device::parallelWorkerCount());
    // The frames before the range: the clock steps as there, and the engine stands as after
    // their last sample; a paused run renders from renderFrom on (its frames accumulate).
    if (!options.paused)
        for (int i = 0; i < renderFrom; ++i) advanceAnimationClock();
    showCurrentTimeAfter(static_cast<long long>(renderFrom) * options.spp);

    const std::vector<HeadlessOutput> outputs = headlessOutputs(options);
    std::vector<int> written(outputs.size(), 0);
    bool sequenceFailed = false;
    const int framesToDo = options.endFrame - renderFrom;
    const long long fullFrames = fullSizeFramesBefore(options, options.endFrame) - fullSizeFramesBefore(options, renderFrom);
    const double pixelSamplesToDo =
        (static_cast<double>(fullFrames) * options.width * options.height +
         static_cast<double>(framesToDo - fullFrames) * ((options.width + 1) / 2) * ((options.height + 1) / 2)) *
        options.spp;
    // On a terminal, a run of several frames redraws one progress line (--stats prints its own lines).
    HeadlessProgress progress(framesToDo > 1 && !options.stats && !options.quiet && ::isatty(STDERR_FILENO),
                              framesToDo, pixelSamplesToDo);
    double pixelSamplesDone = 0.0;
    ExrFrameAttributes lastFrame;
    for (int i = renderFrom; i < options.endFrame; ++i) {
        if (options.resizeEvery > 0 && i > renderFrom && i % options.resizeEvery == 0) {
            const bool grow = appState.windowWidth != options.width || appState.windowHeight != options.height;
            resize(grow ? options.width : (options.width + 1) / 2, grow ? options.height : (options.height + 1) / 2);
        }
        ExrFrameAttributes attributes;
        attributes.animationTime = animationTime();  // the time this frame shows
        attributes.frame = i;
        if (!options.paused) restartImage();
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
            pixelSamplesDone += static_cast<double>(appState.windowWidth) * appState.windowHeight;
            progress.update(i - renderFrom + (sample == options.spp - 1 ? 1 : 0), pixelSamplesDone);
        }
        attributes.samplesPerPixel = appState.imageId;
        lastFrame = attributes;
        if (i < options.firstFrame) continue;
        for (size_t k = 0; k < outputs.size() && !sequenceFailed; ++k) {
            if (!outputs[k].name.sequence) continue;
            if (!writeImage(outputs[k], frameFileName(outputs[k].name, i), attributes, &error)) {
                progress.erase();
                std::fprintf(stderr, "Error: could not write %s\n", error.c_str());
                sequenceFailed = true;
            } else {
                ++written[k];
            }
        }
        if (sequenceFailed) break;
    }
    progress.erase();
    std::fflush(stdout);
    for (size_t k = 0; k < outputs.size(); ++k)
        if (outputs[k].name.sequence) reportSequence(outputs[k], options.firstFrame, written[k]);
    if (sequenceFailed) {
        // The later frames and the plain files of the last one are not rendered.
        releaseEngine();
        std::fflush(stdout);
        return 1;
    }
    bool ok = true;
    for (const HeadlessOutput& output : outputs) {
        if (output.name.sequence) continue;
        if (writeImage(output, output.text, lastFrame, &error)) {
            std::printf("Wrote %s\n", output.text.c_str());
        } else {
            std::fprintf(stderr, "Error: could not write %s\n", error.c_str());
            ok = false;
        }
    }
    if (outputs.empty())
        std::printf("No image written: name one with --output FILE (.png, .exr or .pfm) or --output-pfm FILE\n");
    releaseEngine();
    std::fflush(stdout);
    return ok ? 0 : 1;
}
