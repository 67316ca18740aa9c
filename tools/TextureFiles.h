#pragma once
// The images of a converted scene: PNG files beside its MTL file, and the map lines naming them.

#include <cstddef>
#include <filesystem>
#include <string>

#include "Loaders/texture/TextureImage.h"

namespace modelconvert {

// The file of image `index` of the scene whose files start with `prefix`. Made of the prefix
// and the index only (never of a name inside the model), with every character outside
// letters, digits, '.', '-' and '_' replaced, so that it is safe as a file name and as the
// last token of a map line.
std::string textureFileName(const std::string& prefix, std::size_t index);

// "map_Kd [-clamp on] FILE". The MTL format has one clamp switch for both directions: it is
// on when both wrap to the edge; any other wrap (mirrored too) is written as repeat.
std::string diffuseMapLine(const std::string& fileName, const TextureImage& image);

// Writes `image` as an 8-bit RGBA PNG, rows from the top as it holds them. Empty on success,
// otherwise one line saying what went wrong (naming the file).
std::string writeTexturePng(const std::filesystem::path& file, const TextureImage& image);

}  // namespace modelconvert
