#pragma once
// An animated model read through the import library: the file check, the import with the
// processing the key frames need, and the messages for files it cannot use.

#include <assimp/scene.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Assimp {
class Importer;
}

// True when the name ends in an extension the import library reads (case does not matter).
// ".cfg" is always a scene configuration.
bool isModelFileName(const std::string& fileName);

class ModelFile {
public:
    ModelFile();
    ~ModelFile();
    ModelFile(const ModelFile&) = delete;
    ModelFile& operator=(const ModelFile&) = delete;

    // False, with a one-line reason naming the file in `error`, when the file cannot be read,
    // its format is not supported, the library rejects it or it holds no triangle.
    bool open(const std::string& fileName, std::string* error);
    // The same for a file in memory; `extension` (without the dot) hints at the format.
    bool openMemory(const void* data, std::size_t size, const char* extension, const std::string& name,
                    std::string* error);

    const aiScene& scene() const { return *scene_; }

    // glTF, whose animations the loader also reads itself (GltfTracks).
    bool isGltf() const { return extension_ == ".gltf" || extension_ == ".glb"; }
    // The file's bytes, read again (or kept, for a file in memory); empty when unreadable.
    std::string contents() const;
    // Where the file's external parts lie; empty for a file in memory.
    std::string directory() const;

private:
    bool accept(const aiScene* scene, const std::string& name, std::string* error);

    std::unique_ptr<Assimp::Importer> importer_;
    const aiScene* scene_ = nullptr;
    std::string fileName_;
    std::string extension_;  // lower case, with the dot
    std::string memory_;     // a glTF file opened from memory
};
