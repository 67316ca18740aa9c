/*
 * Turns one byte buffer into an ImportedModel and checks it in stages, each resting on the one
 * before. Counts and list sizes come first, then indices, finite numbers and texture limits, so
 * that key frames are built from a model already known to be consistent. Those key frames, not the
 * model itself, are then written to a string and read back, which puts the filling, the writing
 * and the reading under one comparison. The helpers at the top make that comparison field by field
 * and stop at the first difference.
 */
#pragma once
// One fuzz input through the reader of the importer's answer (ModelStream.h). Whatever the
// bytes, the reader must refuse them or give a model whose every index is inside its lists and
// every number finite, which makes key frames and, written again, reads back the same. Returns
// false when an invariant breaks (the fuzz target aborts, the corpus replay test fails).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Loaders/import/ModelImport.h"
#include "Loaders/import/ModelStream.h"

// Exact on purpose, since a round trip must not change a value. A NaN component makes a vector
// differ even from itself, so a NaN in a material colour shows up as a failed round trip.
inline bool sameVec(const vec3f& a, const vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

inline bool sameImages(const std::vector<TextureImage>& a, const std::vector<TextureImage>& b) {
    // The loop indexes b by a's size, so the sizes must agree first.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].width != b[i].width || a[i].height != b[i].height ||
            a[i].wrapS != b[i].wrapS || a[i].wrapT != b[i].wrapT || a[i].texels != b[i].texels)
            return false;
    return true;
}

inline bool sameModel(const ImportedModel& a, const ImportedModel& b) {
    if (a.frameCount != b.frameCount || a.vertexCount != b.vertexCount || a.positions != b.positions) return false;
    if (a.texCoords != b.texCoords || !sameImages(a.textures, b.textures)) return false;
    if (a.faces.size() != b.faces.size() || a.materials.size() != b.materials.size()) return false;
    // Only the vertex index of a corner is compared here; its texture coordinate index is checked
    // on the key frames instead.
    for (std::size_t f = 0; f < a.faces.size(); ++f)
        for (int c = 0; c < 3; ++c)
            if (a.faces[f].material != b.faces[f].material || a.faces[f].corners[c].vertex != b.faces[f].corners[c].vertex)
                return false;
    for (std::size_t m = 0; m < a.materials.size(); ++m) {
        const Material& x = a.materials[m];
        const Material& y = b.materials[m];
        if (x.name != y.name || !sameVec(x.diffuse, y.diffuse) || !sameVec(x.specular, y.specular) ||
            !sameVec(x.ambient, y.ambient) || !sameVec(x.emission, y.emission) || x.specularExponent != y.specularExponent ||
            x.refractionIndex != y.refractionIndex || x.diffuseTexture != y.diffuseTexture)
            return false;
    }
    return true;
}

// `why` (when given) receives the invariant that broke.
inline bool readModelStreamInput(const uint8_t* data, std::size_t size, std::string* why = nullptr) {
    // Returns false so that a failed check can record its reason and leave in one expression.
    auto broken = [&](const char* what) {
        if (why != nullptr) *why = what;
        return false;
    };
    ImportedModel model;
    const StreamContent content = readModelStream(data, size, model);
    // A refusal is a good outcome as long as it carries a text; nothing is checked in the model
    // then.
    if (content.kind != StreamContent::Model) return !content.text.empty() || broken("refusal without a reason");
    if (model.frameCount == 0 || model.vertexCount == 0 || model.faces.empty() || model.materials.empty())
        return broken("empty list");
    // Three floats per vertex and key frame: 2 frames of 4 vertices need 24. Widening the first
    // factor keeps the product from wrapping at 32 bits where size_t is wider.
    if (model.positions.size() != std::size_t(model.frameCount) * model.vertexCount * 3) return broken("positions size");
    for (float v : model.positions)
        if (!std::isfinite(v)) return broken("position not finite");
    for (const Face& face : model.faces) {
        // The sign is tested before the cast, which would turn -1 into a huge index.
        if (face.material < 0 || std::size_t(face.material) >= model.materials.size()) return broken("material index");
        for (const FaceCorner& c : face.corners)
            if (c.vertex < 0 || unsigned(c.vertex) >= model.vertexCount) return broken("vertex index");
    }
    if (!model.texCoords.empty() && model.texCoords.size() != std::size_t(model.vertexCount) * 2)
        return broken("texture coordinates size");
    for (float v : model.texCoords)
        if (!std::isfinite(v)) return broken("texture coordinate not finite");
    std::size_t texels = 0;
    for (const TextureImage& image : model.textures) {
        // The unsigned cast lets one comparison reject negative wrap modes as well as those above
        // 2.
        if (image.width == 0 || image.height == 0 || image.width > maxTextureSide || image.height > maxTextureSide ||
            image.texels.size() != std::size_t(image.width) * image.height || unsigned(image.wrapS) > 2 ||
            unsigned(image.wrapT) > 2)
            return broken("image size or wrap mode");
        texels += image.texels.size();
    }
    if (texels > maxSceneTextureTexels) return broken("texels in all");
    // -1 stands for no image. A material that names one also needs texture coordinates in the
    // model.
    for (const Material& m : model.materials)
        if (m.diffuseTexture < -1 || (m.diffuseTexture >= 0 && (std::size_t(m.diffuseTexture) >= model.textures.size() ||
                                                                model.texCoords.empty())))
            return broken("material image index");
    for (const std::string& warning : content.warnings)
        if (warning.empty() || warning.find('\n') != std::string::npos) return broken("warning not one line");

    KeyFrameAnimation animation;
    fillKeyFrames(model, animation);
    if (animation.frameCount != model.frameCount) return broken("key frame count");
    // Frame 0 exists: the count equals the model's, which was found to be nonzero above.
    const KeyFrame& first = animation.frames[0];
    if (first.texCoordCount != (model.texCoords.empty() ? 0 : model.vertexCount)) return broken("key frame 0 texture coordinates");
    for (unsigned k = 1; k < animation.frameCount; ++k)
        if (animation.frames[k].texCoordCount != 0) return broken("texture coordinates beyond key frame 0");
    // With one coordinate per vertex, a corner at vertex 5 must also name coordinate 5, or -1 when
    // the model has none.
    for (unsigned f = 0; f < first.faceCount; ++f)
        for (const FaceCorner& c : first.faces[f].corners)
            if (c.texCoord != (model.texCoords.empty() ? -1 : c.vertex)) return broken("corner texture coordinate");
    std::string written;
    const bool ok = writeModelStream(model.materials, animation, model.texCoords, model.textures, content.warnings,
                                     [&](const void* bytes, std::size_t n) {
                                         written.append(static_cast<const char*>(bytes), n);
                                         return true;
                                     });
    if (!ok) return broken("cannot be written again");
    ImportedModel again;
    const StreamContent reread =
        readModelStream(reinterpret_cast<const unsigned char*>(written.data()), written.size(), again);
    if (reread.kind != StreamContent::Model) return broken("written again, it does not read");
    if (!sameModel(model, again) || reread.warnings != content.warnings) return broken("written again, it reads differently");
    return true;
}
