/*
 * Turns "key = value" text into a SceneConfiguration. Reading opens the file and passes its lines
 * to the parser, which cuts the comment, splits at the first "=", maps the key to an enumerator
 * through a table and stores the value in one switch. Lines are independent, so their order
 * matters only when a setting repeats: the last accepted value stays. The flags for names are
 * derived once all lines are in. Path resolution is a separate later step; it rewrites only
 * non-empty names, so those flags stay right.
 */
#include "Loaders/SceneConfigurationReader.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "Loaders/TextScanning.h"

namespace {

// A new setting needs an enumerator here, at least one row in fieldOf's table and a case in parse.
// `none` stands for a key that matches no row.
enum class Field {
    obj, camera, cameraPath, lightSource, framePrefix, frameSuffix, numFrames, frameStep, model, animation, stage,
    textures, none
};

// The match is exact and case-sensitive, inner blanks included: "camera path" is found, "Camera"
// and a "camera path" with two blanks give Field::none. Several spellings may share one Field.
Field fieldOf(std::string_view key) {
    struct Entry {
        std::string_view key;
        Field field;
    };
    static constexpr Entry table[] = {
        {"obj", Field::obj},
        {"scene", Field::obj},
        {"camera", Field::camera},
        {"view", Field::camera},
        {"cam", Field::camera},
        {"camera path", Field::cameraPath},
        {"camerapath", Field::cameraPath},
        {"camera_path", Field::cameraPath},
        {"light sources", Field::lightSource},
        {"light source", Field::lightSource},
        {"light", Field::lightSource},
        {"lights", Field::lightSource},
        {"frame prefix", Field::framePrefix},
        {"frameprefix", Field::framePrefix},
        {"framename", Field::framePrefix},
        {"frame suffix", Field::frameSuffix},
        {"framesuffix", Field::frameSuffix},
        {"frame number", Field::numFrames},
        {"number", Field::numFrames},
        {"framenumber", Field::numFrames},
        {"number of frames", Field::numFrames},
        {"frame step", Field::frameStep},
        {"framestep", Field::frameStep},
        {"step size", Field::frameStep},
        {"model", Field::model},
        {"animation", Field::animation},
        {"stage", Field::stage},
        {"textures", Field::textures},
    };
    for (const Entry& entry : table)
        if (entry.key == key) return entry.field;
    return Field::none;
}

// Narrower than text::isSpace: other white space stays part of the key or value.
bool isConfigBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanksLeft(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isConfigBlank(s[i])) ++i;
    return s.substr(i);
}

std::string_view trimBlanksRight(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && isConfigBlank(s[n - 1])) --n;
    return s.substr(0, n);
}

// The token that holds a numeric value: the one after the first free-standing "=". When the
// "=" touches the key or the number, the first token after the first "=".
std::string_view numericToken(std::string_view line) {
    // In "step size = 0.5" the token after "=" is "0.5". In "number=24" no token is a lone "=", so
    // the fallback below cuts after the "=" and finds "24".
    text::Tokens tokens(line);
    std::string_view token;
    while (tokens.next(token)) {
        if (token == "=") {
            if (tokens.next(token)) return token;
            // An empty token parses as no number, so the setting keeps its value.
            return {};
        }
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    text::Tokens rest(line.substr(eq + 1));
    return rest.next(token) ? token : std::string_view();
}

// An on/off value (also yes/no, 1/0), blanks before a comment allowed; false, leaving `value`
// alone, for anything else.
bool readSwitch(std::string_view text, bool& value) {
    text = trimBlanksRight(text);
    if (text == "on" || text == "yes" || text == "1") value = true;
    else if (text == "off" || text == "no" || text == "0") value = false;
    else return false;
    return true;
}

}  // namespace

void resolvePathsFrom(SceneConfiguration& config, const std::string& folder) {
    // Pointers let the loop rewrite the record's own strings. The frame suffix and animation name
    // are left out because they are not paths. With folder "scenes", the prefix "anim/f" becomes
    // "scenes/anim/f".
    for (std::string* name : {&config.objFileName, &config.cameraFileName, &config.cameraPathFileName,
                              &config.lightSourceFileName, &config.framePrefix, &config.modelFileName}) {
        // The frame prefix is a path too: its last part is the start of the key-frame names.
        if (!name->empty() && std::filesystem::path(*name).is_relative())
            *name = (std::filesystem::path(folder) / *name).string();
    }
}

SceneConfiguration SceneConfigurationReader::read(const std::string& fileName) {
    LineReader lines(fileName);
    if (!lines.isOpen()) {
        std::fprintf(stderr, "Could not open file %s for reading.\n%s%d\n", fileName.c_str(), __FILE__, __LINE__);
        std::fflush(stderr);
        // Every flag is false in this record, so loadScene reports that there is no key-frame
        // animation and returns false.
        return SceneConfiguration();
    }
    return parse(lines, fileName);
}

SceneConfiguration SceneConfigurationReader::parse(LineReader& lines, const std::string& fileName) {
    SceneConfiguration config;
    unsigned lineNumber = 0;
    std::string_view raw;
    while (lines.next(raw)) {
        // Counted before any line is skipped, so messages give the position in the file, blank and
        // comment lines included.
        ++lineNumber;
        const std::string_view line = trimBlanksLeft(text::cutComment(raw));
        if (line.empty()) continue;
        if (lines.truncated()) {
            std::fprintf(stderr, "Skipping over-long line %u in file %s\n", lineNumber, fileName.c_str());
            continue;
        }
        // Later "=" signs belong to the value: "obj = a=b.obj" names "a=b.obj". Without "=", the
        // whole line is both key and value, so a bare "stage" reaches readSwitch as "stage" and is
        // reported.
        const std::size_t eq = line.find('=');
        const std::string_view key = trimBlanksRight(eq == std::string_view::npos ? line : line.substr(0, eq));
        const std::string_view textValue = eq == std::string_view::npos ? line : trimBlanksLeft(line.substr(eq + 1));
        switch (fieldOf(key)) {
        case Field::obj: config.objFileName = textValue; break;
        case Field::camera: config.cameraFileName = textValue; break;
        case Field::cameraPath: config.cameraPathFileName = textValue; break;
        case Field::lightSource: config.lightSourceFileName = textValue; break;
        case Field::framePrefix: config.framePrefix = textValue; break;
        case Field::frameSuffix: config.frameSuffix = textValue; break;
        case Field::model: config.modelFileName = textValue; break;
        case Field::animation: config.animationName = textValue; break;
        case Field::stage:
            if (!readSwitch(textValue, config.stage))
                std::fprintf(stderr, "Stage must be on or off at line %u in file %s; it stays %s.\n", lineNumber,
                             fileName.c_str(), config.stage ? "on" : "off");
            break;
        case Field::textures:
            if (!readSwitch(textValue, config.textures))
                std::fprintf(stderr, "Textures must be on or off at line %u in file %s; they stay %s.\n", lineNumber,
                             fileName.c_str(), config.textures ? "on" : "off");
            break;
        case Field::numFrames: {
            int value;
            // Leaves the switch with the earlier count kept. Text after the digits is ignored:
            // "24fps" gives 24.
            if (!text::tokenInt(numericToken(line), value)) break;
            if (value < 0 || value > maxFrames) {
                std::fprintf(stderr, "Frame number %d at line %u in file %s is out of range; no animation.\n",
                             value, lineNumber, fileName.c_str());
                // Replaces an earlier valid count too. The stored number is thus always from 0 to
                // maxFrames, which loadScene relies on when it casts to unsigned.
                value = 0;
            }
            config.numFrames = value;
            break;
        }
        case Field::frameStep: {
            float value;
            // inf and nan would stop the animation clock from ever indexing a key frame.
            const std::string_view token = numericToken(line);
            const char* p = token.data();
            if (text::parseFiniteFloat(p, token.data() + token.size(), value)) {
                config.frameStep = value;
                // Tells an explicit step of 0 from an absent one; loadScene gives models a step of
                // 1 only when this is false.
                config.haveFrameStep = true;
            }
            break;
        }
        case Field::none:
            std::fputs("Skipping unrecognized token: ", stderr);
            // The key is a view into the line without a terminating zero, so it is written by
            // length.
            std::fwrite(key.data(), 1, key.size(), stderr);
            std::fprintf(stderr, " at line %u in file %s\n", lineNumber, fileName.c_str());
            break;
        }
    }
    std::fflush(stderr);
    // Done after the loop because a later line can empty a name again: "camera =" after "camera =
    // a.txt" leaves haveCameraFile false.
    config.haveObjFile = !config.objFileName.empty();
    config.haveCameraFile = !config.cameraFileName.empty();
    config.haveCameraPathFile = !config.cameraPathFileName.empty();
    config.haveLightSourceFile = !config.lightSourceFileName.empty();
    config.haveFramePrefix = !config.framePrefix.empty();
    config.haveFrameSuffix = !config.frameSuffix.empty();
    config.haveModelFile = !config.modelFileName.empty();
    return config;
}
