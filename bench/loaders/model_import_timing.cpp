// Load time of model files read in process (the import library in the program itself) and
// through the importer process, on the same files: the cost of the isolation.
//   model_import_timing [--cold] [--frames K] MODEL...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Loaders/import/ImporterProcess.h"
#include "Loaders/import/ModelImport.h"
#include "Loaders/import/ModelStream.h"
#include "Loaders/model/ModelFile.h"
#include "Utils/CUDAUtil.h"

namespace {

// Five runs, or one with --cold: the first load of a fresh process, as the program has it.
int repetitions = 5;

// Times whole calls of load, including the destruction of its locals. The first failing run ends
// the measurement with -1, which no real duration can give.
template <typename Load>
double medianSeconds(Load load) {
    std::vector<double> times;
    for (int run = 0; run < repetitions; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (!load()) return -1;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Five runs give index 2, the third fastest; a single run gives index 0.
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    importerProgram() = VELKOR_IMPORTER;
    consoleLog().setSilent(true);
    ModelRequest request;
    int first = 1;
    // The options are matched by position: --cold first, then --frames with its value, then the
    // models. For "--cold --frames 8 MODEL", first goes from 1 to 2 to 4. In another order, an
    // option would be taken for a model name.
    if (argc > first && std::string(argv[first]) == "--cold") {
        repetitions = 1;
        ++first;
    }
    if (argc > first + 1 && std::string(argv[first]) == "--frames") {
        request.keyFrames = static_cast<unsigned>(std::atoi(argv[first + 1]));
        first += 2;
    }
    std::printf("%-40s %12s %12s %10s\n", "model", "in process", "isolated", "key frames");
    for (int i = first; i < argc; ++i) {
        const std::string file = argv[i];
        unsigned frames = 0;
        // Model and animation are created inside the lambda, so no run reuses the data of the one
        // before. If open fails, the && skips the building step.
        const double inProcess = medianSeconds([&] {
            ModelFile model;
            KeyFrameAnimation animation;
            std::string error;
            const bool ok = model.open(file, &error) && buildModelAnimation(model, file, request, animation, &error);
            if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
            frames = animation.frameCount;
            return ok;
        });
        // This ends with a filled KeyFrameAnimation as the in-process load does, so both columns
        // cover the way from file to key frames.
        const double isolated = medianSeconds([&] {
            ImportedModel model;
            std::string error;
            if (!importModel(file, request, model, &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return false;
            }
            KeyFrameAnimation animation;
            fillKeyFrames(model, animation);
            return true;
        });
        std::printf("%-40s %10.1f ms %10.1f ms %10u\n", file.c_str(), inProcess * 1e3, isolated * 1e3, frames);
        // Where the isolated load spends its time: the child, reading its answer, the key frames.
        double child = 0, reading = 0, filling = 0;
        std::size_t bytes = 0;
        // Here medianSeconds serves only as the repeat loop and its result is dropped. Each run
        // overwrites the captured figures, so those of the last run are printed, not medians.
        medianSeconds([&] {
            auto t0 = std::chrono::steady_clock::now();
            // The steps are called one by one to put a clock reading between them. The child gets
            // the request as text arguments, so the key frame count is converted to a string.
            const ImporterRun run = runImporter({file, std::to_string(request.keyFrames), request.animation, "--quiet"},
                                                importerLimits());
            auto t1 = std::chrono::steady_clock::now();
            ImportedModel model;
            readModelStream(run.output.data(), run.output.size(), model);
            auto t2 = std::chrono::steady_clock::now();
            KeyFrameAnimation animation;
            fillKeyFrames(model, animation);
            auto t3 = std::chrono::steady_clock::now();
            child = std::chrono::duration<double>(t1 - t0).count();
            reading = std::chrono::duration<double>(t2 - t1).count();
            filling = std::chrono::duration<double>(t3 - t2).count();
            bytes = run.output.size();
            return true;
        });
        // The times are in seconds, hence the factor 1e3; the answer's size is in units of a
        // million bytes.
        std::printf("%-40s child %.1f ms, reading %.1f ms, key frames %.1f ms, %.1f MB answer (last run)\n", "",
                    child * 1e3, reading * 1e3, filling * 1e3, bytes / 1e6);
    }
    return 0;
}
