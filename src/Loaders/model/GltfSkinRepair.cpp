/*
 * Rewrites the JSON of a glTF file whose skins have joints but no inverse bind matrices, and
 * serves the result to the import library from memory. gltfSkinRepairSystem reads the file and
 * passes the bytes through repairedGltfSkins, which treats text and binary files separately but
 * sends the JSON of both through repairedText. An empty string means "nothing to serve" at each
 * step, and the caller then gets null and no file system.
 */
#include "Loaders/model/GltfSkinRepair.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/MemoryIOWrapper.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace {

using Json = nlohmann::json;

// Three bytes become four digits, and a short last group is padded with '='. For the single byte
// 'M' (0x4D) the group is 0x4D0000 and n is 1, so the digits for k = 0 and 1 are written, then two
// pads: "TQ==".
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) text += k <= n ? digits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// Appends `value` to the array `key` of `document` (made when missing) and returns its index.
std::size_t append(Json& document, const char* key, Json value) {
    // New entries go to the end, so indices already used in the document keep their meaning; in a
    // .glb the binary chunk stays buffer 0.
    Json& list = document[key];
    if (!list.is_array()) list = Json::array();
    list.push_back(std::move(value));
    return list.size() - 1;
}

// True when a skin was given matrices.
bool repairJson(Json& document) {
    if (!document.is_object() || !document.contains("skins") || !document["skins"].is_array()) return false;
    bool repaired = false;
    // append may add keys to the document while this loop holds a reference into it. That works
    // because the library's default object type is a std::map, whose insertions do not move other
    // entries, and because "skins" itself is not resized.
    for (Json& skin : document["skins"]) {
        if (!skin.is_object() || skin.contains("inverseBindMatrices")) continue;
        if (!skin.contains("joints") || !skin["joints"].is_array() || skin["joints"].empty()) continue;
        const std::size_t joints = skin["joints"].size();
        if (joints > 65536) continue;
        // A matrix is 16 floats of 4 bytes, so 2 joints take 128 bytes; at the limit above it is 4
        // MiB.
        std::string matrices(joints * 64, '\0');
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (std::size_t j = 0; j < joints; ++j) std::memcpy(&matrices[j * 64], identity, 64);
        // Built from the inside out, since each object refers to the one before by index: buffer,
        // view, accessor, and last the skin. Byte offsets are left out because they default to 0.
        const std::size_t buffer =
            append(document, "buffers",
                   {{"byteLength", matrices.size()}, {"uri", "data:application/octet-stream;base64," + base64(matrices)}});
        const std::size_t view = append(document, "bufferViews", {{"buffer", buffer}, {"byteLength", matrices.size()}});
        skin["inverseBindMatrices"] =
            append(document, "accessors", {{"bufferView", view}, {"componentType", 5126}, {"count", joints}, {"type", "MAT4"}});
        repaired = true;
    }
    return repaired;
}

// Cheap look before parsing: only a document that names skins can need the repair.
bool mentionsSkins(const char* text, std::size_t size) {
    static const char key[] = "\"skins\"";
    return std::string_view(text, size).find(key) != std::string_view::npos;
}

std::uint32_t readU32(const std::string& bytes, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

void putU32(std::string& bytes, std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }

std::string repairedText(const std::string& text) {
    if (!mentionsSkins(text.data(), text.size())) return {};
    // With exceptions off, broken JSON comes back as a discarded value instead of being thrown.
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !repairJson(document)) return {};
    return document.dump();
}

// A binary file: 12-byte header, then the JSON chunk and the rest, which is kept as it is.
std::string repairedBinary(const std::string& bytes) {
    // Bytes 12 to 19 are the JSON chunk's length and type. The size test comes first, so that the
    // reads at 12 and 16 and the subtraction below stay in range.
    if (bytes.size() < 20 || std::memcmp(bytes.data(), "glTF", 4) != 0) return {};
    const std::uint32_t jsonLength = readU32(bytes, 12);
    if (std::memcmp(bytes.data() + 16, "JSON", 4) != 0 || jsonLength > bytes.size() - 20) return {};
    std::string json = repairedText(bytes.substr(20, jsonLength));
    if (json.empty()) return {};
    while (json.size() % 4 != 0) json += ' ';
    // Taken with the old JSON length, as the new text has a different size. Chunks must start on a
    // multiple of four, hence the spaces, which JSON ignores at its end.
    const std::string rest = bytes.substr(20 + std::size_t(jsonLength));
    if (20 + json.size() + rest.size() > 0xffffffffu) return {};
    // Keeps the magic and version; the total length and the chunk length are written anew because
    // both have changed.
    std::string out = bytes.substr(0, 8);
    putU32(out, static_cast<std::uint32_t>(20 + json.size() + rest.size()));
    putU32(out, static_cast<std::uint32_t>(json.size()));
    out += "JSON";
    out += json;
    out += rest;
    return out;
}

class RepairedFileSystem : public Assimp::DefaultIOSystem {
public:
    // Holds the repaired bytes for as long as the object lives. The streams from Open only point
    // into them, so it must outlive every stream it handed out.
    RepairedFileSystem(std::string fileName, std::string bytes) : fileName_(std::move(fileName)), bytes_(std::move(bytes)) {}

    Assimp::IOStream* Open(const char* file, const char* mode) override {
        // The name is compared as an exact string: the library has to ask for the file with the
        // same spelling that was given here.
        if (file != nullptr && fileName_ == file && mode != nullptr && mode[0] == 'r')
            return new Assimp::MemoryIOStream(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
        return Assimp::DefaultIOSystem::Open(file, mode);
    }

private:
    std::string fileName_;
    std::string bytes_;
};

}  // namespace

// The caller owns the returned object. A file that cannot be opened reads as empty, which also
// ends in null.
Assimp::IOSystem* gltfSkinRepairSystem(const std::string& fileName, const std::string& extension) {
    if (extension != ".gltf" && extension != ".glb") return nullptr;
    std::ifstream in(fileName, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string repaired = repairedGltfSkins(bytes, extension == ".glb");
    return repaired.empty() ? nullptr : new RepairedFileSystem(fileName, std::move(repaired));
}

std::string repairedGltfSkins(const std::string& bytes, bool binary) {
    return binary ? repairedBinary(bytes) : repairedText(bytes);
}
