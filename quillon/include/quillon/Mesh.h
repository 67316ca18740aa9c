#pragma once

#include "quillon/Export.h"
#include "quillon/Types.h"

namespace Quillon {

class Importer;
class Mesh;

// The corner indices of a mesh's triangles, three per triangle. The arrays belong to the mesh
// that holds the set (it alone knows how many texture-coordinate sets there are).
class QUILLON_API IndexSet {
public:
    IndexSet();

    const unsigned* GetPointIndices() const { return m_pointIndices; }
    unsigned GetPointIndexCount() const { return m_pointIndexCount; }
    // Absent (null, count 0) when the mesh has no normals.
    const unsigned* GetNormalIndices() const { return m_normalIndices; }
    unsigned GetNormalIndexCount() const { return m_normalIndexCount; }
    // One index array per texture-coordinate set of the mesh, and their lengths.
    const unsigned* const* GetTexCoordIndices() const { return m_texCoordIndices; }
    const unsigned* GetTexCoordIndexCounts() const { return m_texCoordIndexCounts; }

private:
    friend class Importer;
    friend class Mesh;

    unsigned* m_pointIndices;
    unsigned m_pointIndexCount;
    unsigned* m_normalIndices;
    unsigned m_normalIndexCount;
    unsigned** m_texCoordIndices;
    unsigned* m_texCoordIndexCounts;
};

class QUILLON_API Mesh {
public:
    Mesh();
    ~Mesh();
    // Copies own their arrays: the copy and the original can be destroyed in any order.
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh& other);

    const char* GetName() const { return m_name; }
    unsigned GetMaterialIndex() const { return m_materialIndex; }
    unsigned GetTriangleCount() const { return m_triangleCount; }
    unsigned GetVertexCount() const { return m_vertexCount; }
    const IndexSet& GetIndices() const { return m_indices; }

    unsigned GetPointCount() const { return m_pointCount; }
    const Float3* GetPoints() const { return m_points; }
    unsigned GetNormalCount() const { return m_normalCount; }
    const Float3* GetNormals() const { return m_normals; }
    unsigned GetBinormalCount() const { return m_binormalCount; }
    const Float3* GetBinormals() const { return m_binormals; }
    unsigned GetTangentCount() const { return m_tangentCount; }
    const Float3* GetTangents() const { return m_tangents; }

    unsigned GetTexCoordSetCount() const { return m_texCoordSetCount; }
    // Entry s is the number of coordinates of set s.
    const unsigned* GetTexCoordCount() const { return m_texCoordCounts; }
    // Entry s is the coordinate array of set s (null for an empty set).
    const Float2* const* GetTexCoords() const { return m_texCoords; }

    const Float16& GetTransform() const { return m_transform; }
    unsigned GetParentId() const { return m_parentId; }

private:
    friend class Importer;

    QUILLON_LOCAL void release();
    QUILLON_LOCAL void copyFrom(const Mesh& other);

    char m_name[textSize];
    unsigned m_materialIndex;
    unsigned m_triangleCount;
    unsigned m_vertexCount;
    IndexSet m_indices;
    unsigned m_pointCount;
    Float3* m_points;
    unsigned m_normalCount;
    Float3* m_normals;
    unsigned m_binormalCount;
    Float3* m_binormals;
    unsigned m_tangentCount;
    Float3* m_tangents;
    unsigned m_texCoordSetCount;
    unsigned* m_texCoordCounts;
    Float2** m_texCoords;
    Float16 m_transform;
    unsigned m_parentId;
};

} // namespace Quillon
