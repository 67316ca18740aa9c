#include <cstdio>

#include "Loaders/MaterialFinalization.h"
#include "Loaders/ModelStaging.h"
#include "LoaderTestSupport.h"

namespace {
constexpr float pi = 3.1415927f;

std::string triangles(int count, int extraVertices = 0) {
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int i = 0; i < extraVertices; ++i) obj += "v 0 0 1\n";
    for (int i = 0; i < count; ++i) obj += "f 1 2 3\n";
    return obj;
}
}  // namespace

// Frame i of the files written here has i + 3 vertices (and the one face all key frames
// share), so a frame that loaded the wrong name shows in its vertex count.
TEST(KeyFrameAnimation, FrameNamesArePaddedToTheLastIndex) {
    for (unsigned count : {1u, 10u, 11u, 100u, 101u}) {
        TempDir dir;
        const int width = count > 1 ? static_cast<int>(std::to_string(count - 1).size()) : 0;
        for (unsigned i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "walk/f%0*u.obj", width, i);
            dir.write(name, triangles(1, static_cast<int>(i)));
        }
        KeyFrameAnimation animation;
        bool loaded = false;
        const std::string errors =
            stderrOf([&] { loaded = animation.loadKeyFrames(dir.path() + "/walk/f", ".obj", count); });
        EXPECT_TRUE(loaded) << count;
        EXPECT_EQ(errors, "") << count;
        ASSERT_EQ(animation.frameCount, count);
        for (unsigned i = 0; i < count; ++i)
            EXPECT_EQ(animation.frames[i].vertexCount, i + 3) << count << " " << i;
    }
    EXPECT_EQ(KeyFrameAnimation().step, 0.8f);
}

TEST(KeyFrame, LoadModelByExtension) {
    TempDir dir;
    const std::string obj = dir.write("m.obj", triangles(2));
    dir.write("m.OBJ", triangles(2));
    KeyFrame frame;
    EXPECT_EQ(stderrOf([&] { frame.loadModel(obj); }), "");
    EXPECT_EQ(frame.faceCount, 2u);
    EXPECT_EQ(frame.vertexCount, 3u);
    EXPECT_EQ(frame.normalCount, 2u);
    // "Default" is material 0, finalised.
    ASSERT_EQ(frame.materialCount, 1u);
    const Material& standard = frame.materials[0];
    EXPECT_EQ(standard.name, "Default");
    EXPECT_FLOAT_EQ(standard.diffuse.x, 0.9774f / pi);
    EXPECT_FLOAT_EQ(standard.diffuse.z, 0.9774f / pi);
    expectVec(standard.specular, 0, 0, 0);
    expectVec(standard.ambient, 0.2f, 0.2f, 0.2f);

    // A name no loader reads fails the key frame, naming the file and the extensions read.
    const std::pair<std::string, std::string> unknownNames[] = {{"/m.OBJ", ".OBJ"}, {"/model", ""}, {"/m.obj.txt", ".txt"}};
    for (const auto& [name, extension] : unknownNames) {
        KeyFrame unknown;
        bool loaded = true;
        const std::string errors = stderrOf([&] { loaded = unknown.loadModel(dir.path() + name); });
        EXPECT_FALSE(loaded) << name;
        EXPECT_EQ(errors, "Cannot read key frame " + dir.path() + name + ": no loader reads the extension \"" + extension +
                              "\" (only \".obj\" and \".qlnx\").\n");
        EXPECT_EQ(unknown.faceCount, 0u);
        EXPECT_EQ(unknown.materialCount, 0u);
        EXPECT_EQ(unknown.materials, nullptr);
    }
}

// A file that cannot be read fails the key frame with a message naming it, whatever the
// extension; a Quillon file is checked before the library, which would end the process.
TEST(KeyFrame, UnreadableFilesFailWithTheirName) {
    TempDir dir;
    dir.write("folder.obj/inside", "");
    dir.write("folder.qlnx/inside", "");
    const struct {
        const char* name;
        const char* objMessage;  // the OBJ reader's own line before the key frame's
        const char* reason;
    } cases[] = {
        {"/none.obj", "Error opening .obj file\n", "No such file or directory"},
        {"/folder.obj", "Error opening .obj file\n", "Is a directory"},
        {"/none.qlnx", "", "No such file or directory"},
        {"/folder.qlnx", "", "Is a directory"},
    };
    for (const auto& c : cases) {
        const std::string file = dir.path() + c.name;
        KeyFrame frame;
        frame.appendVertex(1, 2, 3);  // what was there stays
        bool loaded = true;
        const std::string errors = stderrOf([&] { loaded = frame.loadModel(file); });
        EXPECT_FALSE(loaded) << c.name;
        EXPECT_EQ(errors, std::string(c.objMessage) + "Cannot read key frame " + file + ": " + c.reason + ".\n");
        EXPECT_EQ(frame.vertexCount, 1u) << c.name;
        EXPECT_EQ(frame.materialCount, 0u) << c.name;
    }
}

// Key frames share the faces of key frame 0; their vertex counts may differ. A refused or
// unreadable key frame leaves the animation empty, with the file and the counts named.
TEST(KeyFrameAnimation, KeyFramesMustShareTheFaceCountOfTheFirst) {
    TempDir dir;
    dir.write("same0.obj", triangles(2));
    dir.write("same1.obj", triangles(2, 5));
    dir.write("same2.obj", triangles(2, 1));
    dir.write("more0.obj", triangles(2));
    dir.write("more1.obj", triangles(2));
    dir.write("more2.obj", triangles(3));
    dir.write("fewer0.obj", triangles(2));
    dir.write("fewer1.obj", "");
    dir.write("gap0.obj", triangles(2));
    dir.write("gap2.obj", triangles(2));

    KeyFrameAnimation animation;
    bool loaded = false;
    std::string errors = stderrOf([&] { loaded = animation.loadKeyFrames(dir.path() + "/same", ".obj", 3); });
    EXPECT_TRUE(loaded);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(animation.frameCount, 3u);
    EXPECT_EQ(animation.frames[1].vertexCount, 8u);

    const struct {
        const char* prefix;
        unsigned count;
        std::string message;
    } refused[] = {
        {"more", 3, "Key frame " + dir.path() + "/more2.obj has 3 faces, but key frame 0 (" + dir.path() +
                        "/more0.obj) has 2: every key frame must have the faces of key frame 0.\n"},
        {"fewer", 2, "Key frame " + dir.path() + "/fewer1.obj has 0 faces, but key frame 0 (" + dir.path() +
                         "/fewer0.obj) has 2: every key frame must have the faces of key frame 0.\n"},
        {"gap", 3, "Error opening .obj file\nCannot read key frame " + dir.path() +
                       "/gap1.obj: No such file or directory.\n"},
    };
    for (const auto& c : refused) {
        errors = stderrOf([&] { loaded = animation.loadKeyFrames(dir.path() + "/" + c.prefix, ".obj", c.count); });
        EXPECT_FALSE(loaded) << c.prefix;
        EXPECT_EQ(errors, c.message);
        EXPECT_EQ(animation.frameCount, 0u) << c.prefix;
        EXPECT_EQ(animation.frames, nullptr) << c.prefix;
    }
}

TEST(MaterialFinalization, Examples) {
    Material full;
    full.diffuse = vec3f(1, 1, 1);
    full.specular = vec3f(0.5f, 0.5f, 0.5f);
    full.specularExponent = 10;
    finalizeMaterial(full);
    EXPECT_FLOAT_EQ(full.diffuse.y, 0.99f / pi);
    EXPECT_EQ(full.specular.y, 0.f);

    Material half;
    half.diffuse = vec3f(0.5f, 0.5f, 0.5f);
    half.specular = vec3f(0.8f, 0.8f, 0.8f);
    half.specularExponent = 10;
    finalizeMaterial(half);
    EXPECT_FLOAT_EQ(half.diffuse.x, 0.5f / pi);
    EXPECT_FLOAT_EQ(half.specular.x, 0.49f * 12.f / (2.f * pi));

    Material mixed;  // per channel, and a small specular is kept whole
    mixed.diffuse = vec3f(0.2f, 2.f, 0.f);
    mixed.specular = vec3f(0.1f, 0.1f, 1.f);
    mixed.specularExponent = 0;
    finalizeMaterial(mixed);
    EXPECT_FLOAT_EQ(mixed.specular.x, 0.1f / pi);
    EXPECT_EQ(mixed.specular.y, 0.f);
    EXPECT_FLOAT_EQ(mixed.specular.z, 0.99f / pi);
    EXPECT_FLOAT_EQ(mixed.diffuse.y, 0.99f / pi);
}

TEST(ModelStaging, CopyCapacitiesAndEmptyLists) {
    for (unsigned n : {1u, 7u, 8u, 9u, 100u, 1001u}) {
        ModelStaging s;
        for (unsigned i = 0; i < n; ++i) s.vertices.push_back(make_float4(float(i), 0, 0, 0));
        s.faces.push_back(Face{0, {{0, -1, -1}, {0, -1, -1}, {0, -1, -1}}});
        KeyFrame frame;
        frame.appendNormal(1, 2, 3);  // kept: the staged normal list is empty
        copyToKeyFrame(frame, s);
        EXPECT_EQ(frame.vertexCount, n);
        EXPECT_EQ(frame.vertexCapacity, n > 7 ? n + n / 4 : n + 1) << n;
        EXPECT_EQ(frame.vertices[n - 1].x, float(n - 1));
        EXPECT_EQ(frame.faceCapacity, 2u);
        EXPECT_EQ(frame.normalCount, 1u);
        EXPECT_EQ(frame.normalCapacity, 160u);
        EXPECT_EQ(frame.texCoords, nullptr);
        EXPECT_EQ(frame.materials, nullptr);
    }
}

TEST(KeyFrame, AppendGrowth) {
    KeyFrame frame;
    EXPECT_EQ(frame.appendVertex(1, 2, 3), 0u);
    EXPECT_EQ(frame.vertexCapacity, 160u);
    EXPECT_EQ(frame.vertices[0].w, 0.f);
    // Grow from the capacities copyToKeyFrame leaves: 3 -> 4, 8 -> 10.
    for (unsigned n : {2u, 8u}) {
        ModelStaging s;
        s.materials.resize(n);
        for (unsigned i = 0; i < n; ++i) s.materials[i].name = std::to_string(i);
        KeyFrame f;
        copyToKeyFrame(f, s);
        const unsigned capacity = f.materialCapacity;
        while (f.materialCount < capacity) f.appendMaterial(Material());
        Material extra;
        extra.name = "extra";
        EXPECT_EQ(f.appendMaterial(extra), capacity);
        EXPECT_EQ(f.materialCapacity, capacity > 7 ? capacity + capacity / 4 : capacity + 1);
        EXPECT_EQ(f.materials[0].name, "0");
        EXPECT_EQ(f.materials[capacity].name, "extra");
    }
    // Many appends keep every element.
    KeyFrame faces;
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(faces.appendFace(Face{i, {}}), unsigned(i));
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(faces.faces[i].material, i);
    // Moving hands the arrays over.
    KeyFrame moved(std::move(faces));
    EXPECT_EQ(moved.faceCount, 1000u);
    EXPECT_EQ(faces.faceCount, 0u);
    EXPECT_EQ(faces.faces, nullptr);
}

// Key frames with the first one's face list keep one array; a differing list keeps its own;
// appending to a frame that shares gives it its own copy first; arrays end at their counts.
TEST(KeyFrameAnimation, CompactSharesEqualFaceLists) {
    TempDir dir;
    const char* files[] = {"f0.obj", "f1.obj", "f2.obj"};
    dir.write(files[0], triangles(3));
    dir.write(files[1], triangles(3));
    dir.write(files[2], "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 3 2\nf 2 1 3\n");  // other faces, same count
    KeyFrameAnimation animation;
    EXPECT_EQ(stderrOf([&] { animation.loadKeyFrames(dir.path() + "/f", ".obj", 3); }), "");
    for (unsigned i = 0; i < 3; ++i) animation.frames[i].appendVertex(5, 5, 5);  // leaves spare capacity
    animation.compact();
    const KeyFrame& first = animation.frames[0];
    KeyFrame& same = animation.frames[1];
    const KeyFrame& other = animation.frames[2];
    EXPECT_EQ(same.faces, first.faces);
    EXPECT_TRUE(same.facesShared);
    EXPECT_NE(other.faces, first.faces);
    EXPECT_FALSE(other.facesShared);
    for (unsigned i = 0; i < 3; ++i) {
        const KeyFrame& k = animation.frames[i];
        EXPECT_EQ(k.vertexCapacity, k.vertexCount) << i;
        EXPECT_EQ(k.vertices[3].x, 5.f) << i;
        if (!k.facesShared) EXPECT_EQ(k.faceCapacity, k.faceCount) << i;
    }

    Face extra{};
    extra.material = 7;
    EXPECT_EQ(same.appendFace(extra), 3u);
    EXPECT_FALSE(same.facesShared);
    EXPECT_NE(same.faces, first.faces);
    EXPECT_EQ(first.faceCount, 3u);
    EXPECT_EQ(same.faces[3].material, 7);
    EXPECT_EQ(same.faces[0].corners[1].vertex, first.faces[0].corners[1].vertex);
}
