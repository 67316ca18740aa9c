/*
 * Drives convertQuillonScene from end to end: a model description is written to disk as bytes,
 * converted into a ModelStaging, and the resulting lists and error messages are compared with
 * hand-worked values. The tests start from freshStaging, whose single "Default" material shifts
 * the file's materials by one. Indices in a mesh are local to it, while staged faces index the
 * shared lists, so much of the arithmetic here adds the sizes of the meshes staged before. The
 * last test checks a fatal error, which ends the process and therefore needs a child process.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Loaders/ModelStaging.h"
#include "Loaders/QuillonConversion.h"
#include "Quillon/QlnxWriter.h"
#include "Quillon/QuillonTestSupport.h"

namespace {

// The lists as loadModel hands them over: only the material "Default".
ModelStaging freshStaging()
{
    // The map entry 0 must agree with the position in the list. Because that slot is taken,
    // material i of a file is expected at 1 + i throughout these tests.
    ModelStaging staging;
    Material def;
    def.name = "Default";
    def.diffuse = vec3f(0.9774f, 0.9774f, 0.9774f);
    staging.materials.push_back(def);
    staging.materialIndex["Default"] = 0;
    return staging;
}

// GoogleTest builds a new fixture for each test, so file names may repeat between tests without
// one reading another's model.
class ConversionTest : public ::testing::Test {
protected:
    // Writes the model, converts it and returns what went to the standard error stream.
    std::string convert(const qlnx::Model& model, ModelStaging& staging, const std::string& name = "model.qlnx")
    {
        // Kept in the member rather than a local, so that a test can rebuild a message that
        // contains the full path after the call.
        path = dir.file(name);
        qlnx::writeModel(path, model);
        // Capturing starts after the file is written, so the returned text holds only what the
        // conversion prints.
        testing::internal::CaptureStderr();
        convertQuillonScene(path, staging);
        return testing::internal::GetCapturedStderr();
    }

    qlnx::ScratchDir dir;
    std::string path;
};

// EXPECT_FLOAT_EQ accepts a difference of up to four units in the last place, which leaves room
// for a different order of additions in the transform. Near zero that allowance is practically
// nil.
void expectVec(const vec3f& actual, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(actual.x, x);
    EXPECT_FLOAT_EQ(actual.y, y);
    EXPECT_FLOAT_EQ(actual.z, z);
}

// Adds exactly 3 points, 1 normal, 3 texture coordinates and 1 face. The offsets expected for a
// following mesh rest on these counts, so changing them breaks the index checks below.
qlnx::Mesh triangleMesh(const std::string& material)
{
    qlnx::Mesh mesh;
    mesh.materialName = material;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.normals = {{0, 0, 1}};
    mesh.texCoordSets = {{{0, 0}, {1, 0}, {0, 1}}};
    mesh.triangles = {{{0, 1, 2}, {0, 0, 0}, {qlnx::Corners{0, 1, 2}}}};
    return mesh;
}

TEST_F(ConversionTest, MaterialsFollowTheStagingRules)
{
    struct Case {
        const char* name;
        qlnx::Vec4 diffuse;
        const char* diffuseMap;
        float transparency;
        vec3f expectedDiffuse;
        float expectedRefraction;
        const char* expectedName;
    };
    // Zero transparency gives refraction index 1, any other value here gives 10 plus the
    // transparency: 0.5 becomes 10.5 and 1 becomes 11. A diffuse map replaces the colour by (0.25,
    // 0.3, 0.4) only when that colour is black, so "textured" changes while "tinted", with 0.1 in
    // red, keeps its own. The last two rows repeat a name, one from this file and one already
    // staged.
    const Case cases[] = {
        {"plain", {0.2f, 0.4f, 0.6f, 0.5f}, "", 0.f, vec3f(0.2f, 0.4f, 0.6f), 1.f, "plain"},
        {"glass", {0.2f, 0.4f, 0.6f, 1.f}, "", 0.5f, vec3f(0.2f, 0.4f, 0.6f), 10.5f, "glass"},
        {"textured", {0, 0, 0, 1}, "wood.png", 0.f, vec3f(0.25f, 0.3f, 0.4f), 1.f, "textured"},
        {"black", {0, 0, 0, 1}, "", 0.f, vec3f(0, 0, 0), 1.f, "black"},
        {"tinted", {0.1f, 0, 0, 1}, "wood.png", 1.f, vec3f(0.1f, 0, 0), 11.f, "tinted"},
        {"plain", {0.3f, 0.3f, 0.3f, 1}, "", 0.f, vec3f(0.3f, 0.3f, 0.3f), 1.f, "plain_duplicate"},
        {"Default", {0.5f, 0.5f, 0.5f, 1}, "", 0.f, vec3f(0.5f, 0.5f, 0.5f), 1.f, "Default_duplicate"},
    };
    qlnx::Model model;
    for (const Case& c : cases) {
        qlnx::Material m;
        m.name = c.name;
        m.diffuse = c.diffuse;
        m.maps[qlnx::diffuseMap] = c.diffuseMap;
        m.transparency = c.transparency;
        m.specular = {0.7f, 0.8f, 0.9f, 0.1f};
        // Emission above 1 has to arrive unclamped, and the ambient colour set below is expected
        // to be dropped: the check further down wants zero.
        m.emissive = {2, 3, 4, 0.1f};
        m.ambient = {0.5f, 0.5f, 0.5f, 1};
        m.specularPower = 17;
        model.materials.push_back(m);
    }
    model.meshes = {triangleMesh("plain")};

    ModelStaging staging = freshStaging();
    const std::string messages = convert(model, staging);
    // Compares the whole stream, so the warnings must come in material order with nothing else
    // printed.
    EXPECT_EQ(messages, "Warning: duplicate material \"plain\".\nWarning: duplicate material \"Default\".\n");

    // An assertion rather than an expectation, because the loop indexes the list by the number of
    // cases.
    ASSERT_EQ(staging.materials.size(), 1 + std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Material& m = staging.materials[1 + i];
        SCOPED_TRACE(c.expectedName);
        EXPECT_EQ(m.name, c.expectedName);
        // A renamed duplicate is entered under its new name; the lookup throws if the entry is
        // absent.
        EXPECT_EQ(staging.materialIndex.at(c.expectedName), 1 + i);
        expectVec(m.diffuse, c.expectedDiffuse.x, c.expectedDiffuse.y, c.expectedDiffuse.z);
        expectVec(m.specular, 0.7f, 0.8f, 0.9f);
        expectVec(m.emission, 2, 3, 4);
        expectVec(m.ambient, 0, 0, 0);
        EXPECT_EQ(m.specularExponent, 17.f);
        EXPECT_FLOAT_EQ(m.refractionIndex, c.expectedRefraction);
    }
    // The file's own "Default" must not take over the entry of the staged one.
    EXPECT_EQ(staging.materialIndex.at("Default"), 0u);
    ASSERT_EQ(staging.faces.size(), 1u);
    EXPECT_EQ(staging.faces[0].material, 1);  // first material named "plain"
}

TEST_F(ConversionTest, MeshesAreTransformedAndOffsetByWhatIsStagedBefore)
{
    // Staged behind "Default", the names a, b and c get the indices 1, 2 and 3.
    qlnx::Model model;
    for (const char* name : {"a", "b", "c"}) {
        qlnx::Material m;
        m.name = name;
        model.materials.push_back(m);
    }
    qlnx::Mesh first = triangleMesh("c");  // material index 2
    // Columns are stored one after another: the scales 2, 3 and 4 sit on the diagonal and the
    // translation in elements 12 to 14.
    first.transform = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1};
    qlnx::Mesh second;
    second.materialName = "a";
    second.points = {{1, 2, 3}, {-1, 0.5f, 2}, {0, 0, 1}, {4, 4, 4}};
    second.normals = {{1, 0, 0}, {0, 1, 0}};
    second.texCoordSets = {{{0.1f, 0.2f}, {0.3f, 0.4f}}, {{9, 9}}};
    // A rotation by 90 degrees about z, a shear and a translation, column after column.
    second.transform = {0, 1, 0, 0, -1, 0, 0, 0, 0.5f, 0, 1, 0, 7, -8, 9, 1};
    // Normal and texture-coordinate indices are equal in these corners, but their offsets of 1 and
    // 3 still tell a mix-up apart.
    second.triangles = {
        {{3, 1, 0}, {1, 0, 1}, {qlnx::Corners{1, 0, 1}, qlnx::Corners{0, 0, 0}}},
        {{0, 2, 3}, {0, 0, 0}, {qlnx::Corners{0, 0, 1}, qlnx::Corners{0, 0, 0}}},
    };
    model.meshes = {first, second};

    ModelStaging staging = freshStaging();
    EXPECT_EQ(convert(model, staging), "");

    // Independent host evaluation of T * (x, y, z, w).
    auto apply = [](const qlnx::Mesh& mesh, const qlnx::Vec3& p, float w) {
        // Element 4 * c + r is row r of column c, so w = 1 adds the translation and w = 0 leaves
        // it out. For the second mesh's point (1, 2, 3): x = -2 + 1.5 + 7 = 6.5, y = 1 - 8 = -7, z
        // = 3 + 9 = 12.
        float out[3];
        for (int r = 0; r < 3; ++r) {
            out[r] = 0;
            for (int c = 0; c < 4; ++c)
                out[r] += mesh.transform[4 * c + r] * (c < 3 ? p[c] : w);
        }
        return vec3f(out[0], out[1], out[2]);
    };
    // Collected in mesh order, 3 + 4 points and 1 + 2 normals, because staging has to keep the
    // order of the file.
    std::vector<vec3f> points, normals;
    for (const qlnx::Mesh* mesh : {&first, &second}) {
        for (const qlnx::Vec3& p : mesh->points)
            points.push_back(apply(*mesh, p, 1));
        for (const qlnx::Vec3& n : mesh->normals)
            normals.push_back(apply(*mesh, n, 0));
    }
    ASSERT_EQ(staging.vertices.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        expectVec(vec3f(staging.vertices[i].x, staging.vertices[i].y, staging.vertices[i].z), points[i].x,
                  points[i].y, points[i].z);
        EXPECT_EQ(staging.vertices[i].w, 1.f);
    }
    ASSERT_EQ(staging.normals.size(), normals.size());
    for (std::size_t i = 0; i < normals.size(); ++i) {
        expectVec(vec3f(staging.normals[i].x, staging.normals[i].y, staging.normals[i].z), normals[i].x,
                  normals[i].y, normals[i].z);
        // The stored fourth component is 1 even though the normal was transformed with w = 0.
        EXPECT_EQ(staging.normals[i].w, 1.f);
    }
    // The first mesh's translation moves its points, not its normal.
    expectVec(points[0], 10, 20, 30);
    // The z scale of 4 stays in the length: stored normals go through the same matrix as points
    // and are not normalised.
    expectVec(normals[0], 0, 0, 4);

    // Only set 0 is staged.
    ASSERT_EQ(staging.texCoords.size(), 5u);
    // Entry 3 is the first one of the second mesh. The total of 5 is 3 + 2; its set 1, holding (9,
    // 9), would have made it 6.
    EXPECT_EQ(staging.texCoords[3].x, 0.1f);
    EXPECT_EQ(staging.texCoords[4].y, 0.4f);

    ASSERT_EQ(staging.faces.size(), 3u);
    const Face& f0 = staging.faces[0];
    EXPECT_EQ(f0.material, 3);  // library index 2 behind "Default"
    const Face& f1 = staging.faces[1];
    EXPECT_EQ(f1.material, 1);
    // Second mesh: vertices behind 3, normals behind 1, texture coordinates behind 3.
    const int expected[3][3] = {{3 + 3, 3 + 1, 1 + 1}, {3 + 1, 3 + 0, 1 + 0}, {3 + 0, 3 + 1, 1 + 1}};
    // Rows of the table are corners and columns are vertex, texture coordinate, normal. Corner 0
    // has the local indices 3, 1, 1 and so becomes 6, 4, 2.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(f1.corners[c].vertex, expected[c][0]);
        EXPECT_EQ(f1.corners[c].texCoord, expected[c][1]);
        EXPECT_EQ(f1.corners[c].normal, expected[c][2]);
    }
    EXPECT_EQ(staging.faces[2].corners[2].vertex, 6);
}

TEST_F(ConversionTest, MissingNormalsBecomeFlatAndMissingCoordinatesAbsent)
{
    qlnx::Model model;
    qlnx::Mesh mesh;
    mesh.points = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 5}, {1, 1, 1}};
    mesh.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1};
    // The third triangle names one point three times, so both its edges are zero and no direction
    // can be derived.
    mesh.triangles = {{{0, 1, 2}, {}, {}}, {{0, 3, 1}, {}, {}}, {{4, 4, 4}, {}, {}}};
    model.meshes = {mesh};

    ModelStaging staging = freshStaging();
    EXPECT_EQ(convert(model, staging), "");
    ASSERT_EQ(staging.faces.size(), 3u);
    ASSERT_EQ(staging.normals.size(), 3u);  // one flat normal per face
    // The value -1 marks a corner without a texture coordinate. Flat normals are appended in face
    // order, hence index f for all three corners.
    for (int f = 0; f < 3; ++f)
        for (const FaceCorner& corner : staging.faces[f].corners) {
            EXPECT_EQ(corner.texCoord, -1);
            EXPECT_EQ(corner.normal, f);
        }
    // Counter-clockwise corners seen from the side the normal points to.
    expectVec(vec3f(staging.normals[0].x, staging.normals[0].y, staging.normals[0].z), 0, 0, 1);
    // Corners 0, 3, 1 give the edges (0, 0, 5) and (2, 0, 0). Their cross product is (0, 10, 0),
    // which normalises to (0, 1, 0); the translation cancels out in the edges.
    expectVec(vec3f(staging.normals[1].x, staging.normals[1].y, staging.normals[1].z), 0, 1, 0);
    // A degenerate triangle keeps a zero normal rather than a division by zero.
    expectVec(vec3f(staging.normals[2].x, staging.normals[2].y, staging.normals[2].z), 0, 0, 0);
    EXPECT_TRUE(staging.texCoords.empty());
}

TEST_F(ConversionTest, FacesWithIndicesOutOfRangeAreReportedAndDropped)
{
    qlnx::Model model;
    qlnx::Mesh good = triangleMesh("");
    qlnx::Mesh bad = triangleMesh("");
    // The bad mesh comes second so that its vertices start at 3. Adding that base to 0xFFFFFFFF
    // wraps to 2, a valid vertex of the first mesh, so the range has to be checked on the local
    // index before the offset is added.
    bad.triangles = {
        {{0, 1, 2}, {0, 0, 0}, {qlnx::Corners{0, 1, 2}}},
        {{0, 3, 2}, {0, 0, 0}, {qlnx::Corners{0, 1, 2}}},           // point index past the mesh
        {{0, 1, 2}, {0, 1, 0}, {qlnx::Corners{0, 1, 2}}},           // normal index
        {{0, 1, 2}, {0, 0, 0}, {qlnx::Corners{0, 3, 2}}},           // texture-coordinate index
        {{0xFFFFFFFFu, 1, 2}, {0, 0, 0}, {qlnx::Corners{0, 1, 2}}}, // would wrap a signed index
        {{2, 1, 0}, {0, 0, 0}, {qlnx::Corners{2, 1, 0}}},
    };
    model.meshes = {good, bad};

    ModelStaging staging = freshStaging();
    // Faces and meshes are numbered from 0 as in the file, and dropping a face does not renumber
    // those after it. The text is the same whichever of the three indices is out of range.
    EXPECT_EQ(convert(model, staging), "Invalid vertex index for face 1 of mesh 1 !\n"
                                       "Invalid vertex index for face 2 of mesh 1 !\n"
                                       "Invalid vertex index for face 3 of mesh 1 !\n"
                                       "Invalid vertex index for face 4 of mesh 1 !\n");
    ASSERT_EQ(staging.faces.size(), 3u);
    // The third staged face is number 5 of the bad mesh, moved up by the four dropped ones.
    EXPECT_EQ(staging.faces[2].corners[0].vertex, 3 + 2);
    for (const Face& face : staging.faces)
        for (const FaceCorner& corner : face.corners) {
            EXPECT_LT(corner.vertex, static_cast<int>(staging.vertices.size()));
            EXPECT_LT(corner.normal, static_cast<int>(staging.normals.size()));
            EXPECT_LT(corner.texCoord, static_cast<int>(staging.texCoords.size()));
        }
}

TEST_F(ConversionTest, SceneWithoutMeshesStagesItsMaterials)
{
    qlnx::Model model;
    qlnx::Material m;
    m.name = "lonely";
    model.materials = {m};
    ModelStaging staging = freshStaging();
    const std::string messages = convert(model, staging, "nothing.qlnx");
    EXPECT_EQ(messages, "No objects in qlnx file" + path + "\n");
    // An absent mesh is reported but does not stop the conversion: "Default" and the file's
    // material are both there.
    ASSERT_EQ(staging.materials.size(), 2u);
    EXPECT_EQ(staging.materials[1].name, "lonely");
    EXPECT_TRUE(staging.faces.empty());
    EXPECT_TRUE(staging.vertices.empty());
}

TEST_F(ConversionTest, SceneWithoutMaterialsUsesDefault)
{
    qlnx::Model model;
    model.meshes = {triangleMesh("anything")};
    ModelStaging staging = freshStaging();
    // A material name that matches nothing falls back to index 0 without a message.
    EXPECT_EQ(convert(model, staging), "");
    ASSERT_EQ(staging.faces.size(), 1u);
    EXPECT_EQ(staging.faces[0].material, 0);
    EXPECT_EQ(staging.materials.size(), 1u);
}

TEST_F(ConversionTest, UnreadableFileEndsTheProcessInsideTheLibrary)
{
    ModelStaging staging = freshStaging();
    const std::string missing = dir.file("missing.qlnx");
    // EXPECT_EXIT runs the call in a child process, so the test program survives the exit. The
    // expected status is 666 - 2 * 256 = 154, and the text is a pattern that may match anywhere in
    // the child's error output.
    EXPECT_EXIT(convertQuillonScene(missing, staging), ::testing::ExitedWithCode(qlnx::fatalStatus),
                "Quillon Importer: Failed to open file");
}

} // namespace
