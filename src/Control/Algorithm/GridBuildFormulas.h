#pragma once
// The per-triangle and per-cell formulas of the grid build, shared by the generic kernels and
// the cpu backend's host loops so that both derive the same cells, counts and plane tests.
// Everything here is plain arithmetic on values the caller has fetched.

#include <cmath>

#include "Control/Structure/TwoLevelGrid.h"
#include "Core/Algebra.h"
#include "Device/api/DeviceFunctions.h"
#include "Device/api/Qualifiers.h"

namespace gridbuild {

// x^0.33333331 as 2^(log2 x * 0.33333331), the exponent one float step below a third, with
// the device's fast units (exact operations on the host).
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE float cubeRoot(float x) {
    return device::fastExp2(device::fastLog2(x) * 0.3333333134651184f);
}

// fmaxf / fminf for a second operand that is never NaN (a NaN first operand gives the second),
// as single compare-and-select instructions instead of library calls.
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE float maxOr(float a, float b) { return a > b ? a : b; }
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE float minOr(float a, float b) { return a < b ? a : b; }

// fminf / fmaxf exactly (a NaN operand gives the other one), without a library call.
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE float minNumber(float a, float b) { return (a < b || b != b) ? a : b; }
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE float maxNumber(float a, float b) { return (a > b || b != b) ? a : b; }

// Truncation towards zero that stays defined for NaN (0) and huge values (saturated).
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE int truncateToInt(float v) {
    if (!(v == v)) return 0;
    return static_cast<int>(minOr(maxOr(v, -1.0e9f), 1.0e9f));
}

struct TriangleBox {
    vec3f v0, v1, v2;
    vec3f lower, upper;
};

VELKOR_HOST_DEVICE VELKOR_FORCEINLINE TriangleBox triangleBox(const vec3f& v0, const vec3f& v1, const vec3f& v2) {
    TriangleBox t;
    t.v0 = v0;
    t.v1 = v1;
    t.v2 = v2;
    for (int a = 0; a < 3; ++a) {
        t.lower[a] = minNumber(v0[a], minNumber(v1[a], v2[a]));
        t.upper[a] = maxNumber(v0[a], maxNumber(v1[a], v2[a]));
    }
    return t;
}

// The frame of a top-level build: resolution, bounds and cell size in single precision.
struct TopLevelFrame {
    vec3f gridRes;  // resolution as floats
    vec3f boundsMin;
    vec3f cellSize;
    vec3f cellSizeRCP;  // 1 / cellSize, per axis
    unsigned resX, slice, cellCount;  // cell ids are x + y * resX + z * slice; cellCount = ignored key
};

VELKOR_HOST_DEVICE VELKOR_FORCEINLINE TopLevelFrame topLevelFrame(const vec3f& gridRes, const vec3f& boundsMin,
                                                                  const vec3f& cellSize, const vec3f& cellSizeRCP) {
    TopLevelFrame f;
    f.gridRes = gridRes;
    f.boundsMin = boundsMin;
    f.cellSize = cellSize;
    f.cellSizeRCP = cellSizeRCP;
    f.resX = static_cast<unsigned>(gridRes.x);
    f.slice = f.resX * static_cast<unsigned>(gridRes.y);
    f.cellCount = f.slice * static_cast<unsigned>(gridRes.z);
    return f;
}

// Top cells lo..hi (inclusive) covered by the triangle's box, a vertex within 0.00001 cell
// widths of a boundary counting on both sides. The counting and the writing pass must agree.
struct TopLevelRange {
    unsigned lo[3], hi[3];
    VELKOR_HOST_DEVICE unsigned pairCount() const {
        return (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
    }
};

VELKOR_HOST_DEVICE VELKOR_FORCEINLINE TopLevelRange topLevelRange(const TriangleBox& t, const TopLevelFrame& f) {
    TopLevelRange r;
    for (int a = 0; a < 3; ++a) {
        const float last = f.gridRes[a] - 1.f;
        // A flat axis gives 0 * inf = NaN, which the clamps turn into a cell index.
        // lo is clamped to the last cell too: from 128 cells on, res - 0.00001 rounds to res,
        // which would drop a triangle lying on the upper bound.
        const float l = minOr(maxOr((t.lower[a] - f.boundsMin[a]) * f.cellSizeRCP[a] - 0.00001f, 0.f), last);
        const float h = maxOr(minOr((t.upper[a] - f.boundsMin[a]) * f.cellSizeRCP[a] + 0.00001f, last), l);
        r.lo[a] = static_cast<unsigned>(l);
        r.hi[a] = static_cast<unsigned>(h);
    }
    return r;
}

VELKOR_HOST_DEVICE VELKOR_FORCEINLINE vec3f unitNormal(const TriangleBox& t) {
    const vec3f n = (t.v1 - t.v0) ^ (t.v2 - t.v0);
    return n * device::fastRsqrt(n % n);  // NaN for a degenerate triangle: every cell is rejected
}

// Conservative plane/cell test: the plane n.(p - v0) = 0 meets the box centre +- half iff the
// centre's distance to it is within the box's extent along n. (Asking instead that the plane
// point nearest to the centre lies in the box rejects cells whose corners the plane cuts.)
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE bool planeMeetsBox(const vec3f& n, const vec3f& v0, const vec3f& centre,
                                                         const vec3f& half) {
    const float s = n % (centre - v0);
    return fabsf(s) <= half.x * fabsf(n.x) + half.y * fabsf(n.y) + half.z * fabsf(n.z);
}

// Visits the top cells of a triangle's box, z outermost and x innermost, calling
// emit(cellId, accepted). A box more than one cell thick on every axis has each cell tested
// against the triangle's plane; a thinner box accepts all its cells.
template <class Emit>
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE void visitTopLevelCells(const TriangleBox& t, const TopLevelRange& r,
                                                              const TopLevelFrame& f, Emit& emit) {
    const unsigned* lo = r.lo;
    const unsigned* hi = r.hi;
    if (lo[0] != hi[0] && lo[1] != hi[1] && lo[2] != hi[2]) {
        const vec3f n = unitNormal(t);
        const vec3f half = f.cellSize * 0.5f;
        const vec3f grownHalf = half + vec3f::rep(0.00001f);
        const vec3f& size = f.cellSize;
        vec3f centre;
        centre.z = f.boundsMin.z + static_cast<float>(lo[2]) * size.z + half.z - size.z;
        for (unsigned z = lo[2]; z <= hi[2]; ++z) {
            centre.z += size.z;
            centre.y = f.boundsMin.y + static_cast<float>(lo[1]) * size.y + half.y - size.y;
            for (unsigned y = lo[1]; y <= hi[1]; ++y) {
                centre.y += size.y;
                centre.x = f.boundsMin.x + static_cast<float>(lo[0]) * size.x + half.x - size.x;
                for (unsigned x = lo[0]; x <= hi[0]; ++x) {
                    centre.x += size.x;
                    emit(x + y * f.resX + z * f.slice, planeMeetsBox(n, t.v0, centre, grownHalf));
                }
            }
        }
    } else {
        for (unsigned z = lo[2]; z <= hi[2]; ++z)
            for (unsigned y = lo[1]; y <= hi[1]; ++y)
                for (unsigned x = lo[0]; x <= hi[0]; ++x) emit(x + y * f.resX + z * f.slice, true);
    }
}

// The leaf grid of a top cell with n triangles: about 1.2 leaf cells per triangle shaped by
// the cell's aspect ratio, one leaf cell for at most 16 triangles.
struct LeafResolution {
    unsigned lr[3];
    unsigned packed;  // word y of the final top cell
    VELKOR_HOST_DEVICE unsigned cellCount() const { return lr[0] * lr[1] * lr[2]; }
};

VELKOR_HOST_DEVICE VELKOR_FORCEINLINE LeafResolution leafResolution(unsigned n, const vec3f& cellSize) {
    LeafResolution r;
    r.lr[0] = r.lr[1] = r.lr[2] = 1;
    if (n > kMaxTrianglesUnsubdivided) {
        const float volume = cellSize.x * cellSize.y * cellSize.z;
        const float f = cubeRoot(device::fastDivide(1.2f * static_cast<float>(n), volume));
        for (int a = 0; a < 3; ++a) {
            // Kept within 1..255: a flat cell would otherwise own no leaf cell, a huge count
            // would overflow its 8-bit field.
            const float s = cellSize[a] * f;
            r.lr[a] = !(s >= 1.f) ? 1u : (s >= 255.f ? 255u : static_cast<unsigned>(s));
        }
    }
    r.packed = r.lr[0] | (r.lr[1] << 8) | (r.lr[2] << 16);
    if (n <= kMaxTrianglesUnsubdivided) r.packed |= kLeafNotSubdividedBit;
    if (n >= 1) r.packed |= kLeafNonEmptyBit;
    return r;
}

// The leaf resolutions of a final top cell.
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE void unpackLeafResolution(unsigned packed, unsigned lr[3]) {
    lr[0] = packed & kLeafResolutionMask;
    lr[1] = (packed >> 8) & kLeafResolutionMask;
    lr[2] = (packed >> 16) & kLeafResolutionMask;
}

// A final top cell as the leaf pass sees it: its coordinates, first leaf id and leaf grid.
struct LeafGrid {
    unsigned lr[3];
    unsigned first;  // global id of the cell's first leaf cell
    vec3f cellMin;
    vec3f leafRCP;   // lr / cellSize, 0 on a flat axis
};

VELKOR_HOST_DEVICE VELKOR_FORCEINLINE LeafGrid leafGrid(unsigned key, const uint2& topCell, unsigned resX,
                                                        unsigned slice, const vec3f& boundsMin, const vec3f& cellSize) {
    LeafGrid g;
    g.first = topCell.x;
    unpackLeafResolution(topCell.y, g.lr);
    const unsigned c[3] = {key % resX, (key % slice) / resX, key / slice};
    for (int a = 0; a < 3; ++a) {
        g.cellMin[a] = static_cast<float>(c[a]) * cellSize[a] + boundsMin[a];
        // A flat axis (zero cell size) has one leaf cell that holds everything.
        g.leafRCP[a] = cellSize[a] > 0.f ? device::fastDivide(static_cast<float>(g.lr[a]), cellSize[a]) : 0.f;
    }
    return g;
}

// Leaf cells lo..hi-1 of a top cell covered by the triangle's box, clipped to that cell.
struct LeafRange {
    int lo[3];
    int hi[3];  // exclusive
    VELKOR_HOST_DEVICE unsigned pairCount() const {
        return unsigned(hi[0] - lo[0]) * unsigned(hi[1] - lo[1]) * unsigned(hi[2] - lo[2]);
    }
};

VELKOR_HOST_DEVICE VELKOR_FORCEINLINE LeafRange leafLevelRange(const TriangleBox& t, const LeafGrid& g) {
    LeafRange r;
    for (int a = 0; a < 3; ++a) {
        int lo = truncateToInt((t.lower[a] - g.cellMin[a]) * g.leafRCP[a] - 0.00001f);
        int hi = truncateToInt(g.leafRCP[a] * (t.upper[a] - g.cellMin[a]) + 1.00001f);
        // Clamped to the cell on both sides: with 128 or more leaves on an axis, lr - 0.00001
        // rounds to lr, which would drop a triangle lying on the cell's upper face.
        const int last = static_cast<int>(g.lr[a]) - 1;
        lo = lo > 0 ? (lo < last ? lo : last) : 0;
        hi = hi < static_cast<int>(g.lr[a]) ? hi : static_cast<int>(g.lr[a]);
        r.lo[a] = lo;
        r.hi[a] = hi > lo ? hi : lo;
    }
    return r;
}

// Visits the leaf cells of a leaf range, z outermost and x innermost, calling
// emit(leafIndex within the top cell, accepted). A range of at least two leaf cells on every
// axis has each leaf tested against the triangle's plane (tolerance half a leaf times 1.00002).
template <class Emit>
VELKOR_HOST_DEVICE VELKOR_FORCEINLINE void visitLeafCells(const TriangleBox& t, const LeafRange& r, const LeafGrid& g,
                                                          const vec3f& cellSize, Emit& emit) {
    const unsigned rowCells = g.lr[0], sliceCells = g.lr[0] * g.lr[1];
    if (r.hi[0] - r.lo[0] > 1 && r.hi[1] - r.lo[1] > 1 && r.hi[2] - r.lo[2] > 1) {
        const vec3f n = unitNormal(t);
        vec3f leafSize;
        for (int a = 0; a < 3; ++a) leafSize[a] = device::fastDivide(cellSize[a], static_cast<float>(g.lr[a]));
        const vec3f tolerance = leafSize * 0.50001f;
        vec3f centre;
        centre.z = g.cellMin.z + static_cast<float>(r.lo[2]) * leafSize.z + 0.5f * leafSize.z - leafSize.z;
        for (int z = r.lo[2]; z < r.hi[2]; ++z) {
            centre.z += leafSize.z;
            centre.y = g.cellMin.y + static_cast<float>(r.lo[1]) * leafSize.y + 0.5f * leafSize.y - leafSize.y;
            for (int y = r.lo[1]; y < r.hi[1]; ++y) {
                centre.y += leafSize.y;
                centre.x = g.cellMin.x + static_cast<float>(r.lo[0]) * leafSize.x + 0.5f * leafSize.x - leafSize.x;
                for (int x = r.lo[0]; x < r.hi[0]; ++x) {
                    centre.x += leafSize.x;
                    emit(unsigned(x) + unsigned(y) * rowCells + unsigned(z) * sliceCells,
                         planeMeetsBox(n, t.v0, centre, tolerance));
                }
            }
        }
    } else {
        for (int z = r.lo[2]; z < r.hi[2]; ++z)
            for (int y = r.lo[1]; y < r.hi[1]; ++y)
                for (int x = r.lo[0]; x < r.hi[0]; ++x)
                    emit(unsigned(x) + unsigned(y) * rowCells + unsigned(z) * sliceCells, true);
    }
}

}  // namespace gridbuild
