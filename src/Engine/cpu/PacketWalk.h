#pragma once
// One packet's walk through the two-level grid: slices of the top level along the axis of one
// direction sign, the rectangle of top cells the rays cross in each, the leaf slices and
// rectangles inside every occupied top cell, and the triangles of those leaf cells tested
// once per packet. Part of PacketTraversalBody.h: included only by the per-instruction-set
// units.

#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Engine/cpu/PacketLanes.h"
#include "Intersector/TriangleTest.h"

#if defined(VELKOR_WALK_COUNTERS)
#define VELKOR_WALK_COUNT(field, amount) (counts.field += (amount))
#else
#define VELKOR_WALK_COUNT(field, amount) ((void)0)
#endif

namespace native_trace {
namespace {

// One packet on its way through the grid.
template <bool tOcclusion>
struct PacketWalk {
    const GridView& g;
    unsigned nv;  // registers in use
    vfloat o[3][kVectors], d[3][kVectors], inv[3][kVectors];
    vfloat t0[kVectors], t1[kVectors];  // the part of each ray still to walk
    vfloat best[kVectors];
    vuint ref[kVectors];
    vint live[kVectors];  // rays still walking
    // Within the current top-level slice: each ray's parameter range there.
    vfloat sliceLo[kVectors], sliceHi[kVectors];
    vint inSlice[kVectors];
    // Shadow rays keep their part of the slice in every top cell of it (only a closest hit
    // shortens it): where that part runs, per register, found once per slice.
    vfloat spanULow[kVectors], spanUHigh[kVectors], spanVLow[kVectors], spanVHigh[kVectors];
    vfloat spanKLow[kVectors], spanKHigh[kVectors];
    // Their union over the packet: lower and upper bounds along U, V and K.
    float spanAll[6];
    int K, U, V;   // slice axis and the two others
    float reachLow, reachHigh;  // what the rays span along K, widened by a hundredth of a cell
    // Shadow rays: the widening of a top cell's box and of a triangle's, where they are compared
    // with the rays' extents. It covers only the rounding of the rays' positions: the rays end
    // close to what they must not reach, the light at parameter 1 (kShadowReach), and with a
    // hundredth of a cell every top cell of a ceiling that holds a light is entered, and the
    // ceiling's triangles are tested against the rays that run just below it.
    float shadowMargin = 0.f;
    bool forward;  // directions along K are positive
    // Triangles tested already, each with the registers it was tested against (a slot
    // taken by another triangle only means a repeated test). A shadow packet meets several
    // hundred triangles in a room of 1e5 and thousands in one of 1e6: 1024 slots repeat fewer
    // tests than 256 (single-thread shadow pass 357 to 353 ms and 1195 to 1165 ms). The slots
    // stay with the thread and carry the number of the packet that filled them, so that a new
    // packet starts without clearing them.
    static constexpr unsigned kMailboxSlots = 1024;
    struct MailboxSlot {
        unsigned triangle;
        unsigned registers;
        unsigned packet;
    };
    struct Mailbox {
        MailboxSlot slots[kMailboxSlots];
        unsigned packet = 0;  // of the current walk; slots of other packets count as empty
        void next() {
            if (++packet == 0u) {
                for (MailboxSlot& slot : slots) slot = MailboxSlot{~0u, 0u, 0u};
                packet = 1u;
            }
        }
    };
    Mailbox& mailbox;
#if defined(VELKOR_WALK_COUNTERS)
    WalkCounts counts;
#endif

    static Mailbox& threadMailbox() {
        static thread_local Mailbox box{};
        return box;
    }

    explicit PacketWalk(const GridView& aGrid) : g(aGrid), mailbox(threadMailbox()) {}

    bool anyLive() const {
        for (unsigned k = 0; k < nv; ++k)
            if (any(live[k])) return true;
        return false;
    }

    // Loads the packet and clips every ray to the grid bounds; false when no axis has one
    // direction sign for all rays that meet the grid.
    bool start(const RayPacket& p) {
        nv = (p.count + W - 1) / W;
        const float* const origin[3] = {p.ox, p.oy, p.oz};
        const float* const direction[3] = {p.dx, p.dy, p.dz};
        for (unsigned k = 0; k < nv; ++k) {
            // Lanes past the count hold copies of the first ray (the arrays are whole
            // registers long; what they hold there is never used).
            const vint v = laneIndices() + static_cast<int>(k * W) < static_cast<int>(p.count);
            const bool partial = (k + 1) * W > p.count;
            for (int a = 0; a < 3; ++a) {
                o[a][k] = loadv(origin[a] + k * W);
                d[a][k] = loadv(direction[a] + k * W);
                if (partial) {
                    o[a][k] = v ? o[a][k] : splat(origin[a][0]);
                    d[a][k] = v ? d[a][k] : splat(direction[a][0]);
                }
                inv[a][k] = splat(1.f) / d[a][k];
            }
            best[k] = loadv(p.best + k * W);
            // Lanes past the count start with a closest distance of 0: they never take a hit.
            best[k] = v ? best[k] : splat(0.f);
            vuint r;
            memcpy(&r, p.hitRef + k * W, sizeof(r));
            ref[k] = r;

            vfloat near = splat(0.f);
            vfloat far = tOcclusion ? splat(kShadowReach) : best[k];
            for (int a = 0; a < 3; ++a) {
                const float margin = kCellMargin * g.cellSize[a];
                const float lo = g.boundsMin[a] - margin, hi = g.boundsMax[a] + margin;
                const vfloat ta = (splat(lo) - o[a][k]) * inv[a][k];
                const vfloat tb = (splat(hi) - o[a][k]) * inv[a][k];
                // A ray that does not move along the axis is inside the slab or nowhere.
                const vint parallel = !(vabs(inv[a][k]) < kInf);
                const vint inside = (o[a][k] >= lo) & (o[a][k] <= hi);
                const vfloat enter = parallel ? (inside ? splat(-kInf) : splat(kInf)) : vmin(ta, tb);
                const vfloat leave = parallel ? (inside ? splat(kInf) : splat(-kInf)) : vmax(ta, tb);
                near = vmax(near, enter);
                far = vmin(far, leave);
            }
            t0[k] = near;
            t1[k] = far;
            live[k] = v & (near <= far);
        }
        if (!anyLive()) return true;

        // The slice axis: one sign for every live ray, and the largest share of the
        // directions (the thinnest rectangles).
        K = -1;
        float bestScore = 0.f;
        for (int a = 0; a < 3; ++a) {
            bool allPositive = true, allNegative = true;
            vfloat shares = splat(0.f);
            for (unsigned k = 0; k < nv; ++k) {
                const vint m = live[k];
                const vint finite = vabs(inv[a][k]) < kInf;
                allPositive = allPositive && !any(m & ~((d[a][k] > 0.f) & finite));
                allNegative = allNegative && !any(m & ~((d[a][k] < 0.f) & finite));
                const vfloat share = vabs(d[a][k]) / (vabs(d[0][k]) + vabs(d[1][k]) + vabs(d[2][k]));
                shares += m ? share : splat(0.f);
            }
            if (!allPositive && !allNegative) continue;
            const float score = horizontalSum(shares);
            if (score > bestScore) {
                bestScore = score;
                K = a;
                forward = allPositive;
            }
        }
        if (K < 0) return false;
        U = (K + 1) % 3;
        V = (K + 2) % 3;
        if (tOcclusion) shadowMargin = roundingMargin();
        return true;
    }

    // The rays' positions are rounded relative to the largest coordinate they are formed from:
    // the grid's, or the origins' and ends' of rays that start or end outside it.
    float roundingMargin() const {
        float extent = 0.f;
        for (int a = 0; a < 3; ++a) extent = smax(extent, smax(std::fabs(g.boundsMin[a]), std::fabs(g.boundsMax[a])));
        vfloat largest = splat(0.f);
        for (unsigned k = 0; k < nv; ++k)
            for (int a = 0; a < 3; ++a)
                largest = live[k] ? vmax(largest, vmax(vabs(o[a][k]), vabs(o[a][k] + d[a][k]))) : largest;
        return kShadowRounding * smax(extent, horizontalMax(largest));
    }

    void finish(RayPacket& p) const {
        for (unsigned k = 0; k < nv; ++k) {
            if ((k + 1) * W <= p.count) {
                storev(p.best + k * W, best[k]);
                memcpy(p.hitRef + k * W, &ref[k], sizeof(ref[k]));
                continue;
            }
            alignas(64) float b[W];
            alignas(64) unsigned r[W];
            storev(b, best[k]);
            memcpy(r, &ref[k], sizeof(r));
            for (unsigned l = 0; k * W + l < p.count; ++l) {
                p.best[k * W + l] = b[l];
                p.hitRef[k * W + l] = r[l];
            }
        }
    }

    // Where each ray runs within the cell being tested: its extent across the slice axis
    // (lanes without a part there hold an empty range), and the widening of a hundredth of
    // a leaf cell.
    struct Extents {
        const vfloat *uLow, *uHigh, *vLow, *vHigh;
        float marginU, marginV;
        float uMin, uMax, vMin, vMax;  // over all registers
        // Where the rays end inside the cell along the slice axis (shadow rays stop at their
        // light sample): the range they span there, so that triangles beyond it are skipped.
        bool cullK = false;
        float kMin = -kInf, kMax = kInf;
        unsigned registers;            // those with rays here: the others' extents are not set
        // Each register's bounds, lane k for register k (empty for the registers without rays
        // here), reduced when first needed.
        bool reduced = false;
        vregs uLowest, uHighest, vLowest, vHighest;

        Extents(const vfloat* aULow, const vfloat* aUHigh, const vfloat* aVLow, const vfloat* aVHigh, float aMarginU,
                float aMarginV, float aUMin, float aUMax, float aVMin, float aVMax, unsigned aRegisters)
            : uLow(aULow), uHigh(aUHigh), vLow(aVLow), vHigh(aVHigh), marginU(aMarginU), marginV(aMarginV),
              uMin(aUMin), uMax(aUMax), vMin(aVMin), vMax(aVMax), registers(aRegisters) {}

        void reduce(unsigned aCount) {
            const unsigned used = registers & ((aCount >= 32u ? 0u : 1u << aCount) - 1u);
            uLowest = foldRegisters<Smaller>(uLow, used, kInf);
            uHighest = foldRegisters<Larger>(uHigh, used, -kInf);
            vLowest = foldRegisters<Smaller>(vLow, used, kInf);
            vHighest = foldRegisters<Larger>(vHigh, used, -kInf);
            reduced = true;
        }

        // The registers (a bit each) whose rays' bounds meet [uLo, uHi] x [vLo, vHi].
        unsigned meeting(float uLo, float uHi, float vLo, float vHi) const {
            return registersMeeting(uLowest, uHighest, vLowest, vHighest, uLo, uHi, vLo, vHi);
        }
    };

    // Tests the triangles at positions [begin, end) against the rays of the registers in
    // aRegisters (a bit each), those whose rays pass the cell. A register whose rays all pass
    // beside a triangle's bounds in this cell skips it here: where one of them does meet the
    // triangle, it lies in another of the triangle's cells.
    void testRange(unsigned begin, unsigned end, unsigned aRegisters, Extents& e) {
        if (g.triangles != nullptr) testRangeOf<true>(begin, end, aRegisters, e);
        else testRangeOf<false>(begin, end, aRegisters, e);
    }

    // The triangle's box and corners come from the build's record when it left one (tRecords),
    // else its corners are fetched through the faces and the box taken from them.
    template <bool tRecords> void testRangeOf(unsigned begin, unsigned end, unsigned aRegisters, Extents& e) {
        // The extents' bounds stay as they are over the range (reduce sets only the registers').
        const float marginU = e.marginU, marginV = e.marginV;
        const float uMin = e.uMin, uMax = e.uMax, vMin = e.vMin, vMax = e.vMax;
        const bool cullK = tOcclusion && e.cullK;
        const float kMin = e.kMin, kMax = e.kMax;
        for (unsigned position = begin; position < end; ++position) {
            const unsigned triangle = g.references[position];
            VELKOR_WALK_COUNT(references, 1);
            MailboxSlot& slot = mailbox.slots[triangle & (kMailboxSlots - 1u)];
            unsigned todo = aRegisters;
            if (slot.triangle == triangle && slot.packet == mailbox.packet) {
                todo &= ~slot.registers;
            } else {
                slot.triangle = triangle;
                slot.registers = 0u;
                slot.packet = mailbox.packet;
            }
            if (todo == 0u) continue;
            const float *a, *b, *c;
            float uLo, uHi, vLo, vHi, kLo, kHi;
            if constexpr (tRecords) {
                const TriangleRecord& r = g.triangles[triangle];
                uLo = r.lower[U] - marginU;
                uHi = r.upper[U] + marginU;
                vLo = r.lower[V] - marginV;
                vHi = r.upper[V] + marginV;
                kLo = r.lower[K];
                kHi = r.upper[K];
                a = r.corners;
                b = r.corners + 3;
                c = r.corners + 6;
            } else {
                cornersAt(g, position, a, b, c);
                uLo = smin3(a[U], b[U], c[U]) - marginU;
                uHi = smax3(a[U], b[U], c[U]) + marginU;
                vLo = smin3(a[V], b[V], c[V]) - marginV;
                vHi = smax3(a[V], b[V], c[V]) + marginV;
                kLo = smin3(a[K], b[K], c[K]);
                kHi = smax3(a[K], b[K], c[K]);
            }
            // Bounds first: of all rays, then of each register's, then of each ray.
            if (uHi < uMin || uLo > uMax || vHi < vMin || vLo > vMax) continue;
            if (cullK && (kHi < kMin || kLo > kMax)) {
                // Beyond every ray of the packet along the slice axis: no cell needs it again.
                if (kHi < reachLow || kLo > reachHigh) slot.registers = ~0u;
                continue;
            }
            if (!e.reduced) e.reduce(nv);
            const unsigned meeting = e.meeting(uLo, uHi, vLo, vHi) & todo;
            if (meeting == 0u) continue;
            for (unsigned meet = meeting; meet != 0u; meet &= meet - 1u) {
                const unsigned k = static_cast<unsigned>(__builtin_ctz(meet));
                if (!any(live[k])) continue;
                VELKOR_WALK_COUNT(tests, 1);
                slot.registers |= 1u << k;
                const vfloat t = laneTriangleDistance<vfloat>(o[0][k], o[1][k], o[2][k], d[0][k], d[1][k], d[2][k], a, b, c);
                if (tOcclusion) {
                    const vint blocks = (t < kOcclusionLimit) & live[k];
                    best[k] = blocks ? t : best[k];
                    live[k] &= ~blocks;
                } else {
                    const vint closer = t < best[k];
                    best[k] = closer ? t : best[k];
                    ref[k] = closer ? (vuint{} + position) : ref[k];
                }
            }
        }
    }

    // Shadow rays that begin or end inside the cell's planes [planeLo, planeHi] along the slice
    // axis cover only [kLow, kHigh] of it: a triangle outside that (widened by aMargin) cannot
    // stop them here. A ceiling just above a light is the case that pays: every ray ends in
    // the ceiling's cells.
    static void limitAlongSlice(Extents& e, float kLow, float kHigh, float planeLo, float planeHi, float aMargin) {
        if (!tOcclusion || !(kLow > planeLo || kHigh < planeHi)) return;
        e.cullK = true;
        e.kMin = kLow - aMargin;
        e.kMax = kHigh + aMargin;
    }

    // The registers of aRegisters with a ray whose part in the slice meets the cell.
    static unsigned raysMeeting(const Extents& e, unsigned aRegisters, float uLo, float uHi, float vLo, float vHi) {
        unsigned out = 0u;
        for (unsigned m = aRegisters; m != 0u; m &= m - 1u) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(m));
            // Without a branch: which registers pass follows no pattern.
            out |= static_cast<unsigned>(
                       any((e.uHigh[k] >= uLo) & (e.uLow[k] <= uHi) & (e.vHigh[k] >= vLo) & (e.vLow[k] <= vHi)))
                   << k;
        }
        return out;
    }

    // Leaf cell `id`'s range of references (clamped to the table, as the texture is); null
    // without leaf cells.
    const unsigned* leafCell(unsigned id) const {
        if (g.leafCount == 0) return nullptr;
        return g.leafCells + 2 * (id < g.leafCount ? size_t(id) : g.leafCount - 1);
    }

    bool leafCellEmpty(unsigned id) const {
        const unsigned* cell = leafCell(id);
        return cell == nullptr || cell[0] >= cell[1];
    }

    void testLeafCell(unsigned id, unsigned aRegisters, Extents& e) {
        VELKOR_WALK_COUNT(leafCells, 1);
        if (const unsigned* cell = leafCell(id)) testRange(cell[0], cell[1], aRegisters, e);
    }

    // Closest hit: nothing beyond a ray's hit needs testing, so its part of the slice ends there.
    void clipToHits() {
        if (tOcclusion) return;
        for (unsigned k = 0; k < nv; ++k) sliceHi[k] = vmin(sliceHi[k], best[k]);
    }

    // The leaf cells of top cell `cell` (id `index`) that the rays of the current slice pass through.
    void walkTopCell(const int cell[3], size_t index, unsigned first, unsigned packed) {
        const int lr[3] = {static_cast<int>(packed & kResolutionMask),
                           static_cast<int>((packed >> 8) & kResolutionMask),
                           static_cast<int>((packed >> 16) & kResolutionMask)};
        float cellMin[3], leafRCP[3];
        for (int a = 0; a < 3; ++a) {
            cellMin[a] = g.boundsMin[a] + g.cellSize[a] * static_cast<float>(cell[a]);
            leafRCP[a] = g.cellSizeRCP[a] * static_cast<float>(lr[a]);
        }
        // Where the cell's triangles lie, widened by a hundredth of a cell: the whole cell, or
        // the part the build's box of them leaves (a ray that passes beside it meets none of
        // them here; where it meets one elsewhere, that point lies in another of its cells).
        float lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            const float m = kCellMargin * g.cellSize[a];
            lo[a] = cellMin[a] - m;
            hi[a] = cellMin[a] + g.cellSize[a] + m;
            if (g.cellBoxes != nullptr) {
                const float* box = g.cellBoxes + 8 * index;
                const float mb = tOcclusion ? shadowMargin : m;
                lo[a] = smax(lo[a], box[a] - mb);
                hi[a] = smin(hi[a], box[4 + a] + mb);
            }
        }
        if (!(lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2])) return;
        // Shadow rays: the packet's extent in the slice first, before each register's.
        if (tOcclusion && (spanAll[1] < lo[U] || spanAll[0] > hi[U] || spanAll[3] < lo[V] || spanAll[2] > hi[V] ||
                           spanAll[5] < lo[K] || spanAll[4] > hi[K]))
            return;
        // Rays of the slice that reach that part across the slice and along it.
        const float mu = kCellMargin * g.cellSize[U], mv = kCellMargin * g.cellSize[V];
        const float uLo = lo[U], uHi = hi[U], vLo = lo[V], vHi = hi[V];
        clipToHits();
        vint here[kVectors];
        vfloat sliceULow[kVectors], sliceUHigh[kVectors], sliceVLow[kVectors], sliceVHigh[kVectors];
        vfloat sliceKLowest[kVectors], sliceKHighest[kVectors];  // each ray's extent along K here
        unsigned registers = 0;
        vfloat kLow = splat(kInf), kHigh = splat(-kInf);
        for (unsigned k = 0; k < nv; ++k) {
            const vint walking = inSlice[k] & live[k];
            if (!any(walking)) {
                here[k] = vint{};
                sliceULow[k] = sliceVLow[k] = splat(kInf);
                sliceUHigh[k] = sliceVHigh[k] = splat(-kInf);
                continue;
            }
            vfloat uMinK, uMaxK, vMinK, vMaxK, kMinK, kMaxK;
            if (tOcclusion) {
                uMinK = spanULow[k];
                uMaxK = spanUHigh[k];
                vMinK = spanVLow[k];
                vMaxK = spanVHigh[k];
                kMinK = spanKLow[k];
                kMaxK = spanKHigh[k];
            } else {
                const vfloat ua = o[U][k] + sliceLo[k] * d[U][k], ub = o[U][k] + sliceHi[k] * d[U][k];
                const vfloat va = o[V][k] + sliceLo[k] * d[V][k], vb = o[V][k] + sliceHi[k] * d[V][k];
                const vfloat ka = o[K][k] + sliceLo[k] * d[K][k], kb = o[K][k] + sliceHi[k] * d[K][k];
                uMinK = vmin(ua, ub);
                uMaxK = vmax(ua, ub);
                vMinK = vmin(va, vb);
                vMaxK = vmax(va, vb);
                kMinK = vmin(ka, kb);
                kMaxK = vmax(ka, kb);
            }
            here[k] = walking & (uMaxK >= uLo) & (uMinK <= uHi) & (vMaxK >= vLo) & (vMinK <= vHi) &
                      (kMaxK >= lo[K]) & (kMinK <= hi[K]);
            sliceULow[k] = here[k] ? uMinK : splat(kInf);
            sliceUHigh[k] = here[k] ? uMaxK : splat(-kInf);
            sliceVLow[k] = here[k] ? vMinK : splat(kInf);
            sliceVHigh[k] = here[k] ? vMaxK : splat(-kInf);
            if (!any(here[k])) continue;
            registers |= 1u << k;
            sliceKLowest[k] = kMinK;
            sliceKHighest[k] = kMaxK;
            extendLow(kLow, sliceKLowest[k], here[k]);
            extendHigh(kHigh, sliceKHighest[k], here[k]);
        }
        if (registers == 0u) return;
        VELKOR_WALK_COUNT(topCells, 1);
        if (lr[0] <= 1 && lr[1] <= 1 && lr[2] <= 1) {
            vfloat uLow = splat(kInf), uHigh = splat(-kInf), vLow = splat(kInf), vHigh = splat(-kInf);
            for (unsigned k = 0; k < nv; ++k) {
                uLow = vmin(uLow, sliceULow[k]);
                uHigh = vmax(uHigh, sliceUHigh[k]);
                vLow = vmin(vLow, sliceVLow[k]);
                vHigh = vmax(vHigh, sliceVHigh[k]);
            }
            Extents extents(sliceULow, sliceUHigh, sliceVLow, sliceVHigh, tOcclusion ? shadowMargin : mu,
                            tOcclusion ? shadowMargin : mv, horizontalMin(uLow),
                            horizontalMax(uHigh), horizontalMin(vLow), horizontalMax(vHigh), registers);
            const float mk = kCellMargin * g.cellSize[K];
            limitAlongSlice(extents, horizontalMin(kLow), horizontalMax(kHigh), cellMin[K] - mk,
                            cellMin[K] + g.cellSize[K] + mk, shadowMargin);
            testLeafCell(first, registers, extents);
            return;
        }
        // Leaf slices and rectangles within the part of the cell its triangles reach.
        const float kMin = smax(horizontalMin(kLow), lo[K]), kMax = smin(horizontalMax(kHigh), hi[K]);

        const int jFirst = cellIndex((kMin - cellMin[K]) * leafRCP[K] - kCellMargin, lr[K]);
        const int jLast = cellIndex((kMax - cellMin[K]) * leafRCP[K] + kCellMargin, lr[K]);
        const float subSize = 1.f / leafRCP[K];
        const float margin = kCellMargin * subSize;
        for (int step = 0; step <= jLast - jFirst; ++step) {
            if (step > 0) clipToHits();
            const int j = forward ? jFirst + step : jLast - step;
            const float planeLo = cellMin[K] + static_cast<float>(j) * subSize - margin;
            const float planeHi = cellMin[K] + static_cast<float>(j + 1) * subSize + margin;
            vfloat sliceKLow = splat(kInf), sliceKHigh = splat(-kInf);
            // Each register's rays within this leaf slice: their extent across it.
            vfloat rayULow[kVectors], rayUHigh[kVectors], rayVLow[kVectors], rayVHigh[kVectors];
            vfloat allULow = splat(kInf), allUHigh = splat(-kInf), allVLow = splat(kInf), allVHigh = splat(-kInf);
            unsigned sliceRegisters = 0;
            for (unsigned k = 0; k < nv; ++k) {
                if ((registers >> k & 1u) == 0u) continue;
                // The rays enter the leaf slice at the plane they meet first (all move one way along K).
                const vfloat ta = (splat(forward ? planeLo : planeHi) - o[K][k]) * inv[K][k];
                const vfloat tb = (splat(forward ? planeHi : planeLo) - o[K][k]) * inv[K][k];
                const vfloat lo = vmax(ta, sliceLo[k]);
                const vfloat hi = vmin(tb, sliceHi[k]);
                const vint m = here[k] & live[k] & (lo <= hi);
                if (!any(m)) continue;
                sliceRegisters |= 1u << k;
                const vfloat ua = o[U][k] + lo * d[U][k], ub = o[U][k] + hi * d[U][k];
                const vfloat va = o[V][k] + lo * d[V][k], vb = o[V][k] + hi * d[V][k];
                rayULow[k] = m ? vmin(ua, ub) : splat(kInf);
                rayUHigh[k] = m ? vmax(ua, ub) : splat(-kInf);
                rayVLow[k] = m ? vmin(va, vb) : splat(kInf);
                rayVHigh[k] = m ? vmax(va, vb) : splat(-kInf);
                allULow = vmin(allULow, rayULow[k]);
                allUHigh = vmax(allUHigh, rayUHigh[k]);
                allVLow = vmin(allVLow, rayVLow[k]);
                allVHigh = vmax(allVHigh, rayVHigh[k]);
                if (tOcclusion) {
                    // Where the rays run along K in this leaf slice: their part of the top cell
                    // cut by the slice's planes (its margin covers the rounding of either).
                    extendLow(sliceKLow, vmax(splat(planeLo), sliceKLowest[k]), m);
                    extendHigh(sliceKHigh, vmin(splat(planeHi), sliceKHighest[k]), m);
                }
            }
            if (sliceRegisters == 0u) continue;
            // The rays' extent over all registers; each register's own is reduced only once a
            // leaf cell of the rectangle holds triangles.
            Extents extents(rayULow, rayUHigh, rayVLow, rayVHigh, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, sliceRegisters);
            const float uMin = horizontalMin(allULow), uMax = horizontalMax(allUHigh);
            const float vMin = horizontalMin(allVLow), vMax = horizontalMax(allVHigh);
            if (!(uMin <= uMax)) continue;
            const float uFrom = smax(uMin, uLo), uTo = smin(uMax, uHi), vFrom = smax(vMin, vLo), vTo = smin(vMax, vHi);
            if (!(uFrom <= uTo && vFrom <= vTo)) continue;
            const int u0 = cellIndex((uFrom - cellMin[U]) * leafRCP[U] - kCellMargin, lr[U]);
            const int u1 = cellIndex((uTo - cellMin[U]) * leafRCP[U] + kCellMargin, lr[U]);
            const int v0 = cellIndex((vFrom - cellMin[V]) * leafRCP[V] - kCellMargin, lr[V]);
            const int v1 = cellIndex((vTo - cellMin[V]) * leafRCP[V] + kCellMargin, lr[V]);
            const float subU = 1.f / leafRCP[U], subV = 1.f / leafRCP[V];
            const float marginU = kCellMargin * subU, marginV = kCellMargin * subV;
            extents.marginU = tOcclusion ? shadowMargin : marginU;
            extents.marginV = tOcclusion ? shadowMargin : marginV;
            extents.uMin = uMin;
            extents.uMax = uMax;
            extents.vMin = vMin;
            extents.vMax = vMax;
            if (tOcclusion)
                limitAlongSlice(extents, horizontalMin(sliceKLow), horizontalMax(sliceKHigh), planeLo, planeHi,
                                shadowMargin);
            const bool sparse = tOcclusion || static_cast<unsigned>((u1 - u0 + 1) * (v1 - v0 + 1)) > kSparseRectangle * nv;
            int leaf[3];
            leaf[K] = j;
            for (int lv = v0; lv <= v1; ++lv) {
                leaf[V] = lv;
                const float cellVLo = cellMin[V] + static_cast<float>(lv) * subV - marginV;
                const float cellVHi = cellMin[V] + static_cast<float>(lv + 1) * subV + marginV;
                for (int lu = u0; lu <= u1; ++lu) {
                    leaf[U] = lu;
                    const float cellULo = cellMin[U] + static_cast<float>(lu) * subU - marginU;
                    const float cellUHi = cellMin[U] + static_cast<float>(lu + 1) * subU + marginU;
                    const unsigned id = first + static_cast<unsigned>(leaf[0] + leaf[1] * lr[0] + leaf[2] * lr[0] * lr[1]);
                    if (leafCellEmpty(id)) continue;
                    if (!extents.reduced) extents.reduce(nv);
                    // Only the registers whose rays' bounds meet this leaf cell test its triangles.
                    unsigned cellRegisters = extents.meeting(cellULo, cellUHi, cellVLo, cellVHi) & sliceRegisters;
                    // Diverging rays fill only part of a large rectangle: there the rays themselves
                    // decide which registers need the cell. Shadow rays towards a wide light do so
                    // in every rectangle: in a room of 1e6 triangles 14 % of the cells their
                    // registers' bounds kept met no ray (single-thread shadow pass 4 % faster).
                    if (sparse) cellRegisters = raysMeeting(extents, cellRegisters, cellULo, cellUHi, cellVLo, cellVHi);
                    if (cellRegisters == 0u) continue;
                    testLeafCell(id, cellRegisters, extents);
                    if (tOcclusion && !anyLive()) return;
                }
            }
        }
    }

    size_t topIndex(const int cell[3]) const {
        const int x = cell[0] < g.topWidth ? cell[0] : g.topWidth - 1;
        const int y = cell[1] < g.topHeight ? cell[1] : g.topHeight - 1;
        const int z = cell[2] < g.topDepth ? cell[2] : g.topDepth - 1;
        return static_cast<size_t>(x) +
               static_cast<size_t>(g.topWidth) * (static_cast<size_t>(y) +
                                                  static_cast<size_t>(g.topHeight) * static_cast<size_t>(z));
    }

    // Top slice aSlice's planes along K, widened by a hundredth of a cell.
    void slicePlanes(int aSlice, float& oLow, float& oHigh) const {
        const float margin = kCellMargin * g.cellSize[K];
        oLow = static_cast<float>(aSlice) * g.cellSize[K] + g.boundsMin[K] - margin;
        oHigh = static_cast<float>(aSlice + 1) * g.cellSize[K] + g.boundsMin[K] + margin;
    }

    // The rays' parts within top slice aSlice (sliceLo, sliceHi, inSlice) and the rectangle of
    // top cells they cross there (u0, u1, v0, v1); false when no ray is there.
    bool sliceRectangle(int aSlice, int* oRect) {
        float planeLo, planeHi;
        slicePlanes(aSlice, planeLo, planeHi);
        vfloat uLow = splat(kInf), uHigh = splat(-kInf), vLow = splat(kInf), vHigh = splat(-kInf);
        vfloat kLow = splat(kInf), kHigh = splat(-kInf);
        for (unsigned k = 0; k < nv; ++k) {
            inSlice[k] = vint{};
            if (!any(live[k])) continue;
            const vfloat ta = (splat(planeLo) - o[K][k]) * inv[K][k];
            const vfloat tb = (splat(planeHi) - o[K][k]) * inv[K][k];
            sliceLo[k] = vmax(vmin(ta, tb), t0[k]);
            sliceHi[k] = vmin(vmax(ta, tb), t1[k]);
            inSlice[k] = live[k] & (sliceLo[k] <= sliceHi[k]);
            if (!any(inSlice[k])) continue;
            const vfloat ua = o[U][k] + sliceLo[k] * d[U][k], ub = o[U][k] + sliceHi[k] * d[U][k];
            const vfloat va = o[V][k] + sliceLo[k] * d[V][k], vb = o[V][k] + sliceHi[k] * d[V][k];
            if (tOcclusion) {
                const vfloat ka = o[K][k] + sliceLo[k] * d[K][k], kb = o[K][k] + sliceHi[k] * d[K][k];
                spanULow[k] = vmin(ua, ub);
                spanUHigh[k] = vmax(ua, ub);
                spanVLow[k] = vmin(va, vb);
                spanVHigh[k] = vmax(va, vb);
                spanKLow[k] = vmin(ka, kb);
                spanKHigh[k] = vmax(ka, kb);
                extendLow(kLow, spanKLow[k], inSlice[k]);
                extendHigh(kHigh, spanKHigh[k], inSlice[k]);
            }
            extendLow(uLow, vmin(ua, ub), inSlice[k]);
            extendHigh(uHigh, vmax(ua, ub), inSlice[k]);
            extendLow(vLow, vmin(va, vb), inSlice[k]);
            extendHigh(vHigh, vmax(va, vb), inSlice[k]);
        }
        const float uMin = horizontalMin(uLow), uMax = horizontalMax(uHigh);
        const float vMin = horizontalMin(vLow), vMax = horizontalMax(vHigh);
        if (!(uMin <= uMax)) return false;
        if (tOcclusion) {
            const float all[6] = {uMin, uMax, vMin, vMax, horizontalMin(kLow), horizontalMax(kHigh)};
            for (int j = 0; j < 6; ++j) spanAll[j] = all[j];
        }
        oRect[0] = cellIndex((uMin - g.boundsMin[U]) * g.cellSizeRCP[U] - kCellMargin, g.res[U]);
        oRect[1] = cellIndex((uMax - g.boundsMin[U]) * g.cellSizeRCP[U] + kCellMargin, g.res[U]);
        oRect[2] = cellIndex((vMin - g.boundsMin[V]) * g.cellSizeRCP[V] - kCellMargin, g.res[V]);
        oRect[3] = cellIndex((vMax - g.boundsMin[V]) * g.cellSizeRCP[V] + kCellMargin, g.res[V]);
        return true;
    }

    // After the walk passed top slice aSlice: a ray is done once its remaining part ends
    // there, for everything before its closest hit (or its end) has been tested. False when
    // no ray is left.
    bool leaveSlice(int aSlice) {
        const float exitPlane = static_cast<float>(forward ? aSlice + 1 : aSlice) * g.cellSize[K] + g.boundsMin[K];
        bool anyLeft = false;
        for (unsigned k = 0; k < nv; ++k) {
            if (!tOcclusion) t1[k] = vmin(t1[k], best[k]);
            const vfloat exit = (splat(exitPlane) - o[K][k]) * inv[K][k];
            live[k] &= ~(t1[k] <= exit);
            anyLeft = anyLeft || any(live[k]);
        }
        return anyLeft;
    }

    // A cheap, generous bound of where the packet's rays cross the top slices: the box of
    // their origins moved along K by the range of their slopes across K. A slice whose top
    // cells inside it are all empty is passed without the per-register work: most slices of a
    // camera packet are (89 % on the horse, 80 % in a room of 1e5).
    struct SliceBound {
        bool usable = false;
        float oMin[3], oMax[3];      // origins of the live rays
        float slopeMin[2], slopeMax[2];  // d[U] / d[K] and d[V] / d[K]
    };

    SliceBound sliceBound() const {
        SliceBound b;
        vfloat lo[3], hi[3], sLo[2], sHi[2];
        for (int a = 0; a < 3; ++a) {
            lo[a] = splat(kInf);
            hi[a] = splat(-kInf);
        }
        for (int j = 0; j < 2; ++j) {
            sLo[j] = splat(kInf);
            sHi[j] = splat(-kInf);
        }
        for (unsigned k = 0; k < nv; ++k) {
            const vint m = live[k];
            if (!any(m)) continue;
            for (int a = 0; a < 3; ++a) {
                extendLow(lo[a], o[a][k], m);
                extendHigh(hi[a], o[a][k], m);
            }
            const vfloat su = d[U][k] * inv[K][k], sv = d[V][k] * inv[K][k];
            extendLow(sLo[0], su, m);
            extendHigh(sHi[0], su, m);
            extendLow(sLo[1], sv, m);
            extendHigh(sHi[1], sv, m);
        }
        bool finite = true;
        for (int a = 0; a < 3; ++a) {
            b.oMin[a] = horizontalMin(lo[a]);
            b.oMax[a] = horizontalMax(hi[a]);
            finite = finite && std::fabs(b.oMin[a]) < kInf && std::fabs(b.oMax[a]) < kInf;
        }
        for (int j = 0; j < 2; ++j) {
            b.slopeMin[j] = horizontalMin(sLo[j]);
            b.slopeMax[j] = horizontalMax(sHi[j]);
            finite = finite && std::fabs(b.slopeMin[j]) < kInf && std::fabs(b.slopeMax[j]) < kInf;
        }
        b.usable = finite;
        return b;
    }

    // Whether every top cell that the bound leaves for slice aSlice is empty (false when the
    // bound is not finite or covers many cells: the exact rectangle then decides). The bound
    // is widened by far more than the rounding of the exact rectangle's arithmetic.
    bool sliceSurelyEmpty(int aSlice, const SliceBound& b) const {
        constexpr int kMostCells = 64;
        float planeLo, planeHi;
        slicePlanes(aSlice, planeLo, planeHi);
        const float stepLo = planeLo - b.oMax[K], stepHi = planeHi - b.oMin[K];
        const float reachK = std::fabs(stepLo) + std::fabs(stepHi) + std::fabs(planeLo) + std::fabs(planeHi) +
                             2.f * smax(std::fabs(b.oMin[K]), std::fabs(b.oMax[K]));
        const int axes[2] = {U, V};
        int first[2], last[2];
        for (int j = 0; j < 2; ++j) {
            const int a = axes[j];
            const float p0 = stepLo * b.slopeMin[j], p1 = stepLo * b.slopeMax[j];
            const float p2 = stepHi * b.slopeMin[j], p3 = stepHi * b.slopeMax[j];
            const float slope = smax(std::fabs(b.slopeMin[j]), std::fabs(b.slopeMax[j]));
            const float pad =
                1e-5f * (smax(std::fabs(b.oMin[a]), std::fabs(b.oMax[a])) + reachK * slope) + 1e-5f * g.cellSize[a];
            const float low = b.oMin[a] + smin(smin(p0, p1), smin(p2, p3)) - pad;
            const float high = b.oMax[a] + smax(smax(p0, p1), smax(p2, p3)) + pad;
            if (!(low <= high) || !(std::fabs(low) < kInf) || !(std::fabs(high) < kInf)) return false;
            first[j] = cellIndex((low - g.boundsMin[a]) * g.cellSizeRCP[a] - kCellMargin, g.res[a]);
            last[j] = cellIndex((high - g.boundsMin[a]) * g.cellSizeRCP[a] + kCellMargin, g.res[a]);
        }
        if ((last[0] - first[0] + 1) * (last[1] - first[1] + 1) > kMostCells) return false;
        int cell[3];
        cell[K] = aSlice;
        for (int cv = first[1]; cv <= last[1]; ++cv) {
            cell[V] = cv;
            for (int cu = first[0]; cu <= last[0]; ++cu) {
                cell[U] = cu;
                if ((g.topCells[2 * topIndex(cell) + 1] & kNonEmptyBit) != 0u) return false;
            }
        }
        return true;
    }

    void walk() {
        mailbox.next();
        if (g.topCells == nullptr || g.topWidth <= 0 || g.topHeight <= 0 || g.topDepth <= 0) return;
        for (int a = 0; a < 3; ++a)
            if (g.res[a] <= 0) return;

        // The slices the packet spans along K.
        vfloat kLow = splat(kInf), kHigh = splat(-kInf);
        for (unsigned k = 0; k < nv; ++k) {
            const vfloat ka = o[K][k] + t0[k] * d[K][k], kb = o[K][k] + t1[k] * d[K][k];
            extendLow(kLow, vmin(ka, kb), live[k]);
            extendHigh(kHigh, vmax(ka, kb), live[k]);
        }
        const float kMin = horizontalMin(kLow), kMax = horizontalMax(kHigh);
        reachLow = kMin - kCellMargin * g.cellSize[K];
        reachHigh = kMax + kCellMargin * g.cellSize[K];
        const int first = cellIndex((kMin - g.boundsMin[K]) * g.cellSizeRCP[K] - kCellMargin, g.res[K]);
        const int last = cellIndex((kMax - g.boundsMin[K]) * g.cellSizeRCP[K] + kCellMargin, g.res[K]);
        // Shadow packets start from many points, which leaves the bound loose, but it still
        // pays for them (single-thread shadow pass: horse 27.0 to 26.0 ms, room of 1e6
        // triangles 590 to 558 ms; bundled room within 1 %).
        const SliceBound bound = sliceBound();
        for (int step = 0; step <= last - first; ++step) {
            const int slice = forward ? first + step : last - step;
            int rect[4];
            if (!(bound.usable && sliceSurelyEmpty(slice, bound)) && sliceRectangle(slice, rect)) {
                int cell[3];
                cell[K] = slice;
                for (int cv = rect[2]; cv <= rect[3]; ++cv) {
                    cell[V] = cv;
                    for (int cu = rect[0]; cu <= rect[1]; ++cu) {
                        cell[U] = cu;
                        const size_t index = topIndex(cell);
                        const unsigned* top = g.topCells + 2 * index;
                        if ((top[1] & kNonEmptyBit) == 0u) continue;
                        walkTopCell(cell, index, top[0], top[1]);
                        if (tOcclusion && !anyLive()) return;
                    }
                }
            }
            if (!leaveSlice(slice)) return;
        }
    }
};

}  // namespace
}  // namespace native_trace
