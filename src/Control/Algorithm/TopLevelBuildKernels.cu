// The top-level build kernels: (top cell, triangle) pairs are counted per block, written at
// the scanned block offsets, and after the sort every top cell receives the range of its pairs.

#include "Control/Algorithm/GridBuildKernelHelpers.h"
#include "Control/Algorithm/GridBuildKernels.h"

using namespace gridbuild;

template <int N>
VELKOR_KERNEL void countPairs(FaceSoup<N> aFaceSoup, unsigned aNumTriangles, vec3f aGridRes, vec3f aBoundsMin,
                              vec3f aCellSize, vec3f aCellSizeRCP, unsigned* oCounts) {
    (void)aFaceSoup;
    unsigned* counters = device::sharedMemory<unsigned>();
    float* lowerBounds = reinterpret_cast<float*>(counters + kPairThreads);
    const TopLevelFrame frame = topLevelFrame(aGridRes, aBoundsMin, aCellSize, aCellSizeRCP);
    const unsigned tid = linearThreadIndex();
    counters[tid] = 0;
    unsigned count = 0;
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned i = tid + linearBlockIndex() * blockSize(); i < aNumTriangles; i += stride) {
        const TriangleBox t = fetchTriangleBox<N>(i);
        lowerBounds[3 * tid + 0] = t.lower.x;
        lowerBounds[3 * tid + 1] = t.lower.y;
        lowerBounds[3 * tid + 2] = t.lower.z;
        count += topLevelRange(t, frame).pairCount();
    }
    counters[tid] = count;
    reduceCounters(counters, tid);
    if (tid == 0) oCounts[linearBlockIndex()] = counters[0];
}

template <int N>
VELKOR_KERNEL void writePairs(FaceSoup<N> aFaceSoup, uint2* oPairs, unsigned aNumTriangles, unsigned* aStartIds,
                              vec3f aGridRes, vec3f aBoundsMin, vec3f aCellSize, vec3f aCellSizeRCP) {
    (void)aFaceSoup;
    unsigned* cursor = device::sharedMemory<unsigned>();
    const unsigned tid = linearThreadIndex();
    if (tid == 0) *cursor = aStartIds[linearBlockIndex()];
    device::syncBlock();

    const TopLevelFrame frame = topLevelFrame(aGridRes, aBoundsMin, aCellSize, aCellSizeRCP);
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned i = tid + linearBlockIndex() * blockSize(); i < aNumTriangles; i += stride) {
        const TriangleBox t = fetchTriangleBox<N>(i);
        const TopLevelRange range = topLevelRange(t, frame);
        unsigned pos = device::atomicAdd(cursor, range.pairCount());
        // Cells that fail the plane test get the ignored key and sort behind every valid pair.
        auto emit = [&](unsigned cell, bool accepted) {
            oPairs[pos++] = make_uint2(accepted ? cell : frame.cellCount, i);
        };
        visitTopLevelCells(t, range, frame, emit);
    }
}

template <int N>
VELKOR_KERNEL void prepareCellRanges(FaceSoup<N> aFaceSoup, uint2* aSortedPairs, unsigned aNumPairs,
                                     device::PitchedPtr oTopLevelCells, unsigned aGridResX, unsigned aGridResY,
                                     unsigned aGridResZ) {
    (void)aFaceSoup;
    auto cellOf = [&](unsigned k) { return topCellById(oTopLevelCells, k, aGridResX, aGridResY); };
    extractRanges(aSortedPairs, aNumPairs, aGridResX * aGridResY * aGridResZ, cellOf);
}

#define VELKOR_INSTANTIATE_TOP_LEVEL_KERNELS(N)                                                                        \
    template VELKOR_KERNEL void countPairs<N>(FaceSoup<N>, unsigned, vec3f, vec3f, vec3f, vec3f, unsigned*);          \
    template VELKOR_KERNEL void writePairs<N>(FaceSoup<N>, uint2*, unsigned, unsigned*, vec3f, vec3f, vec3f, vec3f);  \
    template VELKOR_KERNEL void prepareCellRanges<N>(FaceSoup<N>, uint2*, unsigned, device::PitchedPtr, unsigned,     \
                                                     unsigned, unsigned);

VELKOR_INSTANTIATE_TOP_LEVEL_KERNELS(0)
VELKOR_INSTANTIATE_TOP_LEVEL_KERNELS(1)
