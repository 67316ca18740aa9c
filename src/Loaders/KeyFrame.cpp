/*
 * Owns the arrays of one key frame and fills them from a model file. loadModel puts a default
 * material into the shared staging lists, runs the loader that the extension selects, finalizes
 * the staged materials, repairs bad material indices and only then copies the result into the key
 * frame. The append methods grow an array through one common helper that works on its count and
 * capacity. A face list may be borrowed from another key frame, so clearing, moving and appending
 * all consult facesShared.
 */
#include <algorithm>
#include <cstdio>
#include <utility>

#include "Loaders/KeyFrameAnimation.h"
#include "Loaders/FileCheck.h"
#include "Loaders/MaterialFinalization.h"
#include "Loaders/ModelStaging.h"
#include "Loaders/ObjLoader.h"
#include "Loaders/QuillonConversion.h"

KeyFrame::~KeyFrame() { clear(); }

// The in-class initializers have already made this key frame empty, so the clear() inside the
// assignment finds only null arrays.
KeyFrame::KeyFrame(KeyFrame&& other) noexcept { *this = std::move(other); }

KeyFrame& KeyFrame::operator=(KeyFrame&& other) noexcept {
    // Without this test a self-move would free the arrays in clear() and keep nothing.
    if (this == &other) return *this;
    clear();
    vertexCount = std::exchange(other.vertexCount, 0u);
    normalCount = std::exchange(other.normalCount, 0u);
    faceCount = std::exchange(other.faceCount, 0u);
    materialCount = std::exchange(other.materialCount, 0u);
    texCoordCount = std::exchange(other.texCoordCount, 0u);
    vertexCapacity = std::exchange(other.vertexCapacity, 0u);
    normalCapacity = std::exchange(other.normalCapacity, 0u);
    faceCapacity = std::exchange(other.faceCapacity, 0u);
    materialCapacity = std::exchange(other.materialCapacity, 0u);
    texCoordCapacity = std::exchange(other.texCoordCapacity, 0u);
    // Taking the pointers and leaving null behind passes on ownership: the destructor of `other`
    // then has nothing to free.
    vertices = std::exchange(other.vertices, nullptr);
    normals = std::exchange(other.normals, nullptr);
    faces = std::exchange(other.faces, nullptr);
    // Must travel with the faces pointer, or this key frame would free a list that belongs to
    // another one.
    facesShared = std::exchange(other.facesShared, false);
    materials = std::exchange(other.materials, nullptr);
    texCoords = std::exchange(other.texCoords, nullptr);
    return *this;
}

// Can be called repeatedly, since the pointers end up null and delete[] ignores null. The key
// frame can be filled again afterwards.
void KeyFrame::clear() {
    delete[] vertices;
    delete[] normals;
    // A borrowed list is freed by the key frame that owns it; deleting it here too would free it
    // twice.
    if (!facesShared) delete[] faces;
    facesShared = false;
    delete[] materials;
    delete[] texCoords;
    vertices = nullptr;
    normals = nullptr;
    faces = nullptr;
    materials = nullptr;
    texCoords = nullptr;
    vertexCount = normalCount = faceCount = materialCount = texCoordCount = 0;
    vertexCapacity = normalCapacity = faceCapacity = materialCapacity = texCoordCapacity = 0;
}

namespace {

// Appends one element and returns its index. A null array starts with room for 160 elements; a
// full one grows by a quarter, so 160 becomes 200, then 250, then 312. Up to capacity 7, possible
// after shrinking to the count, it grows by one, because a quarter of less than 4 rounds down to 0
// and would add no room.
template <typename T>
unsigned appendElement(T*& array, unsigned& count, unsigned& capacity, const T& element) {
    if (count == capacity) {
        if (array) {
            const unsigned grown = capacity > 7 ? capacity + capacity / 4 : capacity + 1;
            T* fresh = new T[grown]();
            // Moving matters for Material, whose name string is handed over instead of copied.
            for (unsigned i = 0; i < count; ++i) fresh[i] = std::move(array[i]);
            delete[] array;
            array = fresh;
            capacity = grown;
        } else {
            array = new T[160]();
            capacity = 160;
            count = 0;
        }
    }
    array[count] = element;
    return count++;
}

}  // namespace

unsigned KeyFrame::appendVertex(float x, float y, float z) {
    return appendElement(vertices, vertexCount, vertexCapacity, make_float4(x, y, z, 0.f));
}

unsigned KeyFrame::appendNormal(float x, float y, float z) {
    return appendElement(normals, normalCount, normalCapacity, make_float4(x, y, z, 0.f));
}

unsigned KeyFrame::appendFace(const Face& face) {
    if (facesShared) {  // a list of its own before it changes
        // Sized by faceCapacity, not faceCount, so that the capacity stays true for the new array.
        // The borrowed array is not deleted, as its owner still uses it.
        Face* own = new Face[faceCapacity]();
        std::copy(faces, faces + faceCount, own);
        faces = own;
        facesShared = false;
    }
    return appendElement(faces, faceCount, faceCapacity, face);
}

unsigned KeyFrame::appendMaterial(const Material& material) {
    return appendElement(materials, materialCount, materialCapacity, material);
}

namespace {

// The file of a key frame could not be read: says which file and why.
bool reportUnreadable(const std::string& fileName) {
    std::string reason = fileReadProblem(fileName);
    // A loader can fail on a file that fileReadProblem opens without trouble; the message then
    // still gives a reason.
    if (reason.empty()) reason = "it could not be opened";
    std::fprintf(stderr, "Cannot read key frame %s: %s.\n", fileName.c_str(), reason.c_str());
    std::fflush(stderr);
    return false;
}

}  // namespace

bool KeyFrame::loadModel(const std::string& fileName) {
    // The extension keeps its dot: "a/b.obj" gives ".obj". A name without a dot gives an empty
    // extension, which no branch below accepts.
    const std::size_t dot = fileName.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);

    ModelStaging& staging = modelStaging();
    staging.clear();
    // Staged before a loader runs, so "Default" has index 0, which the repair of invalid face
    // indices below relies on.
    Material standard;
    standard.name = "Default";
    standard.diffuse = vec3f(0.9774f, 0.9774f, 0.9774f);
    standard.ambient = vec3f(0.2f, 0.2f, 0.2f);
    staging.materials.push_back(standard);
    staging.materialIndex.emplace("Default", 0u);

    if (extension == ".obj") {
        if (!loadObj(fileName, staging)) return reportUnreadable(fileName);
    } else if (extension == ".qlnx") {
        // The library would end the process on a file it cannot open: such a file is refused here.
        if (!fileReadProblem(fileName).empty()) return reportUnreadable(fileName);
        convertQuillonScene(fileName);
    } else {
        // An empty key frame would play as nothing and exit 0: a name no loader reads (".OBJ"
        // included, the extensions are matched exactly) fails the key frame instead.
        std::fprintf(stderr, "Cannot read key frame %s: no loader reads the extension \"%s\" (only \".obj\" and \".qlnx\").\n",
                     fileName.c_str(), extension.c_str());
        std::fflush(stderr);
        return false;
    }

    for (Material& material : staging.materials) finalizeMaterial(material);
    // Every face's material must name a staged material: the device indexes its table with it.
    const int stagedMaterials = static_cast<int>(staging.materials.size());
    // With 3 staged materials the indices 0 to 2 pass, while -1 or 3 is reported and becomes 0.
    for (Face& face : staging.faces) {
        if (face.material < 0 || face.material >= stagedMaterials) {
            std::fprintf(stderr, "Invalid material index %d in %s; using \"Default\".\n", face.material,
                         fileName.c_str());
            face.material = 0;
        }
    }
    // The first step that touches this key frame, so the failure returns above leave its old
    // contents in place.
    copyToKeyFrame(*this, staging);
    return true;
}
