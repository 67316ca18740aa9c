#pragma once
// The arguments of an MTL texture map line ("map_Kd -clamp on -s 2 2 1 wood.png"): options,
// then the image file as the last token.

#include <string>
#include <string_view>

#include "Loaders/texture/TextureImage.h"

struct TextureMapReference {
    std::string file;  // as written in the line
    TextureWrap wrap = TextureWrap::repeat;  // clampToEdge with "-clamp on"
};

// Reads the text after the keyword. Options other than -clamp are skipped (their values are
// not checked). False when no file name is left after the options.
bool parseTextureMapArguments(std::string_view arguments, TextureMapReference& map);

// The map's file from the folder of the MTL file that names it: `mtlDirectory` (ending in a
// separator, or empty) goes before a relative name; backslashes, as files written on Windows
// have them, become slashes.
std::string resolveTextureMapFile(const std::string& mtlDirectory, const std::string& file);
