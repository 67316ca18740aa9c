#pragma once
// A small glTF 2.0 writer for test models: nodes, triangle meshes with skins, morph targets and
// texture coordinates, materials with base-colour textures, and animations, written as .gltf
// (buffer inline as a data URI) or .glb.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace gltf {

using Vec3 = std::array<float, 3>;
using Quat = std::array<float, 4>;  // x, y, z, w as in the format
using Vec2 = std::array<float, 2>;

struct Primitive {
    std::vector<Vec3> positions;
    std::vector<unsigned> indices;              // triangles
    std::vector<std::array<int, 4>> joints;     // per vertex, indices into the skin's joints
    std::vector<std::array<float, 4>> weights;  // per vertex
    std::vector<std::vector<Vec3>> targets;     // morph targets: position offsets per vertex
    std::vector<std::vector<Vec2>> texCoords;   // TEXCOORD_0, TEXCOORD_1, ...: per vertex, (0, 0) the image's top left
    int material = -1;
};

struct Mesh {
    std::string name;
    std::vector<Primitive> primitives;
    std::vector<float> weights;  // default morph weights
};

struct Node {
    std::string name;
    std::optional<Vec3> translation;
    std::optional<Quat> rotation;
    std::optional<Vec3> scale;
    std::vector<int> children;
    int mesh = -1;
    int skin = -1;
};

struct Skin {
    std::vector<int> joints;
    std::vector<std::array<float, 16>> inverseBindMatrices;  // column-major, one per joint; none: left out
};

struct Material {
    std::string name;
    std::array<float, 4> baseColor{1.f, 1.f, 1.f, 1.f};
    Vec3 emissive{0.f, 0.f, 0.f};
    int baseColorTexture = -1;  // index into the textures
    int texCoord = 0;           // the TEXCOORD_n set it reads
};

// An image: `bytes` embedded (a buffer view in .glb, a data URI in .gltf), or `uri` as given.
struct Image {
    std::string bytes;
    std::string uri;
    std::string mimeType = "image/png";
};

struct Sampler {
    int wrapS = 10497;  // REPEAT; 33071 CLAMP_TO_EDGE, 33648 MIRRORED_REPEAT
    int wrapT = 10497;
};

struct Texture {
    int source = 0;
    int sampler = -1;  // none: the format's default (repeat)
};

struct Channel {
    int node = 0;
    std::string path;                  // "translation", "rotation", "scale" or "weights"
    std::vector<float> times;          // seconds
    std::vector<float> values;         // 3, 4 or (targets) floats per time; three times that for CUBICSPLINE
    std::string interpolation = "LINEAR";  // or "STEP", "CUBICSPLINE" (in-tangent, value, out-tangent per key)
};

struct Animation {
    std::string name;
    std::vector<Channel> channels;
};

struct Document {
    std::vector<Node> nodes;
    std::vector<int> sceneNodes;
    std::vector<Mesh> meshes;
    std::vector<Skin> skins;
    std::vector<Material> materials;
    std::vector<Animation> animations;
    std::vector<Image> images;
    std::vector<Sampler> samplers;
    std::vector<Texture> textures;
};

// The whole file as text (.gltf) or as binary (.glb), by the extension of `path`.
void write(const Document& document, const std::string& path);

// Column-major translation matrix, for inverse bind matrices.
std::array<float, 16> translationMatrix(float x, float y, float z);
// A rotation of `degrees` about the unit axis (x, y, z).
Quat axisAngle(float x, float y, float z, float degrees);

}  // namespace gltf
