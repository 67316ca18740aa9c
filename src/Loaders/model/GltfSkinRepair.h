#pragma once
// glTF lets a skin leave out its inverse bind matrices (they are identity matrices then), but the
// import library reads the missing accessor anyway and crashes. The repair gives every such skin
// an accessor of identity matrices, in a buffer of its own inside the file's JSON, before the
// library sees the file.

#include <string>

namespace Assimp {
class IOSystem;
}

// The file with its skins repaired, or empty when it needs no repair (or its JSON cannot be
// read, which the import library then reports). `bytes` is a .gltf (JSON) or, with `binary`,
// a .glb file.
std::string repairedGltfSkins(const std::string& bytes, bool binary);

// For a .gltf or .glb file (`extension` in lower case, with the dot) whose skins need the repair:
// a file system for the import library that serves the repaired file under its own name and
// every other file (external buffers) from the disk. Null when there is nothing to repair.
Assimp::IOSystem* gltfSkinRepairSystem(const std::string& fileName, const std::string& extension);
