/*
 * Turns a model file into a Scene and keeps the list of scenes already read. Load first looks for
 * the name in that list; otherwise it runs the read steps for header, version, materials, meshes
 * and bones on one open file, each starting where the one before stopped. Counts are checked
 * against the rest of the file before storage is allocated. Storage is attached to the scene
 * before its contents are read, so a scene abandoned halfway still frees everything through its
 * destructor.
 */
#include "quillon/Importer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <zlib.h>

#include "Fatal.h"
#include "FileInput.h"

// The scene list type is instantiated here, once, for every user of the interface.
template class std::vector<Quillon::Scene*>;

#if !defined(QUILLON_PROJECT_URL)
#  error "QUILLON_PROJECT_URL names the project's web address for the version message"
#endif

namespace Quillon {

using detail::fatal;
using detail::FileInput;

namespace {

// "Quillon0" stored back to front.
constexpr char fileMagic[8] = {'0', 'n', 'o', 'l', 'l', 'i', 'u', 'Q'};
// Stored versions are thousandths, so 75 stands for 0.075; readVersion rejects anything above it.
constexpr unsigned newestVersion = 75;
constexpr const char* modelFileKind = "Quillon file";
constexpr const char* boneFileKind = "Quillon bone file";

// Fixed sizes of the format, used to reject counts the rest of the file cannot hold.
constexpr std::uint64_t materialRecordSize = 2 * textSize + 6 * 16 + 5 * 4 + 12 * textSize;
// 520 bytes of names, 96 of colours, 20 of scalars and 3120 of map names add up to 3756.
static_assert(materialRecordSize == 3756, "material record size of the format");
// Name, material name, the six counts (points, normals, sets, binormals, tangents, triangles)
// and the transform.
constexpr std::uint64_t smallestMeshRecord = 2 * textSize + 6 * 4 + 16 * 4;
// Name, bind position, scale and rotation, the two list lengths.
constexpr std::uint64_t smallestBoneRecord = textSize + 3 * 4 + 3 * 4 + 4 * 4 + 2 * 4;

// Kept for compatibility with callers that pass flags; nothing reads it.
std::atomic<unsigned> storedFlags{0};

// unique_ptr does not call its deleter for a null pointer, so fclose never receives null here.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Standard CRC-32 (IEEE 802.3, as zlib computes it) of the name's bytes; 0 for no name.
unsigned fileNameCrc(const char* fileName)
{
    if (fileName == nullptr)
        return 0;
    // The result only preselects scenes in isExistingScene, which still compares the names.
    return static_cast<unsigned>(
        crc32_z(0L, reinterpret_cast<const Bytef*>(fileName), std::strlen(fileName)));
}

// Reads a counted array of Float3 into fresh storage; nothing is allocated for a count of 0.
void readFloat3Array(FileInput& in, unsigned& count, Float3*& array)
{
    // The outputs stay as they were for a count of 0, so the caller passes fields that are already
    // null and 0. The array is handed to its owner before the read, so it is freed even if the
    // read fails.
    const unsigned n = in.u32();
    in.requireRecords(n, sizeof(Float3));
    if (n == 0)
        return;
    array = new Float3[n];
    count = n;
    in.bytes(array, std::size_t(n) * sizeof(Float3));
}

} // namespace

Importer::Importer() = default;

Importer::~Importer()
{
    clear();
}

Importer::Importer(const Importer& other)
{
    // Reserving up front means push_back cannot throw between making a copy and handing it to the
    // list.
    m_scenes.reserve(other.m_scenes.size());
    for (const Scene* scene : other.m_scenes) {
        std::unique_ptr<Scene> copy(new Scene(*scene));
        m_scenes.push_back(copy.get());
        copy.release();
    }
}

Importer& Importer::operator=(const Importer& other)
{
    // The copy is complete before the old scenes are destroyed, so a failure while copying leaves
    // this importer unchanged. Scene pointers obtained from this importer earlier are invalid
    // afterwards.
    if (this != &other) {
        Importer copy(other);
        clear();
        m_scenes.swap(copy.m_scenes);
    }
    return *this;
}

void Importer::clear()
{
    for (Scene* scene : m_scenes)
        delete scene;
    m_scenes.clear();
}

Scene* Importer::Load(const char* fileName, bool* loaded, unsigned flags)
{
    // A scene is reused for as long as it is in the list, even if the file has changed on disk
    // since; DeleteAll has to remove it before the name is read afresh.
    if (Scene* existing = isExistingScene(fileName)) {
        if (loaded != nullptr)
            *loaded = false;
        return existing;
    }

    storedFlags.store(flags, std::memory_order_relaxed);
    // The scene keeps the name in a fixed block with its terminating zero.
    if (fileName != nullptr && std::strlen(fileName) >= textSize)
        fatal("File name too long: at most " + std::to_string(textSize - 1) + " characters are supported.");

    // The unique_ptr owns the scene until the end, so when fatal throws instead of exiting, the
    // half-read scene is freed and never enters the list.
    std::unique_ptr<Scene> scene(new Scene);
    if (fileName != nullptr)
        std::strcpy(scene->m_fileName, fileName);
    scene->m_crc = fileNameCrc(fileName);

    // A null file name gets this far and ends here, since openRegularFile returns null for it.
    FileHandle file(detail::openRegularFile(fileName));
    if (!file)
        fatal("Failed to open file");
    // The order is that of the file and cannot change: every step leaves the read position at the
    // start of the next, and readMeshes also looks up names among the materials already read.
    readHeader(scene.get(), file.get());
    readVersion(scene.get(), file.get());
    readMaterials(scene.get(), file.get());
    readMeshes(scene.get(), file.get());
    readBones(scene.get(), file.get());
    file.reset();

    if (loaded != nullptr)
        *loaded = true;
    // The list takes the pointer before the unique_ptr lets go, so the scene is still freed if
    // push_back throws. The caller gets a pointer the importer keeps owning.
    m_scenes.push_back(scene.get());
    return scene.release();
}

bool Importer::DeleteAll(const char* fileName)
{
    if (fileName == nullptr)
        return false;
    // Names are compared byte by byte, so two spellings of one path count as different scenes.
    const auto found = std::find_if(m_scenes.begin(), m_scenes.end(), [fileName](const Scene* scene) {
        return std::strcmp(scene->m_fileName, fileName) == 0;
    });
    if (found == m_scenes.end())
        return false;
    delete *found;
    m_scenes.erase(found);
    return true;
}

bool Importer::DeleteAll(Scene* scene)
{
    // Only addresses are compared, so a pointer this importer does not hold is never dereferenced.
    const auto found = std::find(m_scenes.begin(), m_scenes.end(), scene);
    if (scene == nullptr || found == m_scenes.end())
        return false;
    delete *found;
    m_scenes.erase(found);
    return true;
}

Scene* Importer::isExistingScene(const char* fileName)
{
    // A null name has the CRC 0 but never matches, because the loop also asks for a non-null name.
    const unsigned crc = fileNameCrc(fileName);
    // The CRC picks the candidates; the name decides, so that two names with one CRC never
    // share a scene.
    for (Scene* scene : m_scenes)
        if (scene->m_crc == crc && fileName != nullptr && std::strcmp(scene->m_fileName, fileName) == 0)
            return scene;
    return nullptr;
}

void Importer::readHeader(Scene* /*scene*/, std::FILE* file)
{
    char magic[sizeof(fileMagic)];
    // A file shorter than the eight bytes gets the same message as one with a wrong signature.
    if (std::fread(magic, 1, sizeof(magic), file) != sizeof(magic) ||
        std::memcmp(magic, fileMagic, sizeof(magic)) != 0)
        fatal("Invalid Quillon file!");
}

void Importer::readVersion(Scene* scene, std::FILE* file)
{
    FileInput in(file, modelFileKind);
    scene->m_versionInt = in.u32();
    // The version is checked before any later section is interpreted, since a newer file could be
    // laid out differently.
    if (scene->m_versionInt > newestVersion)
        fatal("The Quillon Importer is too old for this model, please upgrade the importer at " QUILLON_PROJECT_URL);
    // For example, 75 gives 0.075 and the text "0.075".
    scene->m_versionDouble = scene->m_versionInt / 1000.0;
    std::snprintf(scene->m_versionString, textSize, "%.3lf", scene->m_versionDouble);
}

void Importer::readMaterials(Scene* scene, std::FILE* file)
{
    FileInput in(file, modelFileKind);
    const unsigned count = in.u32();
    in.requireRecords(count, materialRecordSize);
    if (count == 0)
        return;
    // The array is attached to the scene at once; its elements start with the constructor's
    // defaults and are overwritten one by one.
    scene->m_materials = new Material[count];
    scene->m_materialCount = count;

    for (unsigned i = 0; i < count; ++i) {
        Material& m = scene->m_materials[i];
        // This borrows the scene's own block, which stays in place because the scene is on the
        // heap and is passed on by pointer only.
        m.m_modelFileName = scene->m_fileName;
        in.text(m.m_name);
        in.text(m.m_shaderFileName);
        // From here on the order is that of the file, which differs from the order of the members
        // in Material, so the fields cannot be read as one block.
        in.bytes(&m.m_ambientColor, sizeof(ColorF));
        in.bytes(&m.m_diffuseColor, sizeof(ColorF));
        in.bytes(&m.m_emissiveColor, sizeof(ColorF));
        in.bytes(&m.m_reflectiveColor, sizeof(ColorF));
        in.bytes(&m.m_specularColor, sizeof(ColorF));
        in.bytes(&m.m_transparentColor, sizeof(ColorF));
        m.m_specularPower = in.f32();
        m.m_transparency = in.f32();
        m.m_reflectivity = in.f32();
        m.m_glow = in.f32();
        m.m_diffuseCoeff = in.f32();
        in.text(m.m_ambientMap);
        in.text(m.m_displacementMap);
        in.text(m.m_diffuseMap);
        in.text(m.m_emissiveMap);
        in.text(m.m_specularMap);
        in.text(m.m_normalMap);
        in.text(m.m_parallaxMap);
        in.text(m.m_lightMap);
        in.text(m.m_opacityMap);
        in.text(m.m_transparencyMap);
        in.text(m.m_reflectionMap);
        in.text(m.m_glowMap);
    }
}

void Importer::readMeshes(Scene* scene, std::FILE* file)
{
    FileInput in(file, modelFileKind);
    const unsigned count = in.u32();
    // This is only a lower bound of 608 bytes per mesh; the counts inside each mesh are checked
    // again as they are read.
    in.requireRecords(count, smallestMeshRecord);
    if (count == 0)
        return;
    scene->m_meshes = new Mesh[count];
    scene->m_meshCount = count;

    for (unsigned i = 0; i < count; ++i) {
        Mesh& mesh = scene->m_meshes[i];
        in.text(mesh.m_name);
        char materialName[textSize];
        in.text(materialName);
        // The name serves only for this lookup and is not kept, so the mesh refers to its material
        // by position.
        mesh.m_materialIndex = getMaterialIndex(scene, materialName);

        readFloat3Array(in, mesh.m_pointCount, mesh.m_points);
        readFloat3Array(in, mesh.m_normalCount, mesh.m_normals);

        const unsigned sets = in.u32();
        // Each set has at least its own 32-bit count in the file, which bounds the number of sets.
        in.requireRecords(sets, sizeof(std::uint32_t));
        if (sets != 0) {
            // All four per-set arrays exist before the set count does, so that the mesh can
            // always free what it holds.
            std::unique_ptr<unsigned[]> coordCounts(new unsigned[sets]());
            std::unique_ptr<Float2*[]> coords(new Float2*[sets]());
            std::unique_ptr<unsigned[]> indexCounts(new unsigned[sets]());
            std::unique_ptr<unsigned*[]> indices(new unsigned*[sets]());
            mesh.m_texCoordCounts = coordCounts.release();
            mesh.m_texCoords = coords.release();
            mesh.m_indices.m_texCoordIndexCounts = indexCounts.release();
            mesh.m_indices.m_texCoordIndices = indices.release();
            mesh.m_texCoordSetCount = sets;
            for (unsigned s = 0; s < sets; ++s) {
                const unsigned n = in.u32();
                in.requireRecords(n, sizeof(Float2));
                // An empty set keeps its null array and count 0 but still occupies its place, so
                // set numbers stay aligned with the index arrays.
                if (n == 0)
                    continue;
                mesh.m_texCoords[s] = new Float2[n];
                mesh.m_texCoordCounts[s] = n;
                in.bytes(mesh.m_texCoords[s], std::size_t(n) * sizeof(Float2));
            }
        }

        readFloat3Array(in, mesh.m_binormalCount, mesh.m_binormals);
        readFloat3Array(in, mesh.m_tangentCount, mesh.m_tangents);
        in.bytes(&mesh.m_transform, sizeof(Float16));

        const unsigned triangles = in.u32();
        // The vertex count 3T must fit its 32-bit field.
        if (triangles > UINT32_MAX / 3)
            in.invalid("A triangle count is larger than the format allows.");
        const bool hasNormals = mesh.m_normalCount > 0;
        // A triangle has three point indices, three normal indices if there are normals, and three
        // per set. With normals and two sets that is 3 * (1 + 1 + 2) = 12 words, or 48 bytes. The
        // 64-bit arithmetic keeps a large set count from wrapping.
        const std::uint64_t wordsPerTriangle = 3 * (1 + (hasNormals ? 1 : 0) + std::uint64_t(sets));
        in.requireRecords(triangles, wordsPerTriangle * sizeof(std::uint32_t));
        mesh.m_triangleCount = triangles;
        mesh.m_vertexCount = 3 * triangles;
        if (triangles == 0)
            continue;

        // Cannot wrap after the check above: the largest accepted count, 1431655765, gives exactly
        // 4294967295.
        const unsigned corners = 3 * triangles;
        mesh.m_indices.m_pointIndices = new unsigned[corners]();
        mesh.m_indices.m_pointIndexCount = corners;
        if (hasNormals) {
            mesh.m_indices.m_normalIndices = new unsigned[corners]();
            mesh.m_indices.m_normalIndexCount = corners;
        }
        // The per-set index arrays were created with the sets; only their entries are filled here.
        // A set without coordinates gets indices too, because the file stores them for every set.
        for (unsigned s = 0; s < sets; ++s) {
            mesh.m_indices.m_texCoordIndices[s] = new unsigned[corners]();
            mesh.m_indices.m_texCoordIndexCounts[s] = corners;
        }

        // Triangles interleave their index groups; read them in chunks and scatter.
        const std::uint64_t chunkTriangles = std::max<std::uint64_t>(1, (std::uint64_t(1) << 16) / wordsPerTriangle);
        // A chunk is about 65536 words: with 9 words per triangle it holds 7281 triangles. At
        // least one triangle is taken even when its record alone is longer than that.
        std::vector<std::uint32_t> buffer;
        for (std::uint64_t first = 0; first < triangles; first += chunkTriangles) {
            const std::uint64_t n = std::min<std::uint64_t>(chunkTriangles, triangles - first);
            buffer.resize(n * wordsPerTriangle);
            in.u32s(buffer.data(), buffer.size());
            for (std::uint64_t k = 0; k < n; ++k) {
                const std::uint32_t* record = buffer.data() + k * wordsPerTriangle;
                // Position of the triangle's first corner in every index array; triangle 5 fills
                // entries 15 to 17.
                const std::uint64_t at = 3 * (first + k);
                std::copy(record, record + 3, mesh.m_indices.m_pointIndices + at);
                record += 3;
                if (hasNormals) {
                    std::copy(record, record + 3, mesh.m_indices.m_normalIndices + at);
                    record += 3;
                }
                for (unsigned s = 0; s < sets; ++s, record += 3)
                    std::copy(record, record + 3, mesh.m_indices.m_texCoordIndices[s] + at);
            }
        }
    }
}

void Importer::readBones(Scene* scene, std::FILE* file)
{
    FileInput model(file, modelFileKind);
    // One byte in the model file tells whether the bones follow here or stand in a file of their
    // own.
    const bool external = model.u8() != 0;

    FileHandle boneFile;
    if (external) {
        // For a model "a.q" this is "a.q.bones", next to the model.
        const std::string boneFileName = std::string(scene->m_fileName) + ".bones";
        boneFile.reset(detail::openRegularFile(boneFileName.c_str()));
        if (!boneFile)
            fatal("Failed to open bone file");
    }
    // Both places share one layout, so a single reader serves them; the kind only changes the
    // error messages. boneFile has to outlive this reader, which merely borrows the handle.
    FileInput in(external ? boneFile.get() : file, external ? boneFileKind : modelFileKind);

    const unsigned count = in.u32();
    in.requireRecords(count, smallestBoneRecord);
    if (count == 0)
        return;
    scene->m_bones = new Bone[count];
    scene->m_boneCount = count;

    for (unsigned i = 0; i < count; ++i) {
        Bone& bone = scene->m_bones[i];
        in.text(bone.m_name);
        in.bytes(&bone.m_bindPosition, sizeof(Float3));
        in.bytes(&bone.m_bindScale, sizeof(Float3));
        in.bytes(&bone.m_bindRotation, sizeof(Quaternion));
        // Parents come before children in the file, each list with its own length, checked before
        // the vector grows.
        for (std::vector<unsigned>* list : {&bone.m_parents, &bone.m_children}) {
            const unsigned n = in.u32();
            in.requireRecords(n, sizeof(std::uint32_t));
            list->resize(n);
            in.u32s(list->data(), n);
        }
    }
}

void Importer::readAnimations(Scene* /*scene*/, std::FILE* /*file*/)
{
    // The format stores no animations.
}

unsigned Importer::getMaterialIndex(const Scene* scene, const char* name)
{
    if (scene == nullptr || name == nullptr)
        return 0;
    // The first match wins when names repeat. A name without a match gives 0, the same value as a
    // match with the first material, so callers cannot tell the two apart.
    for (unsigned i = 0; i < scene->m_materialCount; ++i)
        if (std::strcmp(scene->m_materials[i].m_name, name) == 0)
            return i;
    return 0;
}

} // namespace Quillon
