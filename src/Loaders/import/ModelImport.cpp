#include "Loaders/import/ModelImport.h"

#include <cstdio>

#include "Loaders/MaterialFinalization.h"
#include "Loaders/ModelStaging.h"
#include "Loaders/import/ImporterProcess.h"
#include "Loaders/import/ModelStream.h"
#include "Utils/CUDAUtil.h"

bool importModel(const std::string& fileName, const ModelRequest& request, ImportedModel& model,
                 std::string* error) {
    std::vector<std::string> arguments{fileName, std::to_string(request.keyFrames), request.animation};
    if (consoleLog().silent()) arguments.push_back("--quiet");
    const ImporterRun run = runImporter(arguments, importerLimits());
    if (!run.failure.empty()) {
        *error = "Cannot read model " + fileName + ": the importer " + run.failure + ".";
        return false;
    }
    const StreamContent content = readModelStream(run.output.data(), run.output.size(), model);
    if (content.kind == StreamContent::Refusal) {
        *error = content.text;
        return false;
    }
    if (content.kind == StreamContent::Invalid) {
        *error = "Cannot read model " + fileName + ": the importer's answer is unusable (" + content.text + ").";
        return false;
    }
    // The importer's standard error goes nowhere: its warnings come in the answer.
    for (const std::string& warning : content.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    std::fflush(stderr);
    return true;
}

void fillKeyFrames(const ImportedModel& model, KeyFrameAnimation& animation) {
    ModelStaging staging;
    staging.materials = model.materials;
    for (Material& m : staging.materials) finalizeMaterial(m);
    staging.faces = model.faces;
    // A vertex's texture coordinate has the vertex's index.
    const bool textured = !model.texCoords.empty();
    if (textured)
        for (Face& face : staging.faces)
            for (FaceCorner& corner : face.corners) corner.texCoord = corner.vertex;
    animation.textures = model.textures;
    delete[] animation.frames;
    animation.frames = new KeyFrame[model.frameCount];
    animation.frameCount = model.frameCount;
    animation.time = 0.f;
    staging.vertices.resize(model.vertexCount);
    for (unsigned k = 0; k < model.frameCount; ++k) {
        const float* xyz = model.frame(k);
        for (unsigned v = 0; v < model.vertexCount; ++v)
            staging.vertices[v] = make_float4(xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2], 0.f);
        // Texture coordinates do not move: key frame 0 alone holds them.
        if (k == 0 && textured)
            for (std::size_t v = 0; v < model.vertexCount; ++v)
                staging.texCoords.push_back(make_float2(model.texCoords[2 * v], model.texCoords[2 * v + 1]));
        if (k == 1) staging.texCoords.clear();
        // Every key frame owns its lists until the scene is complete: the light may still append
        // to them, and compaction then shares the equal face lists.
        copyToKeyFrame(animation.frames[k], staging);
    }
}

bool loadModelAnimation(const std::string& fileName, const ModelRequest& request, KeyFrameAnimation& animation) {
    ImportedModel model;
    std::string error;
    if (importModel(fileName, request, model, &error)) {
        // The images are moved, not copied: they can be large.
        std::vector<TextureImage> images = std::move(model.textures);
        model.textures.clear();
        fillKeyFrames(model, animation);
        animation.textures = std::move(images);
        return true;
    }
    std::fprintf(stderr, "%s\n", error.c_str());
    std::fflush(stderr);
    delete[] animation.frames;
    animation.frames = nullptr;
    animation.frameCount = 0;
    return false;
}
