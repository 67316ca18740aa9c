// Animated models through the import library: key-frame times, channel interpolation (linear,
// step, cubic spline), and the
// posed vertices of small models (skin, morph target, node hierarchy, still) compared with
// values worked out by hand, in glTF, binary glTF and Collada.
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/anim.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Loaders/LoaderTestSupport.h"
#include "Loaders/ModelReexport.h"
#include "Loaders/SceneLoader.h"
#include "Loaders/import/ModelImport.h"
#include "Loaders/model/ModelFile.h"
#include "Loaders/model/AnimationTracks.h"
#include "Loaders/model/KeyTrack.h"
#include "Loaders/model/NodeAnimation.h"
#include "Loaders/model/SampleTimes.h"
#include "Loaders/model/UpAxis.h"
#include "Models/TestModels.h"

namespace {

constexpr float pi = 3.14159265f;
const float c45 = std::cos(pi / 4), s45 = std::sin(pi / 4);

struct Loaded {
    KeyFrameAnimation animation;
    bool ok = false;
    std::string err;
};

void load(const std::string& file, Loaded& out, unsigned keyFrames = 0, const std::string& choice = "") {
    ModelRequest request;
    request.keyFrames = keyFrames;
    request.animation = choice;
    out.err = stderrOf([&] { stdoutOf([&] { out.ok = loadModelAnimation(file, request, out.animation); }); });
}

vec3f vertex(const KeyFrame& frame, unsigned i) {
    return vec3f(frame.vertices[i].x, frame.vertices[i].y, frame.vertices[i].z);
}

aiVectorKey vectorKey(double t, float x, float y, float z) { return aiVectorKey(t, aiVector3D(x, y, z)); }

KeyTrack track(KeyInterpolation mode, unsigned width, std::vector<double> times, std::vector<float> values) {
    KeyTrack t;
    t.interpolation = mode;
    t.width = width;
    t.times = std::move(times);
    t.values = std::move(values);
    return t;
}

// Quaternion (x, y, z, w) of a turn about z, optionally negated (the same rotation).
std::vector<float> aboutZ(float degrees, float sign = 1.f) {
    const float h = degrees * pi / 360.f;
    return {0.f, 0.f, sign * std::sin(h), sign * std::cos(h)};
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Signed angle in degrees of a rotation about z given as (x, y, z, w).
float zAngle(const float* q) { return 2.f * std::atan2(q[2], q[3]) * 180.f / pi; }

}  // namespace

TEST(ModelSampling, KeyFrameCountAndTimes) {
    struct Case {
        double start, duration, ticksPerSecond;
        bool animated;
        unsigned count;
    } cases[] = {
        {0.0, 1000.0, 1000.0, true, 30},  // one second of milliseconds
        {5.0, 50.0, 25.0, true, 60},      // two seconds
        {0.0, 10.0, 1000.0, true, 2},     // a hundredth of a second still loops over two
        {0.0, 0.0, 25.0, true, 1},        // all keys at one time
        {0.0, 0.0, 25.0, false, 1},       // no keys
        {0.0, 1e9, 1.0, true, maxDefaultKeyFrames},
    };
    for (const Case& c : cases) {
        AnimationSpan span;
        span.start = c.start;
        span.duration = c.duration;
        span.ticksPerSecond = c.ticksPerSecond;
        span.animated = c.animated;
        EXPECT_EQ(defaultKeyFrameCount(span), c.count) << c.duration << " ticks at " << c.ticksPerSecond;
    }
    AnimationSpan span;
    span.start = 10.0;
    span.duration = 8.0;
    // The last key frame stops one interval short of the end: it blends back into the first.
    EXPECT_DOUBLE_EQ(sampleTime(span, 0, 4), 10.0);
    EXPECT_DOUBLE_EQ(sampleTime(span, 1, 4), 12.0);
    EXPECT_DOUBLE_EQ(sampleTime(span, 3, 4), 16.0);
}

TEST(ModelSampling, SpanCoversNodeAndMorphKeysAndTheTickRate) {
    aiNodeAnim* channel = new aiNodeAnim;
    channel->mNodeName = "n";
    channel->mNumPositionKeys = 2;
    channel->mPositionKeys = new aiVectorKey[2]{vectorKey(3.0, 0, 0, 0), vectorKey(7.0, 1, 0, 0)};
    aiMeshMorphAnim* morph = new aiMeshMorphAnim;
    morph->mNumKeys = 1;
    morph->mKeys = new aiMeshMorphKey[1];
    morph->mKeys[0].mTime = 9.0;
    morph->mKeys[0].mNumValuesAndWeights = 1;
    morph->mKeys[0].mValues = new unsigned[1]{0};
    morph->mKeys[0].mWeights = new double[1]{0.5};
    aiAnimation animation;
    animation.mTicksPerSecond = 0.0;  // not given
    animation.mNumChannels = 1;
    animation.mChannels = new aiNodeAnim*[1]{channel};
    animation.mNumMorphMeshChannels = 1;
    animation.mMorphMeshChannels = new aiMeshMorphAnim*[1]{morph};
    const AnimationSpan span = animationSpan(tracksOf(animation));
    EXPECT_TRUE(span.animated);
    EXPECT_DOUBLE_EQ(span.start, 3.0);
    EXPECT_DOUBLE_EQ(span.duration, 6.0);
    EXPECT_DOUBLE_EQ(span.ticksPerSecond, 25.0);
}

TEST(ModelChannels, LinearAndStepBetweenAndOutsideKeys) {
    struct Case {
        KeyInterpolation mode;
        double time;
        float x, y, z;
    } cases[] = {
        {KeyInterpolation::Linear, 0.0, 0, 0, 0},  {KeyInterpolation::Linear, 1.5, 1, -0.5f, 2},
        {KeyInterpolation::Linear, 4.0, 3, 0, 5},  {KeyInterpolation::Linear, 10.0, 2, 2, 2},
        {KeyInterpolation::Step, 0.0, 0, 0, 0},    {KeyInterpolation::Step, 2.999, 0, 0, 0},
        {KeyInterpolation::Step, 3.0, 4, -2, 8},   {KeyInterpolation::Step, 4.9, 4, -2, 8},
        {KeyInterpolation::Step, 10.0, 2, 2, 2},
    };
    for (const Case& c : cases) {
        const KeyTrack moves = track(c.mode, 3, {1.0, 3.0, 5.0}, {0, 0, 0, 4, -2, 8, 2, 2, 2});
        float v[3];
        sampleTrack(moves, c.time, false, v);
        EXPECT_FLOAT_EQ(v[0], c.x) << c.time;
        EXPECT_FLOAT_EQ(v[1], c.y) << c.time;
        EXPECT_FLOAT_EQ(v[2], c.z) << c.time;
    }
}

TEST(ModelChannels, RotationsBySlerpAlongTheShorterArc) {
    struct Case {
        std::vector<float> from, to;
        double s;
        float degrees;
    } cases[] = {
        // Keys 170 degrees apart: a quarter of the way is 42.5 degrees; normalised linear
        // interpolation would give 2 atan(0.25 sin 85 / (0.75 + 0.25 cos 85)) = 35.77.
        {aboutZ(0), aboutZ(170), 0.25, 42.5f},
        {aboutZ(0), aboutZ(170), 0.8, 136.f},
        // The second key stored negated is the same rotation: still 45 degrees half way.
        {aboutZ(0), aboutZ(90, -1.f), 0.5, 45.f},
        // 270 degrees one way is 90 the other: half way is -45, not 135.
        {aboutZ(0), aboutZ(270), 0.5, -45.f},
        {aboutZ(10), aboutZ(10.0001f), 0.5, 10.00005f},
    };
    for (const Case& c : cases) {
        const KeyTrack turns = track(KeyInterpolation::Linear, 4, {0.0, 1.0}, joined({c.from, c.to}));
        float q[4];
        sampleTrack(turns, c.s, true, q);
        EXPECT_NEAR(zAngle(q), c.degrees, 1e-3f) << c.s;
        EXPECT_NEAR(q[2] * q[2] + q[3] * q[3], 1.f, 1e-6f);
    }
    // A stepped rotation holds the earlier key, normalised.
    const KeyTrack held = track(KeyInterpolation::Step, 4, {0.0, 1.0}, {0, 0, 0, 2, 0, 0, 1, 0});
    float q[4];
    sampleTrack(held, 0.9, true, q);
    EXPECT_FLOAT_EQ(q[3], 1.f);
}

TEST(ModelChannels, CubicSplineFollowsTheHermiteForm) {
    // Keys at t = 0 and 2 (span 2): value 0 with out-tangent 1, value 2 with in-tangent -1.
    // p(s) = (2s³-3s²+1)·0 + 2(s³-2s²+s)·1 + (-2s³+3s²)·2 + 2(s³-s²)·(-1):
    // s = 0.5 gives 0.25 + 1 + 0.25 = 1.5, s = 0.25 gives 0.28125 + 0.3125 + 0.09375 = 0.6875.
    // The first key's in-tangent and the last key's out-tangent (99) are never used.
    const KeyTrack curve = track(KeyInterpolation::CubicSpline, 1, {0.0, 2.0}, {99, 0, 1, -1, 2, 99});
    struct Case {
        double time;
        float value;
    } cases[] = {{-1.0, 0.f}, {0.0, 0.f}, {0.5, 0.6875f}, {1.0, 1.5f}, {2.0, 2.f}, {3.0, 2.f}};
    for (const Case& c : cases) {
        float v;
        sampleTrack(curve, c.time, false, &v);
        EXPECT_FLOAT_EQ(v, c.value) << c.time;
    }
    // A rotation curve with flat tangents from 0 to 90 degrees, symmetric about its middle:
    // normalised, it is the 45 degree turn there.
    const std::vector<float> flat{0, 0, 0, 0};
    const KeyTrack turn =
        track(KeyInterpolation::CubicSpline, 4, {0.0, 1.0}, joined({flat, aboutZ(0), flat, flat, aboutZ(90), flat}));
    float q[4];
    sampleTrack(turn, 0.5, true, q);
    EXPECT_NEAR(zAngle(q), 45.f, 1e-4f);
    EXPECT_NEAR(q[2] * q[2] + q[3] * q[3], 1.f, 1e-6f);
}

TEST(ModelChannels, ComposeIsTranslationRotationScale) {
    // Scale 2 along x, a quarter turn about z, then a move by (1, 2, 3): (1, 0, 0) -> (1, 4, 3).
    const aiMatrix4x4 m = composeTransform(aiVector3D(1, 2, 3), aiQuaternion(c45, 0.f, 0.f, s45), aiVector3D(2, 1, 1));
    const aiVector3D p = m * aiVector3D(1, 0, 0);
    EXPECT_NEAR(p.x, 1.f, 1e-6f);
    EXPECT_NEAR(p.y, 4.f, 1e-6f);
    EXPECT_NEAR(p.z, 3.f, 1e-6f);
}

TEST(ModelUpAxis, ZAndXUpFilesBecomeYUp) {
    struct Case {
        int axis, sign;
        aiVector3D up;
    } cases[] = {{2, 1, {0, 0, 1}}, {2, -1, {0, 0, -1}}, {0, 1, {1, 0, 0}}, {0, -1, {-1, 0, 0}}, {1, -1, {0, -1, 0}}, {1, 1, {0, 1, 0}}};
    for (const Case& c : cases) {
        const aiMatrix4x4 m = uprightTransform(c.axis, c.sign);
        const aiVector3D up = m * c.up;
        EXPECT_NEAR(up.y, 1.f, 1e-6f) << c.axis << " " << c.sign;
        EXPECT_NEAR(m.Determinant(), 1.f, 1e-6f) << "a rotation, not a mirror";
    }
}

class ModelFormats : public testing::TestWithParam<const char*> {
protected:
    // The document in the format of the test: written as .gltf or .glb, or converted to .dae.
    std::string written(const gltf::Document& document, const std::string& stem) {
        const std::string format = GetParam();
        if (format == "dae") {
            const std::string glb = dir.path() + "/" + stem + ".glb";
            gltf::write(document, glb);
            return reexportModel(glb, dir.path() + "/" + stem + ".dae", "collada");
        }
        const std::string file = dir.path() + "/" + stem + "." + format;
        gltf::write(document, file);
        return file;
    }
    TempDir dir;
};

// The import library's own Collada export of animations does not read back (it names sources
// it does not write): the animated models are written as glTF only, and ModelCollada covers
// animated Collada by hand.
class AnimatedModelFormats : public ModelFormats {};

TEST_P(AnimatedModelFormats, SkinnedBarBendsAtItsJoint) {
    Loaded m;
    load(written(test_models::skinnedBar(), "bar"), m, 4);
    ASSERT_TRUE(m.ok) << m.err;
    ASSERT_EQ(m.animation.frameCount, 4u);
    const KeyFrame& rest = m.animation.frames[0];
    ASSERT_EQ(rest.vertexCount, 6u);
    ASSERT_EQ(rest.faceCount, 4u);
    expectVec(vertex(rest, 4), 2, 0, 0, 1e-5f);
    expectVec(vertex(rest, 3), 1, 0.1f, 0, 1e-5f);

    // Key frame 2 is t = 0.5 s: bone1 turned 45 degrees about z around (1, 0, 0).
    const KeyFrame& bent = m.animation.frames[2];
    expectVec(vertex(bent, 0), 0, 0, 0, 1e-5f);
    expectVec(vertex(bent, 4), 1 + c45, s45, 0, 1e-5f);
    expectVec(vertex(bent, 5), 1 + c45 - 0.1f * s45, s45 + 0.1f * c45, 0, 1e-5f);
    // Half bone0 (unmoved) and half bone1: the mean of (1, 0.1, 0) and (1 - 0.1 sin 45, 0.1 cos 45, 0).
    expectVec(vertex(bent, 3), 1 - 0.05f * s45, 0.05f + 0.05f * c45, 0, 1e-5f);
    expectVec(vertex(bent, 2), 1, 0, 0, 1e-5f);

    // Key frame 1 is t = 0.25 s: a quarter of the turn, 22.5 degrees.
    const float a = 22.5f * pi / 180.f;
    expectVec(vertex(m.animation.frames[1], 4), 1 + std::cos(a), std::sin(a), 0, 1e-4f);
    // One face list for all key frames.
    ASSERT_EQ(m.animation.frames[3].faceCount, rest.faceCount);
    EXPECT_EQ(std::memcmp(m.animation.frames[3].faces, rest.faces, sizeof(Face) * rest.faceCount), 0);
}

// glTF makes a skin's inverse bind matrices optional (identity when absent); the import
// library crashes on the missing accessor unless the file is repaired first. With identity
// matrices bone1's transform, T(1, 0, 0) R(t), applies to the bar's rest positions as they are.
TEST_P(AnimatedModelFormats, SkinWithoutInverseBindMatricesPosesWithIdentity) {
    gltf::Document bar = test_models::skinnedBar();
    bar.skins[0].inverseBindMatrices.clear();
    Loaded m;
    load(written(bar, "bar"), m, 4);
    ASSERT_TRUE(m.ok) << m.err;
    ASSERT_EQ(m.animation.frameCount, 4u);
    const KeyFrame& rest = m.animation.frames[0];
    ASSERT_EQ(rest.vertexCount, 6u);
    expectVec(vertex(rest, 0), 0, 0, 0, 1e-5f);
    expectVec(vertex(rest, 2), 1.5f, 0, 0, 1e-5f);
    expectVec(vertex(rest, 4), 3, 0, 0, 1e-5f);
    expectVec(vertex(rest, 5), 3, 0.1f, 0, 1e-5f);
    // t = 0.5 s: bone1 turned 45 degrees.
    const KeyFrame& bent = m.animation.frames[2];
    expectVec(vertex(bent, 0), 0, 0, 0, 1e-5f);
    expectVec(vertex(bent, 1), 0, 0.1f, 0, 1e-5f);
    expectVec(vertex(bent, 4), 1 + 2 * c45, 2 * s45, 0, 1e-5f);
    expectVec(vertex(bent, 5), 1 + 2 * c45 - 0.1f * s45, 2 * s45 + 0.1f * c45, 0, 1e-5f);
    // Half (1, 0, 0) unmoved, half (1 + cos 45, sin 45, 0).
    expectVec(vertex(bent, 2), 1 + 0.5f * c45, 0.5f * s45, 0, 1e-5f);
}

// The repaired file is served from memory while its buffer still comes from the disk, beside it.
TEST(ModelSkinRepair, ExternalBufferOfARepairedFileIsFound) {
    TempDir dir;
    gltf::Document bar = test_models::skinnedBar();
    bar.skins[0].inverseBindMatrices.clear();
    gltf::write(bar, dir.path() + "/inline.gltf");
    std::ifstream in(dir.path() + "/inline.gltf");
    nlohmann::json document = nlohmann::json::parse(in);
    const std::string uri = document["buffers"][0]["uri"];
    const std::string encoded = uri.substr(uri.find(',') + 1);
    std::string bytes;
    unsigned bits = 0, value = 0;
    for (char c : encoded) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(digits, c);
        if (c == '=' || at == nullptr) break;
        value = value << 6 | static_cast<unsigned>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((value >> bits) & 0xff);
        }
    }
    dir.write("model/bar.bin", bytes);
    document["buffers"][0]["uri"] = "bar.bin";
    const std::string file = dir.write("model/bar.gltf", document.dump());
    Loaded m;
    load(file, m, 4);
    ASSERT_TRUE(m.ok) << m.err;
    expectVec(vertex(m.animation.frames[2], 4), 1 + 2 * c45, 2 * s45, 0, 1e-5f);
}

TEST_P(AnimatedModelFormats, NodeAnimationMovesTheHierarchy) {
    Loaded m;
    load(written(test_models::rigidHierarchy(), "rigid"), m, 4);
    ASSERT_TRUE(m.ok) << m.err;
    ASSERT_EQ(m.animation.frameCount, 4u);
    // t = 1 s of 2: parent turned 45 degrees about y and lifted to y = 1, arm scaled by 2.
    // Corner (0.5, 0, 0) of the arm: scaled to (1, 0, 0), moved to (2, 0, 0), turned, lifted.
    const KeyFrame& middle = m.animation.frames[2];
    expectVec(vertex(middle, 0), c45, 1, -s45, 1e-5f);
    expectVec(vertex(middle, 1), 2 * c45, 1, -2 * s45, 1e-5f);
    expectVec(vertex(middle, 2), c45, 2, -s45, 1e-5f);
    expectVec(vertex(m.animation.frames[0], 1), 1.5f, 0, 0, 1e-5f);
}

TEST_P(ModelFormats, StillCubeIsOneKeyFrameWithItsMaterial) {
    Loaded m;
    load(written(test_models::staticCube(), "cube"), m);
    ASSERT_TRUE(m.ok) << m.err;
    ASSERT_EQ(m.animation.frameCount, 1u);
    const KeyFrame& cube = m.animation.frames[0];
    EXPECT_EQ(cube.faceCount, 12u);
    for (unsigned v = 0; v < cube.vertexCount; ++v)
        for (int axis = 0; axis < 3; ++axis) {
            const float c = vertex(cube, v)[axis];
            EXPECT_TRUE(std::fabs(c) < 1e-6f || std::fabs(c - 1.f) < 1e-6f) << v;
        }
    ASSERT_GE(cube.materialCount, 2u);
    EXPECT_EQ(cube.materials[0].name, "Default");
    const Material& red = cube.materials[cube.faces[0].material];
    EXPECT_EQ(red.name, "red");
    EXPECT_NEAR(red.diffuse.x, 0.8f / pi, 1e-5f);
    EXPECT_NEAR(red.diffuse.y, 0.1f / pi, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Formats, ModelFormats, testing::Values("gltf", "glb", "dae"));
INSTANTIATE_TEST_SUITE_P(Formats, AnimatedModelFormats, testing::Values("gltf", "glb"));

// Morph targets do not survive the Collada export: glTF only.
TEST(ModelMorph, TargetBlendedByItsAnimatedOrDefaultWeight) {
    TempDir dir;
    for (const char* extension : {".gltf", ".glb"}) {
        const std::string animated = dir.path() + "/quad" + extension;
        gltf::write(test_models::morphQuad(true), animated);
        Loaded m;
        load(animated, m, 4);
        ASSERT_TRUE(m.ok) << m.err;
        ASSERT_EQ(m.animation.frameCount, 4u);
        for (unsigned k = 0; k < 4; ++k) {
            expectVec(vertex(m.animation.frames[k], 2), 1, 1, 0.25f * k, 1e-5f);
            expectVec(vertex(m.animation.frames[k], 1), 1, 0, 0, 1e-6f);
        }

        const std::string still = dir.path() + "/still" + extension;
        gltf::write(test_models::morphQuad(false), still);
        Loaded s;
        load(still, s);
        ASSERT_TRUE(s.ok) << s.err;
        ASSERT_EQ(s.animation.frameCount, 1u);
        expectVec(vertex(s.animation.frames[0], 2), 1, 1, 0.5f, 1e-5f);
    }
}

TEST(ModelUpAxis, ZUpColladaStandsUpright) {
    TempDir dir;
    const std::string file = dir.write("tower.dae", R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_geometries><geometry id="g"><mesh>
    <source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 0 2</float_array>
      <technique_common><accessor source="#pa" count="3" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="s"><node id="n"><instance_geometry url="#g"/></node></visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)");
    Loaded m;
    load(file, m);
    ASSERT_TRUE(m.ok) << m.err;
    // The tip at z = 2 in the file is at y = 2 now.
    expectVec(vertex(m.animation.frames[0], 2), 0, 2, 0, 1e-5f);
}

// The hierarchy of rigidHierarchy written as Collada by hand: "parent" turns about y from 0 to
// 90 degrees and rises from 0 to 2 over 2 s; its child "arm" at (1, 0, 0) holds the triangle.
TEST(ModelCollada, NodeAnimationMovesTheHierarchy) {
    TempDir dir;
    const std::string file = dir.write("swing.dae", R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>
  <library_geometries><geometry id="g"><mesh>
    <source id="p"><float_array id="pa" count="9">0 0 0 0.5 0 0 0 0.5 0</float_array>
      <technique_common><accessor source="#pa" count="3" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
  </mesh></geometry></library_geometries>
  <library_animations>
    <animation id="lift">
      <source id="lt"><float_array id="lta" count="2">0 2</float_array>
        <technique_common><accessor source="#lta" count="2"><param name="TIME" type="float"/></accessor></technique_common></source>
      <source id="lv"><float_array id="lva" count="6">0 0 0 0 2 0</float_array>
        <technique_common><accessor source="#lva" count="2" stride="3">
          <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
        </accessor></technique_common></source>
      <source id="li"><Name_array id="lia" count="2">LINEAR LINEAR</Name_array>
        <technique_common><accessor source="#lia" count="2"><param name="INTERPOLATION" type="name"/></accessor></technique_common></source>
      <sampler id="ls"><input semantic="INPUT" source="#lt"/><input semantic="OUTPUT" source="#lv"/>
        <input semantic="INTERPOLATION" source="#li"/></sampler>
      <channel source="#ls" target="parent/location"/>
    </animation>
    <animation id="turn">
      <source id="tt"><float_array id="tta" count="2">0 2</float_array>
        <technique_common><accessor source="#tta" count="2"><param name="TIME" type="float"/></accessor></technique_common></source>
      <source id="tv"><float_array id="tva" count="2">0 90</float_array>
        <technique_common><accessor source="#tva" count="2"><param name="ANGLE" type="float"/></accessor></technique_common></source>
      <source id="ti"><Name_array id="tia" count="2">LINEAR LINEAR</Name_array>
        <technique_common><accessor source="#tia" count="2"><param name="INTERPOLATION" type="name"/></accessor></technique_common></source>
      <sampler id="ts"><input semantic="INPUT" source="#tt"/><input semantic="OUTPUT" source="#tv"/>
        <input semantic="INTERPOLATION" source="#ti"/></sampler>
      <channel source="#ts" target="parent/turn.ANGLE"/>
    </animation>
  </library_animations>
  <library_visual_scenes><visual_scene id="s">
    <node id="parent" name="parent"><translate sid="location">0 0 0</translate><rotate sid="turn">0 1 0 0</rotate>
      <node id="arm" name="arm"><translate sid="location">1 0 0</translate><instance_geometry url="#g"/></node>
    </node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)");
    Loaded m;
    load(file, m, 4);
    ASSERT_TRUE(m.ok) << m.err;
    ASSERT_EQ(m.animation.frameCount, 4u);
    // t = 1 s: turned 45 degrees about y, lifted to 1; corner (0.5, 0, 0) of the arm is at
    // (1.5, 0, 0) under the parent.
    expectVec(vertex(m.animation.frames[2], 1), 1.5f * c45, 1, -1.5f * s45, 1e-5f);
    expectVec(vertex(m.animation.frames[0], 1), 1.5f, 0, 0, 1e-5f);
    // t = 1.5 s: three quarters of the way between the two keys, 67.5 degrees.
    const float a = 67.5f * pi / 180.f;
    expectVec(vertex(m.animation.frames[3], 0), std::cos(a), 1.5f, -std::sin(a), 1e-4f);
}

TEST(ModelAnimationChoice, ByNameOrIndex) {
    TempDir dir;
    gltf::Document d = test_models::rigidHierarchy();
    gltf::Animation still{"hold", {{0, "translation", {0.f, 1.f}, {0, 5, 0, 0, 5, 0}}}};
    d.animations.push_back(still);
    const std::string file = dir.path() + "/two.glb";
    gltf::write(d, file);
    struct Case {
        const char* choice;
        float y;  // of corner 0 in key frame 0
    } cases[] = {{"", 0.f}, {"swing", 0.f}, {"0", 0.f}, {"hold", 5.f}, {"1", 5.f}};
    for (const Case& c : cases) {
        Loaded m;
        load(file, m, 2, c.choice);
        ASSERT_TRUE(m.ok) << c.choice << m.err;
        EXPECT_NEAR(vertex(m.animation.frames[0], 0).y, c.y, 1e-5f) << c.choice;
    }
    Loaded missing;
    load(file, missing, 2, "run");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.err, "Model " + file + " has no animation run (it has 0 \"swing\", 1 \"hold\").\n");
    EXPECT_EQ(missing.animation.frameCount, 0u);
}

TEST(ModelBadInput, EveryRefusalNamesTheFile) {
    TempDir dir;
    const std::string empty = dir.write("empty.glb", "");
    const std::string garbage = dir.write("garbage.glb", std::string("glTF\x02\0\0\0\xff\xff\xff\x7f", 12) + "junk");
    const std::string noMesh = dir.write("nomesh.gltf",
                                         R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"n"}]})");
    const std::string lines = dir.write("lines.gltf", [] {
        // One mesh of lines only: two points, mode 1.
        return std::string(R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
                           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"mode":1}]}],)"
                           R"("accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"VEC3","min":[0,0,0],"max":[1,0,0]}],)"
                           R"("bufferViews":[{"buffer":0,"byteLength":24}],)"
                           R"("buffers":[{"byteLength":24,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAA"}]})");
    }());
    const std::string folder = dir.path() + "/folder.glb";
    std::filesystem::create_directories(folder);
    struct Case {
        std::string file;
        std::string message;  // the start of the message
    } cases[] = {
        {dir.path() + "/missing.glb", "Cannot read model " + dir.path() + "/missing.glb: No such file or directory."},
        {folder, "Cannot read model " + folder + ": Is a directory."},
        {dir.write("notes.xyz", "hello"), "Cannot read model " + dir.path() + "/notes.xyz: the file format \".xyz\" is not supported."},
        {empty, "Cannot read model " + empty + ": "},
        {garbage, "Cannot read model " + garbage + ": "},
        {noMesh, "Model " + noMesh + " has no triangles."},
        {lines, "Model " + lines + " has no triangles."},
    };
    for (const Case& c : cases) {
        Loaded m;
        load(c.file, m);
        EXPECT_FALSE(m.ok) << c.file;
        EXPECT_EQ(m.err.rfind(c.message, 0), 0u) << m.err;
        EXPECT_EQ(std::count(m.err.begin(), m.err.end(), '\n'), 1) << m.err;
        EXPECT_EQ(m.animation.frameCount, 0u);
    }
}

TEST(ModelFileNames, ModelExtensionsButNotConfigurations) {
    for (const char* name : {"a.glb", "dir/a.gltf", "A.FBX", "walk.dae", "x.obj", "m.3ds"}) EXPECT_TRUE(isModelFileName(name)) << name;
    for (const char* name : {"animation.cfg", "scene", "dir.glb/scene", "notes.txt", "x.", "a.qlnx"})
        EXPECT_FALSE(isModelFileName(name)) << name;
}

// A cube whose geometry is a morph controller under a skin of two joints. The import library
// (5.2.5) reads no Collada morph controller: it finds no mesh, puts a stand-in of its own on the
// root node, a mesh of 12 triangles that draws the two-joint skeleton and carries two bones,
// and marks the scene incomplete. That stand-in is not the model: the file is refused, saying so.
TEST(ModelCollada, MorphControllerTheLibraryCannotReadIsRefused) {
    const char* quads[6] = {"0 2 3 0 3 1", "4 5 7 4 7 6", "0 1 5 0 5 4", "2 6 7 2 7 3", "0 4 6 0 6 2", "1 3 7 1 7 5"};
    std::string triangles;
    for (const char* q : quads) triangles += std::string(q) + " ";
    auto geometry = [&](const std::string& id, const std::string& positions) {
        return "<geometry id=\"" + id + "\"><mesh><source id=\"" + id + "-p\"><float_array id=\"" + id +
               "-pa\" count=\"24\">" + positions + "</float_array><technique_common><accessor source=\"#" + id +
               "-pa\" count=\"8\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
               "<param name=\"Z\" type=\"float\"/></accessor></technique_common></source><vertices id=\"" + id +
               "-v\"><input semantic=\"POSITION\" source=\"#" + id + "-p\"/></vertices><triangles count=\"12\">"
               "<input semantic=\"VERTEX\" source=\"#" + id + "-v\" offset=\"0\"/><p>" + triangles +
               "</p></triangles></mesh></geometry>";
    };
    const std::string file = std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>
  <library_geometries>)") + geometry("base", "0 0 0 1 0 0 0 1 0 1 1 0 0 0 1 1 0 1 0 1 1 1 1 1") +
                             geometry("target", "0 0 0 1 0 0 0 1 0 1 1 0 0 0 1 1 0 1 0 1 2 1 1 2") + R"(</library_geometries>
  <library_controllers>
    <controller id="cube-morph"><morph source="#base" method="NORMALIZED">
      <source id="cube-morph-targets"><IDREF_array id="cube-morph-targets-array" count="1">target</IDREF_array>
        <technique_common><accessor source="#cube-morph-targets-array" count="1"><param name="IDREF" type="IDREF"/></accessor></technique_common></source>
      <source id="cube-morph-weights"><float_array id="cube-morph-weights-array" count="1">0.5</float_array>
        <technique_common><accessor source="#cube-morph-weights-array" count="1"><param name="MORPH_WEIGHT" type="float"/></accessor></technique_common></source>
      <targets><input semantic="MORPH_TARGET" source="#cube-morph-targets"/><input semantic="MORPH_WEIGHT" source="#cube-morph-weights"/></targets>
    </morph></controller>
    <controller id="skin"><skin source="#cube-morph">
      <source id="joints"><Name_array id="joints-array" count="2">boneA boneB</Name_array>
        <technique_common><accessor source="#joints-array" count="2"><param name="JOINT" type="name"/></accessor></technique_common></source>
      <source id="binds"><float_array id="binds-array" count="32">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 1 0 0 0 0 1 0 -1 0 0 1 0 0 0 0 1</float_array>
        <technique_common><accessor source="#binds-array" count="2" stride="16"><param name="TRANSFORM" type="float4x4"/></accessor></technique_common></source>
      <source id="weights"><float_array id="weights-array" count="1">1</float_array>
        <technique_common><accessor source="#weights-array" count="1"><param name="WEIGHT" type="float"/></accessor></technique_common></source>
      <joints><input semantic="JOINT" source="#joints"/><input semantic="INV_BIND_MATRIX" source="#binds"/></joints>
      <vertex_weights count="8"><input semantic="JOINT" source="#joints" offset="0"/><input semantic="WEIGHT" source="#weights" offset="1"/>
        <vcount>1 1 1 1 1 1 1 1</vcount><v>0 0 0 0 1 0 1 0 0 0 0 0 1 0 1 0</v></vertex_weights>
    </skin></controller>
  </library_controllers>
  <library_visual_scenes><visual_scene id="s">
    <node id="cube" name="cube"><instance_controller url="#skin"><skeleton>#boneA</skeleton></instance_controller>
      <node id="boneA" name="boneA" sid="boneA" type="JOINT"><node id="boneB" name="boneB" sid="boneB" type="JOINT"><translate>0 1 0</translate></node></node>
    </node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";
    TempDir dir;
    const std::string path = dir.write("morph.dae", file);

    // What the library makes of it.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    EXPECT_NE(scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE, 0u);
    ASSERT_EQ(scene->mNumMeshes, 1u);
    EXPECT_EQ(scene->mMeshes[0]->mNumFaces, 12u);
    EXPECT_EQ(scene->mMeshes[0]->mNumBones, 2u);
    EXPECT_EQ(scene->mRootNode->mNumMeshes, 1u);

    Loaded m;
    load(path, m);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.err, "Model " + path + " has no mesh the import library can read (it shows only the skeleton).\n");
    EXPECT_EQ(m.animation.frameCount, 0u);
}
