// velkor-convert with textured models: the images become PNG files beside the scene, the key
// frames get texture coordinates and the MTL its maps, and the scene read back by the OBJ
// loader shows the model's coordinates, images and materials.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Loaders/LoadedScene.h"
#include "Loaders/MaterialFinalization.h"
#include "Loaders/PngFixture.h"
#include "ModelConversion.h"
#include "TextureFiles.h"

namespace {

Material material(const std::string& name, const vec3f& diffuse, int texture) {
    Material m;
    m.name = name;
    m.diffuse = diffuse;
    m.specular = vec3f(0.1f, 0.1f, 0.1f);
    m.specularExponent = 8.f;
    m.diffuseTexture = texture;
    return m;
}

// Two key frames of two quads side by side: "tiles" shows a clamped image, "painted" a repeated
// one, "bare" none; a third image no material shows. Texture coordinates leave [0, 1] and need
// all their digits.
ImportedModel texturedModel() {
    ImportedModel model;
    model.materials = {material("Default", vec3f(0.9f, 0.9f, 0.9f), -1), material("painted", vec3f(0.2f, 0.4f, 0.6f), 1),
                       material("tiles", vec3f(0.7f, 0.7f, 0.7f), 0), material("bare", vec3f(0.3f, 0.5f, 0.1f), -1)};
    model.faces = {{1, {{0, -1, -1}, {1, -1, -1}, {2, -1, -1}}},
                   {1, {{0, -1, -1}, {2, -1, -1}, {3, -1, -1}}},
                   {2, {{1, -1, -1}, {4, -1, -1}, {5, -1, -1}}},
                   {3, {{1, -1, -1}, {5, -1, -1}, {2, -1, -1}}}};
    model.frameCount = 2;
    model.vertexCount = 6;
    for (unsigned k = 0; k < 2; ++k) {
        const float z = 0.5f * static_cast<float>(k);
        const float xyz[] = {0, 0, z, 1, 0, z, 1, 1, z, 0, 1, z, 2, 0, z, 2, 1, z};
        model.positions.insert(model.positions.end(), std::begin(xyz), std::end(xyz));
    }
    model.texCoords = {0.f, 0.f, 1.f / 3.f, 0.f, 1.f / 3.f, 1.f, 0.f, 1.f, 1.75f, -0.25f, 0.123456789f, 2.f / 7.f};
    TextureImage clamped = gradientImage(3, 2);
    clamped.name = "../../outside/tiles.png";  // a name from the model: never a file name
    clamped.wrapS = clamped.wrapT = TextureWrap::clampToEdge;
    TextureImage repeated = gradientImage(1, 4);
    repeated.name = "/etc/painted.png";
    TextureImage unused = gradientImage(2, 2);
    model.textures = {clamped, repeated, unused};
    return model;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes `model` as a scene in `dir` (prefix "frame", with the stage).
std::string writeScene(const ImportedModel& model, const std::string& dir, modelconvert::ConversionSummary& summary) {
    modelconvert::ConversionOptions options;
    options.model = "textured.glb";
    options.outputDir = dir;
    return modelconvert::writeModelScene(model, options, summary);
}

}  // namespace

TEST(TexturedConversion, WritesImagesCoordinatesMapsAndTheKey) {
    TempDir dir;
    const std::string out = dir.path() + "/scene";
    modelconvert::ConversionSummary summary;
    ASSERT_EQ(writeScene(texturedModel(), out, summary), "");
    // Two images (the unused one is left out), the MTL, two key frames, camera, light, configuration.
    EXPECT_EQ(summary.files.size(), 2u + 1u + 2u + 3u);
    EXPECT_TRUE(std::filesystem::exists(out + "/frame_texture0.png"));
    EXPECT_TRUE(std::filesystem::exists(out + "/frame_texture1.png"));
    EXPECT_FALSE(std::filesystem::exists(out + "/frame_texture2.png"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/outside"));
    const std::string mtl = fileText(out + "/frame.mtl");
    EXPECT_TRUE(contains(mtl, "newmtl painted\nKd 0.2 0.4 0.6\nKs 0.1 0.1 0.1\nKe 0 0 0\nNs 8\nmap_Kd frame_texture1.png\n"
                              "newmtl tiles\nKd 0.7 0.7 0.7\nKs 0.1 0.1 0.1\nKe 0 0 0\nNs 8\nmap_Kd -clamp on frame_texture0.png\n"
                              "newmtl bare\nKd 0.3 0.5 0.1\nKs 0.1 0.1 0.1\nKe 0 0 0\nNs 8\nnewmtl "))
        << mtl;
    for (const char* frame : {"/frame0.obj", "/frame1.obj"}) {
        const std::string obj = fileText(out + frame);
        EXPECT_TRUE(contains(obj, "vt 0.333333343 1\nvt 0 1\nvt 1.75 -0.25\nvt 0.123456791 0.285714298\nusemtl painted\nf 1/1 2/2 3/3\n")) << obj;
        EXPECT_TRUE(contains(obj, "usemtl bare\nf 2/2 6/6 3/3\n")) << obj;
    }
    EXPECT_TRUE(contains(fileText(out + "/animation.cfg"), "\ntextures = on\n"));
}

// The converted scene read by the OBJ loader, with textures on as its configuration says:
// every corner's texture coordinate, every material's image (texels, size and wrap) and its
// colours are the model's.
TEST(TexturedConversion, ConvertedSceneReadsBackAsTheModel) {
    TempDir dir;
    const std::string out = dir.path() + "/scene";
    const ImportedModel model = texturedModel();
    modelconvert::ConversionSummary summary;
    ASSERT_EQ(writeScene(model, out, summary), "");
    LoadedScene scene;
    {
        WorkingDirectory inScene(out);
        loadSceneCapturing("animation.cfg", scene);
    }
    ASSERT_TRUE(scene.ok) << scene.err;
    EXPECT_EQ(scene.err, "");
    const KeyFrameAnimation& animation = scene.animation;
    ASSERT_EQ(animation.frameCount, 2u);
    ASSERT_EQ(animation.textures.size(), 2u);
    for (unsigned k = 0; k < animation.frameCount; ++k) {
        const KeyFrame& frame = animation.frames[k];
        ASSERT_GE(frame.faceCount, model.faces.size());
        EXPECT_EQ(frame.texCoordCount, model.vertexCount) << k;
        for (std::size_t f = 0; f < model.faces.size(); ++f) {
            const Face& written = model.faces[f];
            const Face& read = frame.faces[f];
            Material expected = model.materials[static_cast<std::size_t>(written.material)];
            finalizeMaterial(expected);
            const Material& got = frame.materials[read.material];
            EXPECT_EQ(got.name, expected.name);
            expectVec(got.diffuse, expected.diffuse.x, expected.diffuse.y, expected.diffuse.z);
            expectVec(got.specular, expected.specular.x, expected.specular.y, expected.specular.z);
            ASSERT_EQ(got.diffuseTexture >= 0, expected.diffuseTexture >= 0) << got.name;
            if (got.diffuseTexture >= 0) {
                const TextureImage& a = model.textures[static_cast<std::size_t>(expected.diffuseTexture)];
                const TextureImage& b = animation.textures[static_cast<std::size_t>(got.diffuseTexture)];
                EXPECT_EQ(b.width, a.width) << got.name;
                EXPECT_EQ(b.height, a.height) << got.name;
                EXPECT_EQ(b.texels, a.texels) << got.name;
                EXPECT_EQ(b.wrapS, a.wrapS) << got.name;
                EXPECT_EQ(b.wrapT, a.wrapT) << got.name;
            }
            for (int c = 0; c < 3; ++c) {
                const int v = written.corners[c].vertex;
                ASSERT_EQ(read.corners[c].vertex, v);
                const int t = read.corners[c].texCoord;
                ASSERT_TRUE(t >= 0 && static_cast<unsigned>(t) < frame.texCoordCount);
                EXPECT_EQ(frame.texCoords[t].x, model.texCoords[2 * std::size_t(v)]) << f << " " << c;
                EXPECT_EQ(frame.texCoords[t].y, model.texCoords[2 * std::size_t(v) + 1]) << f << " " << c;
            }
        }
    }
}

// A model whose materials show no image converts as it always did: no PNG, no "vt", no map,
// no key, even when the model has texture coordinates or images nobody shows.
TEST(TexturedConversion, UntexturedModelWritesNoTextureParts) {
    for (const bool withCoordinates : {false, true}) {
        TempDir dir;
        ImportedModel model = texturedModel();
        for (Material& m : model.materials) m.diffuseTexture = -1;
        if (!withCoordinates) model.texCoords.clear();
        modelconvert::ConversionSummary summary;
        ASSERT_EQ(writeScene(model, dir.path(), summary), "");
        EXPECT_EQ(summary.files.size(), 1u + 2u + 3u);
        for (const std::string& file : summary.files) {
            const std::string text = fileText(file);
            const bool keyFrame = std::filesystem::path(file).extension() == ".obj";
            EXPECT_FALSE(contains(text, "vt ") || contains(text, "map_Kd") || contains(text, "textures") ||
                         (keyFrame && contains(text, "/")))
                << file << "\n" << text;
            EXPECT_NE(std::filesystem::path(file).extension(), ".png");
        }
    }
}

// Models the converter cannot write faithfully, and names it must make safe.
TEST(TexturedConversion, RefusedModelsAndSafeNames) {
    struct Case {
        const char* what;
        void (*change)(ImportedModel&);
        const char* error;  // the start of the message
    };
    const Case cases[] = {
        {"image index beyond the images", [](ImportedModel& m) { m.materials[2].diffuseTexture = 3; },
         "the model's material \"tiles\" names image 3, but the model has 3"},
        {"coordinates for other vertices", [](ImportedModel& m) { m.texCoords.resize(8); },
         "the model has 4 texture coordinates for 6 vertices"},
        {"coordinate not finite", [](ImportedModel& m) { m.texCoords[5] = std::numeric_limits<float>::infinity(); },
         "the model has a texture coordinate that is not a finite number"},
        {"texels short of the size", [](ImportedModel& m) { m.textures[1].texels.pop_back(); }, "cannot write "},
        {"empty image", [](ImportedModel& m) { m.textures[0] = TextureImage(); }, "cannot write "},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ImportedModel model = texturedModel();
        c.change(model);
        modelconvert::ConversionSummary summary;
        EXPECT_EQ(writeScene(model, dir.path(), summary).rfind(c.error, 0), 0u) << c.what;
    }
    EXPECT_EQ(modelconvert::textureFileName("walk", 3), "walk_texture3.png");
    EXPECT_EQ(modelconvert::textureFileName("my walk\tcycle", 0), "my_walk_cycle_texture0.png");
    EXPECT_EQ(modelconvert::textureFileName("w\xc3\xa4lk", 12), "w__lk_texture12.png");
}

// Without coordinates the images and maps are still written: the faces then name no "vt".
TEST(TexturedConversion, ImagesWithoutCoordinates) {
    TempDir dir;
    ImportedModel model = texturedModel();
    model.texCoords.clear();
    modelconvert::ConversionSummary summary;
    ASSERT_EQ(writeScene(model, dir.path(), summary), "");
    const std::string obj = fileText(dir.path() + "/frame0.obj");
    EXPECT_FALSE(contains(obj, "vt ") || contains(obj, "/")) << obj;
    EXPECT_TRUE(contains(fileText(dir.path() + "/frame.mtl"), "map_Kd frame_texture1.png"));
    EXPECT_TRUE(contains(fileText(dir.path() + "/animation.cfg"), "textures = on"));
}
