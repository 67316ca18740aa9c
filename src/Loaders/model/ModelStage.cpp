#include "Loaders/model/ModelStage.h"

#include <algorithm>
#include <cmath>

#include "Loaders/MaterialFinalization.h"

namespace {

constexpr double pi = 3.14159265358979;
constexpr float stageFov = 40.f;  // degrees, vertical

struct V {
    double x, y, z;
    V operator+(const V& o) const { return {x + o.x, y + o.y, z + o.z}; }
    V operator-(const V& o) const { return {x - o.x, y - o.y, z - o.z}; }
    V operator*(double s) const { return {x * s, y * s, z * s}; }
    double dot(const V& o) const { return x * o.x + y * o.y + z * o.z; }
    V cross(const V& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    V unit() const { return *this * (1.0 / std::sqrt(dot(*this))); }
};

float finiteFloat(double v) {
    constexpr double largest = 3.4028234e38;
    if (!(v == v)) return 0.f;
    return static_cast<float>(std::clamp(v, -largest, largest));
}

vec3f toVec(const V& v) { return vec3f(finiteFloat(v.x), finiteFloat(v.y), finiteFloat(v.z)); }

// Seen from the front (+z), from the right and a little above.
const V viewFrom = V{std::sin(35 * pi / 180), 0.0, std::cos(35 * pi / 180)} * std::cos(14 * pi / 180) +
                   V{0.0, std::sin(14 * pi / 180), 0.0};
// Lit from the front left, well above: the shadow falls behind the model to the right, where
// the camera sees it.
const V lightFrom = V{-0.55, 1.1, 0.75}.unit();

// Camera looking along `forward` at a box: the distance and the sideways and upward shifts
// that put the box's eight corners just inside the image, with a small margin.
Camera frame(const double lo[3], const double hi[3], const V& forward, double aspect) {
    const V right = forward.cross(V{0, 1, 0}).unit();
    const V up = right.cross(forward);
    const double tanY = std::tan(stageFov * 0.5 * pi / 180.0) * 0.92, tanX = tanY * aspect;
    V target{0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1]), 0.5 * (lo[2] + hi[2])};
    double distance = 0;
    for (int round = 0; round < 4; ++round) {
        // The distance at which every corner fits, then the shift that centres their image.
        distance = 0;
        for (int c = 0; c < 8; ++c) {
            const V corner{(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
            const V q = corner - target;
            distance = std::max(distance, q.dot(forward) + std::max(std::fabs(q.dot(up)) / tanY, std::fabs(q.dot(right)) / tanX));
        }
        double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
        for (int c = 0; c < 8; ++c) {
            const V corner{(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
            const V q = corner - target;
            const double depth = distance - q.dot(forward);
            minX = std::min(minX, q.dot(right) / depth);
            maxX = std::max(maxX, q.dot(right) / depth);
            minY = std::min(minY, q.dot(up) / depth);
            maxY = std::max(maxY, q.dot(up) / depth);
        }
        target = target + right * (0.5 * (minX + maxX) * distance) + up * (0.5 * (minY + maxY) * distance);
    }
    Camera camera;
    camera.position = toVec(target - forward * distance);
    camera.orientation = toVec(forward);
    camera.right = toVec(right);
    camera.up = toVec(up);
    camera.rotation = vec3f(0.f, 0.f, 0.f);
    camera.FOV = stageFov;
    camera.resX = 800;
    camera.resY = 480;
    return camera;
}

}  // namespace

Stage stageFor(const Bounds& bounds, float aspect) {
    double lo[3] = {bounds.min.x, bounds.min.y, bounds.min.z}, hi[3] = {bounds.max.x, bounds.max.y, bounds.max.z};
    double size = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) + (hi[2] - lo[2]) * (hi[2] - lo[2]));
    if (!(size > 0.0) || !std::isfinite(size)) {
        // A point, or bounds beyond the float range: a unit box around the centre.
        for (int a = 0; a < 3; ++a) {
            const double c = std::isfinite(0.5 * (lo[a] + hi[a])) ? 0.5 * (lo[a] + hi[a]) : 0.0;
            lo[a] = c - 0.5;
            hi[a] = c + 0.5;
        }
        size = std::sqrt(3.0);
    }
    const V centre{0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1]), 0.5 * (lo[2] + hi[2])};

    Stage stage;
    stage.camera = frame(lo, hi, (V{0, 0, 0} - viewFrom).unit(), aspect > 0.f && std::isfinite(aspect) ? aspect : 800.0 / 480.0);

    // The ground sits a hair below the lowest point, so that flat undersides do not meet it,
    // and reaches far enough around the model for the longest shadow of the light's height.
    const double half = 3.0 * size;
    const double groundY = lo[1] - 1e-3 * size;
    stage.groundCorner = toVec(V{centre.x - half, groundY, centre.z + half});
    stage.groundEdge1 = toVec(V{2 * half, 0, 0});
    stage.groundEdge2 = toVec(V{0, 0, -2 * half});

    // A soft area light a few model sizes away, turned to face the model.
    const double distance = 3.0 * size, side = 0.5 * size;
    const V e1 = lightFrom.cross(V{0, 1, 0}).unit() * side;
    const V e2 = e1.cross(lightFrom).unit() * side;
    stage.light.position = toVec(centre + lightFrom * distance - (e1 + e2) * 0.5);
    stage.light.edge1 = toVec(e1);
    stage.light.edge2 = toVec(e2);
    stage.light.normal = toVec(V{0, 0, 0} - lightFrom);
    // Irradiance at the model is about radiance * area / distance²; shading divides by pi.
    const float radiance = finiteFloat(pi * distance * distance / (side * side));
    stage.light.intensity = vec3f(radiance, radiance, radiance);
    return stage;
}

void addGround(const Stage& stage, KeyFrame& frame) {
    Material ground;
    ground.name = groundMaterialName;
    ground.diffuse = vec3f(groundReflectance, groundReflectance, groundReflectance);
    finalizeMaterial(ground);
    const int m = static_cast<int>(frame.appendMaterial(ground));
    const int n = static_cast<int>(frame.appendNormal(0.f, 1.f, 0.f));
    const vec3f p = stage.groundCorner, a = p + stage.groundEdge1, c = a + stage.groundEdge2, b = p + stage.groundEdge2;
    const int ip = static_cast<int>(frame.appendVertex(p.x, p.y, p.z));
    const int ia = static_cast<int>(frame.appendVertex(a.x, a.y, a.z));
    const int ic = static_cast<int>(frame.appendVertex(c.x, c.y, c.z));
    const int ib = static_cast<int>(frame.appendVertex(b.x, b.y, b.z));
    // No texture coordinates: the ground has no image, and its faces stay the same in every key
    // frame (a model's texture coordinates are in key frame 0 alone).
    frame.appendFace(Face{m, {{ip, -1, n}, {ia, -1, n}, {ic, -1, n}}});
    frame.appendFace(Face{m, {{ip, -1, n}, {ic, -1, n}, {ib, -1, n}}});
}
