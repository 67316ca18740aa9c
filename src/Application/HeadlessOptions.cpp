// Command line of the headless runner.
#include <charconv>
#include <string>
#include <string_view>

#include "Application/FrameFileName.h"
#include "Application/Headless.h"

namespace {

bool parseInt(std::string_view text, int* value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end;
}

}  // namespace

const char* headlessUsage() {
    return "Usage: velkor --headless [--frames N] [--spp N] [--size WxH] [--mode 0|1] [--paused]\n"
           "                         [--output FILE.png] [--output-pfm FILE.pfm] [--stats]\n"
           "                         [--resize-every N] [--animation NAME|INDEX] [config]\n"
           "  --frames N           frames to render (default 1), one animation step apart\n"
           "  --spp N              samples per frame (default 1): the animation holds still while N\n"
           "                       samples accumulate, so each frame is their mean; the run renders\n"
           "                       frames x N samples (not with --paused)\n"
           "  --size WxH           image size in pixels (default 800x480)\n"
           "  --mode 0|1           0 = simple shading, 1 = direct illumination (default)\n"
           "  --paused             keep the animation time still; the image accumulates\n"
           "  --output FILE.png    write the final image as an 8-bit RGB PNG (gamma 2.2); a name with\n"
           "                       a frame number, such as frames/shot%04d.png, writes every frame,\n"
           "                       numbered from 0 (%d, %Nd or %0Nd, and %% for a literal %)\n"
           "  --output-pfm FILE    write the final image as linear floats (PFM)\n"
           "  --stats              print \"frame <i> render <ms> build <ms> spp <n>\" per sample\n"
           "  --resize-every N     every N frames switch between WxH and half of it, through the\n"
           "                       window program's resize path (for long runs)\n"
           "  --animation A        the model's animation to play, by name or index (default 0)\n"
           "  config               scene configuration file (default animation.cfg; without one\n"
           "                       in this folder an installed velkor plays its bundled scene)\n"
           "                       or a model file (.glb, .gltf, .fbx, .dae, ...)\n";
}

bool parseHeadlessOptions(int argc, char** argv, HeadlessOptions* options, std::string* error) {
    *options = HeadlessOptions();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        auto value = [&](std::string_view* out) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                *error = "missing value after " + std::string(arg);
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string_view v;
        if (arg == "--headless") continue;
        if (arg == "--paused") {
            options->paused = true;
        } else if (arg == "--stats") {
            options->stats = true;
        } else if (arg == "--frames") {
            if (!value(&v)) return false;
            if (!parseInt(v, &options->frames) || options->frames < 1) {
                *error = "--frames needs a whole number of at least 1, not '" + std::string(v) + "'";
                return false;
            }
        } else if (arg == "--spp") {
            if (!value(&v)) return false;
            if (!parseInt(v, &options->spp) || options->spp < 1) {
                *error = "--spp needs a whole number of at least 1, not '" + std::string(v) + "'";
                return false;
            }
        } else if (arg == "--size") {
            if (!value(&v)) return false;
            const size_t x = v.find('x');
            int w = 0, h = 0;
            if (x == std::string_view::npos || !parseInt(v.substr(0, x), &w) || !parseInt(v.substr(x + 1), &h) ||
                w < 1 || h < 1 || w > headlessMaxSide || h > headlessMaxSide ||
                static_cast<long long>(w) * h > headlessMaxPixels) {
                *error = "--size needs WxH with 1 <= W, H <= 16384 and at most 4096x4096 pixels, not '" +
                         std::string(v) + "'";
                return false;
            }
            options->width = w;
            options->height = h;
        } else if (arg == "--resize-every") {
            if (!value(&v)) return false;
            if (!parseInt(v, &options->resizeEvery) || options->resizeEvery < 1) {
                *error = "--resize-every needs a whole number of at least 1, not '" + std::string(v) + "'";
                return false;
            }
        } else if (arg == "--mode") {
            if (!value(&v)) return false;
            if (!parseInt(v, &options->mode) || (options->mode != 0 && options->mode != 1)) {
                *error = "--mode needs 0 or 1, not '" + std::string(v) + "'";
                return false;
            }
        } else if (arg == "--output") {
            if (!value(&v)) return false;
            options->output = std::string(v);
            FrameFileName name;
            if (!v.empty() && !parseFrameFileName(options->output, &name, error)) return false;
        } else if (arg == "--animation") {
            if (!value(&v)) return false;
            options->animation = std::string(v);
        } else if (arg == "--output-pfm") {
            if (!value(&v)) return false;
            options->outputPfm = std::string(v);
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + std::string(arg);
            return false;
        } else {
            if (options->haveConfig) {
                *error = "more than one configuration file: " + options->config + " and " + std::string(arg);
                return false;
            }
            options->config = std::string(arg);
            options->haveConfig = true;
        }
        if ((arg == "--output" || arg == "--output-pfm") && v.empty()) {
            *error = std::string(arg) + " needs a file name";
            return false;
        }
    }
    if (options->paused && options->spp > 1) {
        *error = "--spp cannot be used with --paused: a paused run accumulates all its frames into one image";
        return false;
    }
    return true;
}
