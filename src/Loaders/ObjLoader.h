#pragma once
// The OBJ and MTL subset the key frames are written in. Both write into the staging lists;
// messages go to the standard error stream.

#include <string>
#include <vector>

#include "Loaders/LineReader.h"
#include "Loaders/ModelStaging.h"

// Reads one OBJ file, the MTL libraries it names (from the OBJ file's directory), and gives
// faces without vertex normals a flat normal. A missing MTL file ends the program. False, after
// "Error opening .obj file", when the OBJ file cannot be opened: nothing is staged then.
bool loadObj(const std::string& fileName, ModelStaging& staging);
inline bool loadObj(const std::string& fileName) { return loadObj(fileName, modelStaging()); }

// Changes the materials that `materialIndex` names; never adds one. A missing file ends the
// program with "Error opening .mtl file" and exit code 1.
void loadMtl(const std::string& fileName, std::vector<Material>& materials, MaterialIndexMap& materialIndex);

// The steps of loadObj, for readers of text that is not in a file.
// Reads OBJ lines into `staging`; returns the MTL library names in the order they appear.
std::vector<std::string> parseObj(LineReader& lines, ModelStaging& staging);
// Reads MTL lines; `path` names the file in messages, and its folder is where the diffuse maps
// (map_Kd) it names are looked for (they are only named here: see SceneTextures.h).
void parseMtl(LineReader& lines, const std::string& path, std::vector<Material>& materials,
              MaterialIndexMap& materialIndex);
// Gives every face corner without a normal its face's flat normal.
void addFlatNormals(ModelStaging& staging);
// The directory part of a path, up to and including its last separator ("" when none).
std::string directoryOf(const std::string& path);
