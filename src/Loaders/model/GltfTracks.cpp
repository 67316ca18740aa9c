/*
 * Reads one animation's keys straight from a glTF 2 file, text or binary, keeping each channel's
 * interpolation. readGltfTracks separates the JSON from the binary chunk, finds the animation, and
 * follows each channel to its sampler; readTrack then fetches key times and values through
 * readAccessor, which resolves accessor, view and buffer. GltfBuffers loads a buffer when it is
 * first needed and keeps it for later accessors. Malformed data makes the whole read fail, while
 * channels with no node or an unknown path are skipped.
 */
#include "Loaders/model/GltfTracks.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

using Json = nlohmann::json;

// No animation needs more; it bounds what a hostile count can make us allocate.
constexpr std::uint64_t maxAccessorFloats = 1ull << 26;

std::uint32_t u32(const std::string& s, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// A key that is absent, negative, fractional or not a number gives nothing, so callers need no
// type checks of their own.
std::optional<std::uint64_t> index(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
}

// A value of the wrong type counts as absent and gives the fallback too.
std::uint64_t indexOr(const Json& object, const char* key, std::uint64_t fallback) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : fallback;
}

// Looks up an object in one of the document's top-level arrays. An absent index, a missing array,
// an index past the end and an entry that is not an object all end in null, so the result of
// index() can be passed in unchecked.
const Json* element(const Json& document, const char* array, std::optional<std::uint64_t> i) {
    const auto found = document.find(array);
    if (!i || found == document.end() || !found->is_array() || *i >= found->size()) return nullptr;
    const Json& e = (*found)[*i];
    return e.is_object() ? &e : nullptr;
}

// Accepts both the standard alphabet and the URL one ('-' and '_'). Decoding stops at the first
// '='; any other character outside the alphabets, white space included, refuses the text.
std::optional<std::string> decodeBase64(const std::string& text, std::size_t from) {
    std::string out;
    out.reserve((text.size() - from) / 4 * 3);
    unsigned bits = 0, count = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else if (c == '=') break;
        else return std::nullopt;
        // Six bits enter per digit; after four digits the 24 bits leave as three bytes and the
        // group starts again.
        bits = (bits << 6) | static_cast<unsigned>(v);
        if (++count == 4) {
            out.push_back(static_cast<char>(bits >> 16));
            out.push_back(static_cast<char>(bits >> 8));
            out.push_back(static_cast<char>(bits));
            bits = count = 0;
        }
    }
    // A short last group holds spare low bits that are shifted out. "TQ==" leaves 19 and 16, that
    // is 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, the byte 'M'. Three digits hold 18 bits and
    // give two bytes.
    if (count == 2) out.push_back(static_cast<char>(bits >> 4));
    if (count == 3) {
        out.push_back(static_cast<char>(bits >> 10));
        out.push_back(static_cast<char>(bits >> 2));
    }
    return out;
}

// Turns the escapes of a uri into the bytes of a file name: "a%20b" becomes "a b". A '%' without
// two hex digits after it is kept as it is.
std::string percentDecoded(const std::string& uri) {
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(uri[i]);
        }
    }
    return out;
}

// Keeps references to the document and the binary chunk, so both must outlive it. Pointers it
// returns stay valid while it lives: loaded strings are not changed again, and the map does not
// move its elements when it grows.
class GltfBuffers {
public:
    GltfBuffers(const Json& document, const std::string& binary, const std::string& directory)
        : document_(document), binary_(binary), directory_(directory) {}

    // `length` bytes of buffer `i` from `offset`; null when the buffer cannot give them.
    const char* bytes(std::uint64_t i, std::uint64_t offset, std::uint64_t length) {
        const std::string* data = load(i);
        // The offset is compared first, so the subtraction cannot wrap, and no sum of two numbers
        // from the file is formed that could overflow.
        if (data == nullptr || offset > data->size() || length > data->size() - offset) return nullptr;
        return data->data() + offset;
    }

private:
    const std::string* load(std::uint64_t i) {
        if (const auto found = loaded_.find(i); found != loaded_.end()) return found->second ? &*found->second : nullptr;
        // The empty slot is made before anything is tried, so every early return below leaves a
        // remembered failure and the buffer is not tried again.
        std::optional<std::string>& slot = loaded_[i];
        const Json* buffer = element(document_, "buffers", i);
        if (buffer == nullptr) return nullptr;
        const std::uint64_t declared = indexOr(*buffer, "byteLength", 0);
        const auto uri = buffer->find("uri");
        if (uri == buffer->end()) {
            // The binary chunk of a .glb is the first buffer, the one without a uri.
            if (i != 0) return nullptr;
            slot = binary_;
        } else if (!uri->is_string()) {
            return nullptr;
        } else if (const std::string& text = uri->get_ref<const std::string&>(); text.rfind("data:", 0) == 0) {
            const std::size_t comma = text.find(',');
            // The marker is searched backwards from the comma, so a match inside the data itself
            // does not count.
            if (comma == std::string::npos || text.rfind(";base64", comma) == std::string::npos) return nullptr;
            slot = decodeBase64(text, comma + 1);
        } else {
            // Without a directory only buffers held in the file itself can be read.
            if (directory_.empty()) return nullptr;
            std::ifstream in(directory_ + "/" + percentDecoded(text), std::ios::binary);
            if (!in) return nullptr;
            // Only what the file declares, and only what is there.
            in.seekg(0, std::ios::end);
            const std::streamoff size = in.tellg();
            if (size < 0 || static_cast<std::uint64_t>(size) < declared) return nullptr;
            in.seekg(0);
            std::string data(declared, '\0');
            if (!in.read(data.data(), static_cast<std::streamsize>(declared))) return nullptr;
            slot = std::move(data);
        }
        // A buffer may be longer than declared, as the padding of a binary chunk makes it, but not
        // shorter. The failed decoding of a data uri also arrives here, as an empty slot.
        if (slot && slot->size() < declared) slot.reset();
        return slot ? &*slot : nullptr;
    }

    const Json& document_;
    const std::string& binary_;
    std::string directory_;
    std::unordered_map<std::uint64_t, std::optional<std::string>> loaded_;
};

// An accessor's elements as floats (normalised integers mapped as the format says), or nothing
// for what the format does not allow in an animation: sparse accessors, plain integers.
std::optional<std::vector<float>> readAccessor(const Json& document, GltfBuffers& buffers, std::optional<std::uint64_t> i,
                                               unsigned* components) {
    const Json* accessor = element(document, "accessors", i);
    if (accessor == nullptr || accessor->contains("sparse")) return std::nullopt;
    const auto type = accessor->find("type");
    if (type == accessor->end() || !type->is_string()) return std::nullopt;
    const std::string& name = type->get_ref<const std::string&>();
    // Matrix types fall to width 0 and are refused, as no animated property uses them.
    const unsigned width = name == "SCALAR" ? 1 : name == "VEC2" ? 2 : name == "VEC3" ? 3 : name == "VEC4" ? 4 : 0;
    if (width == 0) return std::nullopt;
    *components = width;
    const std::uint64_t count = indexOr(*accessor, "count", 0);
    const std::uint64_t componentType = indexOr(*accessor, "componentType", 0);
    const bool normalized = accessor->value("normalized", false);
    unsigned size;
    switch (componentType) {
    case 5126: size = 4; break;
    // Integers count only when normalised; size 0 marks a combination that is refused below.
    case 5120: case 5121: size = normalized ? 1 : 0; break;
    case 5122: case 5123: size = normalized ? 2 : 0; break;
    default: size = 0;
    }
    if (size == 0 || count == 0 || count * width > maxAccessorFloats) return std::nullopt;
    std::vector<float> out(count * width, 0.f);
    const Json* view = element(document, "bufferViews", index(*accessor, "bufferView"));
    if (!accessor->contains("bufferView")) return out;  // all zero, as the format says
    if (view == nullptr) return std::nullopt;
    const std::uint64_t elementBytes = static_cast<std::uint64_t>(width) * size;
    // Without a stride the elements are packed tightly, one straight after another.
    const std::uint64_t stride = indexOr(*view, "byteStride", elementBytes);
    const std::uint64_t offset = indexOr(*accessor, "byteOffset", 0);
    const std::uint64_t viewLength = indexOr(*view, "byteLength", 0);
    // The last element needs only its own bytes, not a full stride: three VEC3 floats with stride
    // 16 need 2 * 16 + 12 = 44 bytes after the offset.
    if (stride < elementBytes || stride > 252 || offset > viewLength ||
        (count - 1) * stride + elementBytes > viewLength - offset)
        return std::nullopt;
    // A view that names no buffer gets the largest index, which no array reaches, so the lookup
    // gives null.
    const char* data = buffers.bytes(indexOr(*view, "buffer", ~0ull), indexOr(*view, "byteOffset", 0), viewLength);
    if (data == nullptr) return std::nullopt;
    for (std::uint64_t e = 0; e < count; ++e)
        for (unsigned c = 0; c < width; ++c) {
            // Values are copied out with memcpy because nothing aligns them within the loaded
            // string.
            const char* p = data + offset + e * stride + c * size;
            float v;
            switch (componentType) {
            case 5126: std::memcpy(&v, p, 4); break;
            // The signed range has one more negative step: -128 / 127 is about -1.008, so it is
            // raised to -1. The 16-bit case does the same with -32768.
            case 5120: v = std::max(static_cast<float>(static_cast<std::int8_t>(*p)) / 127.f, -1.f); break;
            case 5121: v = static_cast<float>(static_cast<std::uint8_t>(*p)) / 255.f; break;
            case 5122: {
                std::int16_t s;
                std::memcpy(&s, p, 2);
                v = std::max(static_cast<float>(s) / 32767.f, -1.f);
                break;
            }
            default: {
                std::uint16_t s;
                std::memcpy(&s, p, 2);
                v = static_cast<float>(s) / 65535.f;
            }
            }
            out[e * width + c] = v;
        }
    return out;
}

// The key under which the tracks are stored. A node with a missing or empty name gets one made
// from its index, such as "nodes_5" for node 5.
std::string nodeName(const Json& document, std::uint64_t node) {
    const Json* n = element(document, "nodes", node);
    if (n != nullptr) {
        const auto name = n->find("name");
        if (name != n->end() && name->is_string() && !name->get_ref<const std::string&>().empty())
            return name->get<std::string>();
    }
    return "nodes_" + std::to_string(node);
}

// Fills the track from one sampler: the input accessor gives the key times, the output accessor
// the values. False means the track may be half filled and must not be used.
bool readTrack(const Json& document, GltfBuffers& buffers, const Json& sampler, const std::string& path,
               KeyTrack& track) {
    // An absent interpolation means linear, as glTF defines it. The key is tested first because
    // operator[] on a const object requires it to exist.
    const std::string interpolation = sampler.contains("interpolation") && sampler["interpolation"].is_string()
                                          ? sampler["interpolation"].get<std::string>()
                                          : "LINEAR";
    if (interpolation == "LINEAR") track.interpolation = KeyInterpolation::Linear;
    else if (interpolation == "STEP") track.interpolation = KeyInterpolation::Step;
    else if (interpolation == "CUBICSPLINE") track.interpolation = KeyInterpolation::CubicSpline;
    else return false;
    unsigned inputWidth = 0, outputWidth = 0;
    const auto input = readAccessor(document, buffers, index(sampler, "input"), &inputWidth);
    const auto output = readAccessor(document, buffers, index(sampler, "output"), &outputWidth);
    if (!input || !output || inputWidth != 1) return false;
    const std::size_t keys = input->size();
    // A cubic spline stores three entries per key: in-tangent, value and out-tangent.
    const std::size_t perKey = track.interpolation == KeyInterpolation::CubicSpline ? 3 : 1;
    if (path == "weights") {
        // Weights come as a flat list of scalars, so the number of targets has to be worked out:
        // 30 values for 5 keys are 6 targets when linear, but 30 / (5 * 3) = 2 with cubic splines.
        // A remainder means the two accessors do not fit together.
        if (outputWidth != 1 || output->size() % (keys * perKey) != 0) return false;
        track.width = static_cast<unsigned>(output->size() / (keys * perKey));
    } else {
        track.width = path == "rotation" ? 4 : 3;
        if (outputWidth != track.width) return false;
    }
    track.times.assign(input->begin(), input->end());
    track.values = std::move(*output);
    return track.consistent();
}

}  // namespace

bool readGltfTracks(const std::string& bytes, const std::string& directory, unsigned animationIndex,
                    AnimationTracks& tracks) {
    std::string text, binary;
    // The magic decides between binary and text, not the file's extension.
    if (bytes.size() >= 4 && bytes.compare(0, 4, "glTF") == 0) {
        if (bytes.size() < 20 || u32(bytes, 4) != 2) return false;
        const std::uint64_t jsonLength = u32(bytes, 12);
        if (u32(bytes, 16) != 0x4E4F534A || jsonLength > bytes.size() - 20) return false;
        text = bytes.substr(20, jsonLength);
        std::size_t at = 20 + jsonLength;
        // Moves on to the next multiple of four, where the next chunk starts: a JSON chunk of 21
        // bytes ends at 41, so 3 are added to reach 44. The outer % 4 adds nothing when the end is
        // already aligned.
        at += (4 - at % 4) % 4;
        // The second chunk is optional; without it `binary` stays empty.
        if (at + 8 <= bytes.size() && u32(bytes, at + 4) == 0x004E4942) {
            const std::uint64_t binaryLength = u32(bytes, at);
            if (binaryLength > bytes.size() - at - 8) return false;
            binary = bytes.substr(at + 8, binaryLength);
        }
    } else {
        text = bytes;
    }
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return false;
    const auto asset = document.find("asset");
    // Only versions beginning with "2" are read, such as "2.0".
    if (asset == document.end() || !asset->is_object() || !asset->contains("version") ||
        !(*asset)["version"].is_string() || (*asset)["version"].get<std::string>().rfind("2", 0) != 0)
        return false;
    const Json* animation = element(document, "animations", animationIndex);
    if (animation == nullptr) return false;
    const auto samplers = animation->find("samplers");
    const auto channels = animation->find("channels");
    if (samplers == animation->end() || channels == animation->end() || !samplers->is_array() || !channels->is_array())
        return false;

    GltfBuffers buffers(document, binary, directory);
    // From here on the caller's tracks are overwritten, so a false returned later leaves them
    // partly filled; they count only after true.
    tracks = AnimationTracks();
    // glTF gives key times in seconds, so one tick is one second.
    tracks.ticksPerSecond = 1.0;
    for (const Json& channel : *channels) {
        if (!channel.is_object()) return false;
        const auto target = channel.find("target");
        if (target == channel.end() || !target->is_object()) return false;
        const auto node = index(*target, "node");
        const auto path = target->find("path");
        // Channels aimed at no node (extensions) move nothing the import library shows.
        if (!node || path == target->end() || !path->is_string()) continue;
        const std::string& what = path->get_ref<const std::string&>();
        const auto sampler = index(channel, "sampler");
        // Unlike a missing node, a broken sampler reference fails the whole animation, even on a
        // path that would be skipped below.
        if (!sampler || *sampler >= samplers->size() || !(*samplers)[*sampler].is_object()) return false;
        KeyTrack* track = nullptr;
        const std::string name = nodeName(document, *node);
        // The entry is made on first use, so the channels of one node gather in one NodeTracks and
        // properties without a channel keep their default track. Weights are kept apart, in the
        // morph map. If two channels lead to the same name and property, the later one replaces
        // the earlier.
        if (what == "translation") track = &tracks.nodes[name].translation;
        else if (what == "rotation") track = &tracks.nodes[name].rotation;
        else if (what == "scale") track = &tracks.nodes[name].scale;
        else if (what == "weights") track = &tracks.morphs[name];
        else continue;
        *track = KeyTrack();
        if (!readTrack(document, buffers, (*samplers)[*sampler], what, *track)) return false;
    }
    return true;
}
