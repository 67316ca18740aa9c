#pragma once
// The generic kernels of the grid build, written once for every backend. The cuda backend
// always runs them; the cpu backend runs its host loops (cpu/HostGridBuild.h) by default and
// keeps these as the reference that the differential tests hold the host loops to.

#include <cstddef>

#include "Control/Structure/FaceSoup.h"
#include "Core/Algebra.h"
#include "Device/api/Device.h"

// The pair kernels use a fixed 90 x 128 launch with a grid-stride loop, so that 90 block
// counts and one slot for the total are all the offsets the writes need.
namespace gridbuild {
constexpr unsigned kPairBlocks = 90;
constexpr unsigned kPairThreads = 128;
constexpr size_t kCountSharedBytes = kPairThreads * 4 + kPairThreads * 12;  // counters, lower bounds
constexpr size_t kWriteSharedBytes = 4 + kPairThreads * 12;                 // cursor, per-thread slots
constexpr unsigned kRangeBlocks = 240;
constexpr unsigned kRangeThreads = 256;
constexpr size_t kRangeSharedBytes = (kRangeThreads + 2) * 4;  // keys before, of and after a chunk
constexpr unsigned kCellThreads = 128;
constexpr unsigned kMaxCellBlocks = 4096;
}  // namespace gridbuild

// Top level (TopLevelBuildKernels.cu).
template <int N>
VELKOR_KERNEL void countPairs(FaceSoup<N> aFaceSoup, unsigned aNumTriangles, vec3f aGridRes, vec3f aBoundsMin,
                              vec3f aCellSize, vec3f aCellSizeRCP, unsigned* oCounts);
template <int N>
VELKOR_KERNEL void writePairs(FaceSoup<N> aFaceSoup, uint2* oPairs, unsigned aNumTriangles, unsigned* aStartIds,
                              vec3f aGridRes, vec3f aBoundsMin, vec3f aCellSize, vec3f aCellSizeRCP);
template <int N>
VELKOR_KERNEL void prepareCellRanges(FaceSoup<N> aFaceSoup, uint2* aSortedPairs, unsigned aNumPairs,
                                     device::PitchedPtr oTopLevelCells, unsigned aGridResX, unsigned aGridResY,
                                     unsigned aGridResZ);

// Leaf level (LeafLevelBuildKernels.cu).
VELKOR_KERNEL void countLeafLevelCells(vec3f aCellSize, device::PitchedPtr oTopLevelCells, unsigned* oCellCounts,
                                       unsigned aGridResX, unsigned aGridResY, unsigned aGridResZ);
VELKOR_KERNEL void prepareTopLevelCellRanges(unsigned* aCellCounts, device::PitchedPtr oTopLevelCells,
                                             unsigned aGridResX, unsigned aGridResY, unsigned aGridResZ);
template <int N>
VELKOR_KERNEL void countLeafLevelPairs(FaceSoup<N> aFaceSoup, unsigned aNumTopLevelRefs, uint2* aTopLevelSortedPairs,
                                       device::PitchedPtr aTopLevelCells, unsigned aGridResX, unsigned aGridResY,
                                       unsigned aGridResZ, vec3f aBoundsMin, vec3f aCellSize, unsigned* oRefCounts);
template <int N>
VELKOR_KERNEL void writeLeafLevelPairs(FaceSoup<N> aFaceSoup, unsigned aNumTopLevelRefs, uint2* aTopLevelSortedPairs,
                                       device::PitchedPtr aTopLevelCells, unsigned aNumLeafLevelCells,
                                       unsigned* aStartId, unsigned aGridResX, unsigned aGridResY,
                                       unsigned aGridResZ, vec3f aBoundsMin, vec3f aCellSize, uint2* oPairs);
template <int N>
VELKOR_KERNEL void prepareLeafCellRanges(FaceSoup<N> oFaceSoup, uint2* aSortedPairs, unsigned aNumPairs,
                                         unsigned aNumLeafLevelCells, uint2* oGridCells);
