/*
 * Fills a key frame from the working lists: a list with entries is copied into a new array that
 * replaces the frame's old one. modelStaging builds its lists on the first call and hands out the
 * same ones afterwards, so what one model leaves there stays until clear is called.
 */
#include "Loaders/ModelStaging.h"

#include <algorithm>

void ModelStaging::clear() {
    vertices.clear();
    normals.clear();
    texCoords.clear();
    faces.clear();
    materials.clear();
    materialIndex.clear();
}

ModelStaging& modelStaging() {
    static ModelStaging staging;
    return staging;
}

namespace {

// A quarter of headroom, so that the light quad appended later seldom reallocates.
unsigned copyCapacity(unsigned n) { return n > 7 ? n + n / 4 : n + 1; }

template <typename T>
void copyList(const std::vector<T>& staged, T*& array, unsigned& count, unsigned& capacity) {
    if (staged.empty()) return;
    const unsigned n = static_cast<unsigned>(staged.size());
    // Eight entries get room for ten, three get room for four.
    const unsigned newCapacity = copyCapacity(n);
    // The old array is deleted after the copy, so a failed allocation leaves the frame as it was.
    T* fresh = new T[newCapacity]();
    std::copy(staged.begin(), staged.end(), fresh);
    delete[] array;
    array = fresh;
    count = n;
    capacity = newCapacity;
}

}  // namespace

void copyToKeyFrame(KeyFrame& frame, const ModelStaging& staging) {
    copyList(staging.vertices, frame.vertices, frame.vertexCount, frame.vertexCapacity);
    copyList(staging.normals, frame.normals, frame.normalCount, frame.normalCapacity);
    copyList(staging.faces, frame.faces, frame.faceCount, frame.faceCapacity);
    copyList(staging.materials, frame.materials, frame.materialCount, frame.materialCapacity);
    copyList(staging.texCoords, frame.texCoords, frame.texCoordCount, frame.texCoordCapacity);
}
