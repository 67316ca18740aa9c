#include "Loaders/QuillonConversion.h"

#include <cstdio>
#include <iostream>

#include <quillon/Quillon.h>

#include "Loaders/ModelStaging.h"
#include "Loaders/ObjLoader.h"

namespace {

// Row r of the column-major mesh transform applied to (x, y, z, w).
float transformRow(const float* t, int r, float x, float y, float z, float w) {
    return t[r] * x + t[4 + r] * y + t[8 + r] * z + t[12 + r] * w;
}

void stageMaterials(const Quillon::Scene& scene, ModelStaging& staging) {
    for (unsigned i = 0; i < scene.GetMaterialCount(); ++i) {
        const Quillon::Material& source = scene.GetMaterials()[i];
        std::string name = source.GetName();
        if (staging.materialIndex.count(name) != 0) {
            std::cerr << "Warning: duplicate material \"" << name << "\".\n";
            name += "_duplicate";
        }
        staging.materialIndex[name] = static_cast<unsigned>(staging.materials.size());

        const Quillon::ColorF& diffuse = source.GetDiffuseColor();
        const Quillon::ColorF& specular = source.GetSpecularColor();
        const Quillon::ColorF& emissive = source.GetEmissiveColor();
        Material material;
        material.name = name;
        material.diffuse = vec3f(diffuse.r, diffuse.g, diffuse.b);
        material.specular = vec3f(specular.r, specular.g, specular.b);
        material.ambient = vec3f(0.f, 0.f, 0.f);
        material.emission = vec3f(emissive.r, emissive.g, emissive.b);
        material.specularExponent = source.GetSpecularPower();
        material.refractionIndex = source.GetTransparency() > 0.f ? source.GetTransparency() + 10.f : 1.f;
        // Textures are not loaded: a textured material without a colour of its own gets a flat one.
        if (diffuse.r + diffuse.g + diffuse.b <= 0.f && source.GetDiffuseMap()[0] != '\0')
            material.diffuse = vec3f(0.25f, 0.3f, 0.4f);
        staging.materials.push_back(material);
    }
}

// Stages one mesh. Faces with an index outside the mesh's arrays are reported and left out, so
// that no later stage reads outside the staged lists. Meshes without normals leave their normal
// indices absent (-1) for the flat normals added at the end, meshes without texture coordinates
// their texture indices.
void stageMesh(const Quillon::Mesh& mesh, unsigned meshNumber, unsigned materialBase, unsigned materialCount,
               ModelStaging& staging) {
    const int vertexBase = static_cast<int>(staging.vertices.size());
    const int normalBase = static_cast<int>(staging.normals.size());
    const int texBase = static_cast<int>(staging.texCoords.size());
    const float* t = mesh.GetTransform().m;

    for (unsigned i = 0; i < mesh.GetPointCount(); ++i) {
        const Quillon::Float3& p = mesh.GetPoints()[i];
        staging.vertices.push_back(make_float4(transformRow(t, 0, p.x, p.y, p.z, 1.f),
                                               transformRow(t, 1, p.x, p.y, p.z, 1.f),
                                               transformRow(t, 2, p.x, p.y, p.z, 1.f), 1.f));
    }
    // Normals take the upper 3x3 block as it is.
    for (unsigned i = 0; i < mesh.GetNormalCount(); ++i) {
        const Quillon::Float3& n = mesh.GetNormals()[i];
        staging.normals.push_back(make_float4(transformRow(t, 0, n.x, n.y, n.z, 0.f),
                                              transformRow(t, 1, n.x, n.y, n.z, 0.f),
                                              transformRow(t, 2, n.x, n.y, n.z, 0.f), 1.f));
    }
    const bool hasTexCoords = mesh.GetTexCoordSetCount() > 0;
    const unsigned texCoordCount = hasTexCoords ? mesh.GetTexCoordCount()[0] : 0;
    for (unsigned i = 0; i < texCoordCount; ++i) {
        const Quillon::Float2& uv = mesh.GetTexCoords()[0][i];
        staging.texCoords.push_back(make_float2(uv.x, uv.y));
    }

    const Quillon::IndexSet& indices = mesh.GetIndices();
    const bool hasNormals = mesh.GetNormalCount() > 0 && indices.GetNormalIndices() != nullptr;
    const unsigned* texIndices = hasTexCoords ? indices.GetTexCoordIndices()[0] : nullptr;
    // A scene without materials gives index 0: such meshes use "Default".
    const int material = mesh.GetMaterialIndex() < materialCount ? static_cast<int>(materialBase + mesh.GetMaterialIndex()) : 0;

    for (unsigned k = 0; k < mesh.GetTriangleCount(); ++k) {
        bool valid = true;
        for (unsigned corner = 3 * k; corner < 3 * k + 3; ++corner) {
            valid = valid && indices.GetPointIndices()[corner] < mesh.GetPointCount();
            if (hasNormals) valid = valid && indices.GetNormalIndices()[corner] < mesh.GetNormalCount();
            if (texIndices != nullptr) valid = valid && texIndices[corner] < texCoordCount;
        }
        Face face;
        face.material = material;
        for (int c = 0; c < 3 && valid; ++c) {
            const unsigned corner = 3 * k + c;
            face.corners[c].vertex = vertexBase + static_cast<int>(indices.GetPointIndices()[corner]);
            face.corners[c].normal = hasNormals ? normalBase + static_cast<int>(indices.GetNormalIndices()[corner]) : -1;
            face.corners[c].texCoord = texIndices != nullptr ? texBase + static_cast<int>(texIndices[corner]) : -1;
        }
        if (!valid) {
            std::cerr << "Invalid vertex index for face " << k << " of mesh " << meshNumber << " !\n";
            continue;
        }
        staging.faces.push_back(face);
    }
}

}  // namespace

void convertQuillonScene(const std::string& fileName) { convertQuillonScene(fileName, modelStaging()); }

void convertQuillonScene(const std::string& fileName, ModelStaging& staging) {
    // The importer owns what it reads; the staged copy is all that is kept, so the importer
    // and its scene go when the conversion ends.
    Quillon::Importer importer;
    bool loaded = false;
    const Quillon::Scene* scene = importer.Load(fileName.c_str(), &loaded, 0);
    if (!loaded) std::cerr << "Could not open qlnx file" << fileName << "\n";
    if (scene->GetMeshCount() == 0) std::cerr << "No objects in qlnx file" << fileName << "\n";

    const unsigned materialBase = static_cast<unsigned>(staging.materials.size());
    stageMaterials(*scene, staging);
    for (unsigned m = 0; m < scene->GetMeshCount(); ++m)
        stageMesh(scene->GetMeshes()[m], m, materialBase, scene->GetMaterialCount(), staging);
    // Meshes without normals get the OBJ loader's flat face normals.
    addFlatNormals(staging);
    std::cerr.flush();
}
