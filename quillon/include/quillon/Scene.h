/*
 * Owns everything read from one model file: its name, version, and arrays of materials, meshes and
 * bones. Importer fills the fields in file order and callers then see them through const getters,
 * so the returned pointers last only as long as the scene.
 */
#pragma once

#include "quillon/Bone.h"
#include "quillon/Export.h"
#include "quillon/Material.h"
#include "quillon/Mesh.h"

namespace Quillon {

class Importer;

class QUILLON_API Scene {
public:
    Scene();
    ~Scene();
    // Copies own their materials, meshes and bones; the copied materials name the copy's file.
    Scene(const Scene& other);
    Scene& operator=(const Scene& other);

    const char* GetFileName() const { return m_fileName; }
    unsigned GetCRC() const { return m_crc; }
    unsigned GetVersionInt() const { return m_versionInt; }
    const char* GetVersionString() const { return m_versionString; }
    double GetVersionDouble() const { return m_versionDouble; }

    unsigned GetMaterialCount() const { return m_materialCount; }
    const Material* GetMaterials() const { return m_materials; }
    unsigned GetMeshCount() const { return m_meshCount; }
    const Mesh* GetMeshes() const { return m_meshes; }
    unsigned GetBoneCount() const { return m_boneCount; }
    const Bone* GetBones() const { return m_bones; }

private:
    friend class Importer;

    QUILLON_LOCAL void release();
    QUILLON_LOCAL void copyFrom(const Scene& other);

    // Materials point at this block, which is why a copied scene has to redirect them to its own.
    char m_fileName[textSize];
    unsigned m_crc;
    unsigned m_versionInt;
    char m_versionString[textSize];
    double m_versionDouble;
    unsigned m_materialCount;
    // Allocated with new[] and freed by release(); null goes with a count of 0.
    Material* m_materials;
    unsigned m_meshCount;
    Mesh* m_meshes;
    unsigned m_boneCount;
    Bone* m_bones;
};

} // namespace Quillon
