#pragma once
// Materials of an imported model in the renderer's terms: diffuse, specular, shininess and
// emission (textures are not read). The result is not finalised yet.

#include <assimp/material.h>
#include <assimp/scene.h>

#include <vector>

#include "Loaders/KeyFrameAnimation.h"

// Diffuse from the diffuse colour (or the base colour of physically based files), specular
// scaled by the shininess strength when the file gives one, emission scaled by the emissive
// intensity. Colours the file does not give are black, except a missing diffuse colour, which
// is the light grey of the material "Default".
Material materialFrom(const aiMaterial& material);

// The material table of a model's key frames, not finalised: "Default" (the OBJ loader's) at
// index 0, then the file's materials in order (file index i at i + 1). Names are unique: an
// unnamed material is "material<i>", a name already taken gets "_duplicate" appended.
std::vector<Material> modelMaterials(const aiScene& scene);
