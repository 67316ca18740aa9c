#pragma once
// Triangles on the device: a face table (three vertex indices and a material index per
// triangle, read through texFaces) and a vertex table per instance (tex0TriangleVertices or
// tex1TriangleVertices). The two instances alternate frame by frame; every kernel that reads
// geometry is compiled for both and differs only in the vertex texture it fetches.
//
// Face record, triangle i at element i: x, y, z = vertex indices, w = material index (signed).
// The texture has float channels: integers travel bit for bit and are reinterpreted.
// Vertex record: x, y, z and a fourth component that is 0 after every per-frame update.

#include <cstring>

#include "Core/Algebra.h"
#include "Device/api/Device.h"
#include "Device/api/DeviceFunctions.h"
#include "Loaders/KeyFrameAnimation.h"

extern VELKOR_CONSTANT device::Texture1D<float4> texFaces;
extern VELKOR_CONSTANT device::Texture1D<float4> tex0TriangleVertices;
extern VELKOR_CONSTANT device::Texture1D<float4> tex1TriangleVertices;

template <int N>
struct FaceSoup {
    static_assert(N == 0 || N == 1, "there are two triangle storages");

    unsigned* references = nullptr;      // triangle ids grouped by leaf cell (build scratch)
    uint4* deviceFaces = nullptr;        // behind texFaces
    float4* deviceVertices = nullptr;    // behind this instance's vertex texture
    float4* stagingVertices = nullptr;   // page-locked; null until the first interpolate
    unsigned vertexBytes = 0;            // bytes of deviceVertices and stagingVertices

    // Initial upload: the faces [begin, end) and the vertices of `frame`.
    void upload(const Face* begin, const Face* end, const KeyFrame& frame);
    // Blends frameA and frameB at t into the vertex table (on `stream`) and extends the
    // bounds by every written position.
    void interpolate(const KeyFrame& frameA, const KeyFrame& frameB, float t, device::Stream stream,
                     vec3f& boundsMin, vec3f& boundsMax);
    // Frees the tables and the staging buffer (the renderer keeps them to the end).
    void release();
};

VELKOR_HOST_DEVICE VELKOR_FORCEINLINE unsigned floatBitsToUint(float f) {
#if defined(__CUDA_ARCH__)
    return __float_as_uint(f);
#else
    unsigned u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
#endif
}
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE int floatBitsToInt(float f) {
#if defined(__CUDA_ARCH__)
    return __float_as_int(f);
#else
    int i;
    std::memcpy(&i, &f, sizeof(i));
    return i;
#endif
}
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE float uintBitsToFloat(unsigned u) {
#if defined(__CUDA_ARCH__)
    return __uint_as_float(u);
#else
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
#endif
}

// Vertex `index` of instance N, as stored (x, y, z, w).
template <int N>
VELKOR_DEVICE VELKOR_FORCEINLINE float4 fetchVertex(int index) {
    if constexpr (N == 0)
        return device::fetch(tex0TriangleVertices, index);
    else
        return device::fetch(tex1TriangleVertices, index);
}

// Face `index`: vertex indices in x, y, z and the material index's bits in w.
VELKOR_DEVICE VELKOR_FORCEINLINE uint4 fetchFace(int index) {
    const float4 f = device::fetch(texFaces, index);
    uint4 r;
    r.x = floatBitsToUint(f.x);
    r.y = floatBitsToUint(f.y);
    r.z = floatBitsToUint(f.z);
    r.w = floatBitsToUint(f.w);
    return r;
}
VELKOR_DEVICE VELKOR_FORCEINLINE int fetchMaterialIndex(int triangle) {
    return floatBitsToInt(device::fetch(texFaces, triangle).w);
}

// The three corners of triangle `index` of instance N.
template <int N>
VELKOR_DEVICE VELKOR_FORCEINLINE void fetchTriangle(int index, vec3f& v0, vec3f& v1, vec3f& v2) {
    const uint4 face = fetchFace(index);
    const float4 a = fetchVertex<N>(static_cast<int>(face.x));
    const float4 b = fetchVertex<N>(static_cast<int>(face.y));
    const float4 c = fetchVertex<N>(static_cast<int>(face.z));
    v0 = vec3f(a.x, a.y, a.z);
    v1 = vec3f(b.x, b.y, b.z);
    v2 = vec3f(c.x, c.y, c.z);
}
