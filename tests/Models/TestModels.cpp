/*
 * Builds glTF documents in memory, with geometry, node trees, skins, morph targets and keyframes
 * all given by constants or simple formulas. Each builder fills a fresh document, or extends one
 * that another builder returned, and hands it back by value. Parts refer to each other by index
 * into the document's lists, so the order of the push_back calls fixes the numbers used in
 * children, skins and channels. In the skinned models node 0 carries the mesh and the bones follow
 * from node 1, so bone b is node 1 + b.
 */
#include "Models/TestModels.h"

#include <cmath>
#include <cstdint>

#include "Models/PngImage.h"

namespace test_models {

using gltf::Vec3;

namespace {

constexpr float pi = 3.14159265358979f;

// Appends the 12 triangles of a box with corners lo and hi (counter-clockwise from outside).
void addBox(gltf::Primitive& p, Vec3 lo, Vec3 hi) {
    // Indices are offset by the vertices already present, so boxes can be added to one primitive
    // in turn.
    const unsigned base = static_cast<unsigned>(p.positions.size());
    // Bits 0, 1 and 2 of i choose hi over lo for x, y and z: corner 5 (binary 101) is (hi x, lo y,
    // hi z). The quads below rely on this numbering, and face outwards only while lo is below hi
    // on each axis.
    for (int i = 0; i < 8; ++i)
        p.positions.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    const unsigned quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        for (unsigned i : {q[0], q[1], q[2], q[0], q[2], q[3]}) p.indices.push_back(base + i);
    }
}

// Flattens the quaternions into four floats per key, x, y, z, w. There must be as many values as
// times; interpolation keeps its default, LINEAR.
gltf::Channel rotationChannel(int node, std::vector<float> times, std::vector<gltf::Quat> values) {
    gltf::Channel c{node, "rotation", std::move(times), {}};
    for (const auto& q : values) c.values.insert(c.values.end(), q.begin(), q.end());
    return c;
}

}  // namespace

gltf::Document skinnedBar() {
    gltf::Document d;
    gltf::Primitive p;
    p.positions = {{0, 0, 0}, {0, 0.1f, 0}, {1, 0, 0}, {1, 0.1f, 0}, {2, 0, 0}, {2, 0.1f, 0}};
    p.indices = {0, 2, 3, 0, 3, 1, 2, 4, 5, 2, 5, 3};
    // These are positions in the skin's joint list, not node numbers: 0 means node 1 (bone0) and 1
    // means node 2 (bone1). Unused slots carry weight 0.
    p.joints = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
    p.weights = {{1, 0, 0, 0}, {1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
    d.meshes.push_back({"bar", {p}, {}});
    d.nodes.push_back({"bar", {}, {}, {}, {}, 0, 0});
    d.nodes.push_back({"bone0", {}, {}, {}, {2}, -1, -1});
    d.nodes.push_back({"bone1", Vec3{1, 0, 0}, {}, {}, {}, -1, -1});
    d.sceneNodes = {0, 1};
    // The inverse bind matrices take mesh space to bone space. At 1 s the vertex (2, 0, 0) becomes
    // (1, 0, 0) for bone1, turns to (0, 1, 0) and ends at (1, 1, 0). The half-weighted (1, 0.1, 0)
    // averages (1, 0.1, 0) and (0.9, 0, 0) to (0.95, 0.05, 0).
    d.skins.push_back({{1, 2}, {gltf::translationMatrix(0, 0, 0), gltf::translationMatrix(-1, 0, 0)}});
    d.animations.push_back({"bend", {rotationChannel(2, {0.f, 1.f}, {gltf::axisAngle(0, 0, 1, 0), gltf::axisAngle(0, 0, 1, 90)})}});
    return d;
}

// Extends skinnedBar's only primitive. `set` must be 0 or 1, because 1 - set picks the decoy set.
gltf::Document texturedSkinnedBar(const gltf::Image& image, int set) {
    gltf::Document d = skinnedBar();
    gltf::Primitive& p = d.meshes[0].primitives[0];
    p.texCoords.resize(2);
    for (const Vec3& v : p.positions) {
        p.texCoords[1 - set].push_back({0.9f, 0.9f});
        // The exact comparison with 0 holds because the bar's lower vertices are written as
        // literal zeros.
        p.texCoords[set].push_back({v[0] / 2, v[1] == 0.f ? 0.25f : 0.f});
    }
    p.material = 0;
    gltf::Material painted{"painted", {0.5f, 0.25f, 1.f, 1.f}, {0, 0, 0}};
    painted.baseColorTexture = 0;
    painted.texCoord = set;
    d.materials.push_back(painted);
    d.images.push_back(image);
    d.samplers.push_back({33071, 33648});
    d.textures.push_back({0, 0});
    return d;
}

gltf::Document morphQuad(bool animated) {
    gltf::Document d;
    gltf::Primitive p;
    p.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    p.indices = {0, 1, 2, 0, 2, 3};
    // Targets hold offsets, one per vertex, so the three corners that stay put still need a zero
    // entry.
    p.targets = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}}};
    d.meshes.push_back({"quad", {p}, {0.5f}});
    d.nodes.push_back({"quad", {}, {}, {}, {}, 0, -1});
    d.sceneNodes = {0};
    // With one target there is one weight per key; halfway, at 0.5 s, the weight equals the mesh's
    // default of 0.5.
    if (animated) d.animations.push_back({"lift", {{0, "weights", {0.f, 1.f}, {0.f, 1.f}}}});
    return d;
}

gltf::Document rigidHierarchy() {
    gltf::Document d;
    gltf::Primitive p;
    p.positions = {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}};
    p.indices = {0, 1, 2};
    d.meshes.push_back({"triangle", {p}, {}});
    d.nodes.push_back({"parent", {}, {}, {}, {1}, -1, -1});
    d.nodes.push_back({"arm", Vec3{1, 0, 0}, {}, {}, {}, 0, -1});
    d.sceneNodes = {0};
    gltf::Animation a{"swing", {}};
    a.channels.push_back(rotationChannel(0, {0.f, 2.f}, {gltf::axisAngle(0, 1, 0, 0), gltf::axisAngle(0, 1, 0, 90)}));
    // Both channels on node 0 move the arm as well. At 2 s the triangle's corner (0.5, 0, 0)
    // scales to (1.5, 0, 0), shifts by the arm's own translation to (2.5, 0, 0), turns about y to
    // (0, 0, -2.5) and rises to (0, 2, -2.5).
    a.channels.push_back({0, "translation", {0.f, 2.f}, {0, 0, 0, 0, 2, 0}});
    a.channels.push_back({1, "scale", {0.f, 2.f}, {1, 1, 1, 3, 3, 3}});
    d.animations.push_back(a);
    return d;
}

gltf::Document staticCube() {
    gltf::Document d;
    gltf::Primitive p;
    addBox(p, {0, 0, 0}, {1, 1, 1});
    p.material = 0;
    d.meshes.push_back({"cube", {p}, {}});
    d.materials.push_back({"red", {0.8f, 0.1f, 0.1f, 1.f}, {0, 0, 0}});
    d.nodes.push_back({"cube", {}, {}, {}, {}, 0, -1});
    d.sceneNodes = {0};
    return d;
}

gltf::Document walkingFigure(int segments) {
    // Bones: 0 hips (root, at height 1), 1 chest, 2 head, 3 left arm, 4 right arm, 5 left leg,
    // 6 right leg. Each limb is a box split into `segments` slices; the slices near a joint
    // blend the parent and the limb bone.
    struct Part {
        Vec3 lo, hi;
        int bone, parent;
        int axis;  // the axis along which weights fade from parent to bone (1 = y)
    };
    // Joint positions are absolute, in the rest pose; the local translations and inverse bind
    // matrices below are both derived from them and so stay consistent.
    const Vec3 joints[7] = {{0, 1, 0}, {0, 1.2f, 0}, {0, 1.6f, 0}, {-0.3f, 1.55f, 0}, {0.3f, 1.55f, 0}, {-0.12f, 1, 0}, {0.12f, 1, 0}};
    const Part parts[] = {
        {{-0.2f, 1.0f, -0.1f}, {0.2f, 1.55f, 0.1f}, 1, 0, 1},     // body
        {{-0.1f, 1.6f, -0.1f}, {0.1f, 1.85f, 0.1f}, 2, 1, 1},     // head
        {{-0.75f, 1.5f, -0.05f}, {-0.22f, 1.6f, 0.05f}, 3, 1, 0},  // left arm
        {{0.22f, 1.5f, -0.05f}, {0.75f, 1.6f, 0.05f}, 4, 1, 0},    // right arm
        {{-0.2f, 0.0f, -0.07f}, {-0.04f, 1.0f, 0.07f}, 5, 0, 1},   // left leg
        {{0.04f, 0.0f, -0.07f}, {0.2f, 1.0f, 0.07f}, 6, 0, 1},     // right leg
    };
    gltf::Document d;
    gltf::Primitive p;
    p.material = 0;
    for (const Part& part : parts) {
        // Each slice is a closed box with its own eight vertices, so the default 8 segments give 6
        // * 8 * 8 = 384 vertices.
        for (int s = 0; s < segments; ++s) {
            Vec3 lo = part.lo, hi = part.hi;
            const float a = part.lo[part.axis], b = part.hi[part.axis];
            lo[part.axis] = a + (b - a) * s / segments;
            hi[part.axis] = a + (b - a) * (s + 1) / segments;
            const unsigned first = static_cast<unsigned>(p.positions.size());
            addBox(p, lo, hi);
            for (unsigned v = first; v < p.positions.size(); ++v) {
                // Distance from the joint along the limb, 0..1: the first fifth blends.
                const float joint = joints[part.bone][part.axis];
                const float t = std::fabs(p.positions[v][part.axis] - joint) / std::fabs(b - a);
                // The bone's weight is 0.5 at the joint and reaches 1 at t = 0.2, on either side
                // of it. For a leg in 8 slices, the vertices at the hip get 0.5, those one slice
                // down (t = 0.125) 0.8125, and the rest 1. The parent takes the remainder, so the
                // weights sum to 1.
                const float w = std::min(1.f, 0.5f + 2.5f * t);
                p.joints.push_back({part.bone, part.parent, 0, 0});
                p.weights.push_back({w, 1.f - w, 0, 0});
            }
        }
    }
    d.meshes.push_back({"figure", {p}, {}});
    d.materials.push_back({"skin", {0.8f, 0.6f, 0.45f, 1.f}, {0, 0, 0}});
    d.nodes.push_back({"figure", {}, {}, {}, {}, 0, 0});
    const int parents[7] = {-1, 0, 1, 1, 1, 0, 0};
    for (int b = 0; b < 7; ++b) {
        // A node's translation is relative to its parent, and no bone is rotated or scaled at
        // rest, so subtracting positions is enough: the left arm gets (-0.3, 1.55, 0) - (0, 1.2,
        // 0) = (-0.3, 0.35, 0).
        const Vec3 local = parents[b] < 0 ? joints[b]
                                          : Vec3{joints[b][0] - joints[parents[b]][0], joints[b][1] - joints[parents[b]][1],
                                                 joints[b][2] - joints[parents[b]][2]};
        d.nodes.push_back({"bone" + std::to_string(b), local, {}, {}, {}, -1, -1});
    }
    // Runs after all bones have been pushed, since it indexes their nodes; the root, bone 0, has
    // no parent and is skipped.
    for (int b = 1; b < 7; ++b) d.nodes[1 + parents[b]].children.push_back(1 + b);
    d.sceneNodes = {0, 1};
    gltf::Skin skin;
    for (int b = 0; b < 7; ++b) {
        skin.joints.push_back(1 + b);
        skin.inverseBindMatrices.push_back(gltf::translationMatrix(-joints[b][0], -joints[b][1], -joints[b][2]));
    }
    d.skins.push_back(skin);

    gltf::Animation walk{"walk", {}};
    std::vector<float> times;
    // Nine keys from 0 to 1 s span one full sine period, so the last pose matches the first and
    // the walk can loop.
    for (int k = 0; k <= 8; ++k) times.push_back(k / 8.f);
    // Angles are in degrees, the phase in radians. The left leg reaches 30 degrees at 0.25 s while
    // the right, shifted by pi, is at -30; the waving arm moves between 45 and 95.
    auto swing = [&](int bone, float ax, float ay, float az, float amplitude, float phase, float offset) {
        std::vector<gltf::Quat> qs;
        for (float t : times) qs.push_back(gltf::axisAngle(ax, ay, az, offset + amplitude * std::sin(2 * pi * t + phase)));
        walk.channels.push_back(rotationChannel(1 + bone, times, qs));
    };
    swing(5, 1, 0, 0, 30, 0, 0);        // legs swing opposite
    swing(6, 1, 0, 0, 30, pi, 0);
    swing(3, 1, 0, 0, 20, pi, 0);       // left arm swings with the right leg
    swing(4, 0, 0, 1, 25, 0, 70);       // right arm raised, waving
    std::vector<float> bob;
    for (float t : times) {
        // Two bobs per cycle: the hips are lowest, at 0.97, at 0.25 and 0.75 s, when the legs are
        // furthest apart. The channel replaces the node's translation instead of adding to it, so
        // the rest height 1 is included.
        const float y = 1.f + 0.03f * std::cos(4 * pi * t);
        bob.insert(bob.end(), {0, y, 0});
    }
    walk.channels.push_back({1, "translation", times, bob});
    d.animations.push_back(walk);
    return d;
}

// `rings` divides the angles, so it must be at least 1.
gltf::Document breathingBlob(int rings) {
    gltf::Document d;
    gltf::Primitive p;
    p.material = 0;
    std::vector<Vec3> tall, flat;
    for (int i = 0; i <= rings; ++i) {
        const float theta = pi * i / rings;
        // The last column repeats the first at phi = 2 pi, and each pole is a full row of
        // coinciding vertices, so every row holds rings + 1 vertices.
        for (int j = 0; j <= rings; ++j) {
            const float phi = 2 * pi * j / rings;
            const Vec3 v{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            p.positions.push_back(v);
            // Offsets from the sphere, not positions: at full weight the pole (0, 1, 0) rises to
            // 1.6 with `tall` and sinks to 0.5 with `flat`.
            tall.push_back({-0.3f * v[0], 0.6f * v[1], -0.3f * v[2]});
            flat.push_back({0.4f * v[0], -0.5f * v[1], 0.4f * v[2]});
        }
    }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < rings; ++j) {
            // a and b are neighbours in a row, c and e the vertices below them. With 48 rings, i =
            // 1 and j = 0 give 49, 50, 98 and 99.
            const unsigned a = i * (rings + 1) + j, b = a + 1, c = a + rings + 1, e = c + 1;
            for (unsigned v : {a, b, e, a, e, c}) p.indices.push_back(v);
        }
    p.targets = {tall, flat};
    d.meshes.push_back({"blob", {p}, {0.f, 0.f}});
    d.materials.push_back({"jelly", {0.3f, 0.7f, 0.4f, 1.f}, {0, 0, 0}});
    d.nodes.push_back({"blob", {}, {}, {}, {}, 0, -1});
    d.sceneNodes = {0};
    gltf::Channel weights{0, "weights", {}, {}};
    for (int k = 0; k <= 4; ++k) {
        weights.times.push_back(0.5f * k);
        // Two weights per key, in target order: tall peaks at 0.5 s and flat at 1.5 s, with the
        // plain sphere in between.
        const float w[5][2] = {{0, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 0}};
        weights.values.insert(weights.values.end(), {w[k][0], w[k][1]});
    }
    d.animations.push_back({"breathe", {weights}});
    return d;
}

}  // namespace test_models

namespace test_models {

gltf::Document interpolationRig(const std::string& interpolation) {
    gltf::Document d;
    gltf::Primitive p;
    for (int x = 0; x <= 3; ++x) {
        p.positions.push_back({static_cast<float>(x), 0.f, 0.f});
        p.positions.push_back({static_cast<float>(x), 0.2f, 0.f});
    }
    // Column x owns vertices 2x (lower) and 2x + 1 (upper); each step joins two neighbouring
    // columns with two triangles.
    for (unsigned x = 0; x < 3; ++x)
        for (unsigned i : {0u, 2u, 3u, 0u, 3u, 1u}) p.indices.push_back(2 * x + i);
    // One row per column of vertices: the first follows the root, the second is split between root
    // and elbow, the third leans 0.7 to the wrist, and the last follows the wrist alone.
    const std::array<int, 4> joints[4] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 2, 0, 0}, {2, 0, 0, 0}};
    const std::array<float, 4> weights[4] = {{1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.3f, 0.7f, 0, 0}, {1, 0, 0, 0}};
    for (int x = 0; x <= 3; ++x)
        for (int i = 0; i < 2; ++i) {
            p.joints.push_back(joints[x]);
            p.weights.push_back(weights[x]);
        }
    std::vector<Vec3> lift(8, Vec3{0, 0, 0}), push(8, Vec3{0, 0, 0});
    // Vertices 6 and 7 are the column at x = 3, 4 and 5 that at x = 2, 2 and 3 that at x = 1.
    lift[6] = lift[7] = {0, 0, 0.5f};
    lift[4] = lift[5] = {0, 0.3f, 0};
    push[2] = push[3] = {0.2f, 0, 0};
    p.targets = {lift, push};
    d.meshes.push_back({"rig", {p}, {0.f, 0.f}});
    d.nodes.push_back({"rig", {}, {}, {}, {}, 0, 0});
    d.nodes.push_back({"root", {}, {}, {}, {2}, -1, -1});
    d.nodes.push_back({"elbow", Vec3{1, 0, 0}, {}, {}, {3}, -1, -1});
    d.nodes.push_back({"wrist", Vec3{1, 0, 0}, {}, {}, {}, -1, -1});
    d.sceneNodes = {0, 1};
    d.skins.push_back({{1, 2, 3},
                       {gltf::translationMatrix(0, 0, 0), gltf::translationMatrix(-1, 0, 0),
                        gltf::translationMatrix(-2, 0, 0)}});

    const std::vector<float> times = {0.f, 0.7f, 1.3f, 2.f};
    const bool cubic = interpolation == "CUBICSPLINE";
    // Values per key; cubic channels get an in- and an out-tangent of their own around each.
    auto channel = [&](int node, const char* path, const std::vector<std::vector<float>>& keys) {
        gltf::Channel c{node, path, times, {}, interpolation};
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::size_t n = keys[k].size();
            if (cubic)
                for (std::size_t i = 0; i < n; ++i) c.values.push_back(0.4f * std::sin(1.7f * (k + 1) + i));
            c.values.insert(c.values.end(), keys[k].begin(), keys[k].end());
            if (cubic)
                for (std::size_t i = 0; i < n; ++i) c.values.push_back(-0.3f * std::cos(2.3f * (k + 2) + i));
        }
        return c;
    };
    // Normalises the axis, which must not be zero, because axisAngle expects a unit one. A sign of
    // -1 negates all four components, which still describes the same rotation.
    auto quat = [](float x, float y, float z, float degrees, float sign = 1.f) {
        const float n = std::sqrt(x * x + y * y + z * z);
        const gltf::Quat q = gltf::axisAngle(x / n, y / n, z / n, degrees);
        return std::vector<float>{sign * q[0], sign * q[1], sign * q[2], sign * q[3]};
    };
    gltf::Animation a{"rig", {}};
    a.channels.push_back(channel(1, "rotation", {quat(1, 0, 0, 0), quat(1, 0, 0, 40), quat(1, 0, 0, -80), quat(1, 0, 0, 0)}));
    // The negated key gives a dot product of about -0.71 with the 160-degree key instead of 0.71,
    // so linear interpolation along the shorter arc has to flip a sign there.
    a.channels.push_back(channel(2, "rotation", {quat(1, 2, 3, 0), quat(1, 2, 3, 160), quat(1, 2, 3, 250, -1.f), quat(1, 2, 3, 20)}));
    a.channels.push_back(channel(3, "translation", {{1, 0, 0}, {1, 0.5f, 0}, {1.2f, -0.3f, 0.4f}, {1, 0, 0}}));
    // From 90 to -120 degrees the shorter arc is 150 degrees through 180, not 210 back through 0.
    a.channels.push_back(channel(3, "rotation", {quat(0, 1, 0, 0), quat(0, 1, 0, 90), quat(0, 1, 0, -120), quat(0, 1, 0, 0)}));
    a.channels.push_back(channel(3, "scale", {{1, 1, 1}, {1.5f, 1, 1}, {0.7f, 0.7f, 1.2f}, {1, 1, 1}}));
    a.channels.push_back(channel(0, "weights", {{0, 0}, {1, 0.5f}, {0.2f, 1}, {0, 0}}));
    d.animations.push_back(a);
    return d;
}

gltf::Document dressedWalkingFigure(int segments) {
    gltf::Document d = walkingFigure(segments);
    gltf::Primitive& p = d.meshes[0].primitives[0];
    // Projected from the front: x in [-0.8, 0.8] and heights [0, 1.9] fill the image.
    std::vector<gltf::Vec2> uv;
    // Taken from the rest pose, so the picture stays attached to the vertices as the figure moves.
    // A point at x = 0 and height 0.95 gets (0.5, 0.5).
    for (const Vec3& v : p.positions) uv.push_back({(v[0] + 0.8f) / 1.6f, 1.f - v[1] / 1.9f});
    p.texCoords = {uv};
    constexpr unsigned side = 256;
    std::vector<std::uint32_t> texels(side * side);
    auto rgb = [](unsigned r, unsigned g, unsigned b) { return 0xff000000u | b << 16 | g << 8 | r; };
    for (unsigned row = 0; row < side; ++row)
        for (unsigned col = 0; col < side; ++col) {
            // The inverse of the projection above: row 0 is height 1.9 and column 128 is x = 0. A
            // change to one mapping needs the same change in the other.
            const float x = col / float(side) * 1.6f - 0.8f, y = (1.f - row / float(side)) * 1.9f;
            std::uint32_t c;
            // 1.58 lies between the top of the body (1.55) and the bottom of the head (1.6).
            if (y > 1.58f) {
                const bool eye = std::fabs(std::fabs(x) - 0.045f) < 0.018f && std::fabs(y - 1.76f) < 0.02f;
                const bool mouth = std::fabs(x) < 0.05f && std::fabs(y - 1.67f) < 0.008f;
                c = eye ? rgb(30, 30, 60) : mouth ? rgb(150, 40, 40) : rgb(235, 190, 155);
            } else if (y > 0.98f) {
                c = ((col / 16 + row / 16) % 2 == 0) ? rgb(200, 40, 40) : rgb(245, 235, 210);
            } else {
                c = (col / 6) % 3 == 0 ? rgb(90, 120, 190) : rgb(40, 60, 130);
            }
            texels[row * side + col] = c;
        }
    d.images.push_back({encodePng(side, side, texels), "", "image/png"});
    d.textures.push_back({0, -1});
    // The base colour factor multiplies the texture, so white replaces the skin tone to leave the
    // image untinted.
    d.materials[0].baseColor = {1.f, 1.f, 1.f, 1.f};
    d.materials[0].baseColorTexture = 0;
    return d;
}

}  // namespace test_models
