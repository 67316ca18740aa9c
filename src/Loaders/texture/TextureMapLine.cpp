/*
 * Splits the arguments of a texture map line into wrap mode and file name, and places that name
 * relative to the MTL folder.
 */
#include "Loaders/texture/TextureMapLine.h"

#include <algorithm>
#include <vector>

#include "Loaders/TextScanning.h"

bool parseTextureMapArguments(std::string_view arguments, TextureMapReference& map) {
    std::vector<std::string_view> tokens;
    text::Tokens reader(arguments);
    for (std::string_view token; reader.next(token);) tokens.push_back(token);
    if (tokens.empty()) return false;
    TextureWrap wrap = TextureWrap::repeat;
    const std::size_t fileAt = tokens.size() - 1;
    // For "-clamp on -s 2 2 1 wood.png" fileAt is 6: "on" at 1 sets clampToEdge, and tokens 2 to 5
    // are passed over. A later -clamp overrides an earlier one.
    for (std::size_t i = 0; i < fileAt; ++i) {
        if (tokens[i] != "-clamp") continue;
        // "map_Kd -clamp on": the last token is the option's value, and there is no file.
        if (i + 1 == fileAt) return false;
        const std::string_view value = tokens[++i];
        if (value == "on") wrap = TextureWrap::clampToEdge;
        else if (value == "off") wrap = TextureWrap::repeat;
    }
    map.file = std::string(tokens[fileAt]);
    map.wrap = wrap;
    return true;
}

std::string resolveTextureMapFile(const std::string& mtlDirectory, const std::string& file) {
    std::string name = file;
    std::replace(name.begin(), name.end(), '\\', '/');
    // Tested after the replacement, so a leading backslash also counts as absolute.
    if (name.empty() || name.front() == '/') return name;
    return mtlDirectory + name;
}
