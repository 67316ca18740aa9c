#include <utility>

#include "Loaders/KeyFrameAnimation.h"

KeyFrame::~KeyFrame() { clear(); }

KeyFrame::KeyFrame(KeyFrame&& other) noexcept { *this = std::move(other); }

KeyFrame& KeyFrame::operator=(KeyFrame&& other) noexcept {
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
    vertices = std::exchange(other.vertices, nullptr);
    normals = std::exchange(other.normals, nullptr);
    faces = std::exchange(other.faces, nullptr);
    materials = std::exchange(other.materials, nullptr);
    texCoords = std::exchange(other.texCoords, nullptr);
    return *this;
}

void KeyFrame::clear() {
    delete[] vertices;
    delete[] normals;
    delete[] faces;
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

template <typename T>
unsigned appendElement(T*& array, unsigned& count, unsigned& capacity, const T& element) {
    if (count == capacity) {
        if (array) {
            const unsigned grown = capacity > 7 ? capacity + capacity / 4 : capacity + 1;
            T* fresh = new T[grown]();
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

unsigned KeyFrame::appendFace(const Face& face) { return appendElement(faces, faceCount, faceCapacity, face); }

unsigned KeyFrame::appendMaterial(const Material& material) {
    return appendElement(materials, materialCount, materialCapacity, material);
}
