// velkor-convert: writes an animated model's key frames as an OBJ scene (key frames, materials,
// camera, light and scene configuration) that velkor and other tools read.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "ModelConversion.h"

namespace {

// The caller picks the stream: requested help goes to stdout, while help after a mistake goes to
// stderr and stays out of piped output.
void usage(FILE* out) {
    std::fputs(
        "usage: velkor-convert [--frames K] [--animation NAME|INDEX] [--prefix NAME] [--no-stage] MODEL DIR\n"
        "  MODEL              a model file (.glb, .gltf, .fbx, .dae, ...)\n"
        "  DIR                folder for the key frames, materials, camera, light and\n"
        "                     DIR/animation.cfg (created when missing)\n"
        "  --frames K         key frames, sampled evenly over the animation (default 30 per\n"
        "                     second of animation, at least 2; 1 for a model without animation)\n"
        "  --animation A      the animation to convert, by name or index (default the first)\n"
        "  --prefix NAME      key frames are DIR/NAME00.obj ..., materials DIR/NAME.mtl\n"
        "                     (default frame)\n"
        "  --no-stage         without the ground, and with the plain camera and light\n",
        out);
}

// The whole text must be a number: "12x" stops before the end and is refused, as are an empty text
// and a sign. An out-of-range number such as 0 is still stored in value, so the caller must not go
// on after false.
bool parseCount(const char* text, unsigned& value) {
    const char* end = text + std::strlen(text);
    const auto r = std::from_chars(text, end, value);
    return r.ec == std::errc() && r.ptr == end && value >= 1 && value <= 100000;
}

}  // namespace

// Returns 0 on success or after help, 1 when the conversion fails and 2 for a bad command line,
// which is found before convertModel runs.
int main(int argc, char** argv) {
    modelconvert::ConversionOptions options;
    std::string positional[2];
    int positionals = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value skips its own branch when it comes last, so a trailing
        // --frames ends in the error branch for dashed arguments.
        const bool hasValue = i + 1 < argc;
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else if (arg == "--frames" && hasValue) {
            // The increment steps onto the value, so argv[i] in the message below is the rejected
            // text and the loop does not see it again as an argument.
            if (!parseCount(argv[++i], options.request.keyFrames)) {
                std::fprintf(stderr, "velkor-convert: --frames needs a whole number from 1 to 100000, not '%s'\n", argv[i]);
                return 2;
            }
        } else if (arg == "--no-stage") {
            options.stage = false;
        } else if (arg == "--animation" && hasValue) {
            options.request.animation = argv[++i];
        } else if (arg == "--prefix" && hasValue) {
            options.prefix = argv[++i];
            // The prefix becomes part of file names inside DIR, so a separator would point to
            // another folder.
            if (options.prefix.empty() || options.prefix.find_first_of("/\\#") != std::string::npos) {
                std::fprintf(stderr, "velkor-convert: --prefix needs a file name without '/', '\\' or '#'\n");
                return 2;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "velkor-convert: %s %s\n", hasValue ? "unknown option" : "missing value after",
                         arg.c_str());
            usage(stderr);
            return 2;
        } else if (positionals < 2) {
            // Positionals may stand between options, but their order matters: the model first,
            // then the folder.
            positional[positionals++] = arg;
        } else {
            std::fprintf(stderr, "velkor-convert: unexpected argument %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (positionals != 2) {
        std::fprintf(stderr, "velkor-convert: needs a model file and an output folder\n");
        usage(stderr);
        return 2;
    }
    options.model = positional[0];
    options.outputDir = positional[1];
    modelconvert::ConversionSummary summary;
    // An empty string means success; the summary is read only after that test.
    const std::string error = modelconvert::convertModel(options, summary);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("Wrote %u key frames of %u triangles to %s (scene configuration %s/animation.cfg)\n", summary.keyFrames,
                summary.triangles, options.outputDir.c_str(), options.outputDir.c_str());
    return 0;
}
