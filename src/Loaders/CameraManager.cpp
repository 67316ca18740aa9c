#include "Loaders/CameraManager.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Loaders/TextScanning.h"

namespace {

// Lines of one file, counted as they are read, for the messages.
struct CountedLines {
    LineReader& lines;
    unsigned number = 0;
    bool next(std::string_view& line) {
        if (!lines.next(line)) return false;
        ++number;
        return true;
    }
};

// The line to use after `line`: a line containing "#" is replaced by the next one, except
// the last line of a file without a newline at its end. False when nothing is left to read.
bool skipCommentLines(CountedLines& lines, std::string_view& line) {
    while (line.find('#') != std::string_view::npos) {
        const bool hadNewline = lines.lines.endedWithNewline();
        if (!lines.next(line)) {
            if (hadNewline) return false;
            break;
        }
    }
    return true;
}

// Reads `count` numbers after the key; a line with fewer leaves the field as it was.
bool readFloats(text::Tokens& tokens, float* values, int count) {
    std::string_view token;
    for (int i = 0; i < count; ++i)
        if (!tokens.next(token) || !text::tokenFloat(token, values[i])) return false;
    return true;
}

bool finite(float v) { return v - v == 0.f; }

// A file of garbage would otherwise print a warning for every line.
constexpr unsigned kReportedUnknownKeys = 10;

}  // namespace

bool CameraManager::read(Camera& camera, const std::string& fileName) {
    // A folder opens like a file but holds no lines: it cannot be read either.
    std::error_code ec;
    LineReader lines = std::filesystem::is_directory(fileName, ec) ? LineReader(std::string()) : LineReader(fileName);
    if (!lines.isOpen()) {
        std::fprintf(stderr, "Could not open file %s for reading.\n%s%d\n", fileName.c_str(), __FILE__, __LINE__);
        std::fflush(stderr);
        read(camera, lines, fileName);
        return false;
    }
    return read(camera, lines, fileName);
}

bool CameraManager::read(Camera& camera, LineReader& input, const std::string& name) {
    CountedLines lines{input};
    bool usable = true;
    unsigned unknownKeys = 0;
    const auto refuse = [&](std::string_view key, const char* why) {
        std::fprintf(stderr, "%s:%u: %.*s %s\n", name.c_str(), lines.number, static_cast<int>(key.size()), key.data(),
                     why);
        usable = false;
    };
    std::string_view line;
    while (lines.next(line)) {
        if (!skipCommentLines(lines, line)) break;
        if (input.truncated()) continue;
        text::Tokens tokens(line);
        std::string_view key;
        if (!tokens.next(key)) continue;
        vec3f* vector = key == "position"      ? &camera.position
                        : key == "orientation" ? &camera.orientation
                        : key == "up"          ? &camera.up
                        : key == "rotation"    ? &camera.rotation
                                               : nullptr;
        if (vector != nullptr) {
            float v[3];
            if (!readFloats(tokens, v, 3)) continue;
            if (finite(v[0]) && finite(v[1]) && finite(v[2])) *vector = vec3f(v[0], v[1], v[2]);
            else refuse(key, "has a value that is not a finite number");
        } else if (key == "resX" || key == "resY") {
            std::string_view token;
            int value;
            if (tokens.next(token) && text::tokenInt(token, value)) (key == "resX" ? camera.resX : camera.resY) = value;
        } else if (key == "FOV") {
            float value;
            if (!readFloats(tokens, &value, 1)) continue;
            if (value > 0.f && value < 180.f) camera.FOV = value;
            else refuse(key, "must lie between 0 and 180 degrees (both excluded)");
        } else if (++unknownKeys <= kReportedUnknownKeys) {
            std::fprintf(stderr, "%s:%u: warning: unknown key '%.*s' ignored%s\n", name.c_str(), lines.number,
                         static_cast<int>(key.size()), key.data(),
                         unknownKeys == kReportedUnknownKeys ? " (further unknown keys are not reported)" : "");
        }
    }
    std::fflush(stderr);
    camera.applyRotation(camera.rotation);
    camera.rotation = vec3f(0.f, 0.f, 0.f);
    // Axes the file leaves unusable (parallel, zero) are replaced so that right stays finite.
    const ViewAxes axes = usableViewAxes(camera.orientation, camera.up);
    camera.orientation = axes.orientation;
    camera.up = axes.up;
    camera.right = (camera.orientation ^ camera.up).normalized();
    return usable;
}
