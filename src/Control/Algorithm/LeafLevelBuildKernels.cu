// The leaf-level build kernels: every top cell gets a leaf resolution and its first leaf id,
// (leaf cell, triangle) pairs are counted and written per top-level pair, and after the sort
// the leaf ranges and the reference array are extracted.

#include "Control/Algorithm/GridBuildKernelHelpers.h"
#include "Control/Algorithm/GridBuildKernels.h"

using namespace gridbuild;

// One thread per top cell (grid-stride over cell ids, so any resolution fits one launch).
VELKOR_KERNEL void countLeafLevelCells(vec3f aCellSize, device::PitchedPtr oTopLevelCells, unsigned* oCellCounts,
                                       unsigned aGridResX, unsigned aGridResY, unsigned aGridResZ) {
    const unsigned cellCount = aGridResX * aGridResY * aGridResZ;
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned id = linearThreadIndex() + linearBlockIndex() * blockSize(); id < cellCount; id += stride) {
        uint2* cell = topCellById(oTopLevelCells, id, aGridResX, aGridResY);
        const LeafResolution r = leafResolution(cell->y - cell->x, aCellSize);
        oCellCounts[id] = r.cellCount();
        *cell = make_uint2(id, r.packed);
    }
}

VELKOR_KERNEL void prepareTopLevelCellRanges(unsigned* aCellCounts, device::PitchedPtr oTopLevelCells,
                                             unsigned aGridResX, unsigned aGridResY, unsigned aGridResZ) {
    const unsigned cellCount = aGridResX * aGridResY * aGridResZ;
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned id = linearThreadIndex() + linearBlockIndex() * blockSize(); id < cellCount; id += stride)
        topCellById(oTopLevelCells, id, aGridResX, aGridResY)->x = aCellCounts[id];
}

template <int N>
VELKOR_KERNEL void countLeafLevelPairs(FaceSoup<N> aFaceSoup, unsigned aNumTopLevelRefs, uint2* aTopLevelSortedPairs,
                                       device::PitchedPtr aTopLevelCells, unsigned aGridResX, unsigned aGridResY,
                                       unsigned aGridResZ, vec3f aBoundsMin, vec3f aCellSize, unsigned* oRefCounts) {
    (void)aFaceSoup;
    unsigned* counters = device::sharedMemory<unsigned>();
    float* lowerBounds = reinterpret_cast<float*>(counters + kPairThreads);
    const unsigned tid = linearThreadIndex();
    const unsigned cellCount = aGridResX * aGridResY * aGridResZ;
    const unsigned slice = aGridResX * aGridResY;
    unsigned count = 0;
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned i = tid + linearBlockIndex() * blockSize(); i < aNumTopLevelRefs; i += stride) {
        const uint2 pair = aTopLevelSortedPairs[i];
        if (pair.x >= cellCount) break;  // sorted: every later pair of this thread is ignored too
        const TriangleBox t = fetchTriangleBox<N>(pair.y);
        lowerBounds[3 * tid + 0] = t.lower.x;
        lowerBounds[3 * tid + 1] = t.lower.y;
        lowerBounds[3 * tid + 2] = t.lower.z;
        const uint2 top = *topCellById(aTopLevelCells, pair.x, aGridResX, aGridResY);
        count += leafLevelRange(t, leafGrid(pair.x, top, aGridResX, slice, aBoundsMin, aCellSize)).pairCount();
    }
    counters[tid] = count;
    reduceCounters(counters, tid);
    if (tid == 0) oRefCounts[linearBlockIndex()] = counters[0];
}

template <int N>
VELKOR_KERNEL void writeLeafLevelPairs(FaceSoup<N> aFaceSoup, unsigned aNumTopLevelRefs, uint2* aTopLevelSortedPairs,
                                       device::PitchedPtr aTopLevelCells, unsigned aNumLeafLevelCells,
                                       unsigned* aStartId, unsigned aGridResX, unsigned aGridResY,
                                       unsigned aGridResZ, vec3f aBoundsMin, vec3f aCellSize, uint2* oPairs) {
    (void)aFaceSoup;
    unsigned* cursor = device::sharedMemory<unsigned>();
    const unsigned tid = linearThreadIndex();
    if (tid == 0) *cursor = aStartId[linearBlockIndex()];
    device::syncBlock();

    const unsigned cellCount = aGridResX * aGridResY * aGridResZ;
    const unsigned slice = aGridResX * aGridResY;
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned i = tid + linearBlockIndex() * blockSize(); i < aNumTopLevelRefs; i += stride) {
        const uint2 pair = aTopLevelSortedPairs[i];
        if (pair.x >= cellCount) break;
        const unsigned triangle = pair.y;
        const TriangleBox t = fetchTriangleBox<N>(triangle);
        const uint2 top = *topCellById(aTopLevelCells, pair.x, aGridResX, aGridResY);
        const LeafGrid grid = leafGrid(pair.x, top, aGridResX, slice, aBoundsMin, aCellSize);
        const LeafRange range = leafLevelRange(t, grid);
        unsigned pos = device::atomicAdd(cursor, range.pairCount());
        auto emit = [&](unsigned leaf, bool accepted) {
            oPairs[pos++] = make_uint2(accepted ? grid.first + leaf : aNumLeafLevelCells, triangle);
        };
        visitLeafCells(t, range, grid, aCellSize, emit);
    }
}

template <int N>
VELKOR_KERNEL void prepareLeafCellRanges(FaceSoup<N> oFaceSoup, uint2* aSortedPairs, unsigned aNumPairs,
                                         unsigned aNumLeafLevelCells, uint2* oGridCells) {
    auto cellOf = [&](unsigned k) { return oGridCells + k; };
    extractRanges(aSortedPairs, aNumPairs, aNumLeafLevelCells, cellOf);
    device::syncBlock();
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned i = linearThreadIndex() + linearBlockIndex() * blockSize(); i < aNumPairs; i += stride)
        oFaceSoup.references[i] = aSortedPairs[i].y;
}

#define VELKOR_INSTANTIATE_LEAF_LEVEL_KERNELS(N)                                                                       \
    template VELKOR_KERNEL void countLeafLevelPairs<N>(FaceSoup<N>, unsigned, uint2*, device::PitchedPtr, unsigned,    \
                                                       unsigned, unsigned, vec3f, vec3f, unsigned*);                   \
    template VELKOR_KERNEL void writeLeafLevelPairs<N>(FaceSoup<N>, unsigned, uint2*, device::PitchedPtr, unsigned,    \
                                                       unsigned*, unsigned, unsigned, unsigned, vec3f, vec3f, uint2*); \
    template VELKOR_KERNEL void prepareLeafCellRanges<N>(FaceSoup<N>, uint2*, unsigned, unsigned, uint2*);

VELKOR_INSTANTIATE_LEAF_LEVEL_KERNELS(0)
VELKOR_INSTANTIATE_LEAF_LEVEL_KERNELS(1)
