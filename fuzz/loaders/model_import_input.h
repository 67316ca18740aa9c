#pragma once
// One fuzz input through the model import: the first byte picks the format the bytes are read
// as, the rest is the file. Whatever the file, the key frames that come out must be usable by
// the engine: one face count, indices inside the lists, finite corners. Returns false when an
// invariant breaks (the fuzz target aborts, the corpus replay test fails).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Loaders/model/ModelAnimation.h"
#include "Loaders/model/ModelFile.h"
#include "Loaders/model/ModelStage.h"
#include "Loaders/model/SceneFraming.h"

// `why` (when given) receives the invariant that broke.
inline bool importModelInput(const uint8_t* data, std::size_t size, std::string* why = nullptr) {
    auto broken = [&](const char* what) {
        if (why != nullptr) *why = what;
        return false;
    };
    static const char* const formats[] = {"glb", "gltf", "dae", "fbx", "obj", "ply", "stl", "3ds", "x", "md5mesh"};
    if (size == 0) return true;
    const char* format = formats[data[0] % (sizeof formats / sizeof formats[0])];
    ModelFile model;
    std::string error;
    if (!model.openMemory(data + 1, size - 1, format, "fuzz", &error)) return !error.empty() || broken("silent refusal");
    KeyFrameAnimation animation;
    ModelRequest request;
    request.keyFrames = 3;  // enough to sample between keys; the default count could be 1800
    if (!buildModelAnimation(model, "fuzz", request, animation, &error)) return !error.empty() || broken("silent refusal");
    if (animation.frameCount != 3) return broken("key frame count");
    for (unsigned k = 0; k < animation.frameCount; ++k) {
        const KeyFrame& frame = animation.frames[k];
        if (frame.faceCount != animation.frames[0].faceCount || frame.faceCount == 0) return broken("face count");
        for (unsigned f = 0; f < frame.faceCount; ++f) {
            const Face& face = frame.faces[f];
            if (face.material < 0 || static_cast<unsigned>(face.material) >= frame.materialCount)
                return broken("material index");
            for (const FaceCorner& c : face.corners)
                if (c.vertex < 0 || static_cast<unsigned>(c.vertex) >= frame.vertexCount) return broken("vertex index");
        }
        for (unsigned v = 0; v < frame.vertexCount; ++v)
            if (!std::isfinite(frame.vertices[v].x) || !std::isfinite(frame.vertices[v].y) ||
                !std::isfinite(frame.vertices[v].z))
                return broken("corner not finite");
    }
    const Bounds bounds = animationBounds(animation);
    const Camera camera = framingCamera(bounds);
    const LightSource light = lightAbove(bounds);
    if (!std::isfinite(camera.position % camera.position)) return broken("camera not finite");
    if (!std::isfinite(light.intensity.x) || !std::isfinite(light.position % light.position)) return broken("light not finite");
    const Stage stage = stageFor(bounds, 800.f / 480.f);
    auto finite = [](const vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    for (const vec3f& v : {stage.camera.position, stage.camera.orientation, stage.camera.up, stage.light.position,
                           stage.light.edge1, stage.light.edge2, stage.light.normal, stage.light.intensity,
                           stage.groundCorner, stage.groundEdge1, stage.groundEdge2})
        if (!finite(v)) return broken("stage not finite");
    return true;
}
