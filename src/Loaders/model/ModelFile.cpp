/*
 * Reads an animated model through Assimp, from a file or from bytes in memory, and turns failures
 * into a one-line message naming the model. Both routes note the extension, let glTF input be
 * repaired first, import with the same steps and end in accept(), which alone sets the scene
 * pointer. Call scene() only after one of them has returned true. The importer owns the scene, so
 * references into it must not outlive the ModelFile.
 */
#include "Loaders/model/ModelFile.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <new>

#include "Loaders/FileCheck.h"
#include "Loaders/model/GltfSkinRepair.h"
#include "Loaders/model/MeshInstances.h"

namespace {

// The last dot counts only when it comes after the last slash: "models/Fox.GLB" gives ".glb",
// while "set.v2/fox" gives an empty string.
std::string lowerExtension(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    const std::size_t slash = fileName.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = fileName.substr(dot);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Faces become triangles; points and lines stay in meshes of their own and are skipped later.
// Animations are evaluated here, so nothing may bake node transforms into the vertices.
constexpr unsigned importSteps = aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_ValidateDataStructure;

}  // namespace

bool isModelFileName(const std::string& fileName) {
    const std::string extension = lowerExtension(fileName);
    if (extension.size() < 2 || extension == ".cfg") return false;
    Assimp::Importer importer;
    return importer.IsExtensionSupported(extension);
}

// Constructor and destructor are defined here because the header only forward-declares
// Assimp::Importer, and unique_ptr needs the complete type to delete it.
ModelFile::ModelFile() : importer_(std::make_unique<Assimp::Importer>()) {}
ModelFile::~ModelFile() = default;

bool ModelFile::open(const std::string& fileName, std::string* error) {
    const std::string problem = fileReadProblem(fileName);
    if (!problem.empty()) {
        *error = "Cannot read model " + fileName + ": " + problem + ".";
        return false;
    }
    const std::string extension = lowerExtension(fileName);
    fileName_ = fileName;
    extension_ = extension;
    if (extension.empty() || !importer_->IsExtensionSupported(extension)) {
        *error = "Cannot read model " + fileName + ": the file format" +
                 (extension.empty() ? std::string() : " \"" + extension + "\"") + " is not supported.";
        return false;
    }
    const aiScene* scene = nullptr;
    try {
        // The importer takes ownership of the handler; on null it keeps its own file access.
        if (Assimp::IOSystem* repaired = gltfSkinRepairSystem(fileName, extension)) importer_->SetIOHandler(repaired);
        scene = importer_->ReadFile(fileName, importSteps);
    } catch (const std::bad_alloc&) {
        *error = "Cannot read model " + fileName + ": out of memory.";
        return false;
    }
    return accept(scene, fileName, error);
}

bool ModelFile::openMemory(const void* data, std::size_t size, const char* extension, const std::string& name,
                           std::string* error) {
    extension_ = extension != nullptr ? lowerExtension(std::string(".") + extension) : std::string();
    // Kept before any repair, so contents() returns the bytes as they were passed in.
    if (isGltf()) memory_.assign(static_cast<const char*>(data), size);
    const aiScene* scene = nullptr;
    try {
        const std::string format = extension != nullptr ? extension : "";
        // Declared outside the branch because data may point into it until ReadFileFromMemory has
        // returned.
        std::string repaired;
        if (format == "gltf" || format == "glb")
            repaired = repairedGltfSkins(std::string(static_cast<const char*>(data), size), format == "glb");
        if (!repaired.empty()) {
            data = repaired.data();
            size = repaired.size();
        }
        scene = importer_->ReadFileFromMemory(data, size, importSteps, extension);
    } catch (const std::bad_alloc&) {
        *error = "Cannot read model " + name + ": out of memory.";
        return false;
    }
    return accept(scene, name, error);
}

bool ModelFile::accept(const aiScene* scene, const std::string& name, std::string* error) {
    if (scene == nullptr || scene->mRootNode == nullptr) {
        std::string reason = importer_->GetErrorString();
        // Trims the library's ending so that the message closes with one full stop: "Bad file."
        // becomes "Bad file" before the stop is added.
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ' || reason.back() == '.'))
            reason.pop_back();
        if (reason.empty()) reason = "the file is not a model the importer can use";
        *error = "Cannot read model " + name + ": " + reason + ".";
        return false;
    }
    // A file whose meshes the library cannot read (Collada morph controllers, for one) comes
    // back marked incomplete, with a mesh of the library's own that draws the skeleton.
    if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 && scene->mNumMeshes > 0) {
        *error = "Model " + name + " has no mesh the import library can read (it shows only the skeleton).";
        return false;
    }
    // An incomplete scene that gets this far has no meshes, since the check above has taken those
    // that do.
    if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 || instancedTriangleCount(*scene) == 0) {
        *error = "Model " + name + " has no triangles.";
        return false;
    }
    scene_ = scene;
    return true;
}

std::string ModelFile::contents() const {
    // Without a file name the model came from memory, where a copy exists only for glTF; other
    // formats give an empty string here.
    if (fileName_.empty()) return memory_;
    std::ifstream in(fileName_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ModelFile::directory() const {
    if (fileName_.empty()) return {};
    const std::size_t slash = fileName_.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : fileName_.substr(0, slash);
}
