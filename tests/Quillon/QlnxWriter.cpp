/*
 * Turns a model description into the bytes of a .qlnx file and writes them to disk. Numbers go
 * through Bytes low byte first, and text fills fixed 260-byte blocks. modelBytes lays out header,
 * materials, meshes and a bone flag in that order, followed by the bones unless they belong in the
 * companion file. The format has no field tags, so the order of the calls is the layout. richModel
 * supplies a filled example that the tests write and compare with.
 */
#include "Quillon/QlnxWriter.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qlnx {

// Shifting makes the byte order independent of the machine: 75 becomes 4B 00 00 00.
void Bytes::u32(std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Copies the bit pattern, so the value survives exactly: 1.0f is 0x3F800000 and is stored as 00 00
// 80 3F.
void Bytes::f32(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
}

// Writes no count. Where the length varies, the caller has to write it first.
void Bytes::vec(const float* v, int n)
{
    for (int i = 0; i < n; ++i)
        f32(v[i]);
}

// The limit is 259 characters, so at least one zero follows the text: "brick" gives 5 characters
// and 255 zeros. Longer text throws before anything is added.
void Bytes::text(const std::string& s)
{
    if (s.size() >= 260)
        throw std::invalid_argument("text does not fit a 260-byte block");
    data.insert(data.end(), s.begin(), s.end());
    data.insert(data.end(), 260 - s.size(), 0);
}

// Serves both the model file and the companion file, so the two forms cannot drift apart. A bone
// takes 308 bytes plus 4 for each parent or child.
static void writeBoneSection(Bytes& out, const Model& model)
{
    out.u32(static_cast<std::uint32_t>(model.bones.size()));
    for (const Bone& b : model.bones) {
        out.text(b.name);
        out.vec(b.position.data(), 3);
        out.vec(b.scale.data(), 3);
        out.vec(b.rotation.data(), 4);
        out.u32(static_cast<std::uint32_t>(b.parents.size()));
        for (std::uint32_t p : b.parents)
            out.u32(p);
        out.u32(static_cast<std::uint32_t>(b.children.size()));
        for (std::uint32_t c : b.children)
            out.u32(c);
    }
}

std::vector<std::uint8_t> modelBytes(const Model& model)
{
    Bytes out;
    // Going through std::string drops the literal's terminating zero; a loop over the literal
    // itself would write nine bytes.
    for (char c : std::string("0nolliuQ"))
        out.u8(static_cast<std::uint8_t>(c));
    out.u32(model.version);

    out.u32(static_cast<std::uint32_t>(model.materials.size()));
    // A material takes 3756 bytes: 14 text blocks of 260, six colours of 16 and five floats of 4.
    for (const Material& m : model.materials) {
        out.text(m.name);
        out.text(m.shader);
        for (const Vec4* c : {&m.ambient, &m.diffuse, &m.emissive, &m.reflective, &m.specular, &m.transparent})
            out.vec(c->data(), 4);
        for (float f : {m.specularPower, m.transparency, m.reflectivity, m.glow, m.diffuseCoeff})
            out.f32(f);
        for (const std::string& map : m.maps)
            out.text(map);
    }

    out.u32(static_cast<std::uint32_t>(model.meshes.size()));
    for (const Mesh& mesh : model.meshes) {
        out.text(mesh.name);
        out.text(mesh.materialName);
        out.u32(static_cast<std::uint32_t>(mesh.points.size()));
        for (const Vec3& p : mesh.points)
            out.vec(p.data(), 3);
        out.u32(static_cast<std::uint32_t>(mesh.normals.size()));
        for (const Vec3& n : mesh.normals)
            out.vec(n.data(), 3);
        out.u32(static_cast<std::uint32_t>(mesh.texCoordSets.size()));
        for (const auto& set : mesh.texCoordSets) {
            // Each set carries its own count, so sets may differ in length.
            out.u32(static_cast<std::uint32_t>(set.size()));
            for (const Vec2& t : set)
                out.vec(t.data(), 2);
        }
        out.u32(static_cast<std::uint32_t>(mesh.binormals.size()));
        for (const Vec3& b : mesh.binormals)
            out.vec(b.data(), 3);
        out.u32(static_cast<std::uint32_t>(mesh.tangents.size()));
        for (const Vec3& t : mesh.tangents)
            out.vec(t.data(), 3);
        out.vec(mesh.transform.data(), 16);
        out.u32(static_cast<std::uint32_t>(mesh.triangles.size()));
        for (const Triangle& t : mesh.triangles) {
            for (std::uint32_t i : t.points)
                out.u32(i);
            // The mesh decides, not the triangle: normal indices given for a mesh without normals
            // are left out.
            if (!mesh.normals.empty())
                for (std::uint32_t i : t.normals)
                    out.u32(i);
            // The number of sets is stored once per mesh, so a triangle with more or fewer would
            // shift everything after it.
            if (t.texCoords.size() != mesh.texCoordSets.size())
                throw std::invalid_argument("a triangle needs indices for every texture-coordinate set");
            for (const Corners& c : t.texCoords)
                for (std::uint32_t i : c)
                    out.u32(i);
        }
    }

    // The flag is a single byte, so the fields after it are no longer aligned to 4 bytes.
    out.u8(model.externalBones ? 1 : 0);
    if (!model.externalBones)
        writeBoneSection(out, model);
    return out.data;
}

std::vector<std::uint8_t> boneBytes(const Model& model)
{
    Bytes out;
    writeBoneSection(out, model);
    return out.data;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends up here, because the stream stays in its failed state through the
    // write.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

void writeModel(const std::string& path, const Model& model)
{
    writeFile(path, modelBytes(model));
    // The companion's name is the full path plus ".bones", as in outside.qlnx.bones.
    if (model.externalBones)
        writeFile(path + ".bones", boneBytes(model));
}

// Values differ from field to field where a mix-up should show, such as brick's six colours. Tests
// depend on the order: meshes 0 and 1 expect material indices 1 and 0.
Model richModel()
{
    Model model;

    Material brick;
    brick.name = "brick";
    brick.shader = "shaders/brick.fx";
    brick.ambient = {0.1f, 0.2f, 0.3f, 0.4f};
    brick.diffuse = {0.5f, 0.25f, 0.125f, 0.9f};
    brick.emissive = {1.5f, 2.5f, 3.5f, 4.5f};
    brick.reflective = {0.01f, 0.02f, 0.03f, 0.04f};
    brick.specular = {0.6f, 0.7f, 0.8f, 0.95f};
    brick.transparent = {0.11f, 0.22f, 0.33f, 0.44f};
    brick.specularPower = 32;
    brick.transparency = 0.5f;
    brick.reflectivity = 0.25f;
    brick.glow = 0.75f;
    brick.diffuseCoeff = 0.8f;
    for (int i = 0; i < mapCount; ++i)
        brick.maps[i] = "map" + std::to_string(i) + ".png";

    Material glass;
    // Names one map, so the remaining map fields cover empty text.
    glass.name = "glass";
    glass.diffuse = {0, 0, 0, 1};
    glass.maps[diffuseMap] = "glass.png";
    model.materials = {brick, glass};

    Mesh box;
    box.name = "box";
    box.materialName = "glass";
    box.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    box.normals = {{0, 0, 1}, {0, 0, -1}};
    // Two sets of different length, 3 and 1, show whether the counts are kept apart.
    box.texCoordSets = {{{0, 0}, {1, 0}, {1, 1}}, {{0.5f, 0.5f}}};
    box.binormals = {{1, 0, 0}};
    box.tangents = {{0, 1, 0}, {0, 0, 1}};
    // The 10, 20 and 30 at positions 12 to 14 would move if the matrix were transposed.
    box.transform = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1};
    box.triangles = {
        {{0, 1, 2}, {0, 0, 1}, {Corners{0, 1, 2}, Corners{0, 0, 0}}},
        {{0, 2, 3}, {1, 1, 0}, {Corners{2, 1, 0}, Corners{0, 0, 0}}},
    };

    // The counterpart to the box: no normals, one set, and a material name that matches nothing.
    Mesh strip;
    strip.name = "strip";
    strip.materialName = "no such material";
    strip.points = {{-1, -1, -1}, {-2, -2, -2}, {-3, -3, -3}, {-4, -4, -4}, {-5, -5, -5}};
    strip.texCoordSets = {{{0.25f, 0.75f}, {0.5f, 0.5f}}};
    strip.triangles = {
        {{0, 1, 2}, {}, {Corners{1, 0, 1}}},
        {{2, 3, 4}, {}, {Corners{0, 1, 0}}},
        {{4, 3, 0}, {}, {Corners{1, 1, 1}}},
    };
    model.meshes = {box, strip};

    Bone root;
    root.name = "root";
    root.position = {1, 2, 3};
    root.scale = {4, 5, 6};
    root.rotation = {0.1f, 0.2f, 0.3f, 0.9f};
    root.children = {1, 2};
    Bone arm;
    arm.name = "arm";
    arm.parents = {0};
    Bone leg;
    leg.name = "leg";
    // Two parents show that a bone's parents are stored as a list. The links are written as given:
    // arm does not list leg as a child.
    leg.parents = {0, 1};
    model.bones = {root, arm, leg};
    return model;
}

} // namespace qlnx
