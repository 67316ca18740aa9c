/*
 * Turns an imported model into a folder of OBJ key frames plus the material, camera, light and
 * configuration files that refer to them. convertModel imports the model and samples its key
 * frames first, then builds the material names and the face text once, because the key frames
 * share both, and repeats just the vertex lines for each frame. Each file goes through writeText,
 * which records it in the summary. Errors travel as strings: the first non-empty one ends the
 * conversion, and files written before it stay on disk and in the list.
 */
#include "ModelConversion.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Loaders/LightSourceLoader.h"
#include "Loaders/import/ModelImport.h"
#include "Loaders/model/ModelStage.h"
#include "Loaders/model/SceneFraming.h"

namespace modelconvert {

namespace fs = std::filesystem;

namespace {

// Seven significant digits keep the text short: 0.1f gives "0.1", where nine digits would give
// "0.100000001". The longest results, such as "-1.234567e-38", fit well within the buffer.
std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", v);
    return text;
}

std::string triple(const vec3f& v) { return number(v.x) + " " + number(v.y) + " " + number(v.z); }

// Material names run to the end of their line in OBJ and MTL files; a "#" would start a comment.
std::string lineSafe(std::string name) {
    // The cast matters where char is signed: without it the bytes of a UTF-8 letter would be
    // negative, count as less than 32 and turn into underscores.
    for (char& c : name)
        if (c == '#' || static_cast<unsigned char>(c) < 32) c = '_';
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(name.begin());
    return name.empty() ? "unnamed" : name;
}

// Pads to the digits of the highest index, count - 1, so that names sort in playing order: 100
// frames give 00 to 99, 101 frames give 000 to 100. One frame gives width 0 and the plain digit 0.
// The count must be at least 1, since count - 1 is unsigned.
std::string keyFrameName(const std::string& prefix, unsigned index, unsigned count) {
    unsigned width = 0;
    for (unsigned last = count - 1; last > 0; last /= 10) ++width;
    std::string digits = std::to_string(index);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return prefix + digits + ".obj";
}

// Binary mode keeps "\n" as a single byte on Windows too. The stream is closed before it is
// tested, because buffered text may fail to reach the disk only then; a file that failed is not
// added to the summary.
std::string writeText(const fs::path& file, const std::string& text, ConversionSummary& summary) {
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
    KeyFrameAnimation animation;
    fillKeyFrames(model, animation);

    std::error_code ec;
    const fs::path dir(options.outputDir);
    fs::create_directories(dir, ec);
    // The error code is not consulted: this test decides, so a folder that already exists passes
    // just like a new one.
    if (!fs::is_directory(dir)) return "cannot create the folder " + options.outputDir;

    // The materials as the file gives them: the OBJ loader finalises them again on load.
    const std::vector<Material>& materials = model.materials;
    std::vector<std::string> names;
    for (const Material& m : materials) {
        // names[i] belongs to materials[i]. Names that differ in the model can become equal in
        // lineSafe ("a#" and "a_" both give "a_"), and three materials called "steel" become
        // steel, steel_duplicate and steel_duplicate_duplicate.
        std::string name = lineSafe(m.name);
        while (std::find(names.begin(), names.end(), name) != names.end()) name += "_duplicate";
        names.push_back(name);
    }
    // The ground avoids the model's names as well; a shared name would define one material twice
    // in the MTL file.
    std::string groundName = groundMaterialName;
    while (std::find(names.begin(), names.end(), groundName) != names.end()) groundName += "_duplicate";
    const Bounds bounds = animationBounds(animation);
    const Stage stage = stageFor(bounds, 800.f / 480.f);
    const std::string mtlName = options.prefix + ".mtl";
    // Only the materials the faces use: the OBJ loader reports the others.
    const KeyFrame& first = animation.frames[0];
    // The first key frame speaks for all of them, so there must be at least one. Face material
    // numbers index this vector unchecked and have to lie in 0 to materials.size() - 1.
    std::vector<bool> used(materials.size(), false);
    for (unsigned f = 0; f < first.faceCount; ++f) used[static_cast<std::size_t>(first.faces[f].material)] = true;
    std::ostringstream mtl;
    for (std::size_t i = 0; i < materials.size(); ++i) {
        if (!used[i]) continue;
        const Material& m = materials[i];
        mtl << "newmtl " << names[i] << "\nKd " << triple(m.diffuse) << "\nKs " << triple(m.specular) << "\nKe "
            << triple(m.emission) << "\nNs " << number(m.specularExponent) << "\n";
    }
    if (options.stage)
        mtl << "newmtl " << groundName << "\nKd " << triple(vec3f(groundReflectance, groundReflectance, groundReflectance))
            << "\nKs 0 0 0\nKe 0 0 0\nNs 1\n";
    if (std::string e = writeText(dir / mtlName, mtl.str(), summary); !e.empty()) return e;

    // The face lines are the same in every key frame.
    std::string faces;
    // A usemtl line appears just where the material changes: faces with materials 0, 0, 2, 0 give
    // three. The f == 0 test forces the first line even when the first face uses material 0, which
    // equals this starting value.
    int current = 0;
    for (unsigned f = 0; f < first.faceCount; ++f) {
        const Face& face = first.faces[f];
        if (face.material != current || f == 0) {
            current = face.material;
            faces += "usemtl " + names[static_cast<std::size_t>(current)] + "\n";
        }
        // OBJ counts vertices from 1, the face list from 0.
        faces += "f " + std::to_string(face.corners[0].vertex + 1) + " " + std::to_string(face.corners[1].vertex + 1) +
                 " " + std::to_string(face.corners[2].vertex + 1) + "\n";
    }
    for (unsigned k = 0; k < animation.frameCount; ++k) {
        const KeyFrame& frame = animation.frames[k];
        std::string text = "# key frame " + std::to_string(k) + " of " + std::to_string(animation.frameCount) + " of " +
                           options.model + "\nmtllib " + mtlName + "\n";
        for (unsigned v = 0; v < frame.vertexCount; ++v)
            text += "v " + triple(vec3f(frame.vertices[v].x, frame.vertices[v].y, frame.vertices[v].z)) + "\n";
        text += faces;
        if (options.stage) {
            // The four corners in the order p, a, c, b run around the ground's outline, so both
            // triangles below can share the diagonal from p to c.
            const vec3f p = stage.groundCorner, a = p + stage.groundEdge1, c = a + stage.groundEdge2,
                        b = p + stage.groundEdge2;
            text += "v " + triple(p) + "\nv " + triple(a) + "\nv " + triple(c) + "\nv " + triple(b) + "\nusemtl " +
                    groundName + "\n";
            // The ground's vertices follow the model's, which leaves the shared face text valid.
            // With 100 model vertices base is 101, and the triangles are 101 102 103 and 101 103
            // 104.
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
    // Written as a negated comparison so that a NaN intensity takes the fallback too, not just a
    // sum of zero or less.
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
                               "light sources = light.txt\n";
    // Comes last, so a run that fails earlier writes no configuration naming files it did not
    // produce.
    if (std::string e = writeText(dir / "animation.cfg", config, summary); !e.empty()) return e;

    // The counts stay 0 unless all files were written. The triangles are the model's own; the two
    // of the ground are not included.
    summary.keyFrames = animation.frameCount;
    summary.triangles = first.faceCount;
    return {};
}

}  // namespace modelconvert
