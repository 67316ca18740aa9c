#include <array>
#include <cmath>
#include <vector>

#include "Loaders/LightSourceLoader.h"
#include "Loaders/ModelStaging.h"
#include "LoaderTestSupport.h"

namespace {

LightSource readLight(const std::string& content) {
    LineReader lines = LineReader::fromText(content);
    return LightSourceLoader::load(lines);
}

Material emitter(const char* name, vec3f emission) {
    Material m;
    m.name = name;
    m.emission = emission;
    return m;
}

// A key frame holding the given vertices, faces (vertex triples with a material) and materials.
void fill(KeyFrame& frame, const std::vector<vec3f>& vertices, const std::vector<std::array<int, 4>>& faces,
          const std::vector<Material>& materials) {
    for (const vec3f& v : vertices) frame.appendVertex(v.x, v.y, v.z);
    for (const auto& f : faces) frame.appendFace(Face{f[3], {{f[0], -1, -1}, {f[1], -1, -1}, {f[2], -1, -1}}});
    for (const Material& m : materials) frame.appendMaterial(m);
}

bool samePoint(const vec3f& a, const vec3f& b) { return (a - b).len() < 1e-5f; }

}  // namespace

TEST(LightSourceLoader, ReadsEntriesAndDerivesTheNormal) {
    LightSource l = readLight("position 0 2 0\nedge1 1 0 0\nedge2\t0 0 1\nintensity 12 12 12\r\n");
    expectVec(l.position, 0, 2, 0);
    expectVec(l.normal, 0, -1, 0);
    expectVec(l.intensity, 12, 12, 12);
    // A given normal is kept as it is.
    expectVec(readLight("normal 0 0 5\nedge1 1 0 0\nedge2 0 1 0\n").normal, 0, 0, 5);
    // Comment lines are ignored whole; the last one counts only without a final newline.
    EXPECT_EQ(readLight("intensity 1 1 1 # dim\n").intensity.x, 0.f);
    EXPECT_EQ(readLight("edge1 1 0 0\nintensity 1 1 1 # dim").intensity.x, 1.f);
    // Unknown or lower-case keys and short lines change nothing.
    expectVec(readLight("Position 1 1 1\nposition 1 2\nspot 1 2 3\n").position, 0, 0, 0);
    // Parallel edges give no normal: zero, never NaN.
    const LightSource flat = readLight("edge1 1 0 0\nedge2 2 0 0\nintensity 3 3 3\n");
    expectVec(flat.normal, 0, 0, 0);

    LightSource missing;
    const std::string errors = stderrOf([&] { missing = LightSourceLoader::load("/nonexistent/light.txt"); });
    EXPECT_EQ(errors.rfind("Could not open file /nonexistent/light.txt for reading.\n", 0), 0u);
    expectVec(missing.intensity, 0, 0, 0);
}

TEST(LightGeometry, AppendsTheQuadAndSilencesOtherEmitters) {
    KeyFrame frame;
    fill(frame, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 1}},
         {emitter("Default", {0, 0, 0}), emitter("lamp", {1, 1, 1})});
    const LightSource light = readLight("position 0 2 0\nedge1 1 0 0\nedge2 0 0 1\nintensity 5 6 7\n");
    addLightGeometry(light, frame);
    ASSERT_EQ(frame.vertexCount, 7u);
    ASSERT_EQ(frame.normalCount, 1u);
    ASSERT_EQ(frame.faceCount, 3u);
    ASSERT_EQ(frame.materialCount, 3u);
    expectVec(frame.materials[1].emission, 0, 0, 0);
    const Material& m = frame.materials[2];
    EXPECT_EQ(m.name, "lightsource");
    expectVec(m.emission, 5, 6, 7);
    expectVec(m.diffuse, 0, 0, 0);
    EXPECT_EQ(m.specularExponent, 1.f);
    EXPECT_EQ(m.refractionIndex, 1.f);
    const float4* v = frame.vertices;
    const float want[4][3] = {{0, 2, 0}, {1, 2, 0}, {1, 2, 1}, {0, 2, 1}};  // P, A, C, B
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[3 + i].x, want[i][0]);
        EXPECT_EQ(v[3 + i].y, want[i][1]);
        EXPECT_EQ(v[3 + i].z, want[i][2]);
        EXPECT_EQ(v[3 + i].w, 0.f);
    }
    const int faceCorners[2][3] = {{3, 4, 5}, {3, 5, 6}};
    for (int f = 0; f < 2; ++f) {
        const Face& face = frame.faces[1 + f];
        EXPECT_EQ(face.material, 2);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(face.corners[k].vertex, faceCorners[f][k]);
            EXPECT_EQ(face.corners[k].normal, 0);
            EXPECT_EQ(face.corners[k].texCoord, -1);  // the frame has no texture coordinates
        }
        // The winding agrees with the light's normal.
        const vec3f p0(v[face.corners[0].vertex].x, v[face.corners[0].vertex].y, v[face.corners[0].vertex].z);
        const vec3f p1(v[face.corners[1].vertex].x, v[face.corners[1].vertex].y, v[face.corners[1].vertex].z);
        const vec3f p2(v[face.corners[2].vertex].x, v[face.corners[2].vertex].y, v[face.corners[2].vertex].z);
        EXPECT_GT(((p1 - p0) ^ (p2 - p0)) % light.normal, 0.f);
    }
}

// For each placement of the shared edge, the derived parallelogram covers exactly the quad.
TEST(DeriveLight, FindsTheEmittingQuad) {
    const std::vector<vec3f> corners = {{0, 2, 0}, {1, 2, 0}, {1, 2, 1}, {0, 2, 1}};
    // The first triangle with the lamp material, and a partner sharing the diagonal 0-2,
    // arranged so that the vertex the partner lacks (1) is corner 0, 1 and 2 of the first.
    const std::vector<std::pair<std::array<int, 3>, std::array<int, 3>>> layouts = {
        {{1, 2, 0}, {0, 2, 3}}, {{0, 1, 2}, {2, 3, 0}}, {{2, 0, 1}, {3, 0, 2}}};
    for (const auto& [first, partner] : layouts) {
        KeyFrame frame;
        fill(frame, corners,
             {{0, 1, 2, 0}, {first[0], first[1], first[2], 1}, {0, 1, 2, 0}, {partner[0], partner[1], partner[2], 1}},
             {emitter("Default", {0, 0, 0}), emitter("lamp", {17, 12, 4}), emitter("dim", {0.1f, 0, 0})});
        LightSource light;
        deriveLightFromEmitters(light, frame);
        expectVec(light.intensity, 17, 12, 4);
        const vec3f p = light.position, a = p + light.edge1, b = p + light.edge2, c = p + light.edge1 + light.edge2;
        for (const vec3f& q : {p, a, b, c}) {
            bool found = false;
            for (const vec3f& corner : corners) found = found || samePoint(q, corner);
            EXPECT_TRUE(found) << q.x << " " << q.y << " " << q.z;
        }
        EXPECT_NEAR(light.normal.len(), 1.f, 1e-6f);
        EXPECT_NEAR(std::fabs(light.normal.y), 1.f, 1e-6f);
        EXPECT_NEAR(((light.edge1 ^ light.edge2).normalized() - light.normal).len(), 0.f, 1e-6f);
    }
}

TEST(DeriveLight, WithoutEmittersOrPartners) {
    const std::vector<vec3f> corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // No emitting material: the last material's pair gives a light of intensity zero.
    KeyFrame dark;
    fill(dark, corners, {{0, 1, 2, 0}, {0, 2, 3, 1}, {0, 2, 3, 1}, {0, 1, 2, 1}},
         {emitter("a", {0, 0, 0}), emitter("b", {0, 0, 0})});
    LightSource light;
    light.intensity = vec3f(9, 9, 9);
    deriveLightFromEmitters(light, dark);
    // T = (0, 2, 3); the copy of T is no partner; (0, 1, 2) lacks vertex 3, which goes first.
    expectVec(light.intensity, 0, 0, 0);
    expectVec(light.position, 0, 1, 0);
    expectVec(light.edge1, 1, 0, 0);
    expectVec(light.edge2, 0, -1, 0);
    // A single emitting triangle has no partner: the light stays as it was.
    KeyFrame single;
    fill(single, corners, {{0, 1, 2, 1}, {0, 2, 3, 0}}, {emitter("a", {0, 0, 0}), emitter("lamp", {1, 1, 1})});
    LightSource kept;
    kept.intensity = vec3f(2, 2, 2);
    deriveLightFromEmitters(kept, single);
    expectVec(kept.intensity, 2, 2, 2);
    KeyFrame empty;
    deriveLightFromEmitters(kept, empty);
    expectVec(kept.intensity, 2, 2, 2);
}
