#pragma once

#include <vector>

#include "quillon/Export.h"
#include "quillon/Types.h"

// The bone lists are part of the interface; the library provides their instantiation.
extern template class std::vector<unsigned int>;

namespace Quillon {

class Importer;

class QUILLON_API Weight {
public:
    Weight();
    Weight(const Weight& other);
    Weight& operator=(const Weight& other);
    virtual ~Weight();

    unsigned GetVertexId() const { return m_vertexId; }
    float GetInfluence() const { return m_influence; }

private:
    unsigned m_vertexId;
    float m_influence;
};

class QUILLON_API Bone {
public:
    Bone();
    ~Bone();
    // Copies own their weights: the copy and the original can be destroyed in any order.
    Bone(const Bone& other);
    Bone& operator=(const Bone& other);

    const Weight* GetWeights() const { return m_weights; }
    unsigned GetWeightCount() const { return m_weightCount; }
    const char* GetName() const { return m_name; }
    const Float3& GetBindPosition() const { return m_bindPosition; }
    const Float3& GetBindScale() const { return m_bindScale; }
    const Quaternion& GetBindRotation() const { return m_bindRotation; }

    // The caller keeps i below the count, as for any array.
    unsigned GetParentCount() const { return static_cast<unsigned>(m_parents.size()); }
    unsigned GetParent(unsigned i) const { return m_parents[i]; }
    unsigned GetChildCount() const { return static_cast<unsigned>(m_children.size()); }
    unsigned GetChild(unsigned i) const { return m_children[i]; }

private:
    friend class Importer;

    Weight* m_weights;
    unsigned m_weightCount;
    char m_name[textSize];
    Float3 m_bindPosition;
    Float3 m_bindScale;
    Quaternion m_bindRotation;
    std::vector<unsigned> m_parents;
    std::vector<unsigned> m_children;
};

} // namespace Quillon
