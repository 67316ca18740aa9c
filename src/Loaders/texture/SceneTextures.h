#pragma once
// The diffuse maps the MTL libraries of a key-frame scene name, turned into the animation's
// images once the scene has turned textures on.

#include <cstddef>
#include <functional>
#include <string>

#include "Loaders/KeyFrameAnimation.h"
#include "Loaders/texture/TextureDecoding.h"

// Reads one image file into an image; false with the reason in `why` (loadTextureFile).
using TextureFileReader = std::function<bool(const std::string& path, TextureImage& image, std::string& why)>;

// Replaces animation.textures with the images of the materials' diffuseMap files and sets
// every key frame's materials' diffuseTexture. Each distinct file is read once for the whole
// animation (the key frames usually share one library). A file that cannot be read, is no
// image, is beyond the image limits or would take the scene's images beyond `texelBudget`
// texels gives one warning naming it and its materials, which keep their flat colour.
void attachDiffuseTextures(KeyFrameAnimation& animation, const TextureFileReader& read = loadTextureFile,
                           std::size_t texelBudget = maxSceneTextureTexels);
