// Command line of the headless runner.
#include <charconv>
#include <string>
#include <string_view>

#include "Application/FrameFileName.h"
#include "Application/Headless.h"

namespace {

// Accepts the text only if all of it is one decimal int. std::from_chars skips no blanks, takes no
// leading '+' and reports a value outside int as an error. For "12x" it stores 12 and stops at the
// 'x', so *value may have changed although the result is false.
bool parseInt(std::string_view text, int* value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end;
}

// Folds only the ASCII capitals of text, independent of the locale; ending itself must be given in
// lower case.
bool endsWithIgnoringCase(const std::string& text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    for (size_t i = 0; i < ending.size(); ++i) {
        const char c = text[text.size() - ending.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != ending[i]) return false;
    }
    return true;
}

const char* formatName(ImageFormat format) {
    return format == ImageFormat::exr ? "OpenEXR" : format == ImageFormat::pfm ? "PFM" : "PNG";
}

// "A:B" or "A:" (to the end); B is checked against --frames once every option is read.
bool parseFrameRange(std::string_view text, int* begin, int* end) {
    // "3:7" gives begin 3 and end 7, and "3:" gives begin 3 and end -1. A second colon stays in
    // the part after the first one and makes parseInt refuse it.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || !parseInt(text.substr(0, colon), begin) || *begin < 0) return false;
    const std::string_view last = text.substr(colon + 1);
    if (last.empty()) {
        *end = -1;
        return true;
    }
    // A negative end is refused, which keeps -1 free as the mark of an open range.
    return parseInt(last, end) && *end >= 0;
}

}  // namespace

// A name with another ending, or with none, falls through to PNG, so no name is refused here.
ImageFormat imageFormatOf(const std::string& fileName) {
    if (endsWithIgnoringCase(fileName, ".exr")) return ImageFormat::exr;
    if (endsWithIgnoringCase(fileName, ".pfm")) return ImageFormat::pfm;
    return ImageFormat::png;
}

const char* headlessUsage() {
    // The text holds '%' characters, so print it as an argument of "%s", not as the format itself.
    // The defaults and limits in it are typed by hand and have to follow HeadlessOptions and the
    // checks below.
    return "Usage: velkor --headless [--frames N] [--frame-range A:B] [--spp N] [--size WxH]\n"
           "                         [--mode 0|1] [--paused] [--output FILE] [--output-pfm FILE]\n"
           "                         [--stats] [--quiet] [--threads N] [--resize-every N]\n"
           "                         [--animation NAME|INDEX] [--no-stage] [config]\n"
           "  --frames N           frames to render (default 1), one animation step apart\n"
           "  --frame-range A:B    only the frames A to B-1 of those (A: to the last), numbered and\n"
           "                       rendered as in the whole run, so that several processes or\n"
           "                       machines can share a sequence\n"
           "  --spp N              samples per frame (default 1): the animation holds still while N\n"
           "                       samples accumulate, so each frame is their mean; the run renders\n"
           "                       frames x N samples (not with --paused)\n"
           "  --size WxH           image size in pixels (default 800x480)\n"
           "  --mode 0|1           0 = simple shading, 1 = direct illumination (default)\n"
           "  --paused             keep the animation time still; the image accumulates (a frame\n"
           "                       range then renders the frames before A too, unwritten)\n"
           "  --output FILE        write the final image; the name's ending picks the format:\n"
           "                       .exr linear half-float RGB (OpenEXR, with the frame's animation\n"
           "                       time and samples per pixel in its header), .pfm linear floats,\n"
           "                       anything else an 8-bit RGB PNG (gamma 2.2). One file per format;\n"
           "                       a name with a frame number, such as frames/shot%04d.exr, writes\n"
           "                       every frame (%d, %Nd or %0Nd, and %% for a literal %)\n"
           "  --output-pfm FILE    write the final image as linear floats (PFM)\n"
           "  --stats              print \"threads <n>\" (the worker threads), then \"frame <i> render\n"
           "                       <ms> build <ms> spp <n>\" per sample\n"
           "  --quiet              no progress line (shown on a terminal for runs of several frames)\n"
           "  --threads N          worker threads of the cpu backend (default one per core)\n"
           "  --resize-every N     every N frames switch between WxH and half of it, through the\n"
           "                       window program's resize path (for long runs)\n"
           "  --animation A        the model's animation to play, by name or index (default 0)\n"
           "  --no-stage           a model without the ground, light and camera of its stage\n"
           "  config               scene configuration file (default animation.cfg; without one\n"
           "                       in this folder an installed velkor plays its bundled scene)\n"
           "                       or a model file (.glb, .gltf, .fbx, .dae, ...)\n";
}

// Reads the arguments from left to right and stops at the first bad one; checks that involve two
// options wait until the loop is done. A repeated number option keeps its last value. After a
// false return *options may be partly filled, so the caller should use only *error.
bool parseHeadlessOptions(int argc, char** argv, HeadlessOptions* options, std::string* error) {
    *options = HeadlessOptions();
    // Also tells whether a range was given: parseFrameRange refuses an empty text, so an accepted
    // one is never empty.
    std::string range;  // as given, for the messages
    int rangeBegin = 0, rangeEnd = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again as an option. It is taken even when it begins with '-': "--output --stats"
        // names a file "--stats".
        auto value = [&](std::string_view* out) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                *error = "missing value after " + std::string(arg);
                return false;
            }
            *out = argv[++i];
            return true;
        };
        // Stays empty for options without a value.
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
            // Splits at the first lower-case 'x'; in "8x4x2" the rest "4x2" is then no number and
            // the size is refused.
            const size_t x = v.find('x');
            int w = 0, h = 0;
            // The side limits are tested first and the product is formed in long long. Both limits
            // count: 16384x1024 is exactly 4096x4096 pixels and passes, while 16384x16384 keeps to
            // the side limit but has too many pixels.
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
            // 0 is refused because in HeadlessOptions it means that the size never toggles.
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
        } else if (arg == "--quiet") {
            options->quiet = true;
        } else if (arg == "--threads") {
            if (!value(&v)) return false;
            // 0 is refused here too: it stands for one thread per core, which is what leaving the
            // option out gives.
            if (!parseInt(v, &options->threads) || options->threads < 1 || options->threads > 256) {
                *error = "--threads needs a whole number from 1 to 256, not '" + std::string(v) + "'";
                return false;
            }
        } else if (arg == "--frame-range") {
            if (!value(&v)) return false;
            if (!parseFrameRange(v, &rangeBegin, &rangeEnd)) {
                *error = "--frame-range needs A:B or A: with whole numbers, not '" + std::string(v) + "'";
                return false;
            }
            // Kept as text, since --frames may still follow; the bounds are compared after the
            // loop.
            range = std::string(v);
        } else if (arg == "--output" || arg == "--output-pfm") {
            if (!value(&v)) return false;
            const std::string file(v);
            // --output-pfm means PFM whatever the name ends in, so "--output a.pfm --output-pfm b"
            // asks for two files of one format and is refused below.
            const ImageFormat format = arg == "--output-pfm" ? ImageFormat::pfm : imageFormatOf(file);
            std::string& slot = format == ImageFormat::exr   ? options->outputExr
                                : format == ImageFormat::pfm ? options->outputPfm
                                                             : options->output;
            // An empty name is let through here and at the parse below, so that the check at the
            // end of the loop body reports it as a missing file name.
            if (!slot.empty() && !file.empty()) {
                *error = std::string("two ") + formatName(format) + " outputs, " + slot + " and " + file +
                         ": one file or frame sequence per format";
                return false;
            }
            slot = file;
            // Parsed only to refuse a bad pattern before any rendering starts; the result is
            // dropped and the slot keeps the text as given. On failure parseFrameFileName has
            // already filled *error.
            FrameFileName name;
            if (!v.empty() && !parseFrameFileName(file, &name, error)) return false;
        } else if (arg == "--animation") {
            if (!value(&v)) return false;
            options->animation = std::string(v);
        } else if (arg == "--no-stage") {
            options->noStage = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + std::string(arg);
            return false;
        } else {
            // Tests the flag and not the text, because config holds a default name from the start.
            // A lone "-" and an empty argument also arrive here and count as the configuration
            // name.
            if (options->haveConfig) {
                *error = "more than one configuration file: " + options->config + " and " + std::string(arg);
                return false;
            }
            options->config = std::string(arg);
            options->haveConfig = true;
        }
        // Stands after the whole chain so that both output options share it; v was set by value()
        // in this same pass.
        if ((arg == "--output" || arg == "--output-pfm") && v.empty()) {
            *error = std::string(arg) + " needs a file name";
            return false;
        }
    }
    // Tested after the loop, so the order of the two options does not matter. --spp 1 is the
    // default and passes.
    if (options->paused && options->spp > 1) {
        *error = "--spp cannot be used with --paused: a paused run accumulates all its frames into one image";
        return false;
    }
    // Without a range the run covers all frames, 0 up to but not including --frames.
    options->firstFrame = 0;
    options->endFrame = options->frames;
    if (!range.empty()) {
        // An open range ends with the sequence: "3:" with --frames 10 becomes 3 to 10, which is
        // frames 3 to 9.
        if (rangeEnd < 0) rangeEnd = options->frames;
        // A begin past the sequence is left to the next check, which has the better message. With
        // --frames 10, "5:3" holds no frame, but "12:" becomes 12 to 10 and is reported as
        // reaching outside.
        if (rangeEnd <= rangeBegin && rangeBegin < options->frames) {
            *error = "--frame-range " + range + " holds no frame";
            return false;
        }
        // The end is exclusive, so it may equal --frames while the begin may not. Past this point
        // 0 <= begin < end <= frames holds, so the run has at least one frame to write.
        if (rangeBegin >= options->frames || rangeEnd > options->frames) {
            *error = "--frame-range " + range + " reaches outside the " + std::to_string(options->frames) +
                     " frames of --frames (0 to " + std::to_string(options->frames - 1) + ")";
            return false;
        }
        options->firstFrame = rangeBegin;
        options->endFrame = rangeEnd;
    }
    return true;
}
