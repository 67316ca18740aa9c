// Load time of model files read in process (the import library in the program itself) and
// through the importer process, on the same files: the cost of the isolation.
//   model_import_timing [--frames K] MODEL...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Loaders/import/ImporterProcess.h"
#include "Loaders/import/ModelImport.h"
#include "Loaders/model/ModelFile.h"
#include "Utils/CUDAUtil.h"

namespace {

template <typename Load>
double medianSeconds(Load load) {
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (!load()) return -1;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    importerProgram() = VELKOR_IMPORTER;
    consoleLog().setSilent(true);
    ModelRequest request;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--frames") {
        request.keyFrames = static_cast<unsigned>(std::atoi(argv[2]));
        first = 3;
    }
    std::printf("%-40s %12s %12s %10s\n", "model", "in process", "isolated", "key frames");
    for (int i = first; i < argc; ++i) {
        const std::string file = argv[i];
        unsigned frames = 0;
        const double inProcess = medianSeconds([&] {
            ModelFile model;
            KeyFrameAnimation animation;
            std::string error;
            const bool ok = model.open(file, &error) && buildModelAnimation(model, file, request, animation, &error);
            if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
            frames = animation.frameCount;
            return ok;
        });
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
    }
    return 0;
}
