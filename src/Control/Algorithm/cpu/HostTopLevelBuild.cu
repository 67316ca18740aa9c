// cpu backend: the top-level build as host loops: one pass makes every chunk's pairs and
// counts them per cell, a second one scatters them to their sorted positions (see HostGridBuild.h).

#include <algorithm>

#include "Control/Algorithm/GridBuildKernelHelpers.h"
#include "Control/Algorithm/cpu/HostGridBuild.h"
#include "Device/api/ParallelFor.h"

using namespace gridbuild;

namespace {

// Triangles per chunk at least, and chunks per worker at most: a few chunks per worker keep
// both busy when one is slowed down, and every chunk costs a row of cell counts.
constexpr unsigned kMinTrianglesPerChunk = 4096;
constexpr unsigned kChunksPerWorker = 4;

unsigned chunkBegin(unsigned n, unsigned chunks, unsigned c) {
    return unsigned(size_t(n) * c / chunks);
}

unsigned chunkCount(unsigned numTriangles) {
    return std::max(1u, std::min(numTriangles / kMinTrianglesPerChunk, device::parallelWorkerCount() * kChunksPerWorker));
}

}  // namespace

template <int N> void HostGridBuild::gatherCorners(unsigned numTriangles) {
    corners_.reserve(numTriangles);
    const unsigned chunks = chunkCount(numTriangles);
    device::parallelFor(chunks, [&](unsigned c) {
        for (unsigned i = chunkBegin(numTriangles, chunks, c), end = chunkBegin(numTriangles, chunks, c + 1); i < end; ++i) {
            Corners& t = corners_[i];
            fetchTriangle<N>(static_cast<int>(i), t.v0, t.v1, t.v2);
        }
    });
}

template <int N> unsigned HostGridBuild::countTopLevelPairs(const TopLevelFrame& frame, unsigned numTriangles) {
    chunks_ = chunkCount(numTriangles);
    corners_.reserve(numTriangles);
    if (chunkPairs_.size() < chunks_) chunkPairs_.resize(chunks_);
    const size_t row = size_t(frame.cellCount) + 1;
    cellCounts_.assign(chunks_ * row, 0);
    device::parallelFor(chunks_, [&](unsigned c) {
        unsigned* counts = cellCounts_.data() + c * row;
        std::vector<uint2>& chunk = chunkPairs_[c];
        chunk.clear();
        for (unsigned i = chunkBegin(numTriangles, chunks_, c), end = chunkBegin(numTriangles, chunks_, c + 1); i < end; ++i) {
            Corners& corners = corners_[i];
            fetchTriangle<N>(static_cast<int>(i), corners.v0, corners.v1, corners.v2);
            const TriangleBox t = triangleBox(corners.v0, corners.v1, corners.v2);
            // Cells that fail the plane test get the ignored key and sort behind every valid pair.
            auto collect = [&](unsigned cell, bool accepted) {
                const unsigned key = accepted ? cell : frame.cellCount;
                ++counts[key];
                chunk.push_back(make_uint2(key, i));
            };
            visitTopLevelCells(t, topLevelRange(t, frame), frame, collect);
        }
    });

    // Write positions, cell-major and chunk-minor: a cell's pairs follow those of the cells
    // before it, and within the cell the chunks' pairs follow in triangle order.
    topRanges_.resize(frame.cellCount);
    unsigned sum = 0;
    for (size_t cell = 0; cell < row; ++cell) {
        const unsigned first = sum;
        for (unsigned c = 0; c < chunks_; ++c) {
            unsigned& slot = cellCounts_[c * row + cell];
            const unsigned count = slot;
            slot = sum;
            sum += count;
        }
        if (cell < frame.cellCount) topRanges_[cell] = sum > first ? make_uint2(first, sum) : make_uint2(0, 0);
    }
    return sum;
}

void HostGridBuild::placeTopLevelPairs(const TopLevelFrame& frame, uint2* pairs, const device::PitchedPtr& topLevelCells) {
    const size_t row = size_t(frame.cellCount) + 1;
    device::parallelFor(chunks_, [&](unsigned c) {
        unsigned* next = cellCounts_.data() + c * row;
        for (const uint2& pair : chunkPairs_[c]) pairs[next[pair.x]++] = pair;
    });
    // Every cell gets its range; cells without pairs (0, 0).
    const unsigned resY = frame.slice / frame.resX;
    for (unsigned id = 0; id < frame.cellCount; ++id) *topCellById(topLevelCells, id, frame.resX, resY) = topRanges_[id];
}

#define VELKOR_INSTANTIATE_HOST_TOP_LEVEL(N)                                                                          \
    template unsigned HostGridBuild::countTopLevelPairs<N>(const TopLevelFrame&, unsigned);                           \
    template void HostGridBuild::gatherCorners<N>(unsigned);

VELKOR_INSTANTIATE_HOST_TOP_LEVEL(0)
VELKOR_INSTANTIATE_HOST_TOP_LEVEL(1)
