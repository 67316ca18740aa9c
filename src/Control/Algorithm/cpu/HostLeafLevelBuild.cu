// cpu backend: the leaf-level build as host loops; leaf pairs are made and sorted one top
// cell at a time (see HostGridBuild.h).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Control/Algorithm/GridBuildKernelHelpers.h"
#include "Control/Algorithm/cpu/HostBuildSimd.h"
#include "Control/Algorithm/cpu/HostGridBuild.h"
#include "Device/api/ParallelFor.h"

using namespace gridbuild;

namespace {

// Top-level pairs per task at least, and tasks per worker at most.
constexpr unsigned kMinPairsPerTask = 2048;
constexpr unsigned kTasksPerWorker = 8;
// How many top-level pairs ahead the leaf pass prefetches the corners it will need.
constexpr unsigned kPrefetchDistance = 8;

}  // namespace

unsigned HostGridBuild::prepareLeafGrids(const device::PitchedPtr& topLevelCells, const int res[3],
                                         const vec3f& cellSize, unsigned* leafCounts) {
    const unsigned resX = unsigned(res[0]), resY = unsigned(res[1]);
    const unsigned cellCount = resX * resY * unsigned(res[2]);
    topRanges_.resize(cellCount);
    topCells_.resize(cellCount);
    cellBoxes_.resize(cellCount);
    // Blocks of cells choose their leaf grids and count their leaf cells, then write the first
    // leaf of every cell from the block's start.
    const unsigned blocks = cellBlockCount(cellCount);
    blockSums_.resize(blocks + 1);
    auto blockBegin = [&](unsigned b) { return unsigned(size_t(cellCount) * b / blocks); };
    device::parallelFor(blocks, [&](unsigned b) {
        unsigned sum = 0;
        for (unsigned id = blockBegin(b), end = blockBegin(b + 1); id < end; ++id) {
            const uint2 range = *topCellById(topLevelCells, id, resX, resY);
            topRanges_[id] = range;
            const LeafResolution r = leafResolution(range.y - range.x, cellSize);
            topCells_[id] = make_uint2(r.cellCount(), r.packed);
            sum += r.cellCount();
        }
        blockSums_[b] = sum;
    });
    const unsigned total = startsOfBlocks(blocks);
    device::parallelFor(blocks, [&](unsigned b) {
        unsigned first = blockSums_[b];
        for (unsigned id = blockBegin(b), end = blockBegin(b + 1); id < end; ++id) {
            const unsigned count = topCells_[id].x;
            // The counts as the kernels leave them: scanned, the total in the extra last element.
            leafCounts[id] = first;
            *topCellById(topLevelCells, id, resX, resY) = topCells_[id] = make_uint2(first, topCells_[id].y);
            first += count;
        }
    });
    leafCounts[cellCount] = total;
    numLeafCells_ = total;
    return total;
}

unsigned HostGridBuild::buildLeafCells(const uint2* topLevelSortedPairs, unsigned numTopLevelPairs, const int res[3],
                                       const vec3f& boundsMin, const vec3f& cellSize, uint2* leafCells) {
    const unsigned resX = unsigned(res[0]), slice = resX * unsigned(res[1]);
    const unsigned cellCount = slice * unsigned(res[2]);

    // Tasks of consecutive top cells with about equal numbers of top-level pairs.
    unsigned validPairs = 0;
    for (const uint2& r : topRanges_) validPairs += r.y - r.x;
    const unsigned wanted = std::max(1u, std::min(validPairs / kMinPairsPerTask, device::parallelWorkerCount() * kTasksPerWorker));
    if (tasks_.size() < wanted) tasks_.resize(wanted);
    taskCount_ = 0;
    unsigned cell = 0, done = 0;
    while (cell < cellCount) {
        Task& task = tasks_[taskCount_++];
        task.firstCell = cell;
        const unsigned goal = taskCount_ == wanted ? validPairs : unsigned(size_t(validPairs) * taskCount_ / wanted);
        while (cell < cellCount && (done < goal || taskCount_ == wanted)) {
            done += topRanges_[cell].y - topRanges_[cell].x;
            ++cell;
        }
        task.endCell = cell;
    }

    device::parallelFor(taskCount_, [&](unsigned k) {
        // The arrays the loops read at every pair, as values of the task's own: the stores of
        // the pairs may alias anything reached by reference, which would be read again after each.
        const uint2* const topPairs = topLevelSortedPairs;
        const TriangleRecord* const records = records_.data();
        Task& task = tasks_[k];
        task.references.clear();
        task.rejected.clear();
        for (unsigned id = task.firstCell; id < task.endCell; ++id) {
            const uint2 range = topRanges_[id];
            const LeafGrid grid = leafGrid(id, topCells_[id], resX, slice, boundsMin, cellSize);
            const unsigned leaves = grid.lr[0] * grid.lr[1] * grid.lr[2];
            uint2* cells = leafCells + grid.first;
            if (range.y == range.x) {
                for (unsigned l = 0; l < leaves; ++l) cells[l] = make_uint2(0, 0);
                _mm_store_ps(cellBoxes_[id].lower, _mm_set1_ps(INFINITY));
                _mm_store_ps(cellBoxes_[id].upper, _mm_set1_ps(-INFINITY));
                continue;
            }
            const simd::LeafLanes lanes(grid);
            // The union of the cell's triangle boxes, passed to the helpers rather than
            // captured, so that it stays in registers.
            simd::BoxUnion boxes;
            auto leafRange = [records, topPairs, numTopLevelPairs, &lanes](unsigned i, simd::BoxUnion& u, int lo[4]) {
                if (i + kPrefetchDistance < numTopLevelPairs) __builtin_prefetch(&records[topPairs[i + kPrefetchDistance].y]);
                const simd::Box b = simd::recordBox(records[topPairs[i].y]);
                u.add(b);
                __m128i lo4, hi4;
                simd::leafLevelRange(b, lanes, lo4, hi4);
                simd::store(lo4, lo);
                return simd::LeafSpan(lo4, hi4);
            };
            auto keepCellBox = [&](const simd::BoxUnion& u) {
                const __m128 size = simd::broadcast3(cellSize), cellMin = simd::broadcast3(grid.cellMin);
                const __m128 margin = _mm_mul_ps(size, _mm_set1_ps(0.01f));
                const __m128 cellLo = _mm_sub_ps(cellMin, margin);
                const __m128 cellHi = _mm_add_ps(_mm_add_ps(cellMin, size), margin);
                const bool whole = (_mm_movemask_ps(u.nan) & 7) != 0;  // a NaN anywhere gives the whole cell
                _mm_store_ps(cellBoxes_[id].lower, whole ? cellLo : _mm_max_ps(u.lower, cellLo));
                _mm_store_ps(cellBoxes_[id].upper, whole ? cellHi : _mm_min_ps(u.upper, cellHi));
            };
            if (leaves == 1) {
                // One leaf cell: every triangle whose range is not empty goes there, in any order.
                const unsigned begin = unsigned(task.references.size());
                for (unsigned i = range.x; i < range.y; ++i) {
                    int lo[4];
                    if (!leafRange(i, boxes, lo).empty) task.references.push(topPairs[i].y);
                }
                const unsigned end = unsigned(task.references.size());
                cells[0] = end > begin ? make_uint2(begin, end) : make_uint2(0, 0);
                keepCellBox(boxes);
                continue;
            }
            // Pairs per leaf cell, counted as they are made (at [leaf + 1], for the scan).
            std::vector<unsigned>& offsets = task.leafOffsets;
            offsets.assign(leaves + 1, 0);
            unsigned* counts = offsets.data() + 1;
            const unsigned rowCells = grid.lr[0], sliceCells = grid.lr[0] * grid.lr[1];
            // Leaf offsets of the corners of a 2 x 2 x 2 block, corner (x + 2y + 4z).
            const unsigned blockCorners[8] = {0u, 1u, rowCells, rowCells + 1u, sliceCells, sliceCells + 1u,
                                              sliceCells + rowCells, sliceCells + rowCells + 1u};
            const simd::FourCellSteps steps(rowCells, sliceCells);
            // Room for eight leaves per pair: only a range of more than eight asks for more.
            // Each pair also keeps its rank among its leaf's pairs, read off the count as it
            // is made: the sort then writes every pair to its place independently of the
            // others, instead of waiting on the position the last pair of its leaf advanced.
            task.cellPairs.clear();
            task.cellRanks.clear();
            uint2* out = task.cellPairs.extend(size_t(range.y - range.x) * 8u);
            unsigned* rank = task.cellRanks.extend(size_t(range.y - range.x) * 8u);
            for (unsigned i = range.x; i < range.y; ++i) {
                const unsigned triangle = topPairs[i].y;
                int lo[4];
                const simd::LeafSpan span = leafRange(i, boxes, lo);
                const unsigned base = unsigned(lo[0]) + unsigned(lo[1]) * rowCells + unsigned(lo[2]) * sliceCells;
                if ((span.ones | span.twos) == 7u && span.twos != 7u) {
                    // One or two leaves per axis, at most four in all (most pairs): listed
                    // without branches, which would guess wrong on such a mix. Slots past the
                    // pair's leaves are written and then overwritten by the next pair; their
                    // counts add 0 to one of the pair's leaves.
                    const unsigned t = span.twos;
                    const unsigned two = unsigned(t != 0u), four = unsigned((t & (t - 1u)) != 0u);
                    const unsigned second = steps.second[t], third = steps.third[t];
                    const unsigned leaf1 = base + second, leaf2 = base + third, leaf3 = leaf2 + second;
                    rank[0] = counts[base]++;
                    rank[1] = counts[leaf1];
                    counts[leaf1] += two;
                    rank[2] = counts[leaf2];
                    counts[leaf2] += four;
                    rank[3] = counts[leaf3];
                    counts[leaf3] += four;
                    const __m128i leaves4 = _mm_add_epi32(_mm_set1_epi32(int(base)), steps.all[t]);
                    const __m128i triangle4 = _mm_set1_epi32(int(triangle));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(leaves4, triangle4));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), _mm_unpackhi_epi32(leaves4, triangle4));
                    const unsigned made = 1u + two + 2u * four;
                    out += made;
                    rank += made;
                } else if (span.empty) {
                    continue;
                } else if (span.twos == 7u) {
                    // A 2 x 2 x 2 block: the plane test of its eight leaves at once.
                    const TriangleBox t = simd::recordCorners(records[triangle]);
                    const unsigned accepted = simd::blockPlaneMask(t, lo, grid, cellSize);
                    unsigned rejected = 8u;
                    for (unsigned keep = accepted; keep != 0u; keep &= keep - 1u, --rejected) {
                        const unsigned leaf = base + blockCorners[__builtin_ctz(keep)];
                        *rank++ = counts[leaf]++;
                        *out++ = make_uint2(leaf, triangle);
                    }
                    // Every rejected leaf keeps the triangle behind the valid ranges.
                    if (rejected > 0u) {
                        unsigned* r = task.rejected.extend(rejected);
                        for (unsigned k = 0; k < rejected; ++k) r[k] = triangle;
                    }
                } else {
                    int hi[4];
                    simd::store(span.hi, hi);
                    const unsigned count = unsigned(hi[0] - lo[0]) * unsigned(hi[1] - lo[1]) * unsigned(hi[2] - lo[2]);
                    if (count > 8u) {
                        const size_t at = size_t(out - task.cellPairs.data());
                        task.cellPairs.extend(count - 8u);
                        task.cellRanks.extend(count - 8u);
                        out = task.cellPairs.data() + at;
                        rank = task.cellRanks.data() + at;
                    }
                    if (span.ones == 0u) {
                        // More than one leaf on every axis: the plane test of every leaf of the range.
                        LeafRange r;
                        for (int a = 0; a < 3; ++a) {
                            r.lo[a] = lo[a];
                            r.hi[a] = hi[a];
                        }
                        // visitLeafCells reads the corners only.
                        const TriangleBox t = simd::recordCorners(records[triangle]);
                        auto collect = [&](unsigned leaf, bool accepted) {
                            if (accepted) {
                                *rank++ = counts[leaf]++;
                                *out++ = make_uint2(leaf, triangle);
                            } else {
                                task.rejected.push(triangle);
                            }
                        };
                        visitLeafCells(t, r, grid, cellSize, collect);
                    } else {
                        // Rows of consecutive leaf ids, z outermost.
                        const unsigned width = unsigned(hi[0] - lo[0]), height = unsigned(hi[1] - lo[1]);
                        unsigned slab = base;
                        for (int z = lo[2]; z < hi[2]; ++z, slab += sliceCells)
                            for (unsigned y = 0, row = slab; y < height; ++y, row += rowCells)
                                for (unsigned x = 0; x < width; ++x) {
                                    *rank++ = counts[row + x]++;
                                    *out++ = make_uint2(row + x, triangle);
                                }
                    }
                }
            }
            task.cellPairs.truncate(out);
            task.cellRanks.truncate(rank);
            keepCellBox(boxes);
            // Counting sort over the cell's leaves; the ranges are relative to the task until
            // the references are written.
            const unsigned base = unsigned(task.references.size());
            unsigned position = base;
            unsigned l = 0;
            // Four leaves at a time: their counts summed in a register. A leaf's count at
            // [l + 1] is read before [l] takes its start.
            for (const __m128i none = _mm_setzero_si128(); l + 4u <= leaves; l += 4u) {
                const __m128i count = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets.data() + l + 1));
                __m128i sum = _mm_add_epi32(count, _mm_slli_si128(count, 4));
                sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 8));
                const __m128i end = _mm_add_epi32(sum, _mm_set1_epi32(int(position)));
                const __m128i start = _mm_sub_epi32(end, count);
                const __m128i empty = _mm_cmpeq_epi32(count, none);
                const __m128i first = _mm_andnot_si128(empty, start), last = _mm_andnot_si128(empty, end);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + l), _mm_unpacklo_epi32(first, last));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + l + 2), _mm_unpackhi_epi32(first, last));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets.data() + l), _mm_sub_epi32(start, _mm_set1_epi32(int(base))));
                position = unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(end, 0xFF)));
            }
            for (; l < leaves; ++l) {
                const unsigned count = offsets[l + 1];
                // An empty leaf gets (0, 0); masks rather than a branch, which would guess wrong
                // wherever empty and occupied leaves mix.
                const unsigned keep = 0u - unsigned(count != 0u);
                cells[l] = make_uint2(position & keep, (position + count) & keep);
                offsets[l] = position - base;
                position += count;
            }
            unsigned* sorted = task.references.extend(position - base);
            const uint2* pairs = task.cellPairs.data();
            const unsigned* ranks = task.cellRanks.data();
            // Four positions are read before any of their stores: a load placed after a store
            // whose address is still unknown may be held back until it is known, which
            // strings the pairs into one chain.
            const size_t n = task.cellPairs.size();
            size_t k = 0;
            for (; k + 4 <= n; k += 4) {
                const unsigned p0 = offsets[pairs[k].x] + ranks[k], p1 = offsets[pairs[k + 1].x] + ranks[k + 1];
                const unsigned p2 = offsets[pairs[k + 2].x] + ranks[k + 2], p3 = offsets[pairs[k + 3].x] + ranks[k + 3];
                const unsigned t0 = pairs[k].y, t1 = pairs[k + 1].y, t2 = pairs[k + 2].y, t3 = pairs[k + 3].y;
                sorted[p0] = t0;
                sorted[p1] = t1;
                sorted[p2] = t2;
                sorted[p3] = t3;
            }
            for (; k < n; ++k) sorted[offsets[pairs[k].x] + ranks[k]] = pairs[k].y;
        }
    });

    unsigned total = 0;
    for (unsigned k = 0; k < taskCount_; ++k)
        total += unsigned(tasks_[k].references.size() + tasks_[k].rejected.size());
    return total;
}

void HostGridBuild::writeReferences(unsigned* references, uint2* leafCells) {
    std::vector<unsigned> validStart(taskCount_), rejectedStart(taskCount_);
    unsigned valid = 0;
    for (unsigned k = 0; k < taskCount_; ++k) {
        validStart[k] = valid;
        valid += unsigned(tasks_[k].references.size());
    }
    unsigned rejected = valid;  // rejected pairs sort behind every valid range
    for (unsigned k = 0; k < taskCount_; ++k) {
        rejectedStart[k] = rejected;
        rejected += unsigned(tasks_[k].rejected.size());
    }
    device::parallelFor(taskCount_, [&](unsigned k) {
        const Task& task = tasks_[k];
        if (!task.references.empty())
            std::memcpy(references + validStart[k], task.references.data(), task.references.size() * sizeof(unsigned));
        if (!task.rejected.empty())
            std::memcpy(references + rejectedStart[k], task.rejected.data(), task.rejected.size() * sizeof(unsigned));
        const unsigned offset = validStart[k];
        if (offset == 0 || task.firstCell == task.endCell) return;
        const unsigned leafBegin = topCells_[task.firstCell].x;
        const unsigned leafEnd = task.endCell < topCells_.size() ? topCells_[task.endCell].x : numLeafCells_;
        for (unsigned l = leafBegin; l < leafEnd; ++l) {
            uint2& c = leafCells[l];
            const unsigned shift = offset & (0u - unsigned(c.y > c.x));  // empty leaves stay (0, 0)
            c = make_uint2(c.x + shift, c.y + shift);
        }
    });
}


size_t HostGridBuild::hostBytes() const {
    size_t bytes = records_.bytes() + cellCounts_.capacity() * sizeof(unsigned) + topRanges_.capacity() * sizeof(uint2) +
                   topCells_.capacity() * sizeof(uint2) + tasks_.capacity() * sizeof(Task);
    for (const AppendBuffer<uint2>& c : chunkPairs_) bytes += c.bytes();
    for (const Task& t : tasks_)
        bytes += t.references.bytes() + t.rejected.bytes() + t.cellPairs.bytes() + t.cellRanks.bytes() + t.leafOffsets.capacity() * sizeof(unsigned);
    bytes += blockSums_.capacity() * sizeof(unsigned) + cellBoxes_.capacity() * sizeof(Box);
    return bytes;
}

