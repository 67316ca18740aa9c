#include "Application/Headless.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "Application/AppState.h"
#include "Application/EngineGlue.h"
#include "Application/HeadlessOutputs.h"
#include "Application/ImageWriter.h"
#include "Utils/CUDAUtil.h"

namespace {

bool writeOutput(const std::string& fileName, bool png) {
    std::string error;
    const float* image = appState.hostImage;
    const bool ok = png ? writePng(fileName, image, appState.windowWidth, appState.windowHeight, &error)
                        : writePfm(fileName, image, appState.windowWidth, appState.windowHeight, &error);
    if (!ok) {
        std::fprintf(stderr, "Error: could not write %s\n", error.c_str());
        return false;
    }
    std::printf("Wrote %s\n", fileName.c_str());
    return true;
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
    configFileName = options.config;
    appState.configFileName = configFileName.c_str();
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
    // On a terminal, a run of several frames redraws one progress line (--stats prints its own lines).
    const bool progress = options.frames > 1 && !options.stats && ::isatty(STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < options.frames; ++i) {
        if (options.resizeEvery > 0 && i > 0 && i % options.resizeEvery == 0) {
            const bool full = appState.windowWidth != options.width || appState.windowHeight != options.height;
            resize(full ? options.width : (options.width + 1) / 2, full ? options.height : (options.height + 1) / 2);
        }
        float renderTime = 0.f, buildTime = 0.f;
        engineFrame(renderTime, buildTime);
        if (options.stats)
            std::printf("frame %d render %.3f build %.3f spp %d\n", i, renderTime, buildTime, appState.imageId);
        if (progress) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "\rframe %d of %d (%.2f frames per second)", i + 1, options.frames,
                         seconds > 0.0 ? (i + 1) / seconds : 0.0);
            std::fflush(stderr);
        }
    }
    if (progress) std::fputc('\n', stderr);
    std::fflush(stdout);
    bool written = true;
    if (!options.output.empty()) written = writeOutput(options.output, true) && written;
    if (!options.outputPfm.empty()) written = writeOutput(options.outputPfm, false) && written;
    if (options.output.empty() && options.outputPfm.empty())
        std::printf("No image written: name one with --output FILE.png or --output-pfm FILE.pfm\n");
    releaseEngine();
    std::fflush(stdout);
    return written ? 0 : 1;
}
