#include "Loaders/CameraManager.h"

#include <cstdio>

#include "Loaders/TextScanning.h"

namespace {

// The line to use after `line`: a line containing "#" is replaced by the next one, except
// the last line of a file without a newline at its end. False when nothing is left to read.
bool skipCommentLines(LineReader& lines, std::string_view& line) {
    while (line.find('#') != std::string_view::npos) {
        const bool hadNewline = lines.endedWithNewline();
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

void readVector(text::Tokens& tokens, vec3f& field) {
    float v[3];
    if (readFloats(tokens, v, 3)) field = vec3f(v[0], v[1], v[2]);
}

}  // namespace

void CameraManager::read(Camera& camera, const std::string& fileName) {
    LineReader lines(fileName);
    if (!lines.isOpen()) {
        std::fprintf(stderr, "Could not open file %s for reading.\n%s%d\n", fileName.c_str(), __FILE__, __LINE__);
        std::fflush(stderr);
    }
    read(camera, lines);
}

void CameraManager::read(Camera& camera, LineReader& lines) {
    std::string_view line;
    while (lines.next(line)) {
        if (!skipCommentLines(lines, line)) break;
        if (lines.truncated()) continue;
        text::Tokens tokens(line);
        std::string_view key;
        if (!tokens.next(key)) continue;
        if (key == "position") {
            readVector(tokens, camera.position);
        } else if (key == "orientation") {
            readVector(tokens, camera.orientation);
        } else if (key == "up") {
            readVector(tokens, camera.up);
        } else if (key == "rotation") {
            readVector(tokens, camera.rotation);
        } else if (key == "resX" || key == "resY") {
            std::string_view token;
            int value;
            if (tokens.next(token) && text::tokenInt(token, value)) (key == "resX" ? camera.resX : camera.resY) = value;
        } else if (key == "FOV") {
            float value;
            if (readFloats(tokens, &value, 1)) camera.FOV = value;
        }
    }
    camera.applyRotation(camera.rotation);
    camera.rotation = vec3f(0.f, 0.f, 0.f);
    // Axes the file leaves unusable (parallel, zero) are replaced so that right stays finite.
    const ViewAxes axes = usableViewAxes(camera.orientation, camera.up);
    camera.orientation = axes.orientation;
    camera.up = axes.up;
    camera.right = (camera.orientation ^ camera.up).normalized();
}
