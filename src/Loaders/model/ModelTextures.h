#pragma once
// The base-colour images of an imported model's materials, decoded in the importer process,
// and the texture coordinates of its vertices. Only the base colour (diffuse) image is read;
// an image that cannot be used leaves its material with its flat colour and one warning.

#include <assimp/scene.h>

#include <string>
#include <vector>

#include "Loaders/KeyFrameAnimation.h"
#include "Loaders/model/MeshInstances.h"

struct ModelTextures {
    std::vector<TextureImage> images;  // each source and wrap mode once
    // Per entry of modelMaterials (file material i at i + 1): its image, or -1, and the mesh
    // texture coordinate set that image is read with.
    std::vector<int> materialImage;
    std::vector<unsigned> texCoordSet;
    // One line per image that cannot be used ("warning: model M: texture T of material X ...").
    std::vector<std::string> warnings;
};

// Most warning lines for one model; the rest are counted in one more line.
constexpr std::size_t maxTextureWarnings = 20;

// Reads the images of `materials` (as modelMaterials gives them; their names are used in the
// warnings). Embedded images are decoded from the scene; external files are looked for beside
// the model in `modelFolder` (empty: none are read). `modelName` is the file named in warnings.
// A material keeps no image when its meshes lack the coordinate set it names.
ModelTextures readModelTextures(const aiScene& scene, const std::vector<MeshInstance>& instances,
                                const std::vector<Material>& materials, const std::string& modelFolder,
                                const std::string& modelName);

// u, v of every vertex, instance after instance in the order of the key frames' vertices: from
// the set its material's image is read with (another material's mesh: set 0), (0, 0) where the
// mesh has none or a value is not finite. Empty when no material has an image. The lower left
// corner of an image is (0, 0), for glTF too (the import library turns its v around).
std::vector<float> modelTexCoords(const aiScene& scene, const std::vector<MeshInstance>& instances,
                                  const ModelTextures& textures);
