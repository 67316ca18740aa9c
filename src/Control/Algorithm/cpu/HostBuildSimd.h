#pragma once
// The per-triangle formulas of the host loops with the three axes in one SSE2 register: the
// triangle's box, its top-level cell range and its leaf range within a top cell. Each is bit for
// bit the scalar formula of GridBuildFormulas.h: the same operations in the same order, with
// the same NaN rules (MINPS / MAXPS return their second operand on a NaN, as minOr / maxOr do).
// Lane 3 carries whatever follows the third float and is never read back.

#include <cmath>
#include <emmintrin.h>

#include "Control/Algorithm/GridBuildFormulas.h"
#include "Control/Algorithm/cpu/BuildBoxes.h"

namespace gridbuild::simd {

// Three floats and the one after them (the caller keeps that one readable).
inline __m128 load3(const float* p) { return _mm_loadu_ps(p); }
inline __m128 broadcast3(const vec3f& v) { return _mm_setr_ps(v.x, v.y, v.z, 0.f); }
inline vec3f toVec3(__m128 v) {
    float s[4];
    _mm_storeu_ps(s, v);
    return vec3f(s[0], s[1], s[2]);
}

inline __m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// minNumber / maxNumber lane by lane: a when a is smaller (larger) or b is NaN, else b.
inline __m128 minNumber(__m128 a, __m128 b) { return select(_mm_or_ps(_mm_cmplt_ps(a, b), _mm_cmpunord_ps(b, b)), a, b); }
inline __m128 maxNumber(__m128 a, __m128 b) { return select(_mm_or_ps(_mm_cmpgt_ps(a, b), _mm_cmpunord_ps(b, b)), a, b); }

struct Box {
    __m128 lower, upper;
};

// The union of boxes, and whether any held a NaN.
struct BoxUnion {
    __m128 lower = _mm_set1_ps(INFINITY), upper = _mm_set1_ps(-INFINITY), nan = _mm_setzero_ps();
    void add(const Box& b) {
        lower = _mm_min_ps(lower, b.lower);
        upper = _mm_max_ps(upper, b.upper);
        nan = _mm_or_ps(nan, _mm_cmpunord_ps(b.lower, b.upper));
    }
};

// The box of triangleBox from its corners in registers. Without a NaN among the nine
// coordinates minNumber / maxNumber are MINPS / MAXPS; the exact forms run only with one.
inline Box triangleBox(__m128 v0, __m128 v1, __m128 v2) {
    const __m128 nan = _mm_or_ps(_mm_cmpunord_ps(v0, v1), _mm_cmpunord_ps(v2, v2));
    if ((_mm_movemask_ps(nan) & 7) != 0)
        return Box{minNumber(v0, minNumber(v1, v2)), maxNumber(v0, maxNumber(v1, v2))};
    return Box{_mm_min_ps(v0, _mm_min_ps(v1, v2)), _mm_max_ps(v0, _mm_max_ps(v1, v2))};
}
// The same from corners stored as nine consecutive floats (read long after they were written:
// a read right after the stores would wait for them).
inline Box triangleBox(const float* corners) { return triangleBox(load3(corners), load3(corners + 3), load3(corners + 6)); }

// A triangle's record from its corners and their box. The stores overlap: each writes one
// float past its three, which the next one overwrites; the last fills `unused`.
inline void storeRecord(TriangleRecord& r, __m128 v0, __m128 v1, __m128 v2, const Box& box) {
    _mm_storeu_ps(r.corners, v0);
    _mm_storeu_ps(r.corners + 3, v1);
    _mm_storeu_ps(r.corners + 6, v2);
    _mm_storeu_ps(r.lower, box.lower);
    _mm_storeu_ps(r.upper, box.upper);
}
// The box of a record (lane 3 holds whatever follows each half).
inline Box recordBox(const TriangleRecord& r) { return Box{_mm_loadu_ps(r.lower), _mm_loadu_ps(r.upper)}; }
// The corners of a record, for the plane test.
inline TriangleBox recordCorners(const TriangleRecord& r) {
    TriangleBox t;
    t.v0 = vec3f(r.corners[0], r.corners[1], r.corners[2]);
    t.v1 = vec3f(r.corners[3], r.corners[4], r.corners[5]);
    t.v2 = vec3f(r.corners[6], r.corners[7], r.corners[8]);
    return t;
}

// The top level's frame in registers.
struct TopLevelLanes {
    __m128 boundsMin, cellSizeRCP, last;  // last = res - 1 per axis
    explicit TopLevelLanes(const TopLevelFrame& f)
        : boundsMin(broadcast3(f.boundsMin)),
          cellSizeRCP(broadcast3(f.cellSizeRCP)),
          last(_mm_setr_ps(f.gridRes.x - 1.f, f.gridRes.y - 1.f, f.gridRes.z - 1.f, 0.f)) {}
};

// topLevelRange: cells lo..hi inclusive per axis (lanes 0-2).
inline void topLevelRange(const Box& b, const TopLevelLanes& f, __m128i& lo, __m128i& hi) {
    const __m128 l = _mm_min_ps(
        _mm_max_ps(_mm_sub_ps(_mm_mul_ps(_mm_sub_ps(b.lower, f.boundsMin), f.cellSizeRCP), _mm_set1_ps(0.00001f)),
                   _mm_setzero_ps()),
        f.last);
    const __m128 h = _mm_max_ps(
        _mm_min_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(b.upper, f.boundsMin), f.cellSizeRCP), _mm_set1_ps(0.00001f)),
                   f.last),
        l);
    lo = _mm_cvttps_epi32(l);
    hi = _mm_cvttps_epi32(h);
}

// A top cell's leaf grid in registers.
struct LeafLanes {
    __m128 cellMin, leafRCP;
    __m128 lr, last;  // lr and lr - 1 per axis, as floats (whole numbers below 256)
    explicit LeafLanes(const LeafGrid& g)
        : cellMin(broadcast3(g.cellMin)),
          leafRCP(broadcast3(g.leafRCP)),
          lr(_mm_setr_ps(float(g.lr[0]), float(g.lr[1]), float(g.lr[2]), 1.f)),
          last(_mm_sub_ps(lr, _mm_set1_ps(1.f))) {}
};

// leafLevelRange: leaf cells lo..hi-1 per axis (lanes 0-2). The clamps are taken before the
// truncation, on the floats, which gives the same integers: truncation keeps the order, every
// bound is a whole number, a negative value or a NaN becomes 0 either way (MAXPS returns its
// second operand, 0, on a NaN), and so does anything the integer form clamps to +-1e9 first.
inline void leafLevelRange(const Box& b, const LeafLanes& g, __m128i& lo, __m128i& hi) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 l = _mm_min_ps(
        _mm_max_ps(_mm_sub_ps(_mm_mul_ps(_mm_sub_ps(b.lower, g.cellMin), g.leafRCP), _mm_set1_ps(0.00001f)), zero),
        g.last);
    const __m128 h = _mm_min_ps(
        _mm_max_ps(_mm_add_ps(_mm_mul_ps(g.leafRCP, _mm_sub_ps(b.upper, g.cellMin)), _mm_set1_ps(1.00001f)), zero),
        g.lr);
    lo = _mm_cvttps_epi32(l);
    hi = _mm_cvttps_epi32(_mm_max_ps(h, l));
}

// The axes (bits x = 1, y = 2, z = 4) whose lane of v equals value.
inline unsigned axesEqual(__m128i v, int value) {
    return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, _mm_set1_epi32(value))))) & 7u;
}

// The cells of a range of one or two per axis and at most four in all, from its first cell:
// with the axes that have two (bits x, y, z), the step to the second cell and to the third
// (0 where there is none); the fourth is third + second. The order is that of the cell loops
// (x innermost), which is also the order of a 2 x 2 x 2 block's corners.
struct FourCellSteps {
    unsigned second[8], third[8];
    __m128i all[8];  // 0, second, third, third + second
    FourCellSteps(unsigned row, unsigned slice)
        : second{0u, 1u, row, 1u, slice, 1u, row, 0u}, third{0u, 0u, 0u, row, 0u, slice, slice, 0u} {
        for (int t = 0; t < 8; ++t)
            all[t] = _mm_setr_epi32(0, int(second[t]), int(third[t]), int(third[t] + second[t]));
    }
};

// How many leaves a leaf range spans on each axis, as bits (x = 1, y = 2, z = 4): the pass
// picks its way of listing the leaves from these alone.
struct LeafSpan {
    __m128i hi;
    unsigned ones, twos;  // axes with one leaf, with two
    bool empty;           // no leaf on some axis
    LeafSpan(__m128i lo, __m128i hi4) : hi(hi4) {
        const __m128i extent = _mm_sub_epi32(hi4, lo);
        ones = axesEqual(extent, 1);
        twos = axesEqual(extent, 2);
        empty = (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(1), extent))) & 7) != 0;
    }
};

// visitLeafCells' plane test over a range of exactly two leaves on every axis: bit
// (x + 2y + 4z) is set for each leaf of that 2 x 2 x 2 block whose box the triangle's plane
// meets. The centres are stepped as the loops step them, and each term of the distance is
// the loops' own product, summed in their order, so every bit is the loops' verdict.
inline unsigned blockPlaneMask(const TriangleBox& t, const int lo[3], const LeafGrid& g, const vec3f& cellSize) {
    const vec3f n = unitNormal(t);
    vec3f leafSize;
    for (int a = 0; a < 3; ++a) leafSize[a] = device::fastDivide(cellSize[a], static_cast<float>(g.lr[a]));
    const vec3f tolerance = leafSize * 0.50001f;
    const float reach = tolerance.x * fabsf(n.x) + tolerance.y * fabsf(n.y) + tolerance.z * fabsf(n.z);
    float term[3][2];  // n[a] * (centre[a] - v0[a]) for the block's two centres along a
    for (int a = 0; a < 3; ++a) {
        float centre = g.cellMin[a] + static_cast<float>(lo[a]) * leafSize[a] + 0.5f * leafSize[a] - leafSize[a];
        for (int i = 0; i < 2; ++i) {
            centre += leafSize[a];
            term[a][i] = n[a] * (centre - t.v0[a]);
        }
    }
    const __m128 xy = _mm_setr_ps(term[0][0] + term[1][0], term[0][1] + term[1][0], term[0][0] + term[1][1],
                                  term[0][1] + term[1][1]);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 limit = _mm_set1_ps(reach);
    const __m128 near0 = _mm_cmple_ps(_mm_and_ps(_mm_add_ps(xy, _mm_set1_ps(term[2][0])), magnitude), limit);
    const __m128 near1 = _mm_cmple_ps(_mm_and_ps(_mm_add_ps(xy, _mm_set1_ps(term[2][1])), magnitude), limit);
    return unsigned(_mm_movemask_ps(near0)) | unsigned(_mm_movemask_ps(near1)) << 4;
}

inline void store(__m128i v, int out[4]) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }

}  // namespace gridbuild::simd
