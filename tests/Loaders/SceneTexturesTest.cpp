// Diffuse maps of OBJ scenes: the MTL names them, and a scene with "textures = on" reads each
// file once into the animation's images; an image that cannot be used warns once and leaves
// its material flat.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "Loaders/LoadedScene.h"
#include "Loaders/ObjLoader.h"
#include "Loaders/PngFixture.h"
#include "Loaders/texture/SceneTextures.h"
#include "Loaders/texture/TextureMapLine.h"

namespace {

constexpr unsigned frames = 16;

// Key frame k: a quad at height k in two materials, with texture coordinates at its corners.
std::string quadFrame(unsigned k) {
    const std::string z = std::to_string(k);
    return "mtllib lib/paints.mtl\nv 0 0 " + z + "\nv 1 0 " + z + "\nv 1 1 " + z + "\nv 0 1 " + z +
           "\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl oak\nf 1/1 2/2 3/3\nusemtl plain\nf 1/1 3/3 4/4\n";
}

// The key frames in the folder, their library in lib/ (maps are named from there, so a map
// looked for beside the key frames or in the working folder is not found) and the scene
// configuration with `keys` added; returns the configuration's name.
std::string writeScene(const TempDir& dir, const std::string& mtl, const std::string& keys) {
    for (unsigned k = 0; k < frames; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%02u.obj", k);
        dir.write(name, quadFrame(k));
    }
    dir.write("lib/paints.mtl", mtl);
    return dir.write("scene.cfg", "frame prefix = " + dir.path() + "/frame\nframe suffix = .obj\nframe number = " +
                                      std::to_string(frames) + "\nframe step = 1\n" + keys);
}

const std::string oakAndPlain = "newmtl oak\nKd 0.8 0.6 0.4\nmap_Kd -s 1 1 1 maps/wood.png\nnewmtl plain\nKd 0.5 0.5 0.5\n";

const Material& materialNamed(const KeyFrame& frame, const std::string& name) {
    for (unsigned m = 0; m < frame.materialCount; ++m)
        if (frame.materials[m].name == name) return frame.materials[m];
    ADD_FAILURE() << "no material " << name;
    static const Material none;
    return none;
}

void expectSameImage(const TextureImage& a, const TextureImage& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.texels, b.texels);
}

// loadTextureFile, counting the reads of every file.
struct CountingReader {
    std::map<std::string, int> reads;
    TextureFileReader reader() {
        return [this](const std::string& path, TextureImage& image, std::string& why) {
            ++reads[path];
            return loadTextureFile(path, image, why);
        };
    }
};

unsigned lineCount(const std::string& text) {
    unsigned lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

}  // namespace

TEST(SceneTextures, MapIsFoundFromTheLibraryFolderAndReadOnceForAllKeyFrames) {
    TempDir dir;
    const TextureImage wood = gradientImage(3, 2);
    ASSERT_TRUE(writePng(dir.path() + "/lib/maps/wood.png", wood));
    LoadedScene scene;
    loadSceneCapturing(writeScene(dir, oakAndPlain, "textures = on\n"), scene);
    ASSERT_TRUE(scene.ok) << scene.err;
    EXPECT_EQ(scene.err, "");
    const KeyFrameAnimation& animation = scene.animation;
    ASSERT_EQ(animation.textures.size(), 1u);
    expectSameImage(animation.textures[0], wood);
    EXPECT_EQ(animation.textures[0].name, dir.path() + "/lib/maps/wood.png");
    EXPECT_EQ(animation.textures[0].wrapS, TextureWrap::repeat);
    EXPECT_EQ(animation.textures[0].wrapT, TextureWrap::repeat);
    ASSERT_EQ(animation.frameCount, frames);
    for (unsigned k = 0; k < frames; ++k) {
        EXPECT_EQ(materialNamed(animation.frames[k], "oak").diffuseTexture, 0) << k;
        EXPECT_EQ(materialNamed(animation.frames[k], "plain").diffuseTexture, -1) << k;
        EXPECT_EQ(materialNamed(animation.frames[k], "Default").diffuseTexture, -1) << k;
    }
    // The corners keep their texture coordinates (the third corner of face 0 is vt 3).
    const KeyFrame& first = animation.frames[0];
    ASSERT_EQ(first.texCoordCount, 4u);
    const int t = first.faces[0].corners[2].texCoord;
    ASSERT_EQ(t, 2);
    EXPECT_EQ(first.texCoords[t].x, 1.f);
    EXPECT_EQ(first.texCoords[t].y, 1.f);

    KeyFrameAnimation again;
    stderrOf([&] { ASSERT_TRUE(again.loadKeyFrames(dir.path() + "/frame", ".obj", frames)); });
    CountingReader counting;
    attachDiffuseTextures(again, counting.reader());
    EXPECT_EQ(counting.reads, (std::map<std::string, int>{{dir.path() + "/lib/maps/wood.png", 1}}));
    EXPECT_EQ(again.textures.size(), 1u);
}

// One file clamped by one material and repeated by another: read once, stored as two images.
TEST(SceneTextures, ClampOptionGivesClampToEdge) {
    TempDir dir;
    const TextureImage wood = gradientImage(2, 5);
    ASSERT_TRUE(writePng(dir.path() + "/lib/maps/wood.png", wood));
    const std::string mtl = "newmtl oak\nKd 1 1 1\nmap_Kd -clamp on maps/wood.png\nnewmtl plain\nKd 1 1 1\n"
                            "map_Kd -clamp off maps/wood.png\n";
    writeScene(dir, mtl, "");
    KeyFrameAnimation animation;
    stderrOf([&] { ASSERT_TRUE(animation.loadKeyFrames(dir.path() + "/frame", ".obj", frames)); });
    CountingReader counting;
    EXPECT_EQ(stderrOf([&] { attachDiffuseTextures(animation, counting.reader()); }), "");
    EXPECT_EQ(counting.reads.size(), 1u);
    EXPECT_EQ(counting.reads.begin()->second, 1);
    ASSERT_EQ(animation.textures.size(), 2u);
    for (unsigned k = 0; k < frames; ++k) {
        const int clamped = materialNamed(animation.frames[k], "oak").diffuseTexture;
        const int repeated = materialNamed(animation.frames[k], "plain").diffuseTexture;
        ASSERT_TRUE(clamped >= 0 && repeated >= 0 && clamped != repeated) << k;
        EXPECT_EQ(animation.textures[clamped].wrapS, TextureWrap::clampToEdge);
        EXPECT_EQ(animation.textures[clamped].wrapT, TextureWrap::clampToEdge);
        EXPECT_EQ(animation.textures[repeated].wrapS, TextureWrap::repeat);
        EXPECT_EQ(animation.textures[repeated].wrapT, TextureWrap::repeat);
        expectSameImage(animation.textures[clamped], wood);
        expectSameImage(animation.textures[repeated], wood);
    }
}

// The map_Kd lines as the MTL reader takes them: the last token is the file, found from the
// library's folder; -clamp is the one option that counts.
TEST(SceneTextures, MapLineForms) {
    struct Case {
        const char* line;
        const char* file;  // resolved; nullptr: an error at line 2 and no map
        TextureWrap wrap;
    };
    const Case cases[] = {
        {"map_Kd wood.png", "scenes/lib/wood.png", TextureWrap::repeat},
        {"map_Kd   wood.png  \r", "scenes/lib/wood.png", TextureWrap::repeat},
        {"MAP_KD wood.png", "scenes/lib/wood.png", TextureWrap::repeat},
        {"map_Kd -clamp on wood.png", "scenes/lib/wood.png", TextureWrap::clampToEdge},
        {"map_Kd -s 2 2 1 -o 0.5 0.5 0 -clamp on -bm 0.3 wood.png", "scenes/lib/wood.png", TextureWrap::clampToEdge},
        {"map_Kd -clamp off wood.png", "scenes/lib/wood.png", TextureWrap::repeat},
        {"map_Kd -clamp on -clamp off wood.png", "scenes/lib/wood.png", TextureWrap::repeat},
        {"map_Kd textures\\oak wood.png", "scenes/lib/wood.png", TextureWrap::repeat},
        {"map_Kd ..\\textures\\wood.png", "scenes/lib/../textures/wood.png", TextureWrap::repeat},
        {"map_Kd /srv/maps/wood.png", "/srv/maps/wood.png", TextureWrap::repeat},
        {"map_Kd wood.png # the grain", "scenes/lib/wood.png", TextureWrap::repeat},
        {"map_Kd", nullptr, TextureWrap::repeat},
        {"map_Kd    ", nullptr, TextureWrap::repeat},
        {"map_Kd -clamp on", nullptr, TextureWrap::repeat},
        {"map_Kd # no file", nullptr, TextureWrap::repeat},
        {"map_Kds wood.png", "", TextureWrap::repeat},  // another keyword: ignored
        {"map_Ka wood.png", "", TextureWrap::repeat},
    };
    for (const Case& c : cases) {
        std::vector<Material> materials(2);
        materials[1].name = "oak";
        MaterialIndexMap index{{"oak", 1u}};
        const std::string mtl = "newmtl oak\n" + std::string(c.line) + "\n";  // read in place: kept alive
        const std::string errors = stderrOf([&] {
            LineReader lines = LineReader::fromText(mtl);
            parseMtl(lines, "scenes/lib/paints.mtl", materials, index);
        });
        EXPECT_EQ(errors, c.file ? "" : "Error at line 2 in scenes/lib/paints.mtl\n") << c.line;
        EXPECT_EQ(materials[1].diffuseMap, c.file ? c.file : "") << c.line;
        EXPECT_EQ(materials[1].diffuseMapWrap, c.wrap) << c.line;
        EXPECT_EQ(materials[1].diffuseTexture, -1) << c.line;
    }
    // Without a material to hold it, the map is an error like a colour would be.
    std::vector<Material> none(1);
    MaterialIndexMap noIndex;
    const std::string errors = stderrOf([&] {
        LineReader lines = LineReader::fromText("map_Kd wood.png\n");
        parseMtl(lines, "paints.mtl", none, noIndex);
    });
    EXPECT_EQ(errors, "Error at line 1 in paints.mtl\n");
    EXPECT_EQ(none[0].diffuseMap, "");
}

// Every way an image can be unusable: one warning line naming the file and the material, the
// material keeps the colour it has without textures, and the scene loads.
TEST(SceneTextures, UnusableImageWarnsOnceAndKeepsTheFlatColour) {
    struct Case {
        const char* what;
        void (*write)(const std::string& path);
        const char* reason;
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, "it cannot be opened (No such file or directory)"},
        {"empty", [](const std::string& path) { std::ofstream out(path); }, "it is empty"},
        {"no image", [](const std::string& path) { std::ofstream out(path); out << "GIF? no, plain text\n"; },
         "it is not an image that can be read"},
        {"truncated",
         [](const std::string& path) {
             ASSERT_TRUE(writePng(path, gradientImage(64, 64)));
             const std::uintmax_t size = std::filesystem::file_size(path);
             std::filesystem::resize_file(path, size / 2);
         },
         "it is truncated or corrupt"},
        {"too wide", [](const std::string& path) { ASSERT_TRUE(writePng(path, gradientImage(maxTextureSide + 1, 1))); },
         "beyond the limit"},
        {"a folder", [](const std::string& path) { std::filesystem::create_directories(path); }, "it cannot be read"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir.path() + "/lib/maps");
        const std::string image = dir.path() + "/lib/maps/wood.png";
        c.write(image);
        LoadedScene on, off;
        loadSceneCapturing(writeScene(dir, oakAndPlain, "textures = on\n"), on);
        loadSceneCapturing(writeScene(dir, oakAndPlain, "textures = off\n"), off);
        ASSERT_TRUE(on.ok) << c.what << on.err;
        ASSERT_TRUE(off.ok) << c.what << off.err;
        EXPECT_EQ(lineCount(on.err), 1u) << c.what << on.err;
        EXPECT_EQ(on.err.rfind("warning: texture " + image + " of material \"oak\" cannot be used (", 0), 0u) << c.what
                                                                                                           << on.err;
        EXPECT_NE(on.err.find(c.reason), std::string::npos) << c.what << on.err;
        EXPECT_NE(on.err.find("); the material keeps its flat colour\n"), std::string::npos) << c.what << on.err;
        EXPECT_EQ(off.err, "") << c.what;
        EXPECT_TRUE(on.animation.textures.empty()) << c.what;
        for (unsigned k = 0; k < frames; ++k) {
            const Material& textured = materialNamed(on.animation.frames[k], "oak");
            const Material& flat = materialNamed(off.animation.frames[k], "oak");
            EXPECT_EQ(textured.diffuseTexture, -1) << c.what;
            EXPECT_EQ(textured.diffuse.x, flat.diffuse.x) << c.what;
            EXPECT_EQ(textured.diffuse.y, flat.diffuse.y) << c.what;
            EXPECT_EQ(textured.diffuse.z, flat.diffuse.z) << c.what;
        }
    }
}

// Without "textures = on" the maps stay names: no image is read (a missing one says nothing)
// and no material has one.
TEST(SceneTextures, TexturesOffLeavesMaterialsWithoutImages) {
    TempDir dir;
    ASSERT_TRUE(writePng(dir.path() + "/lib/maps/wood.png", gradientImage(2, 2)));
    const std::string mtl = oakAndPlain + "map_Kd maps/absent.png\n";  // plain's map is missing
    for (const char* keys : {"", "textures = off\n", "textures = no\n"}) {
        LoadedScene scene;
        loadSceneCapturing(writeScene(dir, mtl, keys), scene);
        ASSERT_TRUE(scene.ok) << scene.err;
        EXPECT_EQ(scene.err, "") << keys;
        EXPECT_TRUE(scene.animation.textures.empty()) << keys;
        for (unsigned k = 0; k < frames; ++k) {
            const KeyFrame& frame = scene.animation.frames[k];
            for (unsigned m = 0; m < frame.materialCount; ++m) EXPECT_EQ(frame.materials[m].diffuseTexture, -1) << keys;
            EXPECT_EQ(materialNamed(frame, "oak").diffuseMap, dir.path() + "/lib/maps/wood.png");
        }
    }
}

// The images of a scene share one budget of texels; each wrap of a file is an image of its own.
TEST(SceneTextures, ImagesBeyondTheSceneBudgetAreRefused) {
    KeyFrameAnimation animation;
    animation.frames = new KeyFrame[1];
    animation.frameCount = 1;
    struct Named {
        const char* material;
        const char* file;
        TextureWrap wrap;
    };
    for (const Named& n : {Named{"a repeated", "a", TextureWrap::repeat}, Named{"a clamped", "a", TextureWrap::clampToEdge},
                           Named{"b", "b", TextureWrap::repeat}, Named{"c", "c", TextureWrap::repeat}}) {
        Material m;
        m.name = n.material;
        m.diffuseMap = n.file;
        m.diffuseMapWrap = n.wrap;
        animation.frames[0].appendMaterial(m);
    }
    // a: 2 x 2, twice; b: 4 x 4; c: 1 x 1. A budget of 24 holds a and b exactly, not c.
    const std::map<std::string, unsigned> sides{{"a", 2u}, {"b", 4u}, {"c", 1u}};
    const TextureFileReader reader = [&](const std::string& path, TextureImage& image, std::string&) {
        image = gradientImage(sides.at(path), sides.at(path));
        return true;
    };
    const std::string errors = stderrOf([&] { attachDiffuseTextures(animation, reader, 24); });
    EXPECT_EQ(errors, "warning: texture c of material \"c\" cannot be used (the scene's images would hold more than 24 "
                      "texels); the material keeps its flat colour\n");
    ASSERT_EQ(animation.textures.size(), 3u);
    const Material* m = animation.frames[0].materials;
    EXPECT_EQ(m[0].diffuseTexture, 0);
    EXPECT_EQ(m[1].diffuseTexture, 1);
    EXPECT_EQ(m[2].diffuseTexture, 2);
    EXPECT_EQ(m[3].diffuseTexture, -1);
    EXPECT_EQ(animation.textures[2].width, 4u);

    // One file that cannot be read, named by two materials: one warning naming both.
    const TextureFileReader failing = [](const std::string&, TextureImage&, std::string& why) {
        why = "it is broken";
        return false;
    };
    EXPECT_EQ(stderrOf([&] { attachDiffuseTextures(animation, failing); }),
              "warning: texture a of materials \"a repeated\", \"a clamped\" cannot be used (it is broken); the "
              "materials keep their flat colour\n"
              "warning: texture b of material \"b\" cannot be used (it is broken); the material keeps its flat colour\n"
              "warning: texture c of material \"c\" cannot be used (it is broken); the material keeps its flat colour\n");
    EXPECT_TRUE(animation.textures.empty());
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(m[i].diffuseTexture, -1);
}
