#include "Control/Structure/FaceSoup.h"

#include <algorithm>
#include <vector>

#include "Control/Algorithm/GridBuildFormulas.h"
#include "Device/api/ParallelFor.h"
#include "Utils/CUDAUtil.h"

namespace {

template <int N> device::Texture1D<float4>& vertexTexture() {
    if constexpr (N == 0)
        return tex0TriangleVertices;
    else
        return tex1TriangleVertices;
}

// An empty table leaves the texture unbound (it reads zeros) instead of binding null.
void bindOrUnbind(device::Texture1D<float4>& texture, const void* pointer, size_t bytes) {
    if (bytes == 0 || pointer == nullptr)
        checkCudaCall(device::unbindTexture(texture));
    else
        checkCudaCall(device::bindTexture(texture, pointer, bytes));
}

// Vertices per chunk of the blend at least (waking the pool costs more below), and chunks per
// worker at most.
constexpr unsigned kMinVerticesPerChunk = 8192;
constexpr unsigned kChunksPerWorker = 4;

unsigned blendChunkCount(unsigned vertexCount) {
    return std::max(1u, std::min(vertexCount / kMinVerticesPerChunk, device::parallelWorkerCount() * kChunksPerWorker));
}

unsigned chunkBegin(unsigned n, unsigned chunks, unsigned c) { return unsigned(size_t(n) * c / chunks); }

// Vertices [begin, end) of the blend: those both frames have are blended, those only B has are
// copied (those only A has are dropped); every written record gets w = 0. oMin and oMax are
// the bounds of the written positions, folded from the first one on (left unset for an empty
// range).
void blendVertices(const KeyFrame& frameA, const KeyFrame& frameB, float t, unsigned begin, unsigned end,
                   float4* oVertices, vec3f& oMin, vec3f& oMax) {
    using gridbuild::maxNumber;
    using gridbuild::minNumber;
    const unsigned common = std::min(frameA.vertexCount, frameB.vertexCount);
    const float s = 1.f - t;
    vec3f lo, hi;
    for (unsigned i = begin; i < end; ++i) {
        const float4 b = frameB.vertices[i];
        float4 v;
        if (i < common) {
            const float4 a = frameA.vertices[i];
            v = make_float4(a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t, 0.f);
        } else {
            v = make_float4(b.x, b.y, b.z, 0.f);
        }
        oVertices[i] = v;
        const vec3f p(v.x, v.y, v.z);
        // The bounds as min and max fold them, with fminf and fmaxf written out (a library call
        // per coordinate cost as much as the blend itself).
        lo = i == begin ? p : vec3f(minNumber(lo.x, p.x), minNumber(lo.y, p.y), minNumber(lo.z, p.z));
        hi = i == begin ? p : vec3f(maxNumber(hi.x, p.x), maxNumber(hi.y, p.y), maxNumber(hi.z, p.z));
    }
    oMin = lo;
    oMax = hi;
}

}  // namespace

template <int N>
void FaceSoup<N>::upload(const Face* begin, const Face* end, const KeyFrame& frame) {
    stagingVertices = nullptr;
    vertexBytes = frame.vertexCount * 16u;

    if (deviceVertices != nullptr) checkCudaCall(device::free(deviceVertices));
    deviceVertices = nullptr;
    if (vertexBytes > 0) {
        checkCudaCall(device::malloc(&deviceVertices, vertexBytes));
        checkCudaCall(device::memcpy(deviceVertices, frame.vertices, vertexBytes, device::CopyKind::hostToDevice));
    }
    bindOrUnbind(vertexTexture<N>(), deviceVertices, vertexBytes);

    const size_t faceCount = static_cast<size_t>(end - begin);
    const size_t faceBytes = faceCount * sizeof(uint4);
    if (deviceFaces != nullptr) checkCudaCall(device::free(deviceFaces));
    deviceFaces = nullptr;
    if (faceBytes > 0) {
        checkCudaCall(device::malloc(&deviceFaces, faceBytes));
        uint4* staging = nullptr;
        checkCudaCall(device::mallocHost(&staging, faceBytes));
        for (size_t i = 0; i < faceCount; ++i) {
            const Face& f = begin[i];
            staging[i] = make_uint4(static_cast<unsigned>(f.corners[0].vertex), static_cast<unsigned>(f.corners[1].vertex),
                                    static_cast<unsigned>(f.corners[2].vertex), static_cast<unsigned>(f.material));
        }
        checkCudaCall(device::memcpy(deviceFaces, staging, faceBytes, device::CopyKind::hostToDevice));
        checkCudaCall(device::freeHost(staging));
    }
    bindOrUnbind(texFaces, deviceFaces, faceBytes);
}

template <int N>
void FaceSoup<N>::interpolate(const KeyFrame& frameA, const KeyFrame& frameB, float t, device::Stream stream,
                              vec3f& boundsMin, vec3f& boundsMax) {
    checkCudaCall(device::unbindTexture(vertexTexture<N>()));

    const unsigned size = frameB.vertexCount * 16u;
    const unsigned previousBytes = vertexBytes;
    if (deviceVertices == nullptr || previousBytes != size) {
        checkCudaCall(device::free(deviceVertices));
        deviceVertices = nullptr;
        if (size > 0) checkCudaCall(device::malloc(&deviceVertices, size));
    }
    if (stagingVertices == nullptr || previousBytes != size) {
        checkCudaCall(device::freeHost(stagingVertices));
        stagingVertices = nullptr;
        if (size > 0) checkCudaCall(device::hostAlloc(&stagingVertices, size, device::hostAllocDefault));
        vertexBytes = size;
    }

    // Chunks of the blend run on the worker pool; each extends its own bounds, and those are
    // folded into the caller's in chunk order: the bounds of the vertex-by-vertex fold, since
    // min and max do not depend on grouping (only which of two equal zeros is kept may differ,
    // and that the compiler's operand order decided for the single loop as well).
    const unsigned chunks = blendChunkCount(frameB.vertexCount);
    std::vector<vec3f> chunkMin(chunks), chunkMax(chunks);
    device::parallelFor(chunks, [&](unsigned c) {
        const unsigned begin = chunkBegin(frameB.vertexCount, chunks, c);
        const unsigned end = chunkBegin(frameB.vertexCount, chunks, c + 1);
        blendVertices(frameA, frameB, t, begin, end, stagingVertices, chunkMin[c], chunkMax[c]);
    });
    for (unsigned c = 0; c < chunks; ++c) {
        if (chunkBegin(frameB.vertexCount, chunks, c) == chunkBegin(frameB.vertexCount, chunks, c + 1)) continue;
        boundsMin = min(boundsMin, chunkMin[c]);
        boundsMax = max(boundsMax, chunkMax[c]);
    }

    if (size > 0)
        checkCudaCall(device::memcpyAsync(deviceVertices, stagingVertices, size, device::CopyKind::hostToDevice, stream));
    bindOrUnbind(vertexTexture<N>(), deviceVertices, size);
}

template <int N> void FaceSoup<N>::release() {
    checkCudaCall(device::unbindTexture(vertexTexture<N>()));
    checkCudaCall(device::free(deviceVertices));
    checkCudaCall(device::free(deviceFaces));
    checkCudaCall(device::freeHost(stagingVertices));
    deviceVertices = nullptr;
    deviceFaces = nullptr;
    stagingVertices = nullptr;
    vertexBytes = 0;
    references = nullptr;
}

template struct FaceSoup<0>;
template struct FaceSoup<1>;
