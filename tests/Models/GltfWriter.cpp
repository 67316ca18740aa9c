/*
 * Turns an in-memory test document into a glTF 2.0 file, either JSON with its data embedded as
 * base64 or a binary GLB. Bulk data goes through one Builder, which packs it into a single buffer
 * and hands back indices, while each mesh, node, skin and so on becomes a piece of JSON text that
 * quotes those indices. The top-level JSON is put together last, because the accessor list, the
 * view list and the buffer's length are final only after everything has been added. Values are not
 * validated, so a test can describe unusual documents.
 */
#include "Models/GltfWriter.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gltf {

namespace {

constexpr int kFloat = 5126, kUnsignedInt = 5125, kUnsignedShort = 5123;

// Collects the one buffer and the JSON describing it. Both lists only grow, so an index once
// returned stays valid. View and accessor indices can differ, since addView makes a view without
// an accessor.
class Builder {
public:
    std::string binary;
    std::vector<std::string> views, accessors;

    // Appends the bytes as a buffer view and an accessor over them; returns the accessor index.
    int add(const void* data, std::size_t bytes, int componentType, const char* type, std::size_t count,
            const std::string& extra = "") {
        while (binary.size() % 4 != 0) binary.push_back('\0');
        // The offset is taken after the padding and before the bytes are appended. With 6 bytes
        // present, two zeros are added and this view starts at 8, which keeps floats and 32-bit
        // indices aligned as glTF demands.
        std::ostringstream view;
        view << "{\"buffer\":0,\"byteOffset\":" << binary.size() << ",\"byteLength\":" << bytes << "}";
        binary.append(static_cast<const char*>(data), bytes);
        views.push_back(view.str());
        std::ostringstream accessor;
        // Each accessor has a view to itself, the one just pushed, so it needs no byte offset of
        // its own.
        accessor << "{\"bufferView\":" << views.size() - 1 << ",\"componentType\":" << componentType
                 << ",\"count\":" << count << ",\"type\":\"" << type << "\"" << extra << "}";
        accessors.push_back(accessor.str());
        return static_cast<int>(accessors.size()) - 1;
    }

    // glTF requires min and max on POSITION accessors, which is what `bounds` asks for. An empty
    // list has no bounds and gets none, as v[0] would not exist.
    int addVec3(const std::vector<Vec3>& v, bool bounds) {
        std::string extra;
        if (bounds && !v.empty()) {
            Vec3 lo = v[0], hi = v[0];
            for (const Vec3& p : v)
                for (int i = 0; i < 3; ++i) {
                    lo[i] = std::min(lo[i], p[i]);
                    hi[i] = std::max(hi[i], p[i]);
                }
            std::ostringstream s;
            // Nine significant digits are enough for a float to be read back as the same value;
            // the default six would let the stated bounds differ from the stored data.
            s.precision(9);
            s << ",\"min\":[" << lo[0] << "," << lo[1] << "," << lo[2] << "],\"max\":[" << hi[0] << "," << hi[1]
              << "," << hi[2] << "]";
            extra = s.str();
        }
        return add(v.data(), v.size() * sizeof(Vec3), kFloat, "VEC3", v.size(), extra);
    }

    // Raw bytes as a buffer view of their own (an embedded image); returns the view index.
    int addView(const std::string& bytes) {
        while (binary.size() % 4 != 0) binary.push_back('\0');
        std::ostringstream view;
        view << "{\"buffer\":0,\"byteOffset\":" << binary.size() << ",\"byteLength\":" << bytes.size() << "}";
        binary += bytes;
        views.push_back(view.str());
        return static_cast<int>(views.size()) - 1;
    }

    // The first and last keys serve as min and max, which glTF requires for animation input, so
    // `t` must be non-empty and in ascending order.
    int addTimes(const std::vector<float>& t) {
        std::ostringstream s;
        s.precision(9);
        s << ",\"min\":[" << t.front() << "],\"max\":[" << t.back() << "]";
        return add(t.data(), t.size() * sizeof(float), kFloat, "SCALAR", t.size(), s.str());
    }
};

// Adds the quotation marks and escapes nothing, so the text must not contain quotes, backslashes
// or control characters.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Numbers as a JSON array, with [] for an empty vector; floats keep nine digits so that they
// survive the round trip.
template <typename T> std::string list(const std::vector<T>& values) {
    std::ostringstream s;
    s.precision(9);
    s << "[";
    for (std::size_t i = 0; i < values.size(); ++i) s << (i ? "," : "") << values[i];
    s << "]";
    return s.str();
}

// Unlike list, this takes parts that are already JSON text and puts them in the array unquoted.
std::string joined(const std::vector<std::string>& parts) {
    std::string s = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? "," : "") + parts[i];
    return s + "]";
}

std::string base64(const std::string& data) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // Going through unsigned char keeps bytes of 128 and above from turning negative and
        // spilling ones into the other bits. Three bytes make 24 bits, read as four 6-bit digits:
        // "Man" gives "TWFu".
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                           static_cast<unsigned char>(data[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    // One or two bytes are left. The missing ones count as zero and are marked with '=': the
    // single byte 77 gives digits 19 and 16, hence "TQ==", while two bytes give three digits and
    // one '='.
    if (i < data.size()) {
        const unsigned a = static_cast<unsigned char>(data[i]);
        const unsigned b = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
        const unsigned v = (a << 16) | (b << 8);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < data.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

// Column-major, as glTF stores matrices: the translation fills the last four elements, not every
// fourth one.
std::array<float, 16> translationMatrix(float x, float y, float z) {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// The result is in x, y, z, w order, as glTF writes rotations. The axis must have unit length for
// the quaternion to have it too.
Quat axisAngle(float x, float y, float z, float degrees) {
    // Dividing by 360 instead of 180 gives half the angle in radians: 90 degrees become about
    // 0.785, whose sine and cosine are both about 0.707.
    const double half = degrees * 3.14159265358979323846 / 360.0;
    const float s = static_cast<float>(std::sin(half));
    return {x * s, y * s, z * s, static_cast<float>(std::cos(half))};
}

void write(const Document& d, const std::string& path) {
    Builder b;
    // The ending alone picks the format, and its case matters. The length test comes first so that
    // size() - 4 cannot wrap around for a short path.
    const bool binary = path.size() >= 4 && path.compare(path.size() - 4, 4, ".glb") == 0;
    // Each entry becomes one JSON object. Every document item adds exactly one, in order, so
    // indices between items, such as a node's mesh or a texture's source, can be written
    // unchanged.
    std::vector<std::string> meshes, nodes, skins, materials, animations, images, samplers, textures;
    for (const Mesh& mesh : d.meshes) {
        std::vector<std::string> primitives;
        for (const Primitive& p : mesh.primitives) {
            std::ostringstream s;
            s << "{\"attributes\":{\"POSITION\":" << b.addVec3(p.positions, true);
            if (!p.joints.empty()) {
                std::vector<uint16_t> joints;
                for (const auto& j : p.joints)
                    for (int v : j) joints.push_back(static_cast<uint16_t>(v));
                // Counts are in vertices, not numbers: the joints are flattened to 16-bit values
                // first, and four of them make one VEC4. Weights are written only together with
                // joints.
                s << ",\"JOINTS_0\":" << b.add(joints.data(), joints.size() * 2, kUnsignedShort, "VEC4", p.joints.size());
                s << ",\"WEIGHTS_0\":" << b.add(p.weights.data(), p.weights.size() * 16, kFloat, "VEC4", p.weights.size());
            }
            for (std::size_t set = 0; set < p.texCoords.size(); ++set)
                s << ",\"TEXCOORD_" << set << "\":"
                  << b.add(p.texCoords[set].data(), p.texCoords[set].size() * sizeof(Vec2), kFloat, "VEC2", p.texCoords[set].size());
            s << "},\"indices\":" << b.add(p.indices.data(), p.indices.size() * 4, kUnsignedInt, "SCALAR", p.indices.size());
            if (p.material >= 0) s << ",\"material\":" << p.material;
            if (!p.targets.empty()) {
                std::vector<std::string> targets;
                // Morph targets hold position offsets, yet glTF asks for min and max on them as on
                // the base positions.
                for (const auto& t : p.targets) targets.push_back("{\"POSITION\":" + std::to_string(b.addVec3(t, true)) + "}");
                s << ",\"targets\":" << joined(targets);
            }
            s << "}";
            primitives.push_back(s.str());
        }
        std::string m = "{\"name\":" + quoted(mesh.name) + ",\"primitives\":" + joined(primitives);
        if (!mesh.weights.empty()) m += ",\"weights\":" + list(mesh.weights);
        meshes.push_back(m + "}");
    }
    for (const Node& n : d.nodes) {
        std::ostringstream s;
        s.precision(9);
        s << "{\"name\":" << quoted(n.name);
        // A transform part that is not set is left out of the JSON, so a reader has to apply the
        // glTF default for it.
        if (n.translation) s << ",\"translation\":[" << (*n.translation)[0] << "," << (*n.translation)[1] << "," << (*n.translation)[2] << "]";
        if (n.rotation)
            s << ",\"rotation\":[" << (*n.rotation)[0] << "," << (*n.rotation)[1] << "," << (*n.rotation)[2] << ","
              << (*n.rotation)[3] << "]";
        if (n.scale) s << ",\"scale\":[" << (*n.scale)[0] << "," << (*n.scale)[1] << "," << (*n.scale)[2] << "]";
        if (!n.children.empty()) s << ",\"children\":" << list(n.children);
        if (n.mesh >= 0) s << ",\"mesh\":" << n.mesh;
        if (n.skin >= 0) s << ",\"skin\":" << n.skin;
        s << "}";
        nodes.push_back(s.str());
    }
    for (const Skin& skin : d.skins) {
        // Without matrices the key is left out, as glTF allows (identity matrices then).
        if (skin.inverseBindMatrices.empty()) {
            skins.push_back("{\"joints\":" + list(skin.joints) + "}");
            continue;
        }
        // A matrix is 16 floats, hence 64 bytes.
        const int matrices = b.add(skin.inverseBindMatrices.data(), skin.inverseBindMatrices.size() * 64, kFloat, "MAT4",
                                   skin.inverseBindMatrices.size());
        skins.push_back("{\"joints\":" + list(skin.joints) + ",\"inverseBindMatrices\":" + std::to_string(matrices) + "}");
    }
    for (const Material& m : d.materials) {
        std::ostringstream s;
        s.precision(9);
        s << "{\"name\":" << quoted(m.name) << ",\"pbrMetallicRoughness\":{\"baseColorFactor\":[" << m.baseColor[0] << ","
          << m.baseColor[1] << "," << m.baseColor[2] << "," << m.baseColor[3] << "]";
        if (m.baseColorTexture >= 0)
            s << ",\"baseColorTexture\":{\"index\":" << m.baseColorTexture << ",\"texCoord\":" << m.texCoord << "}";
        // The first brace closes pbrMetallicRoughness, so emissiveFactor lands on the material
        // itself. The metallic factor is written because glTF takes 1 when it is absent.
        s << ",\"metallicFactor\":0},\"emissiveFactor\":[" << m.emissive[0] << "," << m.emissive[1] << ","
          << m.emissive[2] << "]}";
        materials.push_back(s.str());
    }
    // A given URI wins. Otherwise the image bytes go into the shared buffer for a GLB and into a
    // data URI for JSON, so one document can exercise both ways of embedding.
    for (const Image& image : d.images) {
        if (!image.uri.empty())
            images.push_back("{\"uri\":" + quoted(image.uri) + "}");
        else if (binary)
            images.push_back("{\"bufferView\":" + std::to_string(b.addView(image.bytes)) + ",\"mimeType\":" +
                             quoted(image.mimeType) + "}");
        else
            images.push_back("{\"uri\":\"data:" + image.mimeType + ";base64," + base64(image.bytes) + "\"}");
    }
    for (const Sampler& sampler : d.samplers)
        samplers.push_back("{\"wrapS\":" + std::to_string(sampler.wrapS) + ",\"wrapT\":" + std::to_string(sampler.wrapT) + "}");
    for (const Texture& texture : d.textures)
        textures.push_back("{\"source\":" + std::to_string(texture.source) +
                           (texture.sampler >= 0 ? ",\"sampler\":" + std::to_string(texture.sampler) : std::string()) + "}");
    for (const Animation& a : d.animations) {
        // These samplers hide the texture samplers of the same name outside: a channel's sampler
        // index counts within its own animation.
        std::vector<std::string> channels, samplers;
        for (const Channel& c : a.channels) {
            const int input = b.addTimes(c.times);
            const char* type = c.path == "rotation" ? "VEC4" : c.path == "weights" ? "SCALAR" : "VEC3";
            const std::size_t components = c.path == "rotation" ? 4 : c.path == "weights" ? 1 : 3;
            // The count is in elements: 8 floats of rotation are 2. Morph weights are scalars, so
            // two targets over three LINEAR keys give a count of 6.
            const int output = b.add(c.values.data(), c.values.size() * 4, kFloat, type, c.values.size() / components);
            samplers.push_back("{\"input\":" + std::to_string(input) + ",\"output\":" + std::to_string(output) +
                               ",\"interpolation\":" + quoted(c.interpolation) + "}");
            channels.push_back("{\"sampler\":" + std::to_string(samplers.size() - 1) + ",\"target\":{\"node\":" +
                               std::to_string(c.node) + ",\"path\":" + quoted(c.path) + "}}");
        }
        animations.push_back("{\"name\":" + quoted(a.name) + ",\"channels\":" + joined(channels) +
                             ",\"samplers\":" + joined(samplers) + "}");
    }
    while (b.binary.size() % 4 != 0) b.binary.push_back('\0');

    std::ostringstream json;
    json << "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":" << list(d.sceneNodes) << "}]";
    json << ",\"nodes\":" << joined(nodes);
    // Empty top-level arrays are not allowed in glTF, so these optional keys appear only when
    // there is something to list.
    if (!meshes.empty()) json << ",\"meshes\":" << joined(meshes);
    if (!skins.empty()) json << ",\"skins\":" << joined(skins);
    if (!materials.empty()) json << ",\"materials\":" << joined(materials);
    if (!animations.empty()) json << ",\"animations\":" << joined(animations);
    if (!images.empty()) json << ",\"images\":" << joined(images);
    if (!samplers.empty()) json << ",\"samplers\":" << joined(samplers);
    if (!textures.empty()) json << ",\"textures\":" << joined(textures);
    json << ",\"accessors\":" << joined(b.accessors) << ",\"bufferViews\":" << joined(b.views);
    // The length includes the final padding, so it equals the length of the binary chunk written
    // below. In a GLB the buffer has no URI, which makes it refer to that chunk.
    json << ",\"buffers\":[{\"byteLength\":" << b.binary.size();
    if (!binary) json << ",\"uri\":\"data:application/octet-stream;base64," << base64(b.binary) << "\"";
    json << "}]}";

    std::ofstream out(path, std::ios::binary);
    if (!binary) {
        out << json.str();
    } else {
        // GLB chunks must be multiples of four bytes long; the JSON is filled up with spaces,
        // which a parser skips, where zeros would be invalid.
        std::string text = json.str();
        while (text.size() % 4 != 0) text.push_back(' ');
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        u32(0x46546C67);
        u32(2);
        // The total covers the 12-byte file header and an 8-byte header for each of the two
        // chunks: 400 bytes of text and 100 of data give 528.
        u32(static_cast<uint32_t>(12 + 8 + text.size() + 8 + b.binary.size()));
        u32(static_cast<uint32_t>(text.size()));
        u32(0x4E4F534A);
        out << text;
        u32(static_cast<uint32_t>(b.binary.size()));
        u32(0x004E4942);
        out << b.binary;
    }
    // A stream that failed to open ignores the writes and stays failed, so a bad path is reported
    // here too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace gltf
