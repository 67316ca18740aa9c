// cpu backend: the top-level build as host loops: one pass makes every chunk's pairs and
// counts them per cell, a second one scatters them to their sorted positions (see HostGridBuild.h).

#include <algorithm>
#include <cstring>

#include "Control/Algorithm/GridBuildKernelHelpers.h"
#include "Control/Algorithm/cpu/HostBuildSimd.h"
#include "Control/Algorithm/cpu/HostCornerReader.h"
#include "Control/Algorithm/cpu/HostGridBuild.h"
#include "Device/api/ParallelFor.h"

using namespace gridbuild;

namespace {

// Triangles per chunk at least, and chunks per worker at most: a few chunks per worker keep
// both busy when one is slowed down, and every chunk costs a row of cell counts.
constexpr unsigned kMinTrianglesPerChunk = 4096;
constexpr unsigned kChunksPerWorker = 4;
// Top cells per block of the passes over cells at least, and blocks per worker at most.
constexpr unsigned kMinCellsPerBlock = 4096;
constexpr unsigned kCellBlocksPerWorker = 4;

unsigned chunkBegin(unsigned n, unsigned chunks, unsigned c) {
    return unsigned(size_t(n) * c / chunks);
}

// A chunk's row of counts: one per cell, then the ignored key.
size_t countRow(const TopLevelFrame& frame) { return size_t(frame.cellCount) + 1; }

unsigned chunkCount(unsigned numTriangles) {
    return std::max(1u, std::min(numTriangles / kMinTrianglesPerChunk, device::parallelWorkerCount() * kChunksPerWorker));
}

}  // namespace

unsigned HostGridBuild::cellBlockCount(unsigned cells) const {
    return std::max(1u, std::min(cells / kMinCellsPerBlock, device::parallelWorkerCount() * kCellBlocksPerWorker));
}

template <int N> void HostGridBuild::gatherRecords(unsigned numTriangles) {
    records_.reserve(numTriangles);
    const unsigned chunks = chunkCount(numTriangles);
    const HostCornerReader<N> reader;
    device::parallelFor(chunks, [&](unsigned c) {
        for (unsigned i = chunkBegin(numTriangles, chunks, c), end = chunkBegin(numTriangles, chunks, c + 1); i < end; ++i) {
            __m128 v0, v1, v2;
            reader.read(i, v0, v1, v2);
            simd::storeRecord(records_[i], v0, v1, v2, simd::triangleBox(v0, v1, v2));
        }
    });
}

template <int N> unsigned HostGridBuild::countTopLevelPairs(const TopLevelFrame& frame, unsigned numTriangles) {
    chunks_ = chunkCount(numTriangles);
    records_.reserve(numTriangles);
    if (chunkPairs_.size() < chunks_) chunkPairs_.resize(chunks_);
    const size_t row = countRow(frame);
    if (cellCounts_.size() < chunks_ * row) cellCounts_.resize(chunks_ * row);
    const HostCornerReader<N> sharedReader;
    const simd::TopLevelLanes sharedLanes(frame);
    const simd::FourCellSteps steps(frame.resX, frame.slice);
    device::parallelFor(chunks_, [&](unsigned c) {
        // What the loop reads at every triangle, in locals of its own: the records' stores may
        // alias anything reached by reference, which would then be read again after each one.
        const HostCornerReader<N> reader = sharedReader;
        const simd::TopLevelLanes lanes = sharedLanes;
        const unsigned resX = frame.resX, slice = frame.slice, ignoredKey = frame.cellCount;
        TriangleRecord* const records = records_.data();
        unsigned* counts = cellCounts_.data() + c * row;
        std::memset(counts, 0, row * sizeof(unsigned));
        // The pairs go through a pointer of the loop's own, within room taken ahead.
        AppendBuffer<uint2>& chunk = chunkPairs_[c];
        const unsigned begin = chunkBegin(numTriangles, chunks_, c), end = chunkBegin(numTriangles, chunks_, c + 1);
        chunk.clear();
        uint2* out = chunk.extend(size_t(end - begin) * 2u + 4u);
        uint2* limit = chunk.end();
        auto makeRoom = [&chunk](uint2*& at, uint2*& atLimit, size_t pairs, size_t more) {
            if (size_t(atLimit - at) >= pairs) return;
            const size_t used = size_t(at - chunk.data());
            chunk.truncate(at);
            chunk.extend(pairs + more);
            at = chunk.data() + used;
            atLimit = chunk.end();
        };
        for (unsigned i = begin; i < end; ++i) {
            makeRoom(out, limit, 4, size_t(end - i) * 2u);
            __m128 v0, v1, v2;
            reader.read(i, v0, v1, v2);
            const simd::Box box = simd::triangleBox(v0, v1, v2);
            simd::storeRecord(records[i], v0, v1, v2, box);
            __m128i lo4, hi4;
            simd::topLevelRange(box, lanes, lo4, hi4);
            int lo[4], hi[4];
            simd::store(lo4, lo);
            const __m128i extent = _mm_sub_epi32(hi4, lo4);  // cells past the first, per axis
            const unsigned ones = simd::axesEqual(extent, 0), twos = simd::axesEqual(extent, 1);
            const unsigned key = unsigned(lo[0]) + unsigned(lo[1]) * resX + unsigned(lo[2]) * slice;
            if (ones == 7u) {
                // One cell (most triangles): accepted without a plane test.
                *out++ = make_uint2(key, i);
                continue;
            }
            if ((ones | twos) == 7u && twos != 7u) {
                // Two cells on one or two axes, one on the others: no plane test either, and
                // the cells listed in the order of the cell loops, without branches that would
                // guess wrong on such a mix. Places past the triangle's cells are written and
                // then overwritten.
                const unsigned four = unsigned((twos & (twos - 1u)) != 0u);
                const unsigned key1 = key + steps.second[twos], key2 = key + steps.third[twos], key3 = key2 + steps.second[twos];
                out[0] = make_uint2(key, i);
                out[1] = make_uint2(key1, i);
                out[2] = make_uint2(key2, i);
                out[3] = make_uint2(key3, i);
                out += 2u + 2u * four;
                continue;
            }
            simd::store(hi4, hi);
            TopLevelRange range;
            TriangleBox t;  // visitTopLevelCells reads the corners only
            t.v0 = simd::toVec3(v0);
            t.v1 = simd::toVec3(v1);
            t.v2 = simd::toVec3(v2);
            for (int a = 0; a < 3; ++a) {
                range.lo[a] = unsigned(lo[a]);
                range.hi[a] = unsigned(hi[a]);
            }
            // Cells that fail the plane test get the ignored key and sort behind every valid pair.
            makeRoom(out, limit, range.pairCount(), size_t(end - i) * 2u);
            auto collect = [&](unsigned cell, bool accepted) { *out++ = make_uint2(accepted ? cell : ignoredKey, i); };
            visitTopLevelCells(t, range, frame, collect);
        }
        chunk.truncate(out);
        // The pairs per cell, counted in a pass of their own: counts beside the making of
        // the pairs cost a quarter of the pass in a room of 1e6 triangles.
        for (const uint2& pair : chunk) ++counts[pair.x];
    });

    // Write positions, cell-major and chunk-minor: a cell's pairs follow those of the cells
    // before it, and within the cell the chunks' pairs follow in triangle order. Blocks of
    // cells first sum their counts, then turn them into positions from the block's start.
    topRanges_.resize(frame.cellCount);
    const unsigned keys = frame.cellCount + 1;  // the cells and the ignored key
    const unsigned blocks = cellBlockCount(keys);
    blockSums_.resize(blocks + 1);
    auto blockBegin = [&](unsigned b) { return unsigned(size_t(keys) * b / blocks); };
    device::parallelFor(blocks, [&](unsigned b) {
        unsigned sum = 0;
        for (unsigned c = 0; c < chunks_; ++c) {
            const unsigned* counts = cellCounts_.data() + c * row;
            for (unsigned cell = blockBegin(b), end = blockBegin(b + 1); cell < end; ++cell) sum += counts[cell];
        }
        blockSums_[b] = sum;
    });
    const unsigned total = startsOfBlocks(blocks);
    device::parallelFor(blocks, [&](unsigned b) {
        unsigned position = blockSums_[b];
        for (unsigned cell = blockBegin(b), end = blockBegin(b + 1); cell < end; ++cell) {
            const unsigned first = position;
            for (unsigned c = 0; c < chunks_; ++c) {
                unsigned& slot = cellCounts_[c * row + cell];
                const unsigned count = slot;
                slot = position;
                position += count;
            }
            if (cell < frame.cellCount) topRanges_[cell] = position > first ? make_uint2(first, position) : make_uint2(0, 0);
        }
    });
    return total;
}

void HostGridBuild::placeTopLevelPairs(const TopLevelFrame& frame, uint2* pairs, const device::PitchedPtr& topLevelCells) {
    const size_t row = countRow(frame);
    device::parallelFor(chunks_, [&](unsigned c) {
        unsigned* next = cellCounts_.data() + c * row;
        // Runs of one cell (neighbouring triangles) keep their write position in a register:
        // one in memory per pair would make every store wait on the one before.
        unsigned runKey = frame.cellCount, position = next[runKey];
        for (const uint2& pair : chunkPairs_[c]) {
            if (pair.x != runKey) {
                next[runKey] = position;
                runKey = pair.x;
                position = next[runKey];
            }
            pairs[position++] = pair;
        }
        next[runKey] = position;
    });
    // Every cell gets its range; cells without pairs (0, 0).
    const unsigned resY = frame.slice / frame.resX;
    const unsigned blocks = cellBlockCount(frame.cellCount);
    device::parallelFor(blocks, [&](unsigned b) {
        const unsigned end = unsigned(size_t(frame.cellCount) * (b + 1) / blocks);
        for (unsigned id = unsigned(size_t(frame.cellCount) * b / blocks); id < end; ++id)
            *topCellById(topLevelCells, id, frame.resX, resY) = topRanges_[id];
    });
}

#define VELKOR_INSTANTIATE_HOST_TOP_LEVEL(N)                                                                          \
    template unsigned HostGridBuild::countTopLevelPairs<N>(const TopLevelFrame&, unsigned);                           \
    template void HostGridBuild::gatherRecords<N>(unsigned);

VELKOR_INSTANTIATE_HOST_TOP_LEVEL(0)
VELKOR_INSTANTIATE_HOST_TOP_LEVEL(1)
