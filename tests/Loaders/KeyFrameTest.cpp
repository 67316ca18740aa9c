#include <cstdio>

#include "Loaders/MaterialFinalization.h"
#include "Loaders/ModelStaging.h"
#include "LoaderTestSupport.h"

namespace {
constexpr float pi = 3.1415927f;

std::string triangles(int count) {
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int i = 0; i < count; ++i) obj += "f 1 2 3\n";
    return obj;
}
}  // namespace

// Frame i of the files written here has i + 1 triangles, so a frame that loaded the wrong
// name (or none) shows in its face count.
TEST(KeyFrameAnimation, FrameNamesArePaddedToTheLastIndex) {
    for (unsigned count : {1u, 10u, 11u, 100u, 101u}) {
        TempDir dir;
        const int width = count > 1 ? static_cast<int>(std::to_string(count - 1).size()) : 0;
        for (unsigned i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "walk/f%0*u.obj", width, i);
            dir.write(name, triangles(static_cast<int>(i) + 1));
        }
        KeyFrameAnimation animation;
        const std::string errors = stderrOf([&] { animation.loadKeyFrames(dir.path() + "/walk/f", ".obj", count); });
        EXPECT_EQ(errors, "") << count;
        ASSERT_EQ(animation.frameCount, count);
        for (unsigned i = 0; i < count; ++i) EXPECT_EQ(animation.frames[i].faceCount, i + 1) << count << " " << i;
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

    const std::pair<std::string, std::string> unknownNames[] = {{"/m.OBJ", ".OBJ"}, {"/model", ""}, {"/m.obj.txt", ".txt"}};
    for (const auto& [name, extension] : unknownNames) {
        KeyFrame unknown;
        const std::string errors = stderrOf([&] { unknown.loadModel(dir.path() + name); });
        EXPECT_EQ(errors, "Unknown file extension \"" + extension + "\".\n");
        EXPECT_EQ(unknown.faceCount, 0u);
        EXPECT_EQ(unknown.materialCount, 0u);
        EXPECT_EQ(unknown.materials, nullptr);
    }
    // A missing OBJ file leaves only "Default".
    KeyFrame missing;
    EXPECT_EQ(stderrOf([&] { missing.loadModel(dir.path() + "/none.obj"); }), "Error opening .obj file\n");
    EXPECT_EQ(missing.materialCount, 1u);
    EXPECT_EQ(missing.faceCount, 0u);
    EXPECT_EQ(missing.vertices, nullptr);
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
    dir.write(files[2], triangles(4));  // a different list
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
