#pragma once

// Test-side writer of model files: serialises a plain description field by field, written
// independently of the importer, so that reading a file back checks the importer against it.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qlnx {

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
using Corners = std::array<std::uint32_t, 3>;

// Texture maps in the order the material record stores them.
enum Map {
    ambientMap, displacementMap, diffuseMap, emissiveMap, specularMap, normalMap, parallaxMap,
    lightMap, opacityMap, transparencyMap, reflectionMap, glowMap, mapCount
};

struct Material {
    std::string name, shader;
    Vec4 ambient{0, 0, 0, 1}, diffuse{0, 0, 0, 1}, emissive{0, 0, 0, 1};
    Vec4 reflective{0, 0, 0, 1}, specular{0, 0, 0, 1}, transparent{0, 0, 0, 1};
    float specularPower = 0, transparency = 0, reflectivity = 0, glow = 0, diffuseCoeff = 1;
    std::array<std::string, mapCount> maps;
};

struct Triangle {
    Corners points{};
    Corners normals{};               // written only when the mesh has normals
    std::vector<Corners> texCoords;  // one entry per texture-coordinate set
};

struct Mesh {
    std::string name, materialName;
    std::vector<Vec3> points, normals;
    std::vector<std::vector<Vec2>> texCoordSets;
    std::vector<Vec3> binormals, tangents;
    std::array<float, 16> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<Triangle> triangles;
};

struct Bone {
    std::string name;
    Vec3 position{}, scale{1, 1, 1};
    Vec4 rotation{0, 0, 0, 1};
    std::vector<std::uint32_t> parents, children;
};

struct Model {
    std::uint32_t version = 75;
    std::vector<Material> materials;
    std::vector<Mesh> meshes;
    bool externalBones = false;  // bone section in "<file>.bones"
    std::vector<Bone> bones;
};

// Little-endian byte assembly.
class Bytes {
public:
    void u8(std::uint8_t v) { data.push_back(v); }
    void u32(std::uint32_t v);
    void f32(float v);
    void vec(const float* v, int n);
    void text(const std::string& s);  // 260-byte block, zero-padded
    std::vector<std::uint8_t> data;
};

// The model file; its bone section is inline unless externalBones is set.
std::vector<std::uint8_t> modelBytes(const Model& model);
// The bone section alone (the content of a ".bones" file).
std::vector<std::uint8_t> boneBytes(const Model& model);

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Writes path and, for external bones, path + ".bones".
void writeModel(const std::string& path, const Model& model);

// A small model that uses every part of the format: two materials, a mesh with normals and two
// texture-coordinate sets, a mesh without normals with one set, bones with parents and children.
Model richModel();

} // namespace qlnx
