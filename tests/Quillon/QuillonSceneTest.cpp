// A key-frame animation stored as Quillon files loads through loadScene into the same key-frame
// records as the same animation stored as OBJ files. Both are written here from one description.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Loaders/SceneLoader.h"
#include "Quillon/QlnxWriter.h"
#include "Quillon/QuillonTestSupport.h"

namespace {

// Nine significant digits are enough to bring a float back unchanged from decimal text, so the OBJ
// files lose nothing against the binary ones. The longest result, with sign and exponent, fits the
// buffer easily.
std::string number(float f)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", f);
    return text;
}

// Frame f of the animation: two meshes whose points move with f. The first mesh has normals and
// texture coordinates and a translation; the second has neither and a scale, so its normals are
// the flat ones of the transformed points. Values are small binary fractions, so transforming
// them is exact in any order.
qlnx::Model frameModel(int f)
{
    qlnx::Model model;
    qlnx::Material red;
    red.name = "red";
    red.diffuse = {0.5f, 0.25f, 0.125f, 1};
    red.specular = {0.25f, 0.25f, 0.25f, 1};
    red.specularPower = 20;
    qlnx::Material lamp;
    lamp.name = "lamp";
    lamp.emissive = {4, 4, 4, 1};
    lamp.transparency = 0.5f;  // refraction index 10.5
    lamp.specularPower = 1;    // the exponent an OBJ material starts with
    model.materials = {red, lamp};

    // Gives 0, 0.25 and 0.5 for frames 0 to 2. With the translation of 0.5 the first point's z
    // runs from 0.5 to 1, which the last check of the test relies on.
    const float shift = 0.25f * f;
    qlnx::Mesh body;
    body.materialName = "red";
    body.points = {{0, 0, shift}, {1, 0, 0}, {1, 1, shift}, {0, 1, 0}};
    // The second normal is deliberately not of unit length here, so any difference in how the two
    // loaders treat lengths would show.
    body.normals = {{0, 0, 1}, {0, 0.5f, 0.5f}};
    // Three coordinates serve four points, so the texture indices of the second triangle cannot
    // simply repeat its point indices.
    body.texCoordSets = {{{0, 0}, {1, 0}, {1, 1}}};
    body.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, -3, 0.5f, 1};
    body.triangles = {
        {{0, 1, 2}, {0, 0, 1}, {qlnx::Corners{0, 1, 2}}},
        {{0, 2, 3}, {1, 1, 0}, {qlnx::Corners{0, 2, 1}}},
    };
    qlnx::Mesh light;
    light.materialName = "lamp";
    light.points = {{0, 2, 0}, {1, 2, 0}, {1, 2 + shift, 1}, {0, 2, 1}};
    light.transform = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    // Empty braces leave the normal indices at zero and the coordinate list empty; frameObj then
    // writes neither for this mesh.
    light.triangles = {{{0, 1, 2}, {}, {}}, {{0, 2, 3}, {}, {}}};
    model.meshes = {body, light};
    return model;
}

// The same frame as OBJ text: points already transformed, indices made global and 1-based.
std::string frameObj(const qlnx::Model& model, const std::string& mtl)
{
    // OBJ numbers points, normals and coordinates in separate running lists across the file.
    // Writing the meshes in model order makes these lists line up with the staged ones.
    std::ostringstream obj;
    obj << "mtllib " << mtl << "\n";
    for (const qlnx::Mesh& mesh : model.meshes)
        for (const qlnx::Vec3& p : mesh.points) {
            obj << "v";
            // Row r takes elements r, 4 + r and 8 + r, plus the translation at 12 + r. In frame 2
            // the body's first point (0, 0, 0.5) gets z = 0.5 + 0.5 = 1.
            for (int r = 0; r < 3; ++r)
                obj << " " << number(mesh.transform[r] * p[0] + mesh.transform[4 + r] * p[1] +
                                     mesh.transform[8 + r] * p[2] + mesh.transform[12 + r]);
            obj << "\n";
        }
    // Normals are written untransformed. That is right only because the body, the one mesh with
    // normals, has a pure translation; giving it a rotation or scale would require transforming
    // them here too.
    for (const qlnx::Mesh& mesh : model.meshes)
        for (const qlnx::Vec3& n : mesh.normals)
            obj << "vn " << number(n[0]) << " " << number(n[1]) << " " << number(n[2]) << "\n";
    // Only set 0 goes out, since the conversion stages no other set.
    for (const qlnx::Mesh& mesh : model.meshes)
        if (!mesh.texCoordSets.empty())
            for (const qlnx::Vec2& t : mesh.texCoordSets[0])
                obj << "vt " << number(t[0]) << " " << number(t[1]) << "\n";
    // Each base is the file-wide number of the current mesh's first entry. The body has 4 points,
    // 2 normals and 3 coordinates, so the light starts at 5, 3 and 4.
    std::size_t pointBase = 1, normalBase = 1, texBase = 1;
    for (const qlnx::Mesh& mesh : model.meshes) {
        obj << "usemtl " << mesh.materialName << "\n";
        for (const qlnx::Triangle& t : mesh.triangles) {
            obj << "f";
            for (int c = 0; c < 3; ++c) {
                // Writes point/coordinate/normal, leaving out what the mesh lacks but keeping the
                // slash before a normal without a coordinate. The body's second triangle becomes
                // "1/1/2 3/3/2 4/2/1" and the light's first one plain "5 6 7".
                obj << " " << pointBase + t.points[c];
                if (!mesh.texCoordSets.empty())
                    obj << "/" << texBase + t.texCoords[0][c];
                else if (!mesh.normals.empty())
                    obj << "/";
                if (!mesh.normals.empty())
                    obj << "/" << normalBase + t.normals[c];
            }
            obj << "\n";
        }
        // Advanced only after the mesh's faces are written, as those still need the old bases.
        pointBase += mesh.points.size();
        normalBase += mesh.normals.size();
        texBase += mesh.texCoordSets.empty() ? 0 : mesh.texCoordSets[0].size();
    }
    return obj.str();
}

void writeText(const std::string& path, const std::string& text)
{
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // loader opens it. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
}

// Holds everything one loadScene call fills in, so that two scenes can be loaded side by side and
// compared.
struct Loaded {
    KeyFrameAnimation animation;
    CameraPath path;
    Camera camera;
    LightSource light;
    bool result = false;
};

void load(const std::string& config, Loaded& out)
{
    // Both streams are captured only to keep the test output quiet; the text is discarded and
    // success is judged by the result alone.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    out.result = loadScene(config, out.animation, out.path, out.camera, out.light);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
}

// Exact equality is intended: the inputs are small binary fractions, and the flat normals start
// from identical points on both sides.
void expectSameXyz(const float4& a, const float4& b)
{
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
}

TEST(QuillonScene, KeyFramesMatchTheEquivalentObjFiles)
{
    qlnx::ScratchDir dir;
    constexpr int frames = 3;
    // Must be kept in step with frameModel. The materials appear in the same order, so that
    // indices agree, and Ni 10.5 is what a transparency of 0.5 turns into. One library serves all
    // three frames.
    writeText(dir.file("frames.mtl"), "newmtl red\nKd 0.5 0.25 0.125\nKs 0.25 0.25 0.25\nNs 20\n"
                                      "newmtl lamp\nKd 0 0 0\nKe 4 4 4\nNi 10.5\n");
    for (int f = 0; f < frames; ++f) {
        // Both files of a frame come from this one object, so a difference found later arises in
        // writing or loading, not in the data.
        const qlnx::Model model = frameModel(f);
        qlnx::writeModel(dir.file("q" + std::to_string(f) + ".qlnx"), model);
        writeText(dir.file("o" + std::to_string(f) + ".obj"), frameObj(model, "frames.mtl"));
    }
    const std::string common = "frame number = 3\nframe step = 0.5\n";
    // The loader joins prefix, frame number and suffix, giving q0.qlnx to q2.qlnx. The prefix
    // carries the full folder, which makes the test independent of the working directory.
    writeText(dir.file("q.cfg"), "frame prefix = " + dir.file("q") + "\nframe suffix = .qlnx\n" + common);
    writeText(dir.file("o.cfg"), "frame prefix = " + dir.file("o") + "\nframe suffix = .obj\n" + common);

    Loaded q, o;
    load(dir.file("q.cfg"), q);
    load(dir.file("o.cfg"), o);
    ASSERT_TRUE(q.result);
    ASSERT_TRUE(o.result);
    // Checked before the loop below indexes the frames.
    ASSERT_EQ(q.animation.frameCount, static_cast<unsigned>(frames));
    ASSERT_EQ(o.animation.frameCount, static_cast<unsigned>(frames));
    EXPECT_EQ(q.animation.step, o.animation.step);

    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        const KeyFrame& a = q.animation.frames[f];
        const KeyFrame& b = o.animation.frames[f];
        // The fixed numbers, 4 + 4 points and 2 + 2 faces, keep two equally empty results from
        // passing as a match.
        ASSERT_EQ(a.vertexCount, 8u);
        ASSERT_EQ(a.faceCount, 4u);
        ASSERT_EQ(a.vertexCount, b.vertexCount);
        // These equalities are assertions because the loops below run to the first scene's counts
        // and index the second scene with them.
        ASSERT_EQ(a.normalCount, b.normalCount);
        ASSERT_EQ(a.faceCount, b.faceCount);
        ASSERT_EQ(a.materialCount, b.materialCount);
        ASSERT_EQ(a.texCoordCount, b.texCoordCount);
        EXPECT_EQ(a.vertexCapacity, b.vertexCapacity);
        EXPECT_EQ(a.faceCapacity, b.faceCapacity);
        // The fourth float of a vertex or normal is read by nothing: OBJ gives 0, models 1.
        for (unsigned i = 0; i < a.vertexCount; ++i)
            expectSameXyz(a.vertices[i], b.vertices[i]);
        for (unsigned i = 0; i < a.normalCount; ++i)
            expectSameXyz(a.normals[i], b.normals[i]);
        for (unsigned i = 0; i < a.texCoordCount; ++i) {
            EXPECT_EQ(a.texCoords[i].x, b.texCoords[i].x);
            EXPECT_EQ(a.texCoords[i].y, b.texCoords[i].y);
        }
        for (unsigned i = 0; i < a.faceCount; ++i) {
            // Comparing raw indices is stricter than comparing positions: both loaders must build
            // their lists in the same order.
            EXPECT_EQ(a.faces[i].material, b.faces[i].material) << "face " << i;
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(a.faces[i].corners[c].vertex, b.faces[i].corners[c].vertex) << "face " << i;
                EXPECT_EQ(a.faces[i].corners[c].texCoord, b.faces[i].corners[c].texCoord) << "face " << i;
                EXPECT_EQ(a.faces[i].corners[c].normal, b.faces[i].corners[c].normal) << "face " << i;
            }
        }
        for (unsigned i = 0; i < a.materialCount; ++i) {
            const Material& ma = a.materials[i];
            const Material& mb = b.materials[i];
            SCOPED_TRACE(ma.name);
            EXPECT_EQ(ma.name, mb.name);
            // The red material's channels 0.5 and 0.125 differ, so swapped components would be
            // noticed.
            EXPECT_EQ(ma.diffuse.x, mb.diffuse.x);
            EXPECT_EQ(ma.diffuse.z, mb.diffuse.z);
            EXPECT_EQ(ma.specular.x, mb.specular.x);
            EXPECT_EQ(ma.emission.y, mb.emission.y);
            EXPECT_EQ(ma.ambient.x, mb.ambient.x);
            EXPECT_EQ(ma.specularExponent, mb.specularExponent);
            EXPECT_EQ(ma.refractionIndex, mb.refractionIndex);
        }
    }
    // The key frames differ from each other: the animation moves.
    EXPECT_NE(q.animation.frames[0].vertices[0].z, q.animation.frames[2].vertices[0].z);
}

} // namespace
