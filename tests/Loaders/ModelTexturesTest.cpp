// Base-colour textures of imported models: the images (embedded in .glb, as data URIs, as
// files beside the model), their wrap modes, the texture coordinate set and the direction of
// v, through the importer process as the program reads them; images that cannot be used give
// one warning each and leave the flat colour; where image files are looked for.
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Loaders/LoadedScene.h"
#include "Loaders/LoaderTestSupport.h"
#include "Loaders/ModelReexport.h"
#include "Loaders/import/ModelImport.h"
#include "Loaders/model/MaterialMapping.h"
#include "Loaders/model/MeshInstances.h"
#include "Loaders/model/ModelFile.h"
#include "Loaders/model/ModelTextures.h"
#include "Loaders/model/TexturePaths.h"
#include "Models/PngImage.h"
#include "Models/TestModels.h"

namespace {

struct Imported {
    ImportedModel model;
    bool ok = false;
    std::string error, err;
};

// The model through the importer process, with what it printed on the standard error stream.
Imported import(const std::string& file, unsigned keyFrames = 3) {
    Imported result;
    ModelRequest request;
    request.keyFrames = keyFrames;
    result.err = stderrOf([&] { stdoutOf([&] { result.ok = importModel(file, request, result.model, &result.error); }); });
    return result;
}

const Material* named(const ImportedModel& model, const std::string& name) {
    for (const Material& m : model.materials)
        if (m.name == name) return &m;
    return nullptr;
}

gltf::Image embedded(const std::string& bytes) { return {bytes, "", "image/png"}; }
gltf::Image external(const std::string& uri) { return {"", uri, "image/png"}; }

std::string distinctPng() { return test_models::encodePng(3, 2, test_models::distinctTexels()); }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The skinned bar as the file says: u = x / 2, and v down from the top 0.25 at y = 0 and 0 at
// y = 0.1; imported, v counts up from the bottom.
void expectBarCoordinates(const ImportedModel& model) {
    ASSERT_EQ(model.texCoords.size(), std::size_t(model.vertexCount) * 2);
    const float* xyz = model.frame(0);  // key frame 0 is the rest pose
    for (unsigned v = 0; v < model.vertexCount; ++v) {
        EXPECT_NEAR(model.texCoords[2 * v], xyz[3 * v] / 2, 1e-6f) << "vertex " << v;
        EXPECT_NEAR(model.texCoords[2 * v + 1], xyz[3 * v + 1] < 0.05f ? 0.75f : 1.f, 1e-6f) << "vertex " << v;
    }
}

// Appends a triangle of its own with material `name`, whose base colour is texture `texture`
// read with set 0. (The import library leaves out materials no mesh uses.)
void addTexturedTriangle(gltf::Document& d, const std::string& name, int texture) {
    gltf::Primitive p;
    p.positions = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    p.indices = {0, 1, 2};
    p.texCoords = {{{0, 0}, {1, 0}, {0, 1}}};
    p.material = static_cast<int>(d.materials.size());
    gltf::Material material{name, {1, 1, 1, 1}, {0, 0, 0}};
    material.baseColorTexture = texture;
    d.materials.push_back(material);
    d.meshes.push_back({name, {p}, {}});
    d.nodes.push_back({name, {}, {}, {}, {}, static_cast<int>(d.meshes.size()) - 1, -1});
    d.sceneNodes.push_back(static_cast<int>(d.nodes.size()) - 1);
}

// The textured bar without its skin and animation, which some exporters cannot write.
gltf::Document stillTexturedBar(const gltf::Image& image, int set) {
    gltf::Document d = test_models::texturedSkinnedBar(image, set);
    d.skins.clear();
    d.animations.clear();
    d.nodes = {d.nodes[0]};
    d.nodes[0].skin = -1;
    d.sceneNodes = {0};
    d.meshes[0].primitives[0].joints.clear();
    d.meshes[0].primitives[0].weights.clear();
    return d;
}

enum class Placement { glbBuffer, dataUri, fileInSubfolder };

class TexturedGltf : public testing::TestWithParam<Placement> {};

}  // namespace

TEST_P(TexturedGltf, ImageFactorWrapModesAndCoordinatesOfTheNamedSet) {
    TempDir dir;
    std::string file;
    switch (GetParam()) {
        case Placement::glbBuffer:
            file = dir.path() + "/bar.glb";
            gltf::write(test_models::texturedSkinnedBar(embedded(distinctPng())), file);
            break;
        case Placement::dataUri:
            file = dir.path() + "/bar.gltf";
            gltf::write(test_models::texturedSkinnedBar(embedded(distinctPng())), file);
            break;
        case Placement::fileInSubfolder:
            file = dir.path() + "/bar.gltf";
            dir.write("maps/paint.png", distinctPng());
            gltf::write(test_models::texturedSkinnedBar(external("maps/paint.png")), file);
            break;
    }
    const Imported in = import(file);
    ASSERT_TRUE(in.ok) << in.error;
    EXPECT_EQ(in.err, "");
    const ImportedModel& model = in.model;

    ASSERT_EQ(model.textures.size(), 1u);
    const TextureImage& image = model.textures[0];
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.texels, test_models::distinctTexels()) << "rows from the top, r in the lowest byte";
    EXPECT_EQ(image.wrapS, TextureWrap::clampToEdge);
    EXPECT_EQ(image.wrapT, TextureWrap::mirroredRepeat);

    const Material* painted = named(model, "painted");
    ASSERT_NE(painted, nullptr);
    EXPECT_EQ(painted->diffuseTexture, 0);
    expectVec(painted->diffuse, 0.5f, 0.25f, 1.f);  // the factor, which multiplies the texel
    EXPECT_EQ(model.materials[0].diffuseTexture, -1) << "Default";
    expectBarCoordinates(model);  // set 1, not the decoy set 0

    // Key frames: coordinates in key frame 0 only, each corner's the index of its vertex.
    KeyFrameAnimation animation;
    fillKeyFrames(model, animation);
    ASSERT_EQ(animation.frameCount, 3u);
    ASSERT_EQ(animation.textures.size(), 1u);
    EXPECT_EQ(animation.textures[0].texels, image.texels);
    const KeyFrame& first = animation.frames[0];
    ASSERT_EQ(first.texCoordCount, model.vertexCount);
    for (unsigned v = 0; v < first.texCoordCount; ++v) {
        EXPECT_EQ(first.texCoords[v].x, model.texCoords[2 * v]);
        EXPECT_EQ(first.texCoords[v].y, model.texCoords[2 * v + 1]);
    }
    for (unsigned k = 1; k < animation.frameCount; ++k) {
        EXPECT_EQ(animation.frames[k].texCoordCount, 0u);
        EXPECT_EQ(animation.frames[k].texCoords, nullptr);
    }
    for (unsigned k = 0; k < animation.frameCount; ++k)
        for (unsigned f = 0; f < animation.frames[k].faceCount; ++f)
            for (const FaceCorner& c : animation.frames[k].faces[f].corners) EXPECT_EQ(c.texCoord, c.vertex);
    EXPECT_EQ(first.materials[painted - model.materials.data()].diffuseTexture, 0);
}

INSTANTIATE_TEST_SUITE_P(Placements, TexturedGltf,
                         testing::Values(Placement::glbBuffer, Placement::dataUri, Placement::fileInSubfolder),
                         [](const testing::TestParamInfo<Placement>& info) {
                             return info.param == Placement::glbBuffer ? std::string("GlbBuffer")
                                    : info.param == Placement::dataUri ? std::string("DataUri")
                                                                       : std::string("FileInSubfolder");
                         });

// Collada and FBX keep v up, as the convention does; the import library turns glTF's around.
// Re-exported by the library, the bar reads the same coordinates and image in every format.
TEST(ModelTextureFormats, ColladaAndFbxGiveTheCoordinatesGltfGives) {
    TempDir dir;
    dir.write("paint.png", distinctPng());
    const std::string source = dir.path() + "/bar.gltf";
    gltf::write(stillTexturedBar(external("paint.png"), 0), source);
    for (const auto& [format, name] : {std::pair{"collada", "bar.dae"}, std::pair{"fbxa", "bar.fbx"}}) {
        const Imported in = import(reexportModel(source, dir.path() + "/" + name, format), 1);
        ASSERT_TRUE(in.ok) << format << ": " << in.error;
        EXPECT_EQ(in.err, "") << format;
        ASSERT_EQ(in.model.textures.size(), 1u) << format;
        EXPECT_EQ(in.model.textures[0].texels, test_models::distinctTexels()) << format;
        const Material* painted = named(in.model, "painted");
        ASSERT_NE(painted, nullptr) << format;
        EXPECT_EQ(painted->diffuseTexture, 0) << format;
        expectBarCoordinates(in.model);
    }
}

// Materials that name one image share it (however the path is spelled) unless their samplers
// differ; a material whose mesh lacks the set it names keeps its flat colour; a mesh of an
// untextured material reads (0, 0).
TEST(ModelTextureSharing, OneImagePerSourceAndWrapModes) {
    TempDir dir;
    dir.write("tex.png", distinctPng());
    gltf::Document d;
    const char* names[] = {"a", "b", "c", "d", "plain"};
    for (int m = 0; m < 5; ++m) {
        gltf::Primitive p;
        const float z = static_cast<float>(m);
        p.positions = {{0, 0, z}, {1, 0, z}, {1, 1, z}};
        p.indices = {0, 1, 2};
        p.material = m;
        if (m < 3) p.texCoords = {{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}}};
        d.meshes.push_back({names[m], {p}, {}});
        d.nodes.push_back({names[m], {}, {}, {}, {}, m, -1});
        d.sceneNodes.push_back(m);
        gltf::Material material{names[m], {1, 1, 1, 1}, {0, 0, 0}};
        material.baseColorTexture = m == 0 ? 0 : m == 1 ? 1 : m == 2 ? 2 : m == 3 ? 0 : -1;
        d.materials.push_back(material);
    }
    d.images = {external("tex.png"), external("./sub/../tex.png")};
    d.samplers = {{33071, 33071}, {10497, 33648}};
    d.textures = {{0, 0}, {1, 0}, {0, 1}};
    const std::string file = dir.path() + "/shared.gltf";
    gltf::write(d, file);

    const Imported in = import(file, 1);
    ASSERT_TRUE(in.ok) << in.error;
    const ImportedModel& model = in.model;
    ASSERT_EQ(model.textures.size(), 2u);
    EXPECT_EQ(named(model, "a")->diffuseTexture, 0);
    EXPECT_EQ(named(model, "b")->diffuseTexture, 0) << "the same file, spelled otherwise";
    EXPECT_EQ(named(model, "c")->diffuseTexture, 1) << "the same file through other wrap modes";
    EXPECT_EQ(model.textures[1].texels, model.textures[0].texels);
    EXPECT_EQ(model.textures[0].wrapS, TextureWrap::clampToEdge);
    EXPECT_EQ(model.textures[1].wrapS, TextureWrap::repeat);
    EXPECT_EQ(model.textures[1].wrapT, TextureWrap::mirroredRepeat);
    EXPECT_EQ(named(model, "d")->diffuseTexture, -1);
    EXPECT_EQ(named(model, "plain")->diffuseTexture, -1);
    EXPECT_EQ(lines(in.err), std::vector<std::string>{"warning: model " + file +
                                                     ": texture tex.png of material d cannot be used (mesh \"d\" has "
                                                     "no texture coordinate set 0); the material keeps its flat colour"});
    // Meshes in file order, three vertices each: a, b and c read their set, d and plain (0, 0).
    ASSERT_EQ(model.texCoords.size(), 30u);
    for (unsigned v = 0; v < 15; ++v) {
        const float z = model.frame(0)[3 * v + 2];
        const bool textured = z < 2.5f;
        EXPECT_NEAR(model.texCoords[2 * v], textured ? 0.1f + 0.2f * (v % 3) : 0.f, 1e-6f) << v;
        EXPECT_NEAR(model.texCoords[2 * v + 1], textured ? 1.f - (0.2f + 0.2f * (v % 3)) : 0.f, 1e-6f) << v;
    }
}

// Every kind of unusable image: one warning naming it and the material, the flat colour, and
// the model is still read. The importer runs with 512 MiB: an image decoded on the word of its
// header (16000 x 16000 texels, 1 GB) would end it.
TEST(ModelTextureFaults, UnusableImageGivesOneWarningAndTheFlatColour) {
    TempDir dir;
    const std::string png = distinctPng();
    dir.write("huge.png", test_models::pngHeaderOnly(100000, 100000));
    dir.write("garbage.png", "this is no image at all");
    std::filesystem::create_directories(dir.path() + "/folder.png");
    struct Case {
        const char* what;
        gltf::Image image;
        std::string label, reason;
    } cases[] = {
        {"missing file", external("nowhere.png"), "nowhere.png", "there is no file " + dir.path() + "/nowhere.png"},
        {"a folder", external("folder.png"), "folder.png", "there is no file"},
        {"URL", external("https://example.invalid/paint.png"), "https://example.invalid/paint.png", "it is a URL"},
        {"file URL", external("file:///tmp/paint.png"), "file:///tmp/paint.png", "it is a URL"},
        {"truncated embedded PNG", embedded(png.substr(0, png.size() / 2)), "embedded image 0", "truncated or corrupt"},
        {"corrupt embedded bytes", embedded("PNG? no."), "embedded image 0", "not an image that can be read"},
        {"corrupt file", external("garbage.png"), "garbage.png", "not an image that can be read"},
        // The decoder itself refuses images beyond 1 GiB; below that, the limits here do.
        {"huge embedded header", embedded(test_models::pngHeaderOnly(100000, 100000)), "embedded image 0",
         "not an image that can be read"},
        {"huge file header", external("huge.png"), "huge.png", "not an image that can be read"},
        {"large embedded header", embedded(test_models::pngHeaderOnly(16000, 16000)), "embedded image 0",
         "its size 16000 x 16000 is beyond the limit"},
        {"long embedded header", embedded(test_models::pngHeaderOnly(8192, 4096)), "embedded image 0",
         "its size 8192 x 4096 is beyond the limit"},
    };
    ScopedEnv memory("VELKOR_IMPORT_MEMORY", "512");
    for (const Case& c : cases) {
        const std::string file = dir.path() + "/bar.glb";
        gltf::write(test_models::texturedSkinnedBar(c.image), file);
        const Imported in = import(file);
        ASSERT_TRUE(in.ok) << c.what << ": " << in.error;
        const std::vector<std::string> warning = lines(in.err);
        ASSERT_EQ(warning.size(), 1u) << c.what << ": " << in.err;
        const std::string start = "warning: model " + file + ": texture " + c.label + " of material painted cannot be used (";
        EXPECT_EQ(warning[0].rfind(start, 0), 0u) << c.what << ": " << warning[0];
        EXPECT_NE(warning[0].find(c.reason, start.size()), std::string::npos) << c.what << ": " << warning[0];
        const std::string end = "); the material keeps its flat colour";
        EXPECT_EQ(warning[0].substr(warning[0].size() - end.size()), end) << c.what;
        EXPECT_TRUE(in.model.textures.empty()) << c.what;
        EXPECT_TRUE(in.model.texCoords.empty()) << c.what;
        const Material* painted = named(in.model, "painted");
        ASSERT_NE(painted, nullptr);
        EXPECT_EQ(painted->diffuseTexture, -1) << c.what;
        expectVec(painted->diffuse, 0.5f, 0.25f, 1.f);
    }
}

// A model of many broken textures prints a bounded number of lines.
TEST(ModelTextureFaults, ManyUnusableImagesAreCountedInOneLastLine) {
    TempDir dir;
    gltf::Document d = test_models::texturedSkinnedBar(external("missing0.png"));
    for (int m = 1; m < 25; ++m) {
        d.images.push_back(external("missing" + std::to_string(m) + ".png"));
        d.textures.push_back({m, -1});
        addTexturedTriangle(d, "m" + std::to_string(m), m);
    }
    const std::string file = dir.path() + "/many.gltf";
    gltf::write(d, file);
    const Imported in = import(file, 1);
    ASSERT_TRUE(in.ok) << in.error;
    const std::vector<std::string> warnings = lines(in.err);
    ASSERT_EQ(warnings.size(), maxTextureWarnings + 1);
    EXPECT_NE(warnings[0].find("texture missing0.png of material painted"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings.back(), "warning: model " + file +
                                   ": 5 more textures cannot be used; their materials keep their flat colour");
}

// The images of a model are kept up to maxSceneTextureTexels in all: one image of the largest
// size through five pairs of wrap modes is kept four times, the fifth use is refused.
TEST(ModelTextureFaults, ImagesBeyondTheSceneBudgetAreRefused) {
    const unsigned side = 4096;
    static_assert(std::size_t(4096) * 4096 == maxTextureTexels && 4 * maxTextureTexels == maxSceneTextureTexels,
                  "the case below fills the budget with four images of the largest size");
    TempDir dir;
    gltf::Document d = test_models::texturedSkinnedBar(
        embedded(test_models::encodePng(side, side, std::vector<std::uint32_t>(std::size_t(side) * side, 0xff336699u))));
    d.samplers = {{10497, 10497}, {10497, 33071}, {10497, 33648}, {33071, 10497}, {33071, 33071}};
    d.textures = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}};
    for (int m = 1; m < 5; ++m) addTexturedTriangle(d, "m" + std::to_string(m), m);
    const std::string file = dir.path() + "/budget.glb";
    gltf::write(d, file);

    // In this process: the budget is the same, and 256 MiB of texels need not cross the pipe.
    ModelFile model;
    std::string error;
    ASSERT_TRUE(model.open(file, &error)) << error;
    const std::vector<Material> materials = modelMaterials(model.scene());
    const ModelTextures textures =
        readModelTextures(model.scene(), meshInstances(model.scene()), materials, model.directory(), file);
    ASSERT_EQ(textures.images.size(), 4u);
    for (const TextureImage& image : textures.images) EXPECT_EQ(image.texels[12345], 0xff336699u);
    ASSERT_EQ(textures.warnings.size(), 1u);
    EXPECT_EQ(textures.warnings[0], "warning: model " + file +
                                        ": texture embedded image 0 of material m4 cannot be used (the model's images "
                                        "would hold more than 67108864 texels in all); the material keeps its flat colour");
    // Default, painted, m1 to m4, and the import library's own default material last.
    EXPECT_EQ(textures.materialImage, (std::vector<int>{-1, 0, 1, 2, 3, -1, -1}));
}

// Texture coordinates only in key frame 0 must not split the face lists: the stage's ground
// and the light carry none, so every key frame shares key frame 0's faces.
TEST(ModelTextureScene, TexturedModelOnItsStageKeepsOneFaceList) {
    TempDir dir;
    const std::string file = dir.path() + "/bar.glb";
    gltf::write(test_models::texturedSkinnedBar(embedded(distinctPng())), file);
    LoadedScene s;
    loadSceneCapturing(file, s);
    ASSERT_TRUE(s.ok) << s.err;
    ASSERT_GT(s.animation.frameCount, 1u);
    EXPECT_EQ(s.animation.textures.size(), 1u);
    EXPECT_EQ(s.animation.frames[0].texCoordCount, 6u);
    for (unsigned k = 1; k < s.animation.frameCount; ++k) {
        EXPECT_TRUE(s.animation.frames[k].facesShared) << k;
        EXPECT_EQ(s.animation.frames[k].faces, s.animation.frames[0].faces) << k;
    }
}

TEST(TexturePaths, WhereImageFilesAreLookedFor) {
    TempDir dir;
    dir.write("tex.png", "x");
    dir.write("my wall.png", "x");
    dir.write("maps/deep.png", "x");
    const std::string d = dir.path();
    struct Case {
        std::string reference;
        std::string found;  // empty: refused
    } cases[] = {
        {"tex.png", d + "/tex.png"},
        {"maps/deep.png", d + "/maps/deep.png"},
        {"my%20wall.png", d + "/my wall.png"},                  // a URI, percent-encoded
        {"my wall.png", d + "/my wall.png"},
        {"/home/artist/project/tex.png", d + "/tex.png"},       // another machine's absolute path
        {"C:\\Users\\artist\\maps\\deep.png", ""},  // not beside the model by that name
        {"C:\\Users\\artist\\tex.png", d + "/tex.png"},
        {"..\\elsewhere\\tex.png", d + "/tex.png"},
        {"maps", ""},                                            // a folder
        {"http://example.invalid/tex.png", ""},
        {"file:" + d + "/tex.png", ""},
        {"data:image/png;base64,AAAA", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string path, why;
        const bool found = resolveTexturePath(c.reference, d, path, why);
        EXPECT_EQ(found, !c.found.empty()) << c.reference << ": " << why;
        if (found) EXPECT_EQ(path, c.found) << c.reference;
        else EXPECT_FALSE(why.empty()) << c.reference;
    }
    EXPECT_FALSE(hasUrlScheme("C:\\tex.png")) << "a drive letter";
    EXPECT_TRUE(hasUrlScheme("svn+ssh://host/tex.png"));
    std::string path, why;
    EXPECT_FALSE(resolveTexturePath("tex.png", "", path, why)) << "a model in memory has no folder";
}
