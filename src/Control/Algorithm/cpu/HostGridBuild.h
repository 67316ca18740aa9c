#pragma once
// cpu backend: the grid build as multi-threaded host loops over the formulas the generic
// kernels use (GridBuildFormulas.h), on the worker pool. Device memory is host memory here
// and every device operation completes before it returns, so the loops read and write the
// grid's buffers directly. The results are those of the kernels: the same pairs, cells and
// ranges; only the order of the triangles within one cell may differ.
//
// The top level's first pass fetches every triangle through the textures, in triangle order,
// and keeps its corners and box in one cache line (TriangleRecord): the leaf level visits
// triangles in cell order, and one prefetched line then replaces four dependent fetches and
// the min/max, for the plane test too; traversal reads the same lines. Boxes and
// cell ranges are evaluated with the three axes in one SSE register (HostBuildSimd.h). A
// range of one or two cells per axis and at most four in all, the common case at both levels,
// needs no plane test and is listed without the cell loops; the leaf level lists it without
// branches on its shape, which guess wrong on the mix of shapes neighbouring triangles have.
// The leaf level also keeps, for every top cell, the union of its triangles' boxes clipped to
// the cell: rays that pass beside it skip the cell.
//
// Top level: each chunk of triangles makes its pairs (plane test included), then counts them
// per cell; the counts are turned into write positions cell-major and chunk-minor (in
// parallel over blocks of cells), and a second pass scatters every pair to its sorted
// position: a counting sort, which also gives the cell ranges.
//
// Leaf level: the top cells are cut into tasks of about equal pair counts. A task makes the
// leaf pairs of one top cell at a time and places them by a counting sort over that cell's
// leaf cells, which gives the leaf ranges (a cell of one leaf takes its triangles as they
// come). Every pair keeps its rank within its leaf, read off the count as it is made, so the
// sort's stores do not depend on one another. The tasks' references are then copied into the
// reference array, all valid ranges first and the triangles of rejected pairs behind them.
// Nothing is allocated once the buffers have grown to the scene.

#include <cstddef>
#include <vector>

#include "Control/Algorithm/GridBuildFormulas.h"
#include "Control/Algorithm/cpu/AppendBuffer.h"
#include "Control/Algorithm/cpu/BuildBoxes.h"
#include "Control/Algorithm/cpu/HostArray.h"
#include "Control/Structure/FaceSoup.h"
#include "Control/Structure/TwoLevelGrid.h"

class HostGridBuild {
public:
    // Top level, first half: gathers the corners, makes the pairs and counts them per cell;
    // returns P (ignored pairs included).
    template <int N> unsigned countTopLevelPairs(const gridbuild::TopLevelFrame& frame, unsigned numTriangles);
    // Second half: writes the P pairs sorted by cell and the cell ranges into the top cells.
    void placeTopLevelPairs(const gridbuild::TopLevelFrame& frame, uint2* pairs, const device::PitchedPtr& topLevelCells);
    // The triangle records alone, for a leaf level that follows a top level built by the kernels.
    template <int N> void gatherRecords(unsigned numTriangles);

    // Leaf level, first step: from the cell ranges in the top cells, the leaf resolutions, the
    // per-cell leaf counts (scanned, total at the end) and the final top cells; returns L.
    unsigned prepareLeafGrids(const device::PitchedPtr& topLevelCells, const int res[3], const vec3f& cellSize,
                              unsigned* leafCounts);
    // Second step: the leaf pairs of every top cell, sorted per cell, and the leaf cells
    // [0, L); returns Q (rejected pairs included).
    unsigned buildLeafCells(const uint2* topLevelSortedPairs, unsigned numTopLevelPairs, const int res[3],
                            const vec3f& boundsMin, const vec3f& cellSize, uint2* leafCells);
    // Last step: the references of every task into the reference array (Q elements).
    void writeReferences(unsigned* references, uint2* leafCells);

    // Host memory held between builds.
    size_t hostBytes() const;

    // The corners and box of every triangle of the last build.
    const TriangleRecord* triangleRecords() const { return records_.data(); }
    // Where each top cell's triangles lie within it (see BuildBoxes.h), in the same layout.
    const float* topCellBoxes() const { return cellBoxes_.empty() ? nullptr : cellBoxes_.data()->lower; }

private:
    struct Task {
        unsigned firstCell = 0, endCell = 0;  // top cells [firstCell, endCell)
        AppendBuffer<unsigned> references;    // valid ranges, relative to the task's start
        AppendBuffer<unsigned> rejected;      // triangles of pairs that failed the plane test
        AppendBuffer<uint2> cellPairs;        // (leaf, triangle) of the top cell in hand
        AppendBuffer<unsigned> cellRanks;     // [pair] how many pairs of its leaf came before it
        std::vector<unsigned> leafOffsets;
    };

    struct alignas(16) Box {
        float lower[4], upper[4];  // lane 3 unused
    };

    // Blocks of consecutive top cells for the parallel passes over cells; block b covers
    // [cellBlockBegin(b), cellBlockBegin(b + 1)) of `cells`.
    unsigned cellBlockCount(unsigned cells) const;
    // Turns the first `blocks` block sums into the blocks' starts (an exclusive scan);
    // returns their total.
    unsigned startsOfBlocks(unsigned blocks) {
        unsigned start = 0;
        for (unsigned b = 0; b < blocks; ++b) {
            const unsigned sum = blockSums_[b];
            blockSums_[b] = start;
            start += sum;
        }
        return start;
    }

    unsigned chunks_ = 0;
    HostArray<TriangleRecord> records_;  // [triangle] corners fetched through the textures, their box
    std::vector<unsigned> cellCounts_;  // [chunk][cell id, ignored key]: counts, then write positions
    std::vector<AppendBuffer<uint2>> chunkPairs_;  // [chunk] top-level pairs in triangle order
    std::vector<unsigned> blockSums_;   // [cell block] pairs or leaf cells, then their start
    std::vector<uint2> topRanges_;      // [cell id] range of the cell's top-level pairs
    std::vector<uint2> topCells_;       // [cell id] final top cell (first leaf, packed description)
    std::vector<Box> cellBoxes_;        // [cell id] its triangles' boxes together, clipped to it
    std::vector<Task> tasks_;
    unsigned taskCount_ = 0;
    unsigned numLeafCells_ = 0;
};
