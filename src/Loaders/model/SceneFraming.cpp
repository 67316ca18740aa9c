/*
 * Derives a camera and an area light from the extent of a model. animationBounds() gathers one box
 * over the vertices of all key frames, so one view and one light serve the whole animation, and
 * framingCamera() and lightAbove() each work from such a box. Their arithmetic runs mostly in
 * double, and positions and radiance are clamped to float on the way out.
 */
#include "Loaders/model/SceneFraming.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float framingFov = 45.f;  // degrees, vertical
constexpr float pi = 3.1415927f;
}  // namespace

void Bounds::add(const vec3f& p) {
    // The first point must replace min and max, whose zeros would otherwise pull the origin into
    // the box.
    if (empty) {
        min = max = p;
        empty = false;
        return;
    }
    min = vec3f(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
    max = vec3f(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
}

Bounds animationBounds(const KeyFrameAnimation& animation) {
    Bounds bounds;
    for (unsigned f = 0; f < animation.frameCount; ++f) {
        const KeyFrame& frame = animation.frames[f];
        for (unsigned v = 0; v < frame.vertexCount; ++v)
            bounds.add(vec3f(frame.vertices[v].x, frame.vertices[v].y, frame.vertices[v].z));
    }
    return bounds;
}

namespace {

// Framing works in double precision: the extent of bounds near the float range overflows in
// float. Results are clamped into the float range.
struct Box {
    double min[3], max[3];
    explicit Box(const Bounds& b) : min{b.min.x, b.min.y, b.min.z}, max{b.max.x, b.max.y, b.max.z} {}
    double centre(int axis) const { return 0.5 * (min[axis] + max[axis]); }
    double size(int axis) const { return max[axis] - min[axis]; }
};

float finiteFloat(double v) {
    constexpr double largest = 3.4028234e38;
    if (!(v == v)) return 0.f;
    // Clamping comes before the cast because converting a double outside the float range is
    // undefined.
    return static_cast<float>(std::clamp(v, -largest, largest));
}

vec3f finiteVec(double x, double y, double z) { return vec3f(finiteFloat(x), finiteFloat(y), finiteFloat(z)); }

}  // namespace

Camera framingCamera(const Bounds& bounds) {
    const Box box(bounds);
    double radius = 0.5 * std::sqrt(box.size(0) * box.size(0) + box.size(1) * box.size(1) + box.size(2) * box.size(2));
    if (!(radius > 0.0) || !std::isfinite(radius)) radius = 1.0;
    // A sphere touches the edge of the view at radius / sin(half angle); 5% is added as margin.
    // Radius 1 gives 1 / sin(22.5°) * 1.05, about 2.74.
    const double distance = radius / std::sin(framingFov * 0.5 * pi / 180.0) * 1.05;
    // Components of a unit vector, about 0.33 up and 0.94 back, so the camera ends up at the
    // computed distance from the centre.
    const double lift = 0.35 / std::sqrt(0.35 * 0.35 + 1.0), back = 1.0 / std::sqrt(0.35 * 0.35 + 1.0);

    Camera camera;
    camera.position = finiteVec(box.centre(0), box.centre(1) + lift * distance, box.centre(2) + back * distance);
    camera.orientation = vec3f(0.f, static_cast<float>(-lift), static_cast<float>(-back));
    // Normalised because the tilted view makes the cross product shorter than 1; up needs no such
    // step, being the product of two perpendicular unit vectors.
    camera.right = normalize(camera.orientation ^ vec3f(0.f, 1.f, 0.f));
    camera.up = camera.right ^ camera.orientation;
    camera.rotation = vec3f(0.f, 0.f, 0.f);
    camera.FOV = framingFov;
    camera.resX = 800;
    camera.resY = 480;
    return camera;
}

LightSource lightAbove(const Bounds& bounds) {
    const Box box(bounds);
    const double largest = std::max(box.size(0), std::max(box.size(1), box.size(2)));
    const double scale = largest > 0.0 && std::isfinite(largest) ? largest : 1.0;
    // The minimum keeps the area above zero for flat or empty bounds, since the radiance divides
    // by it.
    const double width = std::max(box.size(0), 0.2 * scale);
    const double depth = std::max(box.size(2), 0.2 * scale);
    const double height = box.max[1] + 0.5 * scale;

    LightSource light;
    light.position = finiteVec(box.centre(0) - 0.5 * width, height, box.centre(2) - 0.5 * depth);
    light.edge1 = finiteVec(width, 0.0, 0.0);
    light.edge2 = finiteVec(0.0, 0.0, depth);
    light.normal = vec3f(0.f, -1.f, 0.f);
    // Irradiance at the centre is about radiance * area / distance^2; shading divides by pi.
    const double distance = height - box.centre(1);
    // A unit cube gives width, depth and distance 1, hence radiance pi.
    const float radiance = finiteFloat(pi * distance * distance / (width * depth));
    light.intensity = vec3f(radiance, radiance, radiance);
    return light;
}
