#include "Loaders/model/SceneFraming.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float framingFov = 45.f;  // degrees, vertical
constexpr float pi = 3.1415927f;
}  // namespace

void Bounds::add(const vec3f& p) {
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

Camera framingCamera(const Bounds& bounds) {
    const vec3f centre = (bounds.min + bounds.max) * 0.5f;
    const vec3f half = (bounds.max - bounds.min) * 0.5f;
    float radius = std::sqrt(half % half);
    if (!(radius > 0.f) || !std::isfinite(radius)) radius = 1.f;
    const float distance = radius / std::sin(framingFov * 0.5f * pi / 180.f) * 1.05f;
    const vec3f back = vec3f(0.f, 0.35f, 1.f) * (1.f / std::sqrt(0.35f * 0.35f + 1.f));

    Camera camera;
    camera.position = centre + back * distance;
    camera.orientation = back * -1.f;
    camera.right = normalize(camera.orientation ^ vec3f(0.f, 1.f, 0.f));
    camera.up = camera.right ^ camera.orientation;
    camera.rotation = vec3f(0.f, 0.f, 0.f);
    camera.FOV = framingFov;
    camera.resX = 800;
    camera.resY = 480;
    return camera;
}

LightSource lightAbove(const Bounds& bounds) {
    const vec3f size = bounds.max - bounds.min;
    const float largest = std::max(size.x, std::max(size.y, size.z));
    const float scale = largest > 0.f && std::isfinite(largest) ? largest : 1.f;
    const float width = std::max(size.x, 0.2f * scale);
    const float depth = std::max(size.z, 0.2f * scale);
    const vec3f centre = (bounds.min + bounds.max) * 0.5f;
    const float height = bounds.max.y + 0.5f * scale;

    LightSource light;
    light.position = vec3f(centre.x - 0.5f * width, height, centre.z - 0.5f * depth);
    light.edge1 = vec3f(width, 0.f, 0.f);
    light.edge2 = vec3f(0.f, 0.f, depth);
    light.normal = vec3f(0.f, -1.f, 0.f);
    // Irradiance at the centre is about radiance * area / distance^2; shading divides by pi.
    const float distance = height - centre.y;
    const float radiance = pi * distance * distance / (width * depth);
    light.intensity = vec3f(radiance, radiance, radiance);
    return light;
}
