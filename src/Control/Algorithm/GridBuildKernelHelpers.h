#pragma once
// Device-side pieces the generic grid build kernels share: thread numbering, top-cell
// addressing in the pitched buffer, the triangle fetch, the block reduction of the pair
// counters and the range extraction over sorted pairs.

#include "Control/Algorithm/GridBuildFormulas.h"
#include "Control/Algorithm/GridBuildKernels.h"
#include "Control/Structure/FaceSoup.h"
#include "Device/api/DeviceFunctions.h"

namespace gridbuild {

VELKOR_DEVICE VELKOR_FORCEINLINE unsigned linearThreadIndex() {
    return threadIdx.x + threadIdx.y * blockDim.x + threadIdx.z * blockDim.x * blockDim.y;
}
VELKOR_DEVICE VELKOR_FORCEINLINE unsigned linearBlockIndex() {
    return blockIdx.x + blockIdx.y * gridDim.x + blockIdx.z * gridDim.x * gridDim.y;
}
VELKOR_DEVICE VELKOR_FORCEINLINE unsigned blockSize() { return blockDim.x * blockDim.y * blockDim.z; }
VELKOR_DEVICE VELKOR_FORCEINLINE unsigned numBlocks() { return gridDim.x * gridDim.y * gridDim.z; }

VELKOR_HOST_DEVICE VELKOR_FORCEINLINE uint2* topCell(const device::PitchedPtr& cells, unsigned x, unsigned y,
                                                     unsigned z, unsigned resY) {
    return reinterpret_cast<uint2*>(static_cast<char*>(cells.ptr) + (size_t(z) * resY + y) * cells.pitch) + x;
}
// The top cell of id `id` (x + y * resX + z * resX * resY).
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE uint2* topCellById(const device::PitchedPtr& cells, unsigned id, unsigned resX,
                                                         unsigned resY) {
    const unsigned slice = resX * resY;
    return topCell(cells, id % resX, (id % slice) / resX, id / slice, resY);
}

template <int N> VELKOR_DEVICE VELKOR_FORCEINLINE TriangleBox fetchTriangleBox(unsigned triangle) {
    vec3f v0, v1, v2;
    fetchTriangle<N>(static_cast<int>(triangle), v0, v1, v2);
    return triangleBox(v0, v1, v2);
}

// Block reduction of 128 per-thread counters; the sum ends in counters[0]. The steps after the
// second barrier run within the first warp and rely on its lanes seeing each other's writes,
// hence a warp barrier after every step.
VELKOR_DEVICE VELKOR_FORCEINLINE void reduceCounters(unsigned* counters, unsigned tid) {
    device::syncBlock();
    if (tid < 64) counters[tid] += counters[tid + 64];
    device::syncBlock();
    if (tid < 32) {
        counters[tid] += counters[tid + 32];
        device::syncWarp();
        if (tid < 16) counters[tid] += counters[tid + 16];
        device::syncWarp();
        if (tid < 8) counters[tid] += counters[tid + 8];
        device::syncWarp();
        if (tid < 4) counters[tid] += counters[tid + 4];
        device::syncWarp();
        if (tid < 2) counters[tid] += counters[tid + 2];
        device::syncWarp();
        if (tid < 1) counters[tid] += counters[tid + 1];
    }
}

// The range extraction shared by both levels: for sorted pairs, cell k gets [first, last + 1)
// of the positions holding key k; keys >= cellCount (ignored pairs) produce nothing.
template <class CellAddress>
VELKOR_DEVICE VELKOR_FORCEINLINE void extractRanges(const uint2* pairs, unsigned numPairs, unsigned cellCount,
                                                    const CellAddress& cellOf) {
    unsigned* keys = device::sharedMemory<unsigned>();
    const unsigned tid = linearThreadIndex();
    const unsigned size = blockSize();
    for (unsigned i = tid; i < kRangeThreads + 2; i += size) keys[i] = 0;
    const unsigned stride = kRangeThreads * numBlocks();
    for (unsigned chunk = linearBlockIndex() * kRangeThreads; chunk < numPairs; chunk += stride) {
        device::syncBlock();
        if (tid == 0) {
            if (chunk != 0) keys[0] = pairs[chunk - 1].x;
            if (chunk + kRangeThreads < numPairs) keys[kRangeThreads + 1] = pairs[chunk + kRangeThreads].x;
        }
        const unsigned i = chunk + tid;
        if (i < numPairs) keys[tid + 1] = pairs[i].x;
        device::syncBlock();
        if (i < numPairs) {
            const unsigned k = keys[tid + 1];
            if (k < cellCount) {
                uint2* cell = cellOf(k);
                if (i > 0 && keys[tid] != k) cell->x = i;
                if (i == numPairs - 1 || keys[tid + 2] != k) cell->y = i + 1;
            }
        }
    }
}

}  // namespace gridbuild
