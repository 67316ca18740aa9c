#pragma once
// A material's decoded base-colour image, as the loaders hand it to the renderer.
// Included by device-side files: keep it C++17.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How texture coordinates outside [0, 1] fold back (the wrap modes of a glTF sampler).
enum class TextureWrap : std::uint32_t { repeat = 0, clampToEdge = 1, mirroredRepeat = 2 };

// Texture coordinates follow the OBJ convention: (0, 0) is the image's lower left corner.
struct TextureImage {
    std::string name;  // the file, or the place in a model the image came from (for messages)
    unsigned width = 0;
    unsigned height = 0;
    // r, g, b, a of 8 bits each (r in the lowest byte), sRGB encoded; rows from the image's top.
    std::vector<std::uint32_t> texels;
    TextureWrap wrapS = TextureWrap::repeat;
    TextureWrap wrapT = TextureWrap::repeat;
};

// Images are untrusted input: a larger one is refused before any texel is decoded.
constexpr unsigned maxTextureSide = 8192;
constexpr std::size_t maxTextureTexels = std::size_t(1) << 24;       // 64 MiB decoded
constexpr std::size_t maxSceneTextureTexels = std::size_t(1) << 26;  // over all images of a scene
constexpr std::size_t maxTextureFileBytes = std::size_t(256) << 20;  // an encoded image, read whole
