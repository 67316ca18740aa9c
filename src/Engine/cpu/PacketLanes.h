#pragma once
// The SIMD register of the packet kernels and what they do with it: masks, horizontal
// minimum and maximum, cell indices, and the fetches with clamp addressing. Part of
// PacketTraversalBody.h: included only by the per-instruction-set units (see there why all
// of it lives in an unnamed namespace).

#include <immintrin.h>
#include <string.h>

#include "Engine/cpu/PacketTraversal.h"

#ifndef VELKOR_PACKET_WIDTH
#error "include only from a packet kernel unit, after VELKOR_PACKET_WIDTH is defined"
#endif

namespace native_trace {
namespace {

constexpr unsigned W = VELKOR_PACKET_WIDTH;
constexpr unsigned kVectors = kPacketRays / W;
static_assert(kPacketRays % W == 0, "a packet is whole registers");

typedef float vfloat __attribute__((vector_size(W * 4)));
typedef int vint __attribute__((vector_size(W * 4)));
typedef unsigned vuint __attribute__((vector_size(W * 4)));

constexpr float kInf = __builtin_huge_valf();
constexpr unsigned kNonEmptyBit = 1u << 30;
constexpr unsigned kResolutionMask = 0xFFu;
// Cells are widened by this fraction on every side: more than any rounding of the walk or
// the build's overlap test.
constexpr float kCellMargin = 0.01f;
// Shadow rays are walked up to this parameter rather than to their light sample at 1: a
// triangle blocks only below kOcclusionLimit (0.9999), and what lies beyond this is further
// from that limit than any rounding of the triangle test. The light itself, and what lies
// behind it, is then never reached.
constexpr float kShadowReach = 0.99995f;
// Rounding of a ray's position along an axis, relative to the largest coordinate of the grid
// (a few units in the last place, with room to spare).
constexpr float kShadowRounding = 4e-6f;
// Leaf rectangles with more cells than this per register of rays are checked ray by ray.
constexpr unsigned kSparseRectangle = 4;

// A float per register of a packet, kept in chunks no wider than the processor's register
// (lane k % kChunkLanes of chunk k / kChunkLanes): a wider vector would be compared lane by
// lane where the processor has no register for it (16 registers of AVX2 rays).
constexpr unsigned kChunkLanes = kVectors < W ? kVectors : W;
constexpr unsigned kChunks = kVectors / kChunkLanes;
typedef float vchunk __attribute__((vector_size(kChunkLanes * 4)));
typedef int vchunkMask __attribute__((vector_size(kChunkLanes * 4)));
struct vregs {
    vchunk chunk[kChunks];
    float operator[](unsigned k) const { return chunk[k / kChunkLanes][k % kChunkLanes]; }
};

inline vfloat splat(float s) { return vfloat{} + s; }
// Bit l set where lane l of m is.
inline unsigned chunkBits(const vchunkMask& m) {
#if defined(__AVX__)
    if constexpr (kChunkLanes == 8) return static_cast<unsigned>(_mm256_movemask_ps(reinterpret_cast<const __m256&>(m)));
#endif
#if defined(__SSE__)
    if constexpr (kChunkLanes == 4) return static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<const __m128&>(m)));
#endif
    unsigned bits = 0;
    // Written as a branch: g++ 12 with -O0 -fsanitize=bounds miscompiles the conditional
    // expression form on a vector lane (a false out-of-bounds report, then a crash).
    for (unsigned l = 0; l < kChunkLanes; ++l)
        if (m[l] != 0) bits |= 1u << l;
    return bits;
}
// Bit k set for the registers k whose bounds [low[k], high[k]] x [vLow[k], vHigh[k]] meet
// [uLo, uHi] x [vLo, vHi].
inline unsigned registersMeeting(const vregs& uLow, const vregs& uHigh, const vregs& vLow, const vregs& vHigh,
                                 float uLo, float uHi, float vLo, float vHi) {
    unsigned bits = 0;
    for (unsigned c = 0; c < kChunks; ++c)
        bits |= chunkBits((uHigh.chunk[c] >= uLo) & (uLow.chunk[c] <= uHi) & (vHigh.chunk[c] >= vLo) &
                          (vLow.chunk[c] <= vHi))
                << (c * kChunkLanes);
    return bits;
}
inline vfloat loadv(const float* p) {
    vfloat v;
    memcpy(&v, p, sizeof(v));
    return v;
}
inline void storev(float* p, const vfloat& v) { memcpy(p, &v, sizeof(v)); }
inline vfloat vmin(vfloat a, vfloat b) { return a < b ? a : b; }
inline vfloat vmax(vfloat a, vfloat b) { return a > b ? a : b; }
inline vfloat vabs(vfloat a) { return a < 0.f ? -a : a; }
// fabsf lane by lane: the sign bit cleared (also of -0 and of NaN).
inline vfloat vclearSign(vfloat a) {
    vint bits;
    memcpy(&bits, &a, sizeof(a));
    bits &= 0x7fffffff;
    memcpy(&a, &bits, sizeof(a));
    return a;
}
// Square root lane by lane, correctly rounded as sqrtf.
inline vfloat vsqrt(vfloat a) {
#if VELKOR_PACKET_WIDTH == 16 && defined(__AVX512F__)
    const __m512 r = _mm512_sqrt_ps(reinterpret_cast<const __m512&>(a));
#elif VELKOR_PACKET_WIDTH == 8 && defined(__AVX__)
    const __m256 r = _mm256_sqrt_ps(reinterpret_cast<const __m256&>(a));
#elif VELKOR_PACKET_WIDTH == 4 && defined(__SSE__)
    const __m128 r = _mm_sqrt_ps(reinterpret_cast<const __m128&>(a));
#else
#error "no square root for this register width"
#endif
    vfloat out;
    memcpy(&out, &r, sizeof(out));
    return out;
}
inline bool any(const vint& m) {
#if VELKOR_PACKET_WIDTH == 16 && defined(__AVX512F__)
    const __m512i x = reinterpret_cast<const __m512i&>(m);
    return _mm512_test_epi32_mask(x, x) != 0;
#elif VELKOR_PACKET_WIDTH == 8 && defined(__AVX__)
    const __m256i x = reinterpret_cast<const __m256i&>(m);
    return !_mm256_testz_si256(x, x);
#elif VELKOR_PACKET_WIDTH == 4 && defined(__SSE2__)
    return _mm_movemask_ps(reinterpret_cast<const __m128&>(m)) != 0;
#else
    int r = 0;
    for (unsigned l = 0; l < W; ++l) r |= m[l];
    return r != 0;
#endif
}
// Horizontal minimum and maximum in log2(W) shuffle steps: each step folds the upper half of
// the lanes still in play onto the lower half.
struct Smaller {
    __attribute__((always_inline)) static vfloat of(vfloat a, vfloat b) { return vmin(a, b); }
};
struct Larger {
    __attribute__((always_inline)) static vfloat of(vfloat a, vfloat b) { return vmax(a, b); }
};
template <class tPick, unsigned tHalf = W / 2> __attribute__((always_inline)) inline float fold(vfloat v) {
    if constexpr (tHalf == 0) {
        return v[0];
    } else {
        vint index;
        for (unsigned l = 0; l < W; ++l) index[l] = static_cast<int>((l + tHalf) % W);
        return fold<tPick, tHalf / 2>(tPick::of(v, __builtin_shuffle(v, index)));
    }
}
inline float smin(float a, float b) { return a < b ? a : b; }
inline float smax(float a, float b) { return a > b ? a : b; }
inline float smin3(float a, float b, float c) {
    const float m = a < b ? a : b;
    return m < c ? m : c;
}
inline float smax3(float a, float b, float c) {
    const float m = a > b ? a : b;
    return m > c ? m : c;
}
struct Sum {
    __attribute__((always_inline)) static vfloat of(vfloat a, vfloat b) { return a + b; }
};
inline float horizontalMin(const vfloat& v) { return fold<Smaller>(v); }
inline float horizontalSum(const vfloat& v) { return fold<Sum>(v); }
// 0, 1, ..., W - 1.
inline vint laneIndices() {
    vint index;
    for (unsigned l = 0; l < W; ++l) index[l] = static_cast<int>(l);
    return index;
}
inline float horizontalMax(const vfloat& v) { return fold<Larger>(v); }
// Several registers folded at once: lane k of the result is the minimum (tPick Smaller) or
// maximum (Larger) of x[k]'s lanes for the registers set in aRegisters, `empty` for the
// others. Pairs of registers are folded into one by taking the halves of their lane blocks
// side by side, until one register holds every register's block; the blocks are then folded
// in place.
template <unsigned tBlock> inline vint halfBlockIndices(unsigned aOffset) {
    // Lane j of the result takes lane `offset` of half-block j of the first operand (lanes
    // below W/2) or of the second (lanes W/2 and up), as __builtin_shuffle numbers them.
    vint index;
    for (unsigned j = 0; j < W; ++j) {
        const unsigned operand = j < W / 2 ? 0u : W;
        const unsigned jj = j % (W / 2), half = tBlock / 2;
        index[j] = static_cast<int>(operand + jj / half * tBlock + jj % half + aOffset);
    }
    return index;
}
template <class tPick, unsigned tBlock, unsigned tCount>
__attribute__((always_inline)) inline void foldPairs(vfloat* x) {
    if constexpr (tCount > 1 && tBlock > 1) {
        const vint low = halfBlockIndices<tBlock>(0), high = halfBlockIndices<tBlock>(tBlock / 2);
        for (unsigned i = 0; i < tCount / 2; ++i)
            x[i] = tPick::of(__builtin_shuffle(x[2 * i], x[2 * i + 1], low),
                             __builtin_shuffle(x[2 * i], x[2 * i + 1], high));
        foldPairs<tPick, tBlock / 2, tCount / 2>(x);
    } else if constexpr (tBlock > 1) {
        // One register of blocks of tBlock lanes: fold each block onto its first lane.
        vint index;
        for (unsigned l = 0; l < W; ++l) index[l] = static_cast<int>(l ^ (tBlock / 2));
        x[0] = tPick::of(x[0], __builtin_shuffle(x[0], index));
        foldPairs<tPick, tBlock / 2, 1>(x);
    }
}
// Eight registers of eight lanes at once: lane k of the result folds x[k]. Neighbouring lanes
// first, then pairs of those, both within each 128-bit half, and the halves last, so that
// only the last step moves data across halves (the pairwise fold above crosses them at every
// step, which costs two lane permutes each on AVX2).
template <class tPick, class tVector> __attribute__((always_inline)) inline tVector foldEight(const tVector* x) {
    typedef int vindex __attribute__((vector_size(32)));
    const vindex low = {0, 8, 1, 9, 4, 12, 5, 13}, high = {2, 10, 3, 11, 6, 14, 7, 15};
    const vindex pairsLow = {0, 1, 8, 9, 4, 5, 12, 13}, pairsHigh = {2, 3, 10, 11, 6, 7, 14, 15};
    const vindex halvesLow = {0, 1, 2, 3, 8, 9, 10, 11}, halvesHigh = {4, 5, 6, 7, 12, 13, 14, 15};
    tVector two[4], four[2];
    for (unsigned i = 0; i < 4; ++i)
        two[i] = tPick::of(__builtin_shuffle(x[2 * i], x[2 * i + 1], low), __builtin_shuffle(x[2 * i], x[2 * i + 1], high));
    for (unsigned i = 0; i < 2; ++i)
        four[i] = tPick::of(__builtin_shuffle(two[2 * i], two[2 * i + 1], pairsLow),
                            __builtin_shuffle(two[2 * i], two[2 * i + 1], pairsHigh));
    return tPick::of(__builtin_shuffle(four[0], four[1], halvesLow), __builtin_shuffle(four[0], four[1], halvesHigh));
}

template <class tPick> __attribute__((always_inline)) inline vregs foldRegisters(const vfloat* x, unsigned aRegisters, float empty) {
    vfloat work[kVectors];
    for (unsigned k = 0; k < kVectors; ++k) work[k] = (aRegisters >> k & 1u) != 0u ? x[k] : splat(empty);
    if constexpr (W == 8 && kChunkLanes == 8) {
        vregs out;
        for (unsigned c = 0; c < kChunks; ++c) {
            const vfloat folded = foldEight<tPick>(work + 8 * c);
            memcpy(&out.chunk[c], &folded, sizeof(out.chunk[c]));
        }
        return out;
    }
    foldPairs<tPick, W, kVectors>(work);
    // Registers left: kVectors / W when there are more registers than lanes (each then a
    // chunk as it stands), else one with blocks of W / kVectors lanes.
    vregs out;
    if constexpr (W <= kVectors) {
        for (unsigned c = 0; c < kChunks; ++c) memcpy(&out.chunk[c], &work[c], sizeof(out.chunk[c]));
    } else {
        constexpr unsigned kBlock = W / kVectors;
        for (unsigned k = 0; k < kVectors; ++k) out.chunk[0][k] = work[0][k * kBlock];
    }
    return out;
}

// A register of rays for the bodies written over lanes.
struct RegisterLanes {
    using U = vuint;
    using F = vfloat;
    using M = vint;
    static F toFloat(const U& u) { return __builtin_convertvector(u, vfloat); }
    // For the non-negative values below 2^31 the camera sample truncates.
    static F trunc(const F& f) { return __builtin_convertvector(__builtin_convertvector(f, vint), vfloat); }
    static F sqrt(const F& f) { return vsqrt(f); }
    static F abs(const F& f) { return vclearSign(f); }
    static F select(const M& m, const F& a, const F& b) { return m ? a : b; }
    // tOp::of lane by lane, for the lanes of m only.
    template <class tOp> static F where(const M& m, const F& a, const F& b) {
        F out = splat(0.f);
        for (unsigned l = 0; l < W; ++l)
            if (m[l] != 0) out[l] = tOp::of(a[l], b[l]);
        return out;
    }
};

// Running lane-wise bounds of the lanes selected by m.
inline void extendLow(vfloat& acc, const vfloat& v, const vint& m) { acc = m ? vmin(acc, v) : acc; }
inline void extendHigh(vfloat& acc, const vfloat& v, const vint& m) { acc = m ? vmax(acc, v) : acc; }

// Cell index of a coordinate already in cell units, clamped to [0, n); NaN gives 0.
inline int cellIndex(float c, int n) {
    if (!(c >= 0.f)) return 0;
    if (c >= static_cast<float>(n)) return n - 1;
    const int i = static_cast<int>(c);
    return i < n ? i : n - 1;
}

// Texel `index` of a four-float table with clamp addressing (an empty table reads zeros).
inline const float* texel(const float* table, size_t count, long index) {
    static const float zeros[4] = {0.f, 0.f, 0.f, 0.f};
    // One comparison for an index in range (a negative one is a huge unsigned value).
    if (__builtin_expect(static_cast<size_t>(index) < count, 1)) return table + 4 * static_cast<size_t>(index);
    if (count == 0) return zeros;
    return table + 4 * (index < 0 ? size_t(0) : count - 1);
}
inline long bitsAsIndex(float f) {
    int i;
    memcpy(&i, &f, 4);
    return i;
}

// Word base[index] of every lane of mask (0 in the others), with the processor's gather where
// it has one; indices are words from base.
inline vint gatherWords(const void* base, const vint& index, const vint& mask) {
#if VELKOR_PACKET_WIDTH == 16 && defined(__AVX512F__)
    const __m512i i = reinterpret_cast<const __m512i&>(index), m = reinterpret_cast<const __m512i&>(mask);
    const __m512i r = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), _mm512_test_epi32_mask(m, m), i, base, 4);
    vint out;
    memcpy(&out, &r, sizeof(out));
    return out;
#elif VELKOR_PACKET_WIDTH == 8 && defined(__AVX2__)
    const __m256i r = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), static_cast<const int*>(base),
                                                  reinterpret_cast<const __m256i&>(index),
                                                  reinterpret_cast<const __m256i&>(mask), 4);
    vint out;
    memcpy(&out, &r, sizeof(out));
    return out;
#else
    vint out = vint{};
    for (unsigned l = 0; l < W; ++l)
        if (mask[l] != 0) out[l] = static_cast<const int*>(base)[index[l]];
    return out;
#endif
}
inline vfloat gatherFloats(const float* base, const vint& index, const vint& mask) {
    const vint words = gatherWords(base, index, mask);
    vfloat out;
    memcpy(&out, &words, sizeof(out));
    return out;
}
// The words base[index[l] + a], a < tWords <= 4, for every lane l of mask, as tWords registers
// (0 in the other lanes): gatherFloats(base, index + a, mask) for each a. With eight lanes
// four words are loaded whole per lane (the caller makes sure all four exist) and transposed,
// which is faster than the gathers where gathers are slow (AMD's); wider registers gather.
template <unsigned tWords> inline void gatherQuads(const float* base, const vint& index, const vint& mask, vfloat* out) {
    static_assert(tWords >= 1 && tWords <= 4, "a quad has four words");
#if VELKOR_PACKET_WIDTH == 8 && defined(__AVX2__)
    static const float zeros[4] = {0.f, 0.f, 0.f, 0.f};
    __m128 q[8];
    for (unsigned l = 0; l < 8; ++l) q[l] = _mm_loadu_ps(mask[l] != 0 ? base + index[l] : zeros);
    const __m256 t0 = _mm256_insertf128_ps(_mm256_castps128_ps256(q[0]), q[4], 1);
    const __m256 t1 = _mm256_insertf128_ps(_mm256_castps128_ps256(q[1]), q[5], 1);
    const __m256 t2 = _mm256_insertf128_ps(_mm256_castps128_ps256(q[2]), q[6], 1);
    const __m256 t3 = _mm256_insertf128_ps(_mm256_castps128_ps256(q[3]), q[7], 1);
    const __m256 xy01 = _mm256_unpacklo_ps(t0, t1), zw01 = _mm256_unpackhi_ps(t0, t1);
    const __m256 xy23 = _mm256_unpacklo_ps(t2, t3), zw23 = _mm256_unpackhi_ps(t2, t3);
    const __m256 r[4] = {_mm256_shuffle_ps(xy01, xy23, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(xy01, xy23, _MM_SHUFFLE(3, 2, 3, 2)),
                         _mm256_shuffle_ps(zw01, zw23, _MM_SHUFFLE(1, 0, 1, 0)),
                         _mm256_shuffle_ps(zw01, zw23, _MM_SHUFFLE(3, 2, 3, 2))};
    memcpy(out, r, sizeof(vfloat) * tWords);
#else
    for (unsigned a = 0; a < tWords; ++a) out[a] = gatherFloats(base, index + static_cast<int>(a), mask);
#endif
}
inline vint floatBits(const vfloat& f) {
    vint out;
    memcpy(&out, &f, sizeof(out));
    return out;
}
// Indices clamped to [0, count - 1] as the textures clamp them (count at least 1).
inline vint clampIndex(vint index, size_t count) {
    const int last = count - 1 < 0x7fffffffu ? static_cast<int>(count - 1) : 0x7fffffff;
    index = index < 0 ? vint{} : index;
    return index > last ? vint{} + last : index;
}

// The three corners of the triangle at `position` of the reference array, as fetchTriangle
// reads them.
inline void cornersAt(const GridView& g, unsigned position, const float*& a, const float*& b, const float*& c) {
    const float* face = texel(g.faces, g.faceCount, static_cast<int>(g.references[position]));
    a = texel(g.vertices, g.vertexCount, bitsAsIndex(face[0]));
    b = texel(g.vertices, g.vertexCount, bitsAsIndex(face[1]));
    c = texel(g.vertices, g.vertexCount, bitsAsIndex(face[2]));
}

}  // namespace
}  // namespace native_trace
