#pragma once
// Walks rays through the two-level grid in the order they cross its cells: a 3D-DDA over
// the top-level cells and, inside every top cell that holds triangles, a nested 3D-DDA over
// its leaf grid; every visited leaf cell goes to the intersector.
//
// TwoLevelGridTraverser (closest hit) and TwoLevelGridShadowTraverser (occlusion) work with
// the inverse direction i and bring the 32 lanes of a warp together at every leaf cell that
// holds triangles, so that every lane is inside the warp-cooperative intersector at the same
// time: a lane that is done, or has no such cell in this step, takes part with an empty
// range. Between those meetings each lane steps through empty cells on its own, which keeps
// warp barriers to the points where lanes share work. TwoLevelGridDirectionTraverser is
// the closest-hit walk of the simple render kernel: it works with the direction itself and,
// since its per-lane intersector shares nothing, each lane walks on its own.
//
// Parameters t are in units of the direction's length (o + t*d). Cell coordinates are kept
// as whole-numbered floats; the top-level fetch clamps coordinates outside the grid.

#include "Control/Structure/FaceSoup.h"
#include "Control/Structure/TwoLevelGrid.h"
#include "Core/Algebra.h"
#include "Device/api/DeviceFunctions.h"
#include "Intersector/SimpleIntersector.h"
#include "Intersector/TriangleTest.h"

// A shadow ray's light sample lies at parameter 1; an occluder must be nearer than this.
constexpr float kOcclusionLimit = 0.9999f;

namespace grid_walk {

constexpr float kInfinity = __builtin_huge_valf();

// fminf and fmaxf as the C library on the cpu computes them (an undefined operand gives the
// other one; of equal operands, zeros of either sign, the second), inline: the cpu backend
// would otherwise call the library.
VELKOR_DEVICE VELKOR_FORCEINLINE float minNum(float a, float b) {
#if defined(__CUDA_ARCH__)
    return fminf(a, b);
#else
    return (a < b || b != b) ? a : b;
#endif
}
VELKOR_DEVICE VELKOR_FORCEINLINE float maxNum(float a, float b) {
#if defined(__CUDA_ARCH__)
    return fmaxf(a, b);
#else
    return (a > b || b != b) ? a : b;
#endif
}

// Axis of the smallest crossing parameter; on equal values y wins over x and z over both.
VELKOR_DEVICE VELKOR_FORCEINLINE int nextAxis(const vec3f& t) {
    if (t.y > t.x) return t.x < t.z ? 0 : 2;
    return t.y < t.z ? 1 : 2;
}

// Parameter at which the ray crosses a plane `distance` away along an axis with inverse
// direction i. A ray that lies in the plane and never moves along the axis (0 times an
// infinite i) never crosses it.
VELKOR_DEVICE VELKOR_FORCEINLINE float crossing(float distance, float i) {
    const float t = distance * i;
    return t == t ? t : kInfinity;
}

VELKOR_DEVICE VELKOR_FORCEINLINE bool noneBelow(const vec3f& t, float limit) {
    return !(t.x < limit) && !(t.y < limit) && !(t.z < limit);
}

VELKOR_DEVICE VELKOR_FORCEINLINE bool leftGrid(float cell, float res) {
    return fabsf(cell - res) < 0.1f || fabsf(cell + 1.f) < 0.1f;
}

VELKOR_DEVICE VELKOR_FORCEINLINE vec3f floor3(const vec3f& v) { return vec3f(floorf(v.x), floorf(v.y), floorf(v.z)); }

VELKOR_DEVICE VELKOR_FORCEINLINE vec3f leafResolution(unsigned packed) {
    return vec3f(static_cast<float>(packed & kLeafResolutionMask),
                 static_cast<float>((packed >> 8) & kLeafResolutionMask),
                 static_cast<float>((packed >> 16) & kLeafResolutionMask));
}

VELKOR_DEVICE VELKOR_FORCEINLINE float clampCell(float c, float resolution) {
    return minNum(maxNum(c, 0.f), resolution - 1.f);
}

VELKOR_DEVICE VELKOR_FORCEINLINE unsigned leafId(unsigned first, const vec3f& subCell, const vec3f& lr) {
    return first + static_cast<unsigned>(subCell.x + lr.x * subCell.y + subCell.z * (lr.y * lr.x));
}

// The walk of one ray with the inverse direction, as a resumable state: each lane steps on
// its own through empty top cells and empty leaf cells, and stops at the next leaf cell that
// holds triangles, where the warp meets to intersect. tOcclusion selects the stopping rules:
// closest hit ends at the first cell whose exits all lie at or beyond the hit found;
// occlusion ends at the first occluder before the light, or once the walk is past the light.
template <bool tOcclusion>
struct InverseWalk {
    vec3f o, i, res;
    vec3f cell, tMax;
    float tEntry;
    uint2 top;
    vec3f lr, subCell, subTMax, subCellSize;
    bool active;  // the top-level walk goes on
    bool inLeaf;  // a leaf walk is in progress

    VELKOR_DEVICE bool finished(float best) const { return tOcclusion ? best < kOcclusionLimit : false; }

    VELKOR_DEVICE void start(const GridParameters& grid, const vec3f& aOrigin, const vec3f& aInverse, bool aActive,
                             float best) {
        o = aOrigin;
        i = aInverse;
        res = vec3f(static_cast<float>(grid.res[0]), static_cast<float>(grid.res[1]), static_cast<float>(grid.res[2]));
        active = aActive;
        inLeaf = false;
        if (tOcclusion) active = active && !(best < kOcclusionLimit);
        // A ray that is not traversed may carry any values (a shadow ray of a missed pixel
        // starts at a meaningless point): none of them is computed with.
        if (!active) return;

        // Slab test; minNum/maxNum drop an undefined operand (0 times an infinite i).
        const vec3f t1 = (grid.boundsMin - o) * i;
        const vec3f t2 = (grid.boundsMax - o) * i;
        const float tNear = maxNum(maxNum(minNum(t1.x, t2.x), minNum(t1.y, t2.y)), minNum(t1.z, t2.z));
        const float tFar = minNum(minNum(maxNum(t1.x, t2.x), maxNum(t1.y, t2.y)), maxNum(t1.z, t2.z));
        if (tNear >= tFar || tFar < 0.f) {
            active = false;
            return;
        }

        tEntry = maxNum(tNear, 0.f);
        const float ahead = tEntry + kMinHitDistance;
        const vec3f p(o.x + device::fastDivide(ahead, i.x), o.y + device::fastDivide(ahead, i.y),
                      o.z + device::fastDivide(ahead, i.z));
        cell = floor3((p - grid.boundsMin) * grid.cellSizeRCP);
        for (int a = 0; a < 3; ++a) {
            const float plane = i[a] > 0.f ? cell[a] + 1.f : cell[a];
            tMax[a] = crossing(plane * grid.cellSize[a] + grid.boundsMin[a] - o[a], i[a]);
            // The entry cell may be the one just beyond the grid (the ray grazes its far side).
            if (i[a] > 0.f ? cell[a] == res[a] : cell[a] == -1.f) active = false;
            // Rays of wild values (huge, infinite or undefined components) lose the entry
            // point to rounding; the steps from a cell off the grid would never leave it.
            if (!(cell[a] >= -1.f && cell[a] <= res[a])) active = false;
        }
        if (active) enterTopCell(grid);
    }

    VELKOR_DEVICE void enterTopCell(const GridParameters& grid) {
        top = device::fetch(texTopLevelCells, cell.x, cell.y, cell.z);
        inLeaf = (top.y & kLeafNonEmptyBit) != 0u;
        if (!inLeaf) return;
        lr = leafResolution(top.y);
        const vec3f cellMin = grid.boundsMin + grid.cellSize * cell;
        const vec3f p(o.x + device::fastDivide(tEntry, i.x), o.y + device::fastDivide(tEntry, i.y),
                      o.z + device::fastDivide(tEntry, i.z));
        for (int a = 0; a < 3; ++a) {
            const float leafRCP = grid.cellSizeRCP[a] * lr[a];
            subCell[a] = clampCell(floorf((p[a] - cellMin[a]) * leafRCP), lr[a]);
            subCellSize[a] = device::fastRcp(leafRCP);
            const float plane = i[a] > 0.f ? subCell[a] + 1.f : subCell[a];
            subTMax[a] = crossing(cellMin[a] + plane * subCellSize[a] - o[a], i[a]);
        }
    }

    // After the current leaf cell was intersected: end the leaf walk or step to the next cell.
    VELKOR_DEVICE void leaveLeafCell(float best) {
        if (tOcclusion ? (best < kOcclusionLimit || noneBelow(subTMax, kOcclusionLimit)) : noneBelow(subTMax, best)) {
            inLeaf = false;
            return;
        }
        const int a = nextAxis(subTMax);
        subCell[a] += i[a] > 0.f ? 1.f : -1.f;
        subTMax[a] += subCellSize[a] * fabsf(i[a]);
        if (leftGrid(subCell[a], lr[a])) inLeaf = false;
    }

    // After the current top cell's leaf walk: end the walk or step to the next top cell.
    VELKOR_DEVICE void leaveTopCell(const GridParameters& grid, float best) {
        if (tOcclusion ? (best < kOcclusionLimit || noneBelow(tMax, kOcclusionLimit)) : noneBelow(tMax, best)) {
            active = false;
            return;
        }
        const int a = nextAxis(tMax);
        tEntry = tMax[a];
        cell[a] += i[a] > 0.f ? 1.f : -1.f;
        tMax[a] += grid.cellSize[a] * fabsf(i[a]);
        if (leftGrid(cell[a], res[a])) active = false;
        else enterTopCell(grid);
    }

    // Walks on to the next leaf cell with triangles; false when the walk is over. An empty
    // leaf cell needs no intersection: it is left at once.
    VELKOR_DEVICE bool nextRange(const GridParameters& grid, float best, uint2& range) {
        while (active) {
            if (inLeaf) {
                range = device::fetch(texLeafCells, static_cast<int>(leafId(top.x, subCell, lr)));
                if (range.y > range.x) return true;
                leaveLeafCell(best);
            } else {
                leaveTopCell(grid, best);
            }
        }
        return false;
    }
};

// All lanes of a warp meet at every leaf cell that some lane has to intersect, so all 32 are
// inside the cooperative intersector together; a lane without a cell passes an empty range.
template <bool tOcclusion, class tStorage, class tIntersector>
VELKOR_DEVICE void walk(const vec3f& o, const vec3f& i, bool aActive, float& ioBest, unsigned& ioHitRef,
                        const tStorage& aStorage, const tIntersector& aIntersector) {
    const GridParameters& grid = dcGridParameters;
    InverseWalk<tOcclusion> w;
    w.start(grid, o, i, aActive, ioBest);
    uint2 range = make_uint2(0u, 0u);
    bool hasCell = w.nextRange(grid, ioBest, range);
    while (device::warpAny(hasCell)) {
        if (!hasCell) range = make_uint2(0u, 0u);
        aIntersector.intersect(o, i, range.x, range.y, aStorage, ioBest, ioHitRef);
        if (hasCell) {
            w.leaveLeafCell(ioBest);
            hasCell = w.nextRange(grid, ioBest, range);
        }
    }
}

}  // namespace grid_walk

// Closest hit: on return ioBest is the smallest hit distance below the value given and
// ioHitRef its position in the reference array, or both are unchanged. All 32 lanes of a warp
// call it together; a lane with aActive false only helps.
template <class tStorage, class tIntersector>
struct TwoLevelGridTraverser {
    static constexpr bool kOcclusion = false;
    VELKOR_DEVICE static void traverse(const vec3f& aRayOrg, const vec3f& aRayDirRCP, bool aActive, float& ioBest,
                                       unsigned& ioHitRef, const tStorage& aStorage,
                                       const tIntersector& aIntersector) {
        grid_walk::walk<false>(aRayOrg, aRayDirRCP, aActive, ioBest, ioHitRef, aStorage, aIntersector);
    }
};

// Occlusion of a ray whose light sample lies at parameter 1: traversed only when ioBest is at
// least 0.9999 on entry; on return ioBest < 0.9999 exactly when a triangle lies between the
// origin and parameter 0.9999. The walk ends at the first such occluder, or once every cell
// ahead begins beyond 0.9999 (nothing there can occlude).
template <class tStorage, class tIntersector>
struct TwoLevelGridShadowTraverser {
    static constexpr bool kOcclusion = true;
    VELKOR_DEVICE static void traverse(const vec3f& aRayOrg, const vec3f& aRayDirRCP, bool aActive, float& ioBest,
                                       unsigned& ioHitRef, const tStorage& aStorage,
                                       const tIntersector& aIntersector) {
        grid_walk::walk<true>(aRayOrg, aRayDirRCP, aActive, ioBest, ioHitRef, aStorage, aIntersector);
    }
};

// Closest hit with the direction itself and the per-lane intersector, for kernels that keep d
// rather than its inverse. Same stopping rules, axis choice and exit tests as
// TwoLevelGridTraverser; an origin inside the grid starts in the cell that contains it.
// A zero direction component never crosses a plane along its axis.
template <class tStorage>
struct TwoLevelGridDirectionTraverser {
    VELKOR_DEVICE static void traverse(const vec3f& o, const vec3f& d, float& ioBest, unsigned& ioHitRef,
                                       const tStorage& aStorage) {
        using namespace grid_walk;
        const GridParameters& grid = dcGridParameters;
        const vec3f res(static_cast<float>(grid.res[0]), static_cast<float>(grid.res[1]),
                        static_cast<float>(grid.res[2]));

        float tNear = -kInfinity, tFar = kInfinity;
        for (int a = 0; a < 3; ++a) {
            const float t1 = device::fastDivide(grid.boundsMin[a] - o[a], d[a]);
            const float t2 = device::fastDivide(grid.boundsMax[a] - o[a], d[a]);
            tNear = maxNum(tNear, minNum(t1, t2));
            tFar = minNum(tFar, maxNum(t1, t2));
        }
        if (!(tFar > tNear) || tFar < 0.f) return;

        const vec3f p = tNear >= 0.f ? o + d * (tNear + kMinHitDistance) : o;
        vec3f cell = floor3((p - grid.boundsMin) * grid.cellSizeRCP);
        vec3f tMax, tDelta;
        for (int a = 0; a < 3; ++a) {
            if (d[a] > 0.f ? cell[a] == res[a] : cell[a] == -1.f) return;
            // Wild values (huge, infinite or undefined components) lose the entry point to
            // rounding; the steps from a cell off the grid would never leave it.
            if (!(cell[a] >= -1.f && cell[a] <= res[a])) return;
            if (d[a] == 0.f) {
                tMax[a] = kInfinity;
                tDelta[a] = kInfinity;
            } else {
                const float plane = d[a] > 0.f ? cell[a] + 1.f : cell[a];
                tMax[a] = device::fastDivide(plane * grid.cellSize[a] + grid.boundsMin[a] - o[a], d[a]);
                tDelta[a] = device::fastDivide(grid.boundsMax[a] - grid.boundsMin[a], res[a] * fabsf(d[a]));
            }
        }

        for (;;) {
            const uint2 top = device::fetch(texTopLevelCells, cell.x, cell.y, cell.z);
            if ((top.y & kLeafNonEmptyBit) != 0u) {
                const vec3f lr = leafResolution(top.y);
                const vec3f cellMin = grid.boundsMin + grid.cellSize * cell;
                // Where the ray entered this top cell (or its origin, inside it).
                float tIn = 0.f;
                for (int a = 0; a < 3; ++a) {
                    if (d[a] == 0.f) continue;
                    const float plane = d[a] > 0.f ? cellMin[a] : cellMin[a] + grid.cellSize[a];
                    tIn = maxNum(tIn, device::fastDivide(plane - o[a], d[a]));
                }
                const vec3f q = o + d * tIn;
                vec3f subCell, subTMax, subDelta;
                for (int a = 0; a < 3; ++a) {
                    const float leafRCP = grid.cellSizeRCP[a] * lr[a];
                    subCell[a] = clampCell(floorf((q[a] - cellMin[a]) * leafRCP), lr[a]);
                    if (d[a] == 0.f) {
                        subTMax[a] = kInfinity;
                        subDelta[a] = kInfinity;
                    } else {
                        const float plane = d[a] > 0.f ? subCell[a] + 1.f : subCell[a];
                        subTMax[a] = device::fastDivide(cellMin[a] + device::fastDivide(plane, leafRCP) - o[a], d[a]);
                        subDelta[a] = device::fastDivide(grid.cellSize[a], lr[a] * fabsf(d[a]));
                    }
                }
                for (;;) {
                    const uint2 range = device::fetch(texLeafCells, static_cast<int>(leafId(top.x, subCell, lr)));
                    SimpleIntersector<tStorage>::intersect(o, d, range.x, range.y, aStorage, ioBest, ioHitRef);
                    if (noneBelow(subTMax, ioBest)) break;
                    const int a = nextAxis(subTMax);
                    subCell[a] += d[a] > 0.f ? 1.f : -1.f;
                    subTMax[a] += subDelta[a];
                    if (leftGrid(subCell[a], lr[a])) break;
                }
            }
            if (noneBelow(tMax, ioBest)) return;
            const int a = nextAxis(tMax);
            cell[a] += d[a] > 0.f ? 1.f : -1.f;
            tMax[a] += tDelta[a];
            if (leftGrid(cell[a], res[a])) return;
        }
    }
};
