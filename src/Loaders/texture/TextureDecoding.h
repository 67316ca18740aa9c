#pragma once
// Image files to texture images: PNG, JPEG and the other formats stb_image reads.

#include <cstddef>
#include <string>

#include "Loaders/texture/TextureImage.h"

// Decodes the encoded image in [data, data + size) into image (its name is left alone). False,
// with the reason in `why`, when the bytes are no image the decoder reads, are truncated or
// corrupt, or describe an image beyond maxTextureSide or maxTextureTexels; the size is checked
// before anything is decoded.
bool decodeTextureImage(const unsigned char* data, std::size_t size, TextureImage& image, std::string& why);

// Reads and decodes the file `path` (at most maxTextureFileBytes); image.name becomes `path`.
bool loadTextureFile(const std::string& path, TextureImage& image, std::string& why);
