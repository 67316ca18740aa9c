#pragma once
// The two-level grid: a uniform top level over the scene bounds whose cells each own a
// uniform leaf grid. Rebuilt on the device every frame; traversal reads it through
// texTopLevelCells (final top cells) and texLeafCells (leaf ranges into FaceSoup::references).
//
// Top-level cell (uint2) after the top-level build: [x, y) = range of the cell's pairs in the
// sorted top-level pair array. Final: x = id of the cell's first leaf cell, y = packed leaf
// description (bits 0-7 lrx, 8-15 lry, 16-23 lrz, bit 28 = at most 16 triangles, bit 30 = at
// least one triangle). Leaf cell (uint2): [x, y) range into the reference array, (0, 0) if empty.
//
// Cell ids: top (x, y, z) -> x + y*resX + z*resX*resY; leaf (lx, ly, lz) of a top cell whose
// word x is `first` -> first + lx + ly*lrx + lz*lrx*lry. Pairs of cells that fail the plane
// test carry the key "number of cells of that level" and sort behind every valid pair.

#include <cmath>
#include <cstddef>

#include "Core/Algebra.h"
#include "Device/api/Device.h"

struct BBox {
    vec3f min;
    vec3f max;

    // The empty box: extending it by any point gives that point.
    VELKOR_HOST_DEVICE static BBox empty() {
        BBox b;
        b.min = vec3f::rep(3.4028235e38f);
        b.max = vec3f::rep(-3.4028235e38f);
        return b;
    }
    VELKOR_HOST_DEVICE void extend(const vec3f& p) {
        min = ::min(min, p);
        max = ::max(max, p);
    }
    VELKOR_HOST_DEVICE vec3f diagonal() const { return max - min; }

    // Widens every flat axis (thinner than a thousandth of the largest extent, or than a few
    // hundred ulps of the coordinates) symmetrically to that thickness. A scene with zero
    // extent along an axis, such as a single floor quad, otherwise gets zero cell sizes there
    // and rays whose slab test sees tNear = tFar. The build and the traversal both read the
    // widened box. An empty box stays as it is.
    void widenFlatAxes() {
        const vec3f d = diagonal();
        if (!(d.x >= 0.f && d.y >= 0.f && d.z >= 0.f)) return;
        const float largest = fmaxf(d.x, fmaxf(d.y, d.z));
        float magnitude = 0.f;
        for (int a = 0; a < 3; ++a) magnitude = fmaxf(magnitude, fmaxf(fabsf(min[a]), fabsf(max[a])));
        if (!(largest <= 3.4028235e38f) || !(magnitude <= 3.4028235e38f)) return;
        float thickness = fmaxf(largest * 1e-3f, magnitude * 1e-5f);
        if (thickness == 0.f) thickness = 1e-3f;  // a single point at the origin
        for (int a = 0; a < 3; ++a) {
            if (d[a] >= thickness) continue;
            const float grow = 0.5f * (thickness - d[a]);
            min[a] -= grow;
            max[a] += grow;
        }
    }
};

// The record in constant memory that traversal reads. Fields in this order.
// nvcc refuses a __constant__ variable whose type has a non-empty default constructor, and
// vec3f's zero-initialises; the one-member unions and the empty constructor keep the layout
// and the vec3f members while leaving the record's default construction empty.
struct GridParameters {
    int res[3];                    // top-level resolution x, y, z
    union { vec3f cellSize; };     // (boundsMax - boundsMin) / res
    union { vec3f cellSizeRCP; };  // res / (boundsMax - boundsMin), its own division
    union { vec3f boundsMin; };
    union { vec3f boundsMax; };

    VELKOR_HOST_DEVICE GridParameters() {}
};

static_assert(sizeof(GridParameters) == 60, "GridParameters is three ints and four vec3f");

extern VELKOR_CONSTANT GridParameters dcGridParameters;
extern VELKOR_CONSTANT device::Texture3D<uint2> texTopLevelCells;
extern VELKOR_CONSTANT device::Texture1D<uint2> texLeafCells;

// Bits of the packed leaf description (word y of a final top-level cell).
constexpr unsigned kLeafResolutionMask = 0xFFu;
constexpr unsigned kLeafNotSubdividedBit = 1u << 28;  // at most 16 triangles: 1 x 1 x 1
constexpr unsigned kLeafNonEmptyBit = 1u << 30;       // traversal descends only into these
constexpr unsigned kMaxTrianglesUnsubdivided = 16;

// The build scratch storage, one set for the whole system and shared by both FaceSoup
// instances. Every buffer only grows, and grows to exactly the size requested.
struct GridBuildScratch {
    // Mapped page-locked counts: the host reads totals here after synchronising.
    unsigned* blockCountsHost = nullptr;
    unsigned* blockCounts = nullptr;  // device address of the same memory
    size_t blockCountsCapacity = 0;   // elements
    unsigned* leafCountsHost = nullptr;
    unsigned* leafCounts = nullptr;
    size_t leafCountsCapacity = 0;
    // Pair buffers and their sort scratch (two buffers of equal size per level).
    uint2* topLevelPairs = nullptr;
    uint2* topLevelPairsScratch = nullptr;
    size_t topLevelPairsCapacity = 0;  // pairs
    size_t topLevelPairsScratchCapacity = 0;
    uint2* leafLevelPairs = nullptr;
    uint2* leafLevelPairsScratch = nullptr;
    size_t leafLevelPairsCapacity = 0;
    unsigned* references = nullptr;
    size_t referencesCapacity = 0;  // elements

    // Each returns the device address of a buffer with room for at least n elements.
    unsigned* requestBlockCounts(size_t n);
    unsigned* requestLeafCounts(size_t n);
    // The sort scratch only when the pairs are to be sorted by the device sort (the cpu
    // backend's host loops place them at their sorted positions themselves).
    void requestTopLevelPairs(size_t n, bool withSortScratch = true);
    void requestLeafLevelPairs(size_t n);
    unsigned* requestReferences(size_t n);
    // Device bytes held (mapped host memory counted separately).
    size_t deviceBytes() const;
    size_t mappedBytes() const;
    // Frees every buffer (the renderer keeps them to the end; tests and tools release them).
    void release();
};

class TwoLevelGrid {
public:
    int res[3] = {0, 0, 0};
    BBox bounds = BBox::empty();
    uint2* leafCells = nullptr;
    unsigned leafCapacity = 0;
    device::PitchedPtr topLevelBuffer{};
    int bufferExtent[3] = {0, 0, 0};  // the resolution topLevelBuffer was allocated for
    device::Array topLevelArray{};
    int arrayExtent[3] = {0, 0, 0};
    GridBuildScratch scratch;

    // Top-level resolution for n triangles in `bounds`: about 16 triangles per cell, at least
    // 2 along every axis. Computed once at setup.
    void chooseResolution(unsigned numTriangles);
    static void resolutionFor(unsigned numTriangles, const vec3f& extent, int out[3]);

    GridParameters getParameters() const;

    // The top-level buffer for res (resX*8 bytes, resY, resZ): the one of the previous build
    // when res is the same, else a new one in place of it.
    // A resolution with a component <= 0 becomes 32 x 32 x 32, with a message.
    device::PitchedPtr allocateTopLevelBuffer();
    void clearTopLevelBuffer(const device::PitchedPtr& cells);
    void reserveLeafCells(unsigned count);
    void clearLeafCells();
    // Clears the leaf cells from `first` on (a build that writes every cell below it).
    void clearLeafCellsFrom(unsigned first);
    // Copies the finished top cells into the array (reallocated only when res changed) and
    // binds both grid textures.
    void bindTextures(const device::PitchedPtr& cells);
    void unbindTextures();
    // Program end: frees the top-level buffer.
    void releaseTopLevelBuffer();
    // Frees everything the grid holds, scratch included, and unbinds its textures.
    void release();

    unsigned cellCount() const { return unsigned(res[0]) * unsigned(res[1]) * unsigned(res[2]); }
};
