/*
 * Implements construction, copying and destruction for the scene data classes. Arrays are held by
 * raw pointers, and duplicate() makes the deep copies by assigning element by element, so copying
 * a scene reaches down through its meshes and bones to their own arrays. The larger classes share
 * a pattern: a constructor that leaves everything empty, a release that frees and resets, and a
 * copyFrom that fills an empty object.
 */
#include <algorithm>
#include <cstring>

#include "quillon/Animation.h"
#include "quillon/Bone.h"
#include "quillon/Material.h"
#include "quillon/Mesh.h"
#include "quillon/Scene.h"

// The vector types the exported classes hold are instantiated here, once, for every user.
template class std::vector<unsigned int>;

namespace Quillon {

namespace {

// A fresh copy of count elements, or null for none.
template <typename T>
T* duplicate(const T* source, unsigned count)
{
    if (source == nullptr || count == 0)
        return nullptr;
    T* copy = new T[count];
    // Uses the assignment operator of T, so elements that own arrays get arrays of their own here.
    std::copy(source, source + count, copy);
    return copy;
}

} // namespace

// ---------------------------------------------------------------- Material

Material::Material()
    : m_modelFileName(nullptr), m_reflectivity(0.0f), m_transparency(1.0f), m_specularPower(0.0f),
      m_glow(0.0f), m_diffuseCoeff(1.0f)
{
    // Clears all blocks completely, not just their first byte, so copying a material never copies
    // indeterminate bytes.
    for (char* text : {m_diffuseMap, m_emissiveMap, m_specularMap, m_normalMap, m_parallaxMap,
                       m_ambientMap, m_displacementMap, m_lightMap, m_opacityMap, m_reflectionMap,
                       m_glowMap, m_transparencyMap, m_name, m_shaderFileName})
        std::memset(text, 0, textSize);
}

Material::~Material() = default;
// Memberwise copying is enough because the texts are inline; m_modelFileName goes on pointing at
// the same scene, and Scene::copyFrom corrects it where needed.
Material::Material(const Material& other) = default;
Material& Material::operator=(const Material& other) = default;

// ---------------------------------------------------------------- Mesh

IndexSet::IndexSet()
    : m_pointIndices(nullptr), m_pointIndexCount(0), m_normalIndices(nullptr), m_normalIndexCount(0),
      m_texCoordIndices(nullptr), m_texCoordIndexCounts(nullptr)
{
}

// Null arrays and zero counts form the empty state that release() can handle and copyFrom()
// expects.
Mesh::Mesh()
    : m_materialIndex(0), m_triangleCount(0), m_vertexCount(0), m_pointCount(0), m_points(nullptr),
      m_normalCount(0), m_normals(nullptr), m_binormalCount(0), m_binormals(nullptr), m_tangentCount(0),
      m_tangents(nullptr), m_texCoordSetCount(0), m_texCoordCounts(nullptr), m_texCoords(nullptr),
      m_parentId(0)
{
    std::memset(m_name, 0, textSize);
}

Mesh::~Mesh()
{
    release();
}

// Delegating to the default constructor makes the object count as constructed before copyFrom
// runs, so the destructor frees a partial copy if an allocation throws.
Mesh::Mesh(const Mesh& other) : Mesh()
{
    copyFrom(other);
}

Mesh& Mesh::operator=(const Mesh& other)
{
    // Without this check, self-assignment would free the arrays it is about to copy.
    if (this != &other) {
        release();
        copyFrom(other);
    }
    return *this;
}

void Mesh::release()
{
    delete[] m_indices.m_pointIndices;
    delete[] m_indices.m_normalIndices;
    // The inner arrays go before the outer one that holds their addresses, and m_texCoordSetCount
    // must still have its old value here. Deleting null entries is harmless.
    if (m_indices.m_texCoordIndices != nullptr)
        for (unsigned s = 0; s < m_texCoordSetCount; ++s)
            delete[] m_indices.m_texCoordIndices[s];
    delete[] m_indices.m_texCoordIndices;
    delete[] m_indices.m_texCoordIndexCounts;
    // IndexSet has no destructor of its own, so this assignment only resets the pointers and
    // counts after the arrays are gone.
    m_indices = IndexSet();

    delete[] m_points;
    delete[] m_normals;
    delete[] m_binormals;
    delete[] m_tangents;
    if (m_texCoords != nullptr)
        for (unsigned s = 0; s < m_texCoordSetCount; ++s)
            delete[] m_texCoords[s];
    delete[] m_texCoords;
    delete[] m_texCoordCounts;
    m_points = m_normals = m_binormals = m_tangents = nullptr;
    m_texCoords = nullptr;
    m_texCoordCounts = nullptr;
    // The set count is reset only now, after both loops over the sets have used it.
    m_pointCount = m_normalCount = m_binormalCount = m_tangentCount = m_texCoordSetCount = 0;
    m_triangleCount = m_vertexCount = 0;
}

// Expects an empty mesh (fresh or released).
void Mesh::copyFrom(const Mesh& other)
{
    std::memcpy(m_name, other.m_name, textSize);
    m_materialIndex = other.m_materialIndex;
    m_triangleCount = other.m_triangleCount;
    m_vertexCount = other.m_vertexCount;
    m_transform = other.m_transform;
    m_parentId = other.m_parentId;

    const IndexSet& from = other.m_indices;
    // Counts and arrays are copied in pairs; duplicate() returns null for an absent array, so a
    // mesh without normals stays without them.
    m_indices.m_pointIndexCount = from.m_pointIndexCount;
    m_indices.m_pointIndices = duplicate(from.m_pointIndices, from.m_pointIndexCount);
    m_indices.m_normalIndexCount = from.m_normalIndexCount;
    m_indices.m_normalIndices = duplicate(from.m_normalIndices, from.m_normalIndexCount);

    m_pointCount = other.m_pointCount;
    m_points = duplicate(other.m_points, other.m_pointCount);
    m_normalCount = other.m_normalCount;
    m_normals = duplicate(other.m_normals, other.m_normalCount);
    m_binormalCount = other.m_binormalCount;
    m_binormals = duplicate(other.m_binormals, other.m_binormalCount);
    m_tangentCount = other.m_tangentCount;
    m_tangents = duplicate(other.m_tangents, other.m_tangentCount);

    const unsigned sets = other.m_texCoordSetCount;
    if (sets != 0) {
        // The set count goes first, so that release() frees whatever was copied so far.
        m_texCoordSetCount = sets;
        m_texCoordCounts = duplicate(other.m_texCoordCounts, sets);
        // The parentheses start every entry at null, so release() can walk all sets even if
        // copying stopped halfway.
        m_texCoords = new Float2*[sets]();
        m_indices.m_texCoordIndexCounts = duplicate(from.m_texCoordIndexCounts, sets);
        m_indices.m_texCoordIndices = new unsigned*[sets]();
        for (unsigned s = 0; s < sets; ++s) {
            // An empty set has a null array and count 0, and duplicate() keeps it null.
            if (other.m_texCoords != nullptr && other.m_texCoordCounts != nullptr)
                m_texCoords[s] = duplicate(other.m_texCoords[s], other.m_texCoordCounts[s]);
            if (from.m_texCoordIndices != nullptr && from.m_texCoordIndexCounts != nullptr)
                m_indices.m_texCoordIndices[s] =
                    duplicate(from.m_texCoordIndices[s], from.m_texCoordIndexCounts[s]);
        }
    }
}

// ---------------------------------------------------------------- Bone

Weight::Weight() : m_vertexId(0), m_influence(0.0f) {}
Weight::Weight(const Weight& other) = default;
Weight& Weight::operator=(const Weight& other) = default;
Weight::~Weight() = default;

Bone::Bone() : m_weights(nullptr), m_weightCount(0)
{
    std::memset(m_name, 0, textSize);
}

Bone::~Bone()
{
    delete[] m_weights;
}

Bone::Bone(const Bone& other)
    : m_weights(duplicate(other.m_weights, other.m_weightCount)), m_weightCount(other.m_weightCount),
      m_bindPosition(other.m_bindPosition), m_bindScale(other.m_bindScale),
      m_bindRotation(other.m_bindRotation), m_parents(other.m_parents), m_children(other.m_children)
{
    // Keeps count and pointer consistent: without weights the count is 0, whatever the source
    // says.
    if (m_weights == nullptr)
        m_weightCount = 0;
    std::memcpy(m_name, other.m_name, textSize);
}

Bone& Bone::operator=(const Bone& other)
{
    if (this != &other) {
        // The new weights are made before the old ones are freed, so a failed allocation leaves
        // the bone with its old array. The self-assignment check merely saves work here.
        Weight* weights = duplicate(other.m_weights, other.m_weightCount);
        delete[] m_weights;
        m_weights = weights;
        m_weightCount = weights != nullptr ? other.m_weightCount : 0;
        std::memcpy(m_name, other.m_name, textSize);
        m_bindPosition = other.m_bindPosition;
        m_bindScale = other.m_bindScale;
        m_bindRotation = other.m_bindRotation;
        m_parents = other.m_parents;
        m_children = other.m_children;
    }
    return *this;
}

// ---------------------------------------------------------------- Animation

AnimChannel::AnimChannel()
    : m_bone(nullptr), m_keyCount(0), m_positions(nullptr), m_scales(nullptr), m_rotations(nullptr)
{
}

// As with Mesh, the delegated constructor lets the destructor clean up if copyFrom throws.
AnimChannel::AnimChannel(const AnimChannel& other) : AnimChannel()
{
    copyFrom(other);
}

AnimChannel& AnimChannel::operator=(const AnimChannel& other)
{
    if (this != &other) {
        release();
        copyFrom(other);
    }
    return *this;
}

AnimChannel::~AnimChannel()
{
    release();
}

void AnimChannel::release()
{
    // The pointers are nulled after deletion so that a second release(), such as the destructor's
    // after a failed assignment, does nothing.
    delete[] m_positions;
    delete[] m_scales;
    delete[] m_rotations;
    m_positions = m_scales = nullptr;
    m_rotations = nullptr;
    m_keyCount = 0;
}

void AnimChannel::copyFrom(const AnimChannel& other)
{
    // The bone is referred to, not owned: the copy points at the same bone as the original, and
    // release() leaves it alone.
    m_bone = other.m_bone;
    // One key count covers all three arrays; a source array that is null stays null in the copy
    // while the count is kept.
    m_keyCount = other.m_keyCount;
    m_positions = duplicate(other.m_positions, other.m_keyCount);
    m_scales = duplicate(other.m_scales, other.m_keyCount);
    m_rotations = duplicate(other.m_rotations, other.m_keyCount);
}

Animation::Animation()
    : m_channelCount(0), m_channels(nullptr), m_framesPerSecond(0.0f), m_duration(0.0f), m_start(0.0f),
      m_end(0.0f)
{
    std::memset(m_name, 0, textSize);
}

Animation::Animation(const Animation& other) : Animation()
{
    copyFrom(other);
}

Animation& Animation::operator=(const Animation& other)
{
    if (this != &other) {
        // The channels are cleared and the fields reset before copying, so a throwing allocation
        // does not leave a dangling pointer for the destructor.
        delete[] m_channels;
        m_channels = nullptr;
        m_channelCount = 0;
        copyFrom(other);
    }
    return *this;
}

Animation::~Animation()
{
    delete[] m_channels;
}

void Animation::copyFrom(const Animation& other)
{
    // The count follows the pointer, so an animation without channels never reports any.
    m_channelCount = other.m_channels != nullptr ? other.m_channelCount : 0;
    // Assigning each AnimChannel copies its key arrays as well, so the two animations share no
    // keys.
    m_channels = duplicate(other.m_channels, other.m_channelCount);
    std::memcpy(m_name, other.m_name, textSize);
    m_framesPerSecond = other.m_framesPerSecond;
    m_duration = other.m_duration;
    m_start = other.m_start;
    m_end = other.m_end;
}

// ---------------------------------------------------------------- Scene

Scene::Scene()
    : m_crc(0), m_versionInt(0), m_versionDouble(0.0), m_materialCount(0), m_materials(nullptr),
      m_meshCount(0), m_meshes(nullptr), m_boneCount(0), m_bones(nullptr)
{
    // The whole blocks are cleared because copyFrom copies all 260 bytes of each.
    std::memset(m_fileName, 0, textSize);
    std::memset(m_versionString, 0, textSize);
}

Scene::~Scene()
{
    release();
}

Scene::Scene(const Scene& other) : Scene()
{
    copyFrom(other);
}

Scene& Scene::operator=(const Scene& other)
{
    if (this != &other) {
        // The old contents go first, so pointers taken from this scene's getters to its materials,
        // meshes or bones end here.
        release();
        copyFrom(other);
    }
    return *this;
}

void Scene::release()
{
    // delete[] runs each element's destructor, which frees the arrays inside meshes and bones.
    delete[] m_materials;
    delete[] m_meshes;
    delete[] m_bones;
    m_materials = nullptr;
    m_meshes = nullptr;
    m_bones = nullptr;
    m_materialCount = m_meshCount = m_boneCount = 0;
}

void Scene::copyFrom(const Scene& other)
{
    // The name is copied before the materials are redirected to it below.
    std::memcpy(m_fileName, other.m_fileName, textSize);
    m_crc = other.m_crc;
    m_versionInt = other.m_versionInt;
    std::memcpy(m_versionString, other.m_versionString, textSize);
    m_versionDouble = other.m_versionDouble;

    // The count is set only after the array exists, so the two agree even if the allocation
    // throws.
    m_materials = duplicate(other.m_materials, other.m_materialCount);
    m_materialCount = m_materials != nullptr ? other.m_materialCount : 0;
    // A material names the file of the scene that holds it.
    for (unsigned i = 0; i < m_materialCount; ++i)
        if (m_materials[i].m_modelFileName == other.m_fileName)
            m_materials[i].m_modelFileName = m_fileName;
    // Meshes refer to materials by index, so they need no adjustment after copying.
    m_meshes = duplicate(other.m_meshes, other.m_meshCount);
    m_meshCount = m_meshes != nullptr ? other.m_meshCount : 0;
    m_bones = duplicate(other.m_bones, other.m_boneCount);
    m_boneCount = m_bones != nullptr ? other.m_boneCount : 0;
}

} // namespace Quillon
