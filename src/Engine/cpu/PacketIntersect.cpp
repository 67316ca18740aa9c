// Compiled with the build machine's instruction set (see CMakeLists.txt) and without
// floating-point contraction: the vector width follows what the compiler targets.

#include "Engine/cpu/PacketIntersect.h"

#include <cstring>

namespace native_trace {
namespace {

#if defined(__AVX512F__)
constexpr unsigned kWidth = 16;
#elif defined(__AVX__)
constexpr unsigned kWidth = 8;
#else
constexpr unsigned kWidth = 4;
#endif

// The vector size is in bytes, so 8 lanes make 32. Comparing two vfloat gives a vint with -1 in
// true lanes and 0 in false ones, which lets masks be combined with & and used to select.
typedef float vfloat __attribute__((vector_size(kWidth * 4)));
typedef int vint __attribute__((vector_size(kWidth * 4)));
typedef unsigned vuint __attribute__((vector_size(kWidth * 4)));

constexpr float kNoHitValue = 3.4028235e38f;
constexpr float kMinHitDistanceValue = 0.00001f;

// Texel `index` of a table of four-float texels with clamp addressing (an empty table reads
// zeros), as the texture fetch does.
inline void texel(const float* table, size_t count, long index, float out[4]) {
    // Has to come first: with a count of 0, the count - 1 below would wrap to a huge index.
    if (count == 0) {
        out[0] = out[1] = out[2] = out[3] = 0.f;
        return;
    }
    if (index < 0) index = 0;
    if (static_cast<size_t>(index) >= count) index = static_cast<long>(count - 1);
    std::memcpy(out, table + 4 * static_cast<size_t>(index), 16);
}

// Copies the bits rather than converting the value: a word holding the integer 7 is a tiny
// denormal as a float, and a cast would turn it into 0.
inline long asIndex(float f) {
    int i;
    std::memcpy(&i, &f, 4);
    return i;
}

inline vfloat splat(float s) { return vfloat{} + s; }

}  // namespace

unsigned packetWidth() { return kWidth; }

void reciprocals(const float* v, float* o, unsigned aCount) {
    unsigned k = 0;
    // Whole registers only, the rest one by one: 10 values at width 4 take registers at 0 and 4,
    // then scalars at 8 and 9. The copies through memcpy need no alignment of v or o.
    for (; k + kWidth <= aCount; k += kWidth) {
        vfloat x;
        std::memcpy(&x, v + k, sizeof(x));
        const vfloat r = splat(1.f) / x;
        std::memcpy(o + k, &r, sizeof(r));
    }
    for (; k < aCount; ++k) o[k] = 1.f / v[k];
}

void intersectGroup(const TriangleTables& aTables, unsigned aBegin, unsigned aEnd, const PacketRays& aRays,
                    const unsigned* aGroup, unsigned aGroupSize) {
    for (unsigned first = 0; first < aGroupSize; first += kWidth) {
        // A group of 19 rays at width 8 runs as 8, 8 and 3 lanes.
        const unsigned lanes = aGroupSize - first < kWidth ? aGroupSize - first : kWidth;
        // Gather the rays; unused lanes test a harmless ray and are never written back.
        alignas(64) float ox[kWidth], oy[kWidth], oz[kWidth], dx[kWidth], dy[kWidth], dz[kWidth], bestIn[kWidth];
        alignas(64) unsigned refIn[kWidth];
        for (unsigned l = 0; l < kWidth; ++l) {
            // Lanes past the end repeat the first ray of this round, so aGroup is never read
            // beyond aGroupSize.
            const unsigned k = aGroup[first + (l < lanes ? l : 0)];
            ox[l] = aRays.ox[k];
            oy[l] = aRays.oy[k];
            oz[l] = aRays.oz[k];
            dx[l] = aRays.dx[k];
            dy[l] = aRays.dy[k];
            dz[l] = aRays.dz[k];
            bestIn[l] = aRays.best[k];
            refIn[l] = aRays.hitRef[k];
        }
        vfloat Ox, Oy, Oz, Dx, Dy, Dz, best;
        vuint hitRef;
        std::memcpy(&Ox, ox, sizeof(Ox));
        std::memcpy(&Oy, oy, sizeof(Oy));
        std::memcpy(&Oz, oz, sizeof(Oz));
        std::memcpy(&Dx, dx, sizeof(Dx));
        std::memcpy(&Dy, dy, sizeof(Dy));
        std::memcpy(&Dz, dz, sizeof(Dz));
        std::memcpy(&best, bestIn, sizeof(best));
        std::memcpy(&hitRef, refIn, sizeof(hitRef));

        for (unsigned position = aBegin; position < aEnd; ++position) {
            float face[4], a[4], b[4], c[4];
            // The reference goes through int, so one with its top bit set becomes negative and
            // clamps to the first face.
            texel(aTables.faces, aTables.faceCount, static_cast<int>(aTables.references[position]), face);
            texel(aTables.vertices, aTables.vertexCount, asIndex(face[0]), a);
            texel(aTables.vertices, aTables.vertexCount, asIndex(face[1]), b);
            texel(aTables.vertices, aTables.vertexCount, asIndex(face[2]), c);
            // e1 = v1 - v0, e2 = v2 - v0, s = o - v0
            const float e1x = b[0] - a[0], e1y = b[1] - a[1], e1z = b[2] - a[2];
            const float e2x = c[0] - a[0], e2y = c[1] - a[1], e2z = c[2] - a[2];
            // The corner is a scalar spread over the lanes: one triangle against a different ray
            // in each lane.
            const vfloat Sx = Ox - a[0], Sy = Oy - a[1], Sz = Oz - a[2];
            // p = d x e2; det = e1 . p; inv = 1 / det
            const vfloat Px = Dy * e2z - Dz * e2y;
            const vfloat Py = Dz * e2x - Dx * e2z;
            const vfloat Pz = Dx * e2y - Dy * e2x;
            const vfloat det = e1x * Px + e1y * Py + e1z * Pz;
            // The sign of det is not tested, so both sides of a triangle can be hit. A det of zero
            // makes u infinite or NaN, and the range tests below then reject the lane.
            const vfloat inv = splat(1.f) / det;
            // u = (s . p) inv; q = s x e1; v = (d . q) inv; t = (e2 . q) inv
            const vfloat u = (Sx * Px + Sy * Py + Sz * Pz) * inv;
            const vfloat Qx = Sy * e1z - Sz * e1y;
            const vfloat Qy = Sz * e1x - Sx * e1z;
            const vfloat Qz = Sx * e1y - Sy * e1x;
            const vfloat v = (Dx * Qx + Dy * Qy + Dz * Qz) * inv;
            const vfloat t = (e2x * Qx + e2y * Qy + e2z * Qz) * inv;
            // Comparisons with NaN are false, so a lane with an undefined u, v or t counts as a
            // miss. The lower bound on t also drops hits at or behind the ray's origin.
            const vint accepted = (u >= 0.f) & (v >= 0.f) & (u + v <= 1.f) & (t > kMinHitDistanceValue);
            const vfloat distance = accepted ? t : splat(kNoHitValue);
            // Strict, so of two triangles at equal distance the earlier position stays. A missed
            // lane carries the largest finite float and cannot replace a best that is no greater
            // than it.
            const vint closer = distance < best;
            best = closer ? distance : best;
            // Records the position in the reference array, not the face index read from it.
            hitRef = closer ? (vuint{} + position) : hitRef;
        }

        std::memcpy(bestIn, &best, sizeof(best));
        std::memcpy(refIn, &hitRef, sizeof(hitRef));
        // Only the filled lanes go back. Rays without a closer hit get their old distance and
        // reference again, as does every ray when the range is empty.
        for (unsigned l = 0; l < lanes; ++l) {
            const unsigned k = aGroup[first + l];
            aRays.best[k] = bestIn[l];
            aRays.hitRef[k] = refIn[l];
        }
    }
}

}  // namespace native_trace
