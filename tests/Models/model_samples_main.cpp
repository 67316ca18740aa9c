// Writes the larger test models: model_samples DIR [SEGMENTS] -> DIR/figure.glb, DIR/blob.glb,
// DIR/dressed-figure.glb;
// model_samples --small DIR writes the small ones (bar, quad, rigid, cube), e.g. as fuzz seeds.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "Models/TestModels.h"

// Exit codes tell the outcomes apart: 2 for a missing argument, 1 when an exception stops the
// larger models, 0 once the chosen set is written.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: model_samples DIR [SEGMENTS]\n");
        return 2;
    }
    if (std::string(argv[1]) == "--small" && argc > 2) {
        const std::string dir = argv[2];
        std::filesystem::create_directories(dir);
        gltf::write(test_models::skinnedBar(), dir + "/bar.glb");
        gltf::write(test_models::morphQuad(), dir + "/quad.gltf");
        gltf::write(test_models::rigidHierarchy(), dir + "/rigid.gltf");
        gltf::write(test_models::staticCube(), dir + "/cube.glb");
        return 0;
    }
    const std::string dir = argv[1];
    // atoi gives 0 for text that is not a number, so the checks below treat such input like zero
    // or a negative count and use the defaults.
    const int segments = argc > 2 ? std::atoi(argv[2]) : 8;
    try {
        std::filesystem::create_directories(dir);
        gltf::write(test_models::walkingFigure(segments > 0 ? segments : 8), dir + "/figure.glb");
        // The blob takes six times the figure's count: 5 gives 30, and the default 8 gives 48, the
        // same as the fallback here.
        gltf::write(test_models::breathingBlob(segments > 0 ? 6 * segments : 48), dir + "/blob.glb");
        gltf::write(test_models::dressedWalkingFigure(segments > 0 ? segments : 8), dir + "/dressed-figure.glb");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "model_samples: %s\n", e.what());
        return 1;
    }
    // Reached only after all three writes return without throwing, so standard output lists no
    // paths after a caught failure.
    std::printf("%s/figure.glb\n%s/blob.glb\n%s/dressed-figure.glb\n", dir.c_str(), dir.c_str(), dir.c_str());
    return 0;
}
