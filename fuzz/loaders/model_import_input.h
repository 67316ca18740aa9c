#pragma once
// One fuzz input through the model import: the first byte picks the format the bytes are read
// as, the rest is the file. Whatever the file, the key frames that come out must be usable by
// the engine: one face count, indices inside the lists, finite corners; its embedded images are
// decoded within the limits, every texture index names one of them and the texture coordinates
// cover every vertex with finite numbers. Returns false when an
// invariant breaks (the fuzz target aborts, the corpus replay test fails).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Loaders/model/MaterialMapping.h"
#include "Loaders/model/MeshInstances.h"
#include "Loaders/model/ModelAnimation.h"
#include "Loaders/model/ModelFile.h"
#include "Loaders/model/ModelStage.h"
#include "Loaders/model/ModelTextures.h"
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
    // Textures as the importer reads them (a file in memory has no folder: embedded images only).
    const std::vector<Material> materials = modelMaterials(model.scene());
    const std::vector<MeshInstance> instances = meshInstances(model.scene());
    const ModelTextures textures = readModelTextures(model.scene(), instances, materials, "", "fuzz");
    if (textures.materialImage.size() != materials.size() || textures.texCoordSet.size() != materials.size())
        return broken("texture lists");
    std::size_t texels = 0;
    for (const TextureImage& image : textures.images) {
        if (image.width == 0 || image.height == 0 || image.width > maxTextureSide || image.height > maxTextureSide ||
            image.texels.size() != std::size_t(image.width) * image.height)
            return broken("image size");
        texels += image.texels.size();
    }
    if (texels > maxSceneTextureTexels) return broken("texels in all");
    bool textured = false;
    for (int image : textures.materialImage) {
        if (image < -1 || (image >= 0 && std::size_t(image) >= textures.images.size())) return broken("image index");
        textured = textured || image >= 0;
    }
    if (textures.warnings.size() > maxTextureWarnings + 1) return broken("warning count");
    const std::vector<float> uv = modelTexCoords(model.scene(), instances, textures);
    if (uv.size() != (textured ? std::size_t(animation.frames[0].vertexCount) * 2 : 0)) return broken("texture coordinate count");
    for (float v : uv)
        if (!std::isfinite(v)) return broken("texture coordinate not finite");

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
