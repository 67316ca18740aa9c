/*
 * Computes where the vertices of a glTF mesh are at a given time of an animation, in double
 * precision. posedVertices first walks the node tree from the scene roots and builds a global
 * matrix per node, taking sampled channel values where the animation has them and the node's own
 * values elsewhere. It then applies the morph targets to each vertex, and after that either the
 * skin's joints or the mesh node's matrix. animationRange gives the span of times covered by the
 * keys.
 */
#include "Models/GltfPoses.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace gltf {

namespace {

using Matrix = std::array<double, 16>;  // column-major, as the format stores matrices

// Element (row r, column c) is at c * 4 + r. The product applies b first and then a, so a parent's
// matrix belongs on the left.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) m[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
    return m;
}

// The point is taken with a fourth coordinate of 1, so the translation in m[12] to m[14] applies.
// The bottom row is ignored, which is right for affine matrices such as those from trs.
Point transformed(const Matrix& m, const Point& p) {
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// T * R * S of translation t, unit quaternion q (x, y, z, w) and scale s.
Matrix trs(const std::array<double, 3>& t, std::array<double, 4> q, const std::array<double, 3>& s) {
    // The formulas below give a pure rotation for unit length only, so q is normalised first; it
    // must not be all zeros.
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q) c /= n;
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),   // column 0
                         2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w),   // column 1
                         2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};  // column 2
    Matrix m{};
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * s[c];
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    m[15] = 1;
    return m;
}

// Follows the arc between two unit quaternions, with s from 0 to 1. Since q and -q are the same
// rotation, b is negated when the dot product is negative, which selects the shorter way round.
std::vector<double> slerp(std::vector<double> a, std::vector<double> b, double s) {
    double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    if (d < 0) {
        for (double& c : b) c = -c;
        d = -d;
    }
    // Rounding can lift the dot product of equal quaternions just above 1, where acos would return
    // NaN. For a tiny angle the loop blends linearly, to avoid dividing by a sine near 0.
    const double theta = std::acos(std::min(d, 1.0));
    std::vector<double> r(4);
    for (int i = 0; i < 4; ++i)
        r[i] = theta < 1e-12 ? a[i] + s * (b[i] - a[i])
                             : (std::sin((1 - s) * theta) * a[i] + std::sin(s * theta) * b[i]) / std::sin(theta);
    return r;
}

// The channel's value at `time`, `width` numbers.
std::vector<double> sample(const Channel& c, std::size_t width, double time) {
    const bool cubic = c.interpolation == "CUBICSPLINE";
    const std::size_t keys = c.times.size();
    // A cubic channel stores three entries per key. With width 3, the value of key 2 starts at (3
    // * 2 + 1) * 3 = 21, against 2 * 3 = 6 in the other modes, which ignore part.
    auto at = [&](std::size_t k, int part) {  // part: 0 in-tangent, 1 value, 2 out-tangent
        std::vector<double> v(width);
        const std::size_t base = cubic ? (3 * k + part) * width : k * width;
        for (std::size_t i = 0; i < width; ++i) v[i] = c.values[base + i];
        return v;
    };
    std::vector<double> out;
    // Outside the keys the first or last value is held. These two checks also guarantee that the
    // search below finds a later key before it runs off the end.
    if (time <= c.times.front()) out = at(0, 1);
    else if (time >= c.times.back()) out = at(keys - 1, 1);
    else {
        std::size_t k = 0;
        while (!(time < c.times[k + 1])) ++k;
        const double t0 = c.times[k], t1 = c.times[k + 1], d = t1 - t0, s = (time - t0) / d;
        if (c.interpolation == "STEP") out = at(k, 1);
        else if (!cubic && c.path == "rotation") out = slerp(at(k, 1), at(k + 1, 1), s);
        else if (!cubic) {
            const auto a = at(k, 1), b = at(k + 1, 1);
            for (std::size_t i = 0; i < width; ++i) out.push_back(a[i] * (1 - s) + b[i] * s);
        } else {
            // Hermite blend from the out-tangent of key k to the in-tangent of key k + 1. Tangents
            // are per unit of time, hence the factor d. At s = 0.5 the values weigh 0.5 each and
            // the tangents 0.125 * d and -0.125 * d.
            const auto v0 = at(k, 1), b0 = at(k, 2), a1 = at(k + 1, 0), v1 = at(k + 1, 1);
            for (std::size_t i = 0; i < width; ++i)
                out.push_back((2 * s * s * s - 3 * s * s + 1) * v0[i] + d * (s * s * s - 2 * s * s + s) * b0[i] +
                              (-2 * s * s * s + 3 * s * s) * v1[i] + d * (s * s * s - s * s) * a1[i]);
        }
    }
    // A cubic blend works on each component separately and does not keep a quaternion at unit
    // length.
    if (c.path == "rotation") {
        const double n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3]);
        for (double& v : out) v /= n;
    }
    return out;
}

// A negative animation index means the rest pose and gives null for each lookup. The pointer
// refers into the document, so it must not outlive it.
const Channel* channelOf(const Document& d, int animation, int node, const std::string& path) {
    if (animation < 0) return nullptr;
    for (const Channel& c : d.animations.at(animation).channels)
        if (c.node == node && c.path == path) return &c;
    return nullptr;
}

}  // namespace

std::array<double, 2> animationRange(const Document& d, int animation) {
    // The range starts inverted so that the first channel replaces both ends; without channels it
    // is returned that way. Reading front and back relies on ascending key times.
    std::array<double, 2> range{1e300, -1e300};
    for (const Channel& c : d.animations.at(animation).channels) {
        range[0] = std::min<double>(range[0], c.times.front());
        range[1] = std::max<double>(range[1], c.times.back());
    }
    return range;
}

std::vector<Point> posedVertices(const Document& d, int animation, int meshNode, double time) {
    // The matrices start as all zeros, and the walk fills just the nodes reachable from the scene
    // roots. The mesh node or the joints used below must therefore be among those.
    std::vector<Matrix> global(d.nodes.size());
    std::function<void(int, const Matrix&)> visit = [&](int n, const Matrix& parent) {
        const Node& node = d.nodes.at(n);
        std::array<double, 3> t{0, 0, 0}, s{1, 1, 1};
        std::array<double, 4> q{0, 0, 0, 1};
        for (int i = 0; i < 3; ++i) {
            if (node.translation) t[i] = (*node.translation)[i];
            if (node.scale) s[i] = (*node.scale)[i];
        }
        for (int i = 0; i < 4; ++i)
            if (node.rotation) q[i] = (*node.rotation)[i];
        // A channel replaces the node's own value; the two are not combined.
        if (const Channel* c = channelOf(d, animation, n, "translation")) {
            const auto v = sample(*c, 3, time);
            std::copy(v.begin(), v.end(), t.begin());
        }
        if (const Channel* c = channelOf(d, animation, n, "rotation")) {
            const auto v = sample(*c, 4, time);
            std::copy(v.begin(), v.end(), q.begin());
        }
        if (const Channel* c = channelOf(d, animation, n, "scale")) {
            const auto v = sample(*c, 3, time);
            std::copy(v.begin(), v.end(), s.begin());
        }
        global[n] = multiply(parent, trs(t, q, s));
        for (int child : node.children) visit(child, global[n]);
    };
    const Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int root : d.sceneNodes) visit(root, identity);

    const Node& holder = d.nodes.at(meshNode);
    const Mesh& mesh = d.meshes.at(holder.mesh);
    std::vector<double> weights(mesh.weights.begin(), mesh.weights.end());
    // Primitives may differ in their number of targets. The largest number is also the width of a
    // weights key, so it must be known before the channel is sampled.
    std::size_t targets = 0;
    for (const Primitive& p : mesh.primitives) targets = std::max(targets, p.targets.size());
    weights.resize(targets, 0.0);
    if (const Channel* c = channelOf(d, animation, meshNode, "weights")) weights = sample(*c, targets, time);

    std::vector<Point> out;
    for (const Primitive& p : mesh.primitives)
        for (std::size_t v = 0; v < p.positions.size(); ++v) {
            Point local{p.positions[v][0], p.positions[v][1], p.positions[v][2]};
            for (std::size_t t = 0; t < p.targets.size(); ++t)
                for (int i = 0; i < 3; ++i) local[i] += weights[t] * p.targets[t][v][i];
            if (holder.skin < 0) {
                out.push_back(transformed(global[meshNode], local));
                continue;
            }
            const Skin& skin = d.skins.at(holder.skin);
            Point sum{0, 0, 0};
            for (int j = 0; j < 4; ++j) {
                const double w = p.weights[v][j];
                // Skipping unused slots also keeps their joint numbers from being looked up.
                if (w == 0) continue;
                const int joint = p.joints[v][j];
                Matrix inverseBind;
                for (int i = 0; i < 16; ++i) inverseBind[i] = skin.inverseBindMatrices.at(joint)[i];
                // The inverse bind matrix takes the vertex into the joint's space, and the joint's
                // global matrix brings it to its posed place. The mesh node's own matrix plays no
                // part for a skinned vertex.
                const Point moved = transformed(multiply(global[skin.joints.at(joint)], inverseBind), local);
                for (int i = 0; i < 3; ++i) sum[i] += w * moved[i];
            }
            // The sum is not divided by the total weight, so the four weights have to add up to 1.
            out.push_back(sum);
        }
    return out;
}

}  // namespace gltf
