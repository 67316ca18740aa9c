#pragma once
// Materials of an imported model in the renderer's terms: diffuse, specular, shininess and
// emission (textures are not read). The result is not finalised yet.

#include <assimp/material.h>

#include "Loaders/KeyFrameAnimation.h"

// Diffuse from the diffuse colour (or the base colour of physically based files), specular
// scaled by the shininess strength when the file gives one, emission scaled by the emissive
// intensity. Colours the file does not give are black, except a missing diffuse colour, which
// is the light grey of the material "Default".
Material materialFrom(const aiMaterial& material);
