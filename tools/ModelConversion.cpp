/*
 * Turns an imported model into a folder of text files and PNG images that together form a scene.
 * convertModel reads the model and hands it to writeModelScene, which does all the writing and can
 * also be called directly. Material names are made unique and imagesOf checks the images before
 * the first file is written; then follow images, MTL, key frames, camera, light and configuration.
 * Errors travel as strings, empty meaning success, and the first one ends the run, leaving the
 * files already written in place and listed in the summary.
 */
#include "ModelConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Loaders/LightSourceLoader.h"
#include "Loaders/import/ModelImport.h"
#include "Loaders/model/ModelStage.h"
#include "Loaders/model/SceneFraming.h"
#include "TextureFiles.h"

namespace modelconvert {

namespace fs = std::filesystem;

namespace {

// Gives seven significant digits, so 1/3 becomes 0.3333333. Neighbouring floats can collapse to
// the same text, which is why texture coordinates go through exactNumber instead.
std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", v);
    return text;
}

std::string triple(const vec3f& v) { return number(v.x) + " " + number(v.y) + " " + number(v.z); }

// Material names run to the end of their line in OBJ and MTL files; a "#" would start a comment.
std::string lineSafe(std::string name) {
    // The cast matters where char is signed: bytes of 128 and up, as in UTF-8 names, would compare
    // as negative and be replaced. Spaces are trimmed at both ends but kept inside, so " red#1 "
    // becomes "red_1".
    for (char& c : name)
        if (c == '#' || static_cast<unsigned char>(c) < 32) c = '_';
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(name.begin());
    return name.empty() ? "unnamed" : name;
}

// Pads the index to the digits of count - 1, so the names sort in frame order. With 16 frames the
// width is 2 and index 3 gives "03"; with a single frame the loop body does not run, the width is
// 0 and the index is a plain "0".
std::string keyFrameName(const std::string& prefix, unsigned index, unsigned count) {
    unsigned width = 0;
    for (unsigned last = count - 1; last > 0; last /= 10) ++width;
    std::string digits = std::to_string(index);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return prefix + digits + ".obj";
}

// Texture coordinates pick texels: written with every digit a float needs to read back the same.
std::string exactNumber(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// The images the used materials show and how they are written.
struct SceneImages {
    std::vector<std::string> fileNames;  // per image of the model; empty for one no used material shows
    bool any = false;                    // some used material shows an image
    bool texCoords = false;              // the vertices' texture coordinates are written
    std::string error;
};

// `used` runs parallel to model.materials. Materials sharing an image fill the same slot, so that
// image is written once. The result can have `any` set and `texCoords` clear: the images and
// map_Kd lines are then written, but no vt lines.
SceneImages imagesOf(const ImportedModel& model, const std::vector<bool>& used, const std::string& prefix) {
    SceneImages images;
    images.fileNames.resize(model.textures.size());
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
        const int t = model.materials[i].diffuseTexture;
        if (!used[i] || t < 0) continue;
        if (static_cast<std::size_t>(t) >= model.textures.size()) {
            images.error = "the model's material \"" + model.materials[i].name + "\" names image " + std::to_string(t) +
                           ", but the model has " + std::to_string(model.textures.size());
            return images;
        }
        images.fileNames[static_cast<std::size_t>(t)] = textureFileName(prefix, static_cast<std::size_t>(t));
        images.any = true;
    }
    if (!images.any || model.texCoords.empty()) return images;
    // Two floats per vertex: 100 vertices need exactly 200. The product is taken in size_t so that
    // a large vertex count does not wrap.
    if (model.texCoords.size() != 2 * std::size_t(model.vertexCount)) {
        images.error = "the model has " + std::to_string(model.texCoords.size() / 2) + " texture coordinates for " +
                       std::to_string(model.vertexCount) + " vertices";
        return images;
    }
    // The OBJ reader refuses a "vt" line that is not finite, which would shift every later index.
    for (const float c : model.texCoords)
        if (!std::isfinite(c)) {
            images.error = "the model has a texture coordinate that is not a finite number";
            return images;
        }
    images.texCoords = true;
    return images;
}

std::string writeText(const fs::path& file, const std::string& text, ConversionSummary& summary) {
    // Binary mode keeps "\n" as one byte on Windows too. Closing before the test flushes the
    // buffer, so a failed write shows up here as well as a failed open, and the file enters the
    // summary only after both succeeded.
    std::ofstream out(file, std::ios::binary);
    out << text;
    out.close();
    if (!out) return "cannot write " + file.string();
    summary.files.push_back(file.string());
    return {};
}

}  // namespace

std::string convertModel(const ConversionOptions& options, ConversionSummary& summary) {
    summary = ConversionSummary();
    ImportedModel model;
    std::string error;
    if (!importModel(options.model, options.request, model, &error)) return error;
    return writeModelScene(model, options, summary);
}

std::string writeModelScene(const ImportedModel& model, const ConversionOptions& options, ConversionSummary& summary) {
    summary = ConversionSummary();
    KeyFrameAnimation animation;
    fillKeyFrames(model, animation);

    std::error_code ec;
    const fs::path dir(options.outputDir);
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) return "cannot create the folder " + options.outputDir;

    // The materials as the file gives them: the OBJ loader finalises them again on load.
    const std::vector<Material>& materials = model.materials;
    std::vector<std::string> names;
    for (const Material& m : materials) {
        // Cleaning can make different names equal, and usemtl finds a material by name alone. "a#"
        // and "a_" both become "a_", so the second is stored as "a__duplicate"; a third would get
        // the suffix twice. Each name keeps its material's index.
        std::string name = lineSafe(m.name);
        while (std::find(names.begin(), names.end(), name) != names.end()) name += "_duplicate";
        names.push_back(name);
    }
    std::string groundName = groundMaterialName;
    while (std::find(names.begin(), names.end(), groundName) != names.end()) groundName += "_duplicate";
    const Bounds bounds = animationBounds(animation);
    const Stage stage = stageFor(bounds, 800.f / 480.f);
    const std::string mtlName = options.prefix + ".mtl";
    // Only the materials the faces use: the OBJ loader reports the others.
    const KeyFrame& first = animation.frames[0];
    // Frame 0 speaks for every key frame, since they share one face list. The model must therefore
    // yield at least one frame, and each face's material must be an index into model.materials.
    std::vector<bool> used(materials.size(), false);
    for (unsigned f = 0; f < first.faceCount; ++f) used[static_cast<std::size_t>(first.faces[f].material)] = true;
    const SceneImages images = imagesOf(model, used, options.prefix);
    if (!images.error.empty()) return images.error;
    for (std::size_t t = 0; t < images.fileNames.size(); ++t) {
        if (images.fileNames[t].empty()) continue;
        const fs::path file = dir / images.fileNames[t];
        if (std::string e = writeTexturePng(file, model.textures[t]); !e.empty()) return e;
        summary.files.push_back(file.string());
    }
    std::ostringstream mtl;
    for (std::size_t i = 0; i < materials.size(); ++i) {
        if (!used[i]) continue;
        const Material& m = materials[i];
        mtl << "newmtl " << names[i] << "\nKd " << triple(m.diffuse) << "\nKs " << triple(m.specular) << "\nKe "
            << triple(m.emission) << "\nNs " << number(m.specularExponent) << "\n";
        if (m.diffuseTexture >= 0) {
            const std::size_t t = static_cast<std::size_t>(m.diffuseTexture);
            mtl << diffuseMapLine(images.fileNames[t], model.textures[t]);
        }
    }
    if (options.stage)
        mtl << "newmtl " << groundName << "\nKd " << triple(vec3f(groundReflectance, groundReflectance, groundReflectance))
            << "\nKs 0 0 0\nKe 0 0 0\nNs 1\n";
    if (std::string e = writeText(dir / mtlName, mtl.str(), summary); !e.empty()) return e;

    // The face lines are the same in every key frame.
    std::string faces;
    int current = 0;
    for (unsigned f = 0; f < first.faceCount; ++f) {
        const Face& face = first.faces[f];
        // A usemtl line appears only where the material changes: materials 0, 0, 2, 2, 0 give
        // three. The f == 0 test is needed because `current` starts at 0, and a first face with
        // material 0 would otherwise get no line.
        if (face.material != current || f == 0) {
            current = face.material;
            faces += "usemtl " + names[static_cast<std::size_t>(current)] + "\n";
        }
        faces += "f";
        for (const FaceCorner& corner : face.corners) {
            // OBJ counts from 1, so vertex 0 is written as "1", or "1/1" with texture coordinates.
            const std::string v = std::to_string(corner.vertex + 1);
            // Texture coordinates are per vertex: a corner's vt index is its v index.
            faces += " " + (images.texCoords ? v + "/" + v : v);
        }
        faces += "\n";
    }
    // Every key frame holds the texture coordinates, so that each file stands alone.
    std::string texCoordLines;
    if (images.texCoords)
        for (unsigned v = 0; v < model.vertexCount; ++v)
            texCoordLines += "vt " + exactNumber(model.texCoords[2 * v]) + " " + exactNumber(model.texCoords[2 * v + 1]) + "\n";
    for (unsigned k = 0; k < animation.frameCount; ++k) {
        const KeyFrame& frame = animation.frames[k];
        std::string text = "# key frame " + std::to_string(k) + " of " + std::to_string(animation.frameCount) + " of " +
                           options.model + "\nmtllib " + mtlName + "\n";
        for (unsigned v = 0; v < frame.vertexCount; ++v)
            text += "v " + triple(vec3f(frame.vertices[v].x, frame.vertices[v].y, frame.vertices[v].z)) + "\n";
        text += texCoordLines;
        text += faces;
        if (options.stage) {
            // The corners run around the quad: p, p + edge1, p + both edges, p + edge2. They
            // follow the model's vertices, so the model's own face indices stay valid with or
            // without the stage.
            const vec3f p = stage.groundCorner, a = p + stage.groundEdge1, c = a + stage.groundEdge2,
                        b = p + stage.groundEdge2;
            text += "v " + triple(p) + "\nv " + triple(a) + "\nv " + triple(c) + "\nv " + triple(b) + "\nusemtl " +
                    groundName + "\n";
            // With 8 model vertices the ground's are 9 to 12, giving faces 9 10 11 and 9 11 12.
            // Both wind the same way, so their normals agree.
            const unsigned base = frame.vertexCount + 1;
            text += "f " + std::to_string(base) + " " + std::to_string(base + 1) + " " + std::to_string(base + 2) + "\n";
            text += "f " + std::to_string(base) + " " + std::to_string(base + 2) + " " + std::to_string(base + 3) + "\n";
        }
        if (std::string e = writeText(dir / keyFrameName(options.prefix, k, animation.frameCount), text, summary); !e.empty())
            return e;
    }

    // The view and light velkor makes for the model when it is given on its own.
    const Camera camera = options.stage ? stage.camera : framingCamera(bounds);
    LightSource light;
    for (unsigned k = 0; k < animation.frameCount; ++k) deriveLightFromEmitters(light, animation.frames[k]);
    // The same light object has passed through every key frame before it is judged here. The
    // negated comparison also sends a NaN intensity to the fallback.
    if (!(light.intensity.x + light.intensity.y + light.intensity.z > 0.f))
        light = options.stage ? stage.light : lightAbove(bounds);
    const std::string cameraText = "position " + triple(camera.position) + "\norientation " + triple(camera.orientation) +
                                   "\nup " + triple(camera.up) + "\nFOV " + number(camera.FOV) + "\n";
    if (std::string e = writeText(dir / "camera.txt", cameraText, summary); !e.empty()) return e;
    const std::string lightText = "position " + triple(light.position) + "\nnormal " + triple(light.normal) +
                                  "\nintensity " + triple(light.intensity) + "\nedge1 " + triple(light.edge1) +
                                  "\nedge2 " + triple(light.edge2) + "\n";
    if (std::string e = writeText(dir / "light.txt", lightText, summary); !e.empty()) return e;

    // Paths relative to the folder: run velkor from there.
    const std::string config = "# " + options.model + ", converted by velkor-convert; run velkor in this folder\n" +
                               "frame prefix = " + options.prefix + "\nframe suffix = .obj\nframe number = " +
                               std::to_string(animation.frameCount) + "\nframe step = 1\ncamera = camera.txt\n" +
                               "light sources = light.txt\n" + (images.any ? "textures = on\n" : "");
    // Written last, after the files it names, so a run that fails earlier does not write a
    // configuration.
    if (std::string e = writeText(dir / "animation.cfg", config, summary); !e.empty()) return e;

    // Set only once every file is written, so a failed run reports 0 for both. The triangle count
    // leaves out the ground: a model of 1000 faces reports 1000 although each file with the stage
    // holds 1002.
    summary.keyFrames = animation.frameCount;
    summary.triangles = first.faceCount;
    return {};
}

}  // namespace modelconvert
