#pragma once
// The importer process's answer on its pipe: a small format of our own with explicit sizes.
//
//   header   "VKMS", u32 version
//   sections u32 tag, u64 payload size, payload; the last one is "DONE" (empty)
//     "MTRL" u32 count, then per material: u32 name bytes, name, 14 f32 (diffuse, specular,
//            ambient, emission, specular exponent, refraction index)
//     "FACE" u32 count, then per face: u32 material, 3 u32 vertex indices
//     "FRMS" u32 key frames, u32 vertices per key frame, then x, y, z f32 of every vertex of
//            every key frame
//     "TXCO" u, v f32 of every vertex (the key frames' vertex count of pairs); the same in every
//            key frame. Written when a material has an image.
//     "IMGS" u32 count, then per image: u32 name bytes, name, u32 width, u32 height, u32 wrapS,
//            u32 wrapT (TextureWrap), width * height u32 texels (r in the lowest byte, sRGB,
//            rows from the top)
//     "MTEX" u32 count (the materials'), then per material its image as i32, or -1
//     "WARN" u32 count, then per warning: u32 bytes, one line (printed by the program: the
//            importer's own standard error goes nowhere)
//     "FAIL" a one-line refusal naming the file, instead of the model
// Numbers are in the machine's own byte order (both ends run on it). A reader skips sections
// it does not know, so later sections leave older readers working; the image sections came
// after the first version and older readers read such models without their images.
//
// The stream comes from a process that read an untrusted file, so the reader trusts nothing in
// it: every size is checked against the bytes that arrived, every index against its list, every
// number for being finite.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Loaders/import/ImportedModel.h"

// Receives consecutive pieces of the stream; false when they cannot be passed on.
using StreamSink = std::function<bool(const void* data, std::size_t size)>;

// The model: `materials` (not finalised, "Default" first, their diffuseTexture indices into
// `images`), the faces of key frame 0, the vertices of every key frame (all with the vertex
// count of key frame 0), `texCoords` (u, v per vertex, or empty) and the importer's warnings.
bool writeModelStream(const std::vector<Material>& materials, const KeyFrameAnimation& animation,
                      const std::vector<float>& texCoords, const std::vector<TextureImage>& images,
                      const std::vector<std::string>& warnings, const StreamSink& sink);
// A refusal instead of a model.
bool writeRefusalStream(const std::string& message, const StreamSink& sink);

// Limits a stream must keep.
constexpr unsigned maxStreamFrames = 100000;
constexpr std::size_t maxStreamNameBytes = 1024;
constexpr std::size_t maxStreamMessageBytes = 2048;
constexpr std::size_t maxStreamWarnings = 100;
// Images keep maxTextureSide, maxTextureTexels and, all together, maxSceneTextureTexels.

struct StreamContent {
    enum Kind { Model, Refusal, Invalid } kind = Invalid;
    std::string text;  // the refusal, or what is wrong with an invalid stream
    std::vector<std::string> warnings;  // of a model: the importer's, one line each
};

// Reads the stream in `data`; fills `model` only when it is a valid model.
StreamContent readModelStream(const unsigned char* data, std::size_t size, ImportedModel& model);
