// velkor-scenegen: writes an animated scene (OBJ key frames, materials, camera, light and
// scene configuration) of a chosen size.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "SceneGenerator.h"
#include "SceneSubdivision.h"

namespace {

void usage(FILE* out) {
    std::fputs(
        "usage: velkor-scenegen [--triangles N] [--frames K] [--output DIR] [--prefix NAME]\n"
        "                       [--config FILE] [--decimals D] [--frame-step S]\n"
        "  --triangles N   triangles per key frame, 1000 to 50000000; k and M suffixes allowed\n"
        "                  (default 10000; the light adds 2 when the scene is loaded)\n"
        "  --frames K      key frames of the looping animation (default 16)\n"
        "  --output DIR    folder for the key frames, materials, camera and light (default .)\n"
        "  --prefix NAME   key frames are DIR/NAME00.obj ... (default frame)\n"
        "  --config FILE   scene configuration to write (default DIR/animation.cfg); its paths\n"
        "                  are relative to its own folder\n"
        "  --decimals D    digits after the point of the coordinates, 1 to 7 (default 4)\n"
        "  --frame-step S  key frames per rendered frame (default 0.25)\n"
        "\n"
        "       velkor-scenegen --subdivide L --from SCENE.cfg [--frames K] [--output DIR] [--prefix NAME]\n"
        "  a dense animated mesh: the key frames of SCENE.cfg (its first K, default all) with every\n"
        "  triangle split into 4^L (L from 1 to 6) the same way in every key frame; camera and light\n"
        "  files are copied, DIR/animation.cfg plays it\n",
        out);
}

// A count with an optional k (thousand) or M (million) suffix.
bool parseCount(const char* text, unsigned& value) {
    // Parsed in 64 bits, so numbers above the 32-bit range still reach the limit check below.
    // value is written only on success, so a default survives a bad text.
    unsigned long long v = 0;
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text, end, v);
    if (r.ec != std::errc() || r.ptr == text) return false;
    unsigned long long factor = 1;
    if (r.ptr != end) {
        // Exactly one character may follow the digits, so "10kk" and "1.5M" are refused.
        if (r.ptr + 1 != end) return false;
        if (*r.ptr == 'k' || *r.ptr == 'K') factor = 1000;
        else if (*r.ptr == 'M' || *r.ptr == 'm') factor = 1000000;
        else return false;
    }
    // Dividing the limit avoids overflow in the product: with M it is 4294, so "4294M" passes and
    // "4295M" does not.
    if (v > 0xFFFFFFFFull / factor) return false;
    value = unsigned(v * factor);
    return true;
}

// The whole text must be used up, so "0.25x" is refused.
bool parseFloat(const char* text, float& value) {
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text, end, value);
    return r.ec == std::errc() && r.ptr == end && r.ptr != text;
}

}  // namespace

// Runs one of two jobs, generating the room or subdividing existing key frames, and picks between
// them only after all arguments are read, so their order does not matter. Returns 2 for a command
// line or options it refuses and 1 when writing fails.
int main(int argc, char** argv) {
    scenegen::SceneOptions options;
    scenegen::SubdivisionOptions subdivision;
    // framesGiven tells a typed --frames from the default, and roomOnly records that an option was
    // used which has no meaning for a subdivision.
    bool subdivide = false, framesGiven = false, roomOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        }
        // Apart from help, handled above, the options here come in pairs with a value, so a last
        // argument standing alone is an error.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "velkor-scenegen: %s needs a value\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        roomOnly = roomOnly || arg == "--triangles" || arg == "--config" || arg == "--decimals" || arg == "--frame-step";
        if (arg == "--triangles") ok = parseCount(value, options.triangles);
        else if (arg == "--subdivide") {
            // Only the number format is checked here; "--subdivide 9" gets through and is refused
            // by writeSubdividedScene, which ends the program with 1 instead of 2.
            ok = parseCount(value, subdivision.levels);
            subdivide = true;
        } else if (arg == "--from") subdivision.sourceConfig = value;
        else if (arg == "--frames") {
            ok = parseCount(value, options.frames);
            framesGiven = true;
        }
        else if (arg == "--output") options.outputDir = value;
        else if (arg == "--prefix") options.framePrefix = value;
        else if (arg == "--config") options.configFile = value;
        else if (arg == "--decimals") {
            unsigned d = 0;
            // The bound keeps the conversion to int in range. A refused number is still stored,
            // but the test of ok below ends the run before it is used.
            ok = parseCount(value, d) && d <= 100;
            options.decimals = int(d);
        } else if (arg == "--frame-step") ok = parseFloat(value, options.frameStep);
        else {
            std::fprintf(stderr, "velkor-scenegen: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "velkor-scenegen: bad value for %s: %s\n", arg.c_str(), value);
            usage(stderr);
            return 2;
        }
    }
    // Either option alone leads in here, so a forgotten partner is reported instead of the room
    // being generated.
    if (subdivide || !subdivision.sourceConfig.empty()) {
        if (!subdivide || subdivision.sourceConfig.empty() || roomOnly) {
            std::fprintf(stderr, "velkor-scenegen: --subdivide and --from go together, without the room's options\n");
            usage(stderr);
            return 2;
        }
        // Zero asks for all source key frames. Passing options.frames without this test would cut
        // a longer sequence to the room's default of 16.
        subdivision.frames = framesGiven ? options.frames : 0;
        subdivision.outputDir = options.outputDir;
        subdivision.framePrefix = options.framePrefix;
        scenegen::SubdivisionSummary done;
        if (std::string error = scenegen::writeSubdividedScene(subdivision, done); !error.empty()) {
            std::fprintf(stderr, "velkor-scenegen: %s\n", error.c_str());
            return 1;
        }
        std::printf("Wrote %u key frames of %u triangles and %u vertices; scene configuration %s\n", done.frames,
                    done.triangles, done.vertices, done.configFile.c_str());
        return 0;
    }
    // Checked before anything is written; a problem counts as a usage error and returns 2.
    if (std::string problem = scenegen::validate(options); !problem.empty()) {
        std::fprintf(stderr, "velkor-scenegen: %s\n", problem.c_str());
        return 2;
    }
    // Only what shapes the content is recorded, so the files do not depend on where they went.
    char step[32];
    std::snprintf(step, sizeof step, "%g", double(options.frameStep));
    // Built from the parsed values, so "--triangles 10k" and "--triangles 10000" record the same
    // line, and options left out appear with their defaults.
    options.commandLine = "velkor-scenegen --triangles " + std::to_string(options.triangles) + " --frames " +
                          std::to_string(options.frames) + " --decimals " + std::to_string(options.decimals) +
                          " --frame-step " + step;

    scenegen::SceneSummary summary;
    // The summary supplies the counts printed below, so it is read only after an empty error.
    if (std::string error = scenegen::writeScene(options, summary); !error.empty()) {
        std::fprintf(stderr, "velkor-scenegen: %s\n", error.c_str());
        return 1;
    }
    std::printf("Wrote %u key frames of %u triangles and %u vertices; scene configuration %s\n",
                options.frames, summary.triangles, summary.vertices, summary.configFile.c_str());
    return 0;
}
