/*
 * Checks the Quillon importer against model files built from known descriptions. A typical test
 * fills a qlnx::Model, has the writer turn it into bytes on disk, loads that path through
 * Quillon::Importer and compares the scene with the description. The expect helpers do the
 * comparing, from the whole rich model down to single vectors. An unusable file makes Load end the
 * process, so such loads run in a child process whose exit status and error text are checked.
 * Further tests cover which scene a repeated Load returns, the state of new objects, and copies
 * that outlive their source.
 */
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "Quillon/QlnxWriter.h"
#include "Quillon/QuillonTestSupport.h"
#include "quillon/Quillon.h"

using qlnx::fatalStatus;

namespace {

// Compares exactly, without a tolerance, because the writer stores the bit pattern of a float and
// the importer has nothing to round. The label tells the six colours of a material apart in a
// failure report.
void expectColor(const Quillon::ColorF& actual, const qlnx::Vec4& expected, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(actual.r, expected[0]);
    EXPECT_EQ(actual.g, expected[1]);
    EXPECT_EQ(actual.b, expected[2]);
    EXPECT_EQ(actual.a, expected[3]);
}

void expectVec3(const Quillon::Float3& actual, const qlnx::Vec3& expected)
{
    EXPECT_EQ(actual.x, expected[0]);
    EXPECT_EQ(actual.y, expected[1]);
    EXPECT_EQ(actual.z, expected[2]);
}

// Count and pointer have to agree: an empty array must come back as null, a filled one as
// non-null. The count is asserted before the loop, so the loop cannot read past an array that came
// back too short. An ASSERT here leaves this helper only; the calling test goes on with its next
// check.
void expectVec3Array(unsigned count, const Quillon::Float3* actual, const std::vector<qlnx::Vec3>& expected)
{
    ASSERT_EQ(count, expected.size());
    if (expected.empty()) {
        EXPECT_EQ(actual, nullptr);
        return;
    }
    ASSERT_NE(actual, nullptr);
    for (std::size_t i = 0; i < expected.size(); ++i)
        expectVec3(actual[i], expected[i]);
}

void expectMaterial(const Quillon::Material& m, const qlnx::Material& d, const Quillon::Scene& scene)
{
    SCOPED_TRACE(d.name);
    EXPECT_STREQ(m.GetName(), d.name.c_str());
    EXPECT_STREQ(m.GetShaderFileName(), d.shader.c_str());
    expectColor(m.GetAmbientColor(), d.ambient, "ambient");
    expectColor(m.GetDiffuseColor(), d.diffuse, "diffuse");
    expectColor(m.GetEmissiveColor(), d.emissive, "emissive");
    expectColor(m.GetReflectiveColor(), d.reflective, "reflective");
    expectColor(m.GetSpecularColor(), d.specular, "specular");
    expectColor(m.GetTransparentColor(), d.transparent, "transparent");
    EXPECT_EQ(m.GetSpecularPower(), d.specularPower);
    EXPECT_EQ(m.GetTransparency(), d.transparency);
    EXPECT_EQ(m.GetReflectivity(), d.reflectivity);
    EXPECT_EQ(m.GetGlow(), d.glow);
    EXPECT_EQ(m.GetDiffuseCoeff(), d.diffuseCoeff);
    EXPECT_STREQ(m.GetAmbientMap(), d.maps[qlnx::ambientMap].c_str());
    EXPECT_STREQ(m.GetDisplacementMap(), d.maps[qlnx::displacementMap].c_str());
    EXPECT_STREQ(m.GetDiffuseMap(), d.maps[qlnx::diffuseMap].c_str());
    EXPECT_STREQ(m.GetEmissiveMap(), d.maps[qlnx::emissiveMap].c_str());
    EXPECT_STREQ(m.GetSpecularMap(), d.maps[qlnx::specularMap].c_str());
    EXPECT_STREQ(m.GetNormalMap(), d.maps[qlnx::normalMap].c_str());
    EXPECT_STREQ(m.GetParallaxMap(), d.maps[qlnx::parallaxMap].c_str());
    EXPECT_STREQ(m.GetLightMap(), d.maps[qlnx::lightMap].c_str());
    EXPECT_STREQ(m.GetOpacityMap(), d.maps[qlnx::opacityMap].c_str());
    EXPECT_STREQ(m.GetTransparencyMap(), d.maps[qlnx::transparencyMap].c_str());
    EXPECT_STREQ(m.GetReflectionMap(), d.maps[qlnx::reflectionMap].c_str());
    EXPECT_STREQ(m.GetGlowMap(), d.maps[qlnx::glowMap].c_str());
    // EXPECT_EQ on C strings compares addresses, so the material has to point at the scene's own
    // file name, not at an equal text elsewhere. This is what makes the check meaningful for
    // copied scenes.
    EXPECT_EQ(m.GetModelFileName(), scene.GetFileName());
}

// The caller passes the expected material index because the description holds just a material
// name, which the importer has to resolve. The checks run from the mesh's arrays to its index
// groups, and each size is asserted before the elements behind it are read.
void expectMesh(const Quillon::Mesh& m, const qlnx::Mesh& d, unsigned materialIndex)
{
    SCOPED_TRACE(d.name);
    EXPECT_STREQ(m.GetName(), d.name.c_str());
    EXPECT_EQ(m.GetMaterialIndex(), materialIndex);
    expectVec3Array(m.GetPointCount(), m.GetPoints(), d.points);
    expectVec3Array(m.GetNormalCount(), m.GetNormals(), d.normals);
    expectVec3Array(m.GetBinormalCount(), m.GetBinormals(), d.binormals);
    expectVec3Array(m.GetTangentCount(), m.GetTangents(), d.tangents);
    // Compares the sixteen floats bit for bit, which is stricter than ==: 0.0 and -0.0 would count
    // as different.
    EXPECT_EQ(0, std::memcmp(m.GetTransform().m, d.transform.data(), sizeof(float) * 16));
    EXPECT_EQ(m.GetParentId(), 0u);

    const std::size_t sets = d.texCoordSets.size();
    ASSERT_EQ(m.GetTexCoordSetCount(), sets);
    for (std::size_t s = 0; s < sets; ++s) {
        ASSERT_EQ(m.GetTexCoordCount()[s], d.texCoordSets[s].size());
        for (std::size_t i = 0; i < d.texCoordSets[s].size(); ++i) {
            EXPECT_EQ(m.GetTexCoords()[s][i].x, d.texCoordSets[s][i][0]);
            EXPECT_EQ(m.GetTexCoords()[s][i].y, d.texCoordSets[s][i][1]);
        }
    }

    const std::size_t triangles = d.triangles.size();
    ASSERT_EQ(m.GetTriangleCount(), triangles);
    // Vertices are counted per triangle corner, not per point: the rich model's box has 4 points
    // and 2 triangles, so 6 vertices.
    EXPECT_EQ(m.GetVertexCount(), 3 * triangles);
    const Quillon::IndexSet& idx = m.GetIndices();
    ASSERT_EQ(idx.GetPointIndexCount(), 3 * triangles);
    // A mesh without normals has no normal indices in the file either, so the importer must report
    // null and zero here, not an array of zeros.
    if (d.normals.empty()) {
        EXPECT_EQ(idx.GetNormalIndices(), nullptr);
        EXPECT_EQ(idx.GetNormalIndexCount(), 0u);
    } else {
        ASSERT_EQ(idx.GetNormalIndexCount(), 3 * triangles);
    }
    for (std::size_t s = 0; s < sets; ++s)
        ASSERT_EQ(idx.GetTexCoordIndexCounts()[s], 3 * triangles);
    // The importer's indices are flat, with corner c of triangle t at 3 * t + c. For the box,
    // triangle 1 is {0, 2, 3}, so its corner 2 sits at index 5 and must hold point 3.
    for (std::size_t t = 0; t < triangles; ++t)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(idx.GetPointIndices()[3 * t + c], d.triangles[t].points[c]);
            if (!d.normals.empty())
                EXPECT_EQ(idx.GetNormalIndices()[3 * t + c], d.triangles[t].normals[c]);
            for (std::size_t s = 0; s < sets; ++s)
                EXPECT_EQ(idx.GetTexCoordIndices()[s][3 * t + c], d.triangles[t].texCoords[s][c]);
        }
}

// Bones are matched by position in the list, since parents and children refer to other bones by
// that index.
void expectBones(const Quillon::Scene& scene, const std::vector<qlnx::Bone>& bones)
{
    ASSERT_EQ(scene.GetBoneCount(), bones.size());
    for (std::size_t i = 0; i < bones.size(); ++i) {
        const Quillon::Bone& b = scene.GetBones()[i];
        const qlnx::Bone& d = bones[i];
        SCOPED_TRACE(d.name);
        EXPECT_STREQ(b.GetName(), d.name.c_str());
        expectVec3(b.GetBindPosition(), d.position);
        expectVec3(b.GetBindScale(), d.scale);
        EXPECT_EQ(b.GetBindRotation().x, d.rotation[0]);
        EXPECT_EQ(b.GetBindRotation().y, d.rotation[1]);
        EXPECT_EQ(b.GetBindRotation().z, d.rotation[2]);
        EXPECT_EQ(b.GetBindRotation().w, d.rotation[3]);
        // The bone section of the file has no vertex weights, so a loaded bone must report none.
        EXPECT_EQ(b.GetWeightCount(), 0u);
        EXPECT_EQ(b.GetWeights(), nullptr);
        // Both link counts are asserted before the links are fetched, so a wrong count stops the
        // comparison before an index out of range is asked for.
        ASSERT_EQ(b.GetParentCount(), d.parents.size());
        for (unsigned p = 0; p < d.parents.size(); ++p)
            EXPECT_EQ(b.GetParent(p), d.parents[p]);
        ASSERT_EQ(b.GetChildCount(), d.children.size());
        for (unsigned c = 0; c < d.children.size(); ++c)
            EXPECT_EQ(b.GetChild(c), d.children[c]);
    }
}

// The rich model's meshes name "glass" (material 1) and a name no material has (index 0).
void expectRichModel(const Quillon::Scene& scene, const qlnx::Model& model)
{
    // The two counts are asserted before anything is indexed, because the loop and the fixed mesh
    // indices 0 and 1 rely on them.
    ASSERT_EQ(scene.GetMaterialCount(), model.materials.size());
    for (std::size_t i = 0; i < model.materials.size(); ++i)
        expectMaterial(scene.GetMaterials()[i], model.materials[i], scene);
    ASSERT_EQ(scene.GetMeshCount(), model.meshes.size());
    expectMesh(scene.GetMeshes()[0], model.meshes[0], 1);
    expectMesh(scene.GetMeshes()[1], model.meshes[1], 0);
    expectBones(scene, model.bones);
}

// Keeps an address space limit on a death-test child, so that an allocation sized by a hostile
// count fails loudly instead of succeeding on an overcommitting system.
void limitAddressSpace()
{
#if !defined(__SANITIZE_ADDRESS__)
    // 512u << 20 is 536,870,912 bytes, or 512 MiB. Soft and hard limit are set alike, and the
    // limit stays for the rest of the process, so this must run in the child and not in the test
    // program itself. AddressSanitizer reserves far more address space than that for its own use,
    // hence the exclusion.
    rlimit limit{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
}

// GoogleTest builds a new fixture object for each test, so the tests share no ScratchDir object
// and no loaded scenes.
class ImporterTest : public ::testing::Test {
protected:
    qlnx::ScratchDir dir;
};

TEST_F(ImporterTest, RichModelReadsBackAsDescribed)
{
    const qlnx::Model model = qlnx::richModel();
    const std::string path = dir.file("rich.qlnx");
    qlnx::writeModel(path, model);

    Quillon::Importer importer;
    bool loaded = false;
    // The third argument is given with every bit set; the scene must still match the whole
    // description.
    const Quillon::Scene* scene = importer.Load(path.c_str(), &loaded, 0xFFFFFFFFu);
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(loaded);
    EXPECT_STREQ(scene->GetFileName(), path.c_str());
    // The CRC is taken over the path text, not over the file's contents.
    EXPECT_EQ(scene->GetCRC(), qlnx::referenceCrc32(path));
    EXPECT_EQ(scene->GetVersionInt(), 75u);
    // The three version forms come from one integer: 75 / 1000.0 is 0.075, and the text has three
    // decimals.
    EXPECT_EQ(scene->GetVersionDouble(), 0.075);
    EXPECT_STREQ(scene->GetVersionString(), "0.075");
    expectRichModel(*scene, model);
}

TEST_F(ImporterTest, BonesComeFromTheCompanionFileWhenFlagged)
{
    qlnx::Model model = qlnx::richModel();
    model.externalBones = true;
    const std::string path = dir.file("outside.qlnx");
    qlnx::writeModel(path, model);
    // The model file ends right after the flag byte.
    const std::vector<std::uint8_t> bytes = qlnx::modelBytes(model);
    // With external bones the writer stops after the flag, so the last byte is the flag itself,
    // with value 1. The size check below then shows that no bone data follows it on disk.
    ASSERT_EQ(bytes.back(), 1);
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());

    Quillon::Importer importer;
    const Quillon::Scene* scene = importer.Load(path.c_str());
    ASSERT_NE(scene, nullptr);
    expectRichModel(*scene, model);

    std::filesystem::remove(path + ".bones");
    // A new importer is needed: the first one already holds a scene under this path and would hand
    // it back without looking for the missing file.
    Quillon::Importer fresh;
    EXPECT_EXIT(fresh.Load(path.c_str()), ::testing::ExitedWithCode(fatalStatus),
                "Quillon Importer: Failed to open bone file");
}

// A triangle record has no fixed size. It holds three point indices, three normal indices if the
// mesh has normals, and three more for each texture-coordinate set. That is 12 bytes for the first
// layout and 60 for the last, so one misjudged group would shift everything after it.
TEST_F(ImporterTest, TriangleLayoutFollowsNormalAndSetCounts)
{
    // Indices are all distinct, so reading one group in place of another shows.
    struct Layout {
        bool normals;
        unsigned sets;
    };
    for (const Layout layout : {Layout{false, 0}, Layout{true, 0}, Layout{false, 1}, Layout{false, 2},
                                Layout{true, 3}}) {
        SCOPED_TRACE(testing::Message() << "normals " << layout.normals << ", sets " << layout.sets);
        qlnx::Model model;
        qlnx::Mesh mesh;
        mesh.name = "m";
        mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        if (layout.normals)
            mesh.normals = {{0, 0, 1}};
        mesh.texCoordSets.assign(layout.sets, {{0.5f, 0.5f}});
        // Starting at 100 puts the indices far beyond the three points. The test thus relies on
        // the importer passing index values on as stored, without comparing them with the array
        // sizes.
        std::uint32_t next = 100;
        for (int t = 0; t < 4; ++t) {
            qlnx::Triangle tri;
            tri.points = {next, next + 1, next + 2};
            // Normal indices are filled in for every layout, but the writer leaves them out when
            // the mesh has no normals. The counter moves past them regardless.
            tri.normals = {next + 3, next + 4, next + 5};
            next += 6;
            // The counter advances by 3 per set. With normals and three sets, triangle 0 takes
            // points 100 to 102, normals 103 to 105 and sets 106 to 114, and triangle 1 starts at
            // 115.
            for (unsigned s = 0; s < layout.sets; ++s, next += 3)
                tri.texCoords.push_back({next, next + 1, next + 2});
            mesh.triangles.push_back(tri);
        }
        model.meshes = {mesh};
        // The name joins both settings, for example layout13.qlnx for normals with three sets, so
        // no layout overwrites another's file.
        const std::string path = dir.file("layout" + std::to_string(layout.normals) + std::to_string(layout.sets) + ".qlnx");
        qlnx::writeModel(path, model);

        Quillon::Importer importer;
        const Quillon::Scene* scene = importer.Load(path.c_str());
        ASSERT_EQ(scene->GetMeshCount(), 1u);
        expectMesh(scene->GetMeshes()[0], mesh, 0);
    }
}

// Index 0 is also the answer for a name that was not found, so it does not prove a match. In the
// last case it refers to no material at all, which is why code using the index has to look at the
// material count first.
TEST_F(ImporterTest, MaterialNamesResolveToTheFirstMatchOrZero)
{
    struct Case {
        std::vector<std::string> materials;
        std::string meshMaterial;
        unsigned expected;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, "c", 2},
        {{"a", "b", "b"}, "b", 1},   // first of two equal names
        {{"a", "b"}, "missing", 0},
        {{"a", "b"}, "B", 0},        // exact comparison
        {{}, "a", 0},                // no materials at all
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meshMaterial);
        qlnx::Model model;
        for (const std::string& name : c.materials) {
            qlnx::Material m;
            m.name = name;
            model.materials.push_back(m);
        }
        // The mesh stays empty apart from its material name, since the name lookup is the only
        // thing under test.
        qlnx::Mesh mesh;
        mesh.materialName = c.meshMaterial;
        model.meshes = {mesh};
        const std::string path = dir.file("names" + std::to_string(n++) + ".qlnx");
        qlnx::writeModel(path, model);
        Quillon::Importer importer;
        EXPECT_EQ(importer.Load(path.c_str())->GetMeshes()[0].GetMaterialIndex(), c.expected);
    }
}

// Covers the lowest version, one that needs zero padding, and 75, the highest that loads. The
// model has no materials, meshes or bones, so this also shows that a file of bare zero counts is
// valid.
TEST_F(ImporterTest, VersionsUpToSeventyFiveLoad)
{
    struct Case {
        std::uint32_t version;
        const char* text;
    };
    for (const Case c : {Case{0, "0.000"}, Case{7, "0.007"}, Case{75, "0.075"}}) {
        qlnx::Model model;
        model.version = c.version;
        const std::string path = dir.file("v" + std::to_string(c.version) + ".qlnx");
        qlnx::writeModel(path, model);
        Quillon::Importer importer;
        const Quillon::Scene* scene = importer.Load(path.c_str());
        EXPECT_EQ(scene->GetVersionInt(), c.version);
        // The expected value is computed by division, not written as a decimal: version 7 gives 7
        // / 1000.0, and the comparison is exact.
        EXPECT_EQ(scene->GetVersionDouble(), c.version / 1000.0);
        EXPECT_STREQ(scene->GetVersionString(), c.text);
        EXPECT_EQ(scene->GetMeshCount(), 0u);
        // With no meshes the array must be null, as for the empty arrays inside a mesh.
        EXPECT_EQ(scene->GetMeshes(), nullptr);
    }
}

TEST_F(ImporterTest, NewerVersionsEndTheProcessWithTheUpgradeMessage)
{
    // 76 is the first version refused. 0xFFFFFFFF shows that the comparison is unsigned: read as a
    // signed 32-bit number it would be -1 and pass as older than 75.
    for (const std::uint32_t version : {76u, 0xFFFFFFFFu}) {
        qlnx::Model model;
        model.version = version;
        const std::string path = dir.file("new.qlnx");
        qlnx::writeModel(path, model);
        // Running the load in a child returns the error output as a string, so the whole message
        // is compared literally. EXPECT_EXIT would treat the text, with its address, as a regular
        // expression.
        const qlnx::ChildResult child = qlnx::runInChild([&] {
            Quillon::Importer importer;
            importer.Load(path.c_str());
        });
        EXPECT_EQ(child.exitCode, fatalStatus);
        EXPECT_EQ(child.errorOutput,
                  "Quillon Importer: The Quillon Importer is too old for this model, please upgrade the "
                  "importer at " QUILLON_PROJECT_URL "\n");
    }
}

// Follows one importer through loads and deletions. The loaded flag is the main evidence: true
// means the file was read in this call, false that a scene already held was returned. The steps
// build on each other, so their order matters.
TEST_F(ImporterTest, SceneListIsKeyedByTheNameAsWritten)
{
    const qlnx::Model model = qlnx::richModel();
    const std::string path = dir.file("same.qlnx");
    qlnx::writeModel(path, model);
    // The extra "/./" names the same file on disk but is a different string.
    const std::string otherSpelling = dir.path() + "/./same.qlnx";

    Quillon::Importer importer;
    bool loaded = false;
    Quillon::Scene* first = importer.Load(path.c_str(), &loaded);
    EXPECT_TRUE(loaded);
    // A repeated load returns the same pointer, so callers that load one name twice share one
    // scene.
    EXPECT_EQ(importer.Load(path.c_str(), &loaded), first);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(importer.Load(path.c_str()), first);  // the flag may be absent

    Quillon::Scene* second = importer.Load(otherSpelling.c_str(), &loaded);
    EXPECT_TRUE(loaded);
    // The two spellings are not merged: the file is read a second time and a separate scene with
    // equal contents is made.
    EXPECT_NE(second, first);
    expectRichModel(*second, model);

    // Deleting an unknown name changes nothing.
    EXPECT_FALSE(importer.DeleteAll("same.qlnx"));
    EXPECT_EQ(importer.Load(path.c_str(), &loaded), first);
    EXPECT_FALSE(loaded);

    // By name: the exact name only; the file is read again afterwards.
    EXPECT_TRUE(importer.DeleteAll(path.c_str()));
    // The second deletion finds nothing, which shows that the first one removed the entry. The
    // scene under the other spelling must survive it.
    EXPECT_FALSE(importer.DeleteAll(path.c_str()));
    EXPECT_EQ(importer.Load(otherSpelling.c_str(), &loaded), second);
    EXPECT_FALSE(loaded);
    // Only the flag is checked here. The new scene's address proves nothing, since it may happen
    // to equal that of the deleted one.
    importer.Load(path.c_str(), &loaded);
    EXPECT_TRUE(loaded);

    // By identity.
    Quillon::Scene stranger;
    // A scene the importer did not load is refused by the pointer overload, and the scenes it
    // holds stay as they are.
    EXPECT_FALSE(importer.DeleteAll(&stranger));
    EXPECT_TRUE(importer.DeleteAll(second));
    importer.Load(otherSpelling.c_str(), &loaded);
    EXPECT_TRUE(loaded);
}

TEST_F(ImporterTest, NamesWithEqualCrcAreDifferentScenes)
{
    // "plumless" and "buckeroo" share their CRC-32; so do any two paths that differ only there.
    const std::string a = dir.file("plumless.qlnx");
    const std::string b = dir.file("buckeroo.qlnx");
    // Confirms the collision before relying on it. Neither file exists yet at this point, since
    // the checksum needs just the names.
    ASSERT_EQ(qlnx::referenceCrc32(a), qlnx::referenceCrc32(b));
    qlnx::Model modelA, modelB;
    // The versions 1 and 2 serve as marks: they tell which of the two files a scene was read from.
    modelA.version = 1;
    modelB.version = 2;
    qlnx::writeModel(a, modelA);
    qlnx::writeModel(b, modelB);

    Quillon::Importer importer;
    const Quillon::Scene* sceneA = importer.Load(a.c_str());
    bool loaded = false;
    const Quillon::Scene* sceneB = importer.Load(b.c_str(), &loaded);
    // A lookup by checksum alone would return the first scene here and leave the flag false.
    EXPECT_TRUE(loaded);
    EXPECT_NE(sceneA, sceneB);
    EXPECT_EQ(sceneA->GetVersionInt(), 1u);
    EXPECT_EQ(sceneB->GetVersionInt(), 2u);
    EXPECT_EQ(sceneA->GetCRC(), sceneB->GetCRC());
}

TEST_F(ImporterTest, FileNamesUpTo259CharactersFit)
{
    // Nested folders give a path of exactly the length wanted.
    const std::string folder = dir.path() + "/" + std::string(120, 'd');
    std::filesystem::create_directories(folder);
    // Takes the folder, one slash and the five characters of the extension off 259. With a scratch
    // path of 20 characters the folder has 141, and 259 - 141 - 1 - 5 leaves 112.
    const std::size_t fill = 259 - folder.size() - 1 - std::string(".qlnx").size();
    ASSERT_GT(fill, 0u);
    // Keeps the longer file name at 249 + 1 + 5 = 255 characters or fewer, a common limit for one
    // path component. It also catches a scratch path that is too long, because the unsigned
    // subtraction would then wrap round to a huge value that passes the check above.
    ASSERT_LT(fill, 250u);
    const std::string longest = folder + "/" + std::string(fill, 'f') + ".qlnx";
    const std::string tooLong = folder + "/" + std::string(fill + 1, 'f') + ".qlnx";
    ASSERT_EQ(longest.size(), 259u);
    ASSERT_EQ(tooLong.size(), 260u);
    qlnx::writeModel(longest, qlnx::richModel());
    // The file with the long name really exists, so the failure below comes from the length and
    // not from a missing file.
    qlnx::writeModel(tooLong, qlnx::richModel());

    Quillon::Importer importer;
    EXPECT_STREQ(importer.Load(longest.c_str())->GetFileName(), longest.c_str());
    EXPECT_EXIT(importer.Load(tooLong.c_str()), ::testing::ExitedWithCode(fatalStatus),
                "Quillon Importer: File name too long");
}

TEST_F(ImporterTest, UnusableFilesEndTheProcess)
{
    const std::string missing = dir.file("missing.qlnx");
    const std::string empty = dir.file("empty.qlnx");
    qlnx::writeFile(empty, {});
    const std::string wrongMagic = dir.file("magic.qlnx");
    std::vector<std::uint8_t> bytes = qlnx::modelBytes(qlnx::richModel());
    // Byte 7 is the last of the eight magic bytes, so the first seven still match and the importer
    // has to compare the whole magic.
    bytes[7] = 'q';
    qlnx::writeFile(wrongMagic, bytes);
    const std::string unterminated = dir.file("text.qlnx");
    bytes = qlnx::modelBytes(qlnx::richModel());
    // The block starts at 16, after 8 bytes of magic, 4 of version and 4 of material count.
    // Filling all 260 bytes leaves no zero inside the field.
    std::memset(bytes.data() + 16, 'x', 260);  // the first material's name block
    qlnx::writeFile(unterminated, bytes);

    struct Case {
        std::string path;
        const char* message;
    };
    // The messages are regular expressions. Those with ^ and $ must match the whole error output,
    // the last one just a part of it.
    const Case cases[] = {
        {missing, "^Quillon Importer: Failed to open file\n$"},
        {dir.path(), "^Quillon Importer: Failed to open file\n$"},  // a folder
        {empty, "^Quillon Importer: Invalid Quillon file!\n$"},
        {wrongMagic, "^Quillon Importer: Invalid Quillon file!\n$"},
        {unterminated, "Invalid Quillon file! A text field has no terminating zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EXIT(Quillon::Importer().Load(c.path.c_str()), ::testing::ExitedWithCode(fatalStatus), c.message);
    }
    // A null name is reported as a file that cannot be opened; it must not crash the process.
    EXPECT_EXIT(Quillon::Importer().Load(nullptr), ::testing::ExitedWithCode(fatalStatus), "Failed to open file");
}

TEST_F(ImporterTest, HostileCountsAreRejectedBeforeAllocating)
{
    // Base file: no materials, one empty mesh, one bone with one parent. Field offsets:
    // 12 material count, 16 mesh count, 540 point count, 544 normal count, 548 set count,
    // 552 binormal count, 556 tangent count, 624 triangle count, 628 bone flag, 629 bone count,
    // 933 parent count.
    qlnx::Model base;
    // The mesh starts at 20 with two 260-byte names, which puts its point count at 540. Five
    // counts and the 64-byte matrix lead to the triangle count at 624. The bone starts at 633, and
    // its 300 bytes of name, position, scale and rotation end at 933.
    base.meshes.resize(1);
    base.meshes[0].transform = {};
    qlnx::Bone bone;
    bone.parents = {0};
    base.bones = {bone};
    const std::vector<std::uint8_t> baseBytes = qlnx::modelBytes(base);
    // Guards the offsets: if the layout changes size, the test stops here instead of overwriting
    // unrelated fields. The three fours are the parent count, one parent and the child count.
    ASSERT_EQ(baseBytes.size(), 933u + 4 + 4 + 4);
    {
        Quillon::Importer importer;
        const std::string path = dir.file("base.qlnx");
        qlnx::writeFile(path, baseBytes);
        // The unchanged bytes must load, so a rejection further down is due to the one count that
        // was replaced.
        ASSERT_EQ(importer.Load(path.c_str())->GetBones()[0].GetParentCount(), 1u);
    }
    // A mesh with one empty texture-coordinate set: its coordinate count sits at 552.
    qlnx::Model withSet = base;
    // The set adds its own coordinate count at 552, where the base file has the binormal count.
    withSet.meshes[0].texCoordSets.resize(1);
    const std::vector<std::uint8_t> setBytes = qlnx::modelBytes(withSet);

    struct Case {
        const std::vector<std::uint8_t>* bytes;
        std::size_t offset;
        std::uint32_t value;
        const char* message;
    };
    const char* tooMany = "Invalid Quillon file! A count is larger than the rest of the file";
    // Some values aim at 32-bit overflow. 0x40000000 normals of 12 bytes need 0x300000000 bytes,
    // whose low 32 bits are zero and would look like an empty array. Three indices for each of
    // 0x50000000 triangles make 0xF0000000, which still fits 32 bits, so the file size decides.
    // For 0x60000000 the product is 0x120000000, which does not fit, hence the other message.
    const Case cases[] = {
        {&baseBytes, 12, 0xFFFFFFFFu, tooMany},
        {&baseBytes, 12, 1, tooMany},  // one material needs 3756 bytes
        {&baseBytes, 16, 0xFFFFFFFFu, tooMany},
        {&baseBytes, 540, 0xFFFFFFFFu, tooMany},
        {&baseBytes, 544, 0x40000000u, tooMany},
        {&baseBytes, 548, 0xFFFFFFFFu, tooMany},
        {&baseBytes, 552, 0xFFFFFFFFu, tooMany},
        {&baseBytes, 556, 0x20000000u, tooMany},
        {&baseBytes, 624, 0x50000000u, tooMany},
        {&baseBytes, 624, 0x60000000u, "Invalid Quillon file! A triangle count is larger than the format allows"},
        {&baseBytes, 629, 0xFFFFFFFFu, tooMany},
        {&baseBytes, 933, 0xFFFFFFFFu, tooMany},
        {&setBytes, 552, 0xFFFFFFFFu, tooMany},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " value " << c.value);
        // Works on a copy, because the cases share the two base vectors and each must differ from
        // its base in one count.
        std::vector<std::uint8_t> bytes = *c.bytes;
        for (int i = 0; i < 4; ++i)
            bytes[c.offset + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
        const std::string path = dir.file("hostile" + std::to_string(n++) + ".qlnx");
        qlnx::writeFile(path, bytes);
        // The limit is set first, inside the child. A count that got past the checks would then
        // fail in its allocation and miss the expected exit status or message.
        EXPECT_EXIT(
            {
                limitAddressSpace();
                Quillon::Importer().Load(path.c_str());
            },
            ::testing::ExitedWithCode(fatalStatus), c.message);
    }
}

// Writes shortened files and expects each to be refused with the importer's own message, not with
// a crash or a partly filled scene. The second round keeps the bones in a companion file and
// shortens that one as well.
TEST_F(ImporterTest, EveryTruncationIsRejected)
{
    for (const bool external : {false, true}) {
        qlnx::Model model = qlnx::richModel();
        model.externalBones = external;
        const std::vector<std::uint8_t> full = qlnx::modelBytes(model);
        const std::vector<std::uint8_t> bones = qlnx::boneBytes(model);
        const std::string path = dir.file("cut.qlnx");
        qlnx::writeFile(path + ".bones", bones);

        // Model file cuts; with external bones, also cuts of the bone file behind a whole model.
        struct Cut {
            // Both numbers are how many bytes to keep, so 0 stands for an empty file and the full
            // size for an uncut one.
            std::size_t model, bones;
        };
        std::vector<Cut> cuts;
        // Every cut in the header, a sample in the large material blocks, every third byte
        // (all alignments of the 4-byte fields) in the meshes and bones, and the last byte.
        const std::size_t meshStart = 16 + 3756 * model.materials.size();
        // The loop stops below the full size, so the intact model is not among these cuts. Steps
        // of 3 reach every alignment because 3 and 4 have no common factor: 0, 3, 6 and 9 leave 0,
        // 3, 2 and 1 when divided by 4.
        for (std::size_t n = 0; n < full.size(); ++n)
            if (n < 64 || (n < meshStart ? n % 97 == 0 : n % 3 == 0) || n + 1 == full.size())
                cuts.push_back({n, bones.size()});
        if (external)
            for (std::size_t n = 0; n < bones.size(); ++n)
                if (n % 3 == 0 || n + 1 == bones.size())
                    cuts.push_back({full.size(), n});

        std::size_t rejected = 0;
        for (const Cut cut : cuts) {
            // Both files are rewritten for each cut in the external round, so no cut depends on
            // what the previous one left behind.
            qlnx::writeFile(path, std::vector<std::uint8_t>(full.begin(), full.begin() + cut.model));
            if (external)
                qlnx::writeFile(path + ".bones", std::vector<std::uint8_t>(bones.begin(), bones.begin() + cut.bones));
            const qlnx::ChildResult child = qlnx::runInChild([&] { Quillon::Importer().Load(path.c_str()); });
            // rfind with start position 0 can match at the beginning only, so this tests for a
            // prefix. The rest of the message may differ from cut to cut.
            const bool rightMessage = child.errorOutput.rfind("Quillon Importer: Invalid Quillon", 0) == 0;
            if (child.exitCode == fatalStatus && rightMessage)
                ++rejected;
            else
                ADD_FAILURE() << "cut at " << cut.model << "/" << cut.bones << ": exit " << child.exitCode << ", "
                              << child.errorOutput;
        }
        // Compares the totals, so the test cannot pass with a cut left uncounted.
        EXPECT_EQ(rejected, cuts.size());
    }
}

TEST(QuillonDefaults, ObjectsStartAsDescribed)
{
    // A const object without an initialiser compiles only if its class sets its own members, so
    // these declarations are part of the check. Alpha starts at 1 while the other channels start
    // at 0.
    const Quillon::ColorF color;
    EXPECT_EQ(color.r, 0.0f);
    EXPECT_EQ(color.g, 0.0f);
    EXPECT_EQ(color.b, 0.0f);
    EXPECT_EQ(color.a, 1.0f);
    // A new matrix is all zeros, not the identity, and a new quaternion has w = 0, so neither
    // stands for "no change" until it is filled in.
    const Quillon::Float16 matrix;
    for (float f : matrix.m)
        EXPECT_EQ(f, 0.0f);
    const Quillon::Quaternion q;
    EXPECT_EQ(q.w, 0.0f);

    const Quillon::Material m;
    for (const Quillon::ColorF* c : {&m.GetAmbientColor(), &m.GetSpecularColor(), &m.GetEmissiveColor(),
                                     &m.GetDiffuseColor(), &m.GetReflectiveColor(), &m.GetTransparentColor()})
        EXPECT_EQ(c->a, 1.0f);
    // Transparency and the diffuse coefficient start at 1, unlike the other factors, which start
    // at 0.
    EXPECT_EQ(m.GetTransparency(), 1.0f);
    EXPECT_EQ(m.GetDiffuseCoeff(), 1.0f);
    EXPECT_EQ(m.GetReflectivity(), 0.0f);
    EXPECT_EQ(m.GetSpecularPower(), 0.0f);
    EXPECT_EQ(m.GetGlow(), 0.0f);
    EXPECT_STREQ(m.GetName(), "");
    EXPECT_STREQ(m.GetDiffuseMap(), "");
    EXPECT_STREQ(m.GetTransparencyMap(), "");

    const Quillon::Mesh mesh;
    EXPECT_EQ(mesh.GetTriangleCount(), 0u);
    EXPECT_EQ(mesh.GetPoints(), nullptr);
    EXPECT_EQ(mesh.GetIndices().GetPointIndices(), nullptr);
    EXPECT_EQ(mesh.GetTransform().m[15], 0.0f);
    EXPECT_EQ(mesh.GetParentId(), 0u);

    const Quillon::Weight w;
    EXPECT_EQ(w.GetVertexId(), 0u);
    EXPECT_EQ(w.GetInfluence(), 0.0f);
    const Quillon::Bone bone;
    EXPECT_EQ(bone.GetParentCount(), 0u);
    EXPECT_EQ(bone.GetChildCount(), 0u);
    const Quillon::Animation animation;
    EXPECT_EQ(animation.GetChannelCount(), 0u);
    EXPECT_EQ(animation.GetDuration(), 0.0f);
    const Quillon::Scene scene;
    EXPECT_EQ(scene.GetMaterialCount(), 0u);
    EXPECT_STREQ(scene.GetFileName(), "");
}

TEST_F(ImporterTest, CopiesOutliveTheirOriginals)
{
    const qlnx::Model model = qlnx::richModel();
    const std::string path = dir.file("copy.qlnx");
    qlnx::writeModel(path, model);

    // Created with new so that the importer can be destroyed in the middle of the test, while the
    // copies are still in use.
    auto* importer = new Quillon::Importer;
    Quillon::Scene* original = importer->Load(path.c_str());
    Quillon::Scene copy(*original);
    Quillon::Mesh mesh(original->GetMeshes()[0]);
    Quillon::Bone bone;
    // Covers assignment over an existing object, next to the copy constructors above. Bone 2 is
    // the leg, whose parents are 0 and 1.
    bone = original->GetBones()[2];
    Quillon::Importer importerCopy(*importer);
    const Quillon::Scene* held = importerCopy.Load(path.c_str());
    // The copied importer must not hand out the original's scene, which is deleted below.
    EXPECT_NE(held, original);
    EXPECT_NE(mesh.GetPoints(), original->GetMeshes()[0].GetPoints());
    // Compares addresses: the copied material has to point into the copied scene. A plain
    // member-by-member copy would leave it pointing at the original's name.
    EXPECT_EQ(copy.GetMaterials()[0].GetModelFileName(), copy.GetFileName());

    // Deletes the scene and then its importer. From here on the original pointer is not used, and
    // data shared with a copy would be gone when the comparisons read it.
    EXPECT_TRUE(importer->DeleteAll(original));
    delete importer;

    expectRichModel(copy, model);
    expectRichModel(*held, model);
    expectMesh(mesh, model.meshes[0], 1);
    EXPECT_EQ(bone.GetParent(1), 1u);
    copy = copy;  // self-assignment keeps the scene
    expectRichModel(copy, model);
}

} // namespace
