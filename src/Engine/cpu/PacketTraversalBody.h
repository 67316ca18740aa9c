// The packet kernels, written once over a SIMD register of VELKOR_PACKET_WIDTH floats.
// Included only by the per-instruction-set translation units, each of which defines
// VELKOR_PACKET_WIDTH and VELKOR_PACKET_KERNELS (the name of its PacketKernels record).
// Everything here lives in an unnamed namespace: no inline function compiled for one
// processor may stand in for another unit's copy. For the same reason the shared headers
// are used only for their constants and for templates instantiated with this unit's own
// register type (the triangle test, laneTriangleDistance), whose symbols no other unit has;
// the fetches with clamp addressing are this unit's own, since the device layer's are plain
// inline functions. The units are compiled without floating-point contraction, so the
// triangle test computes what the per-ray test computes.

#include "Engine/AreaLightShadowRayGenerator.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/PixelSampler.h"
#include "Engine/cpu/PacketLanes.h"
#include "Engine/cpu/PacketTraversal.h"
#include "Engine/cpu/PacketWalk.h"
#include "Engine/cpu/PacketShading.h"
#include "Intersector/TriangleTest.h"

#ifndef VELKOR_PACKET_WIDTH
#error "define VELKOR_PACKET_WIDTH before including PacketTraversalBody.h"
#endif

namespace native_trace {
namespace {

template <bool tOcclusion>
bool tracePacket(const GridView& aGrid, RayPacket& ioPacket) {
    if (ioPacket.count == 0) return true;
    if (ioPacket.count > kPacketRays) return false;
    PacketWalk<tOcclusion> walk(aGrid);
    if (!walk.start(ioPacket)) return false;
    if (walk.anyLive()) walk.walk();
    walk.finish(ioPacket);
#if defined(VELKOR_WALK_COUNTERS)
    walk.counts.packets = 1;
    walk.counts.rays = ioPacket.count;
    addWalkCounts(tOcclusion, walk.counts);
#endif
    return true;
}

bool traceClosestPacket(const GridView& aGrid, RayPacket& ioPacket) { return tracePacket<false>(aGrid, ioPacket); }
bool traceOcclusionPacket(const GridView& aGrid, RayPacket& ioPacket) { return tracePacket<true>(aGrid, ioPacket); }

void intersectGroupOfRays(const GridView& aGrid, unsigned aBegin, unsigned aEnd, const PacketRays& aRays,
                          const unsigned* aGroup, unsigned aGroupSize) {
    for (unsigned first = 0; first < aGroupSize; first += W) {
        const unsigned lanes = aGroupSize - first < W ? aGroupSize - first : W;
        // Unused lanes test a copy of the first ray and are never written back.
        alignas(64) float lane[8][W];
        alignas(64) unsigned refs[W];
        for (unsigned l = 0; l < W; ++l) {
            const unsigned k = aGroup[first + (l < lanes ? l : 0)];
            lane[0][l] = aRays.ox[k];
            lane[1][l] = aRays.oy[k];
            lane[2][l] = aRays.oz[k];
            lane[3][l] = aRays.dx[k];
            lane[4][l] = aRays.dy[k];
            lane[5][l] = aRays.dz[k];
            lane[6][l] = aRays.best[k];
            refs[l] = aRays.hitRef[k];
        }
        const vfloat Ox = loadv(lane[0]), Oy = loadv(lane[1]), Oz = loadv(lane[2]);
        const vfloat Dx = loadv(lane[3]), Dy = loadv(lane[4]), Dz = loadv(lane[5]);
        vfloat best = loadv(lane[6]);
        vuint hitRef;
        memcpy(&hitRef, refs, sizeof(hitRef));
        for (unsigned position = aBegin; position < aEnd; ++position) {
            const float *a, *b, *c;
            cornersAt(aGrid, position, a, b, c);
            const vfloat t = laneTriangleDistance<vfloat>(Ox, Oy, Oz, Dx, Dy, Dz, a, b, c);
            const vint closer = t < best;
            best = closer ? t : best;
            hitRef = closer ? (vuint{} + position) : hitRef;
        }
        storev(lane[6], best);
        memcpy(refs, &hitRef, sizeof(refs));
        for (unsigned l = 0; l < lanes; ++l) {
            const unsigned k = aGroup[first + l];
            aRays.best[k] = lane[6][l];
            aRays.hitRef[k] = refs[l];
        }
    }
}

void roundTripValues(float* ioValues, float* oInverse, unsigned aCount) {
    for (unsigned k = 0; k < aCount; k += W) {
        const vfloat inverse = splat(1.f) / loadv(ioValues + k);
        storev(oInverse + k, inverse);
        storev(ioValues + k, splat(1.f) / inverse);
    }
}

void generateShadowRays(const ShadowRaySource& aSource, const unsigned* aIds, unsigned aCount, RayPacket& oPacket) {
    const unsigned n = aSource.numPixels;
    const float* rows = aSource.primaryRows;
    const vint all = vint{} == vint{};
    // Samples per pixel as a shift where they are a power of two (the renderer's four).
    const unsigned samples = aSource.samples;
    const bool shift = samples != 0 && (samples & (samples - 1)) == 0 && n < (1u << 31);
    const int log2Samples = samples != 0 ? __builtin_ctz(samples) : 0;
    oPacket.count = aCount;
    for (unsigned first = 0; first < aCount; first += W) {
        // Lanes past the count repeat the first ray (their results are never used).
        vuint ids;
        if (first + W <= aCount) {
            memcpy(&ids, aIds + first, sizeof(ids));
        } else {
            for (unsigned l = 0; l < W; ++l) ids[l] = aIds[first + l < aCount ? first + l : first];
        }
        vfloat hit[3];
        if (shift) {
            const vint pixel = __builtin_convertvector(ids >> log2Samples, vint);
            for (int a = 0; a < 3; ++a) hit[a] = gatherFloats(rows + size_t(a) * n, pixel, all);
        } else {
            alignas(64) float h[3][W];
            for (unsigned l = 0; l < W; ++l) {
                const unsigned pixel = ids[l] / samples;
                for (int a = 0; a < 3; ++a) h[a][l] = rows[size_t(a) * n + pixel];
            }
            for (int a = 0; a < 3; ++a) hit[a] = loadv(h[a]);
        }
        vfloat sample[3];
        laneAreaLightSample<2, 2, RegisterLanes>(ids, aSource.seed, aSource.position, aSource.edge1, aSource.edge2,
                                                 sample);
        float* origins[3] = {oPacket.ox, oPacket.oy, oPacket.oz};
        float* directions[3] = {oPacket.dx, oPacket.dy, oPacket.dz};
        for (int a = 0; a < 3; ++a) {
            storev(origins[a] + first, hit[a]);
            storev(directions[a] + first, sample[a] - hit[a]);
        }
        storev(oPacket.best + first, splat(kNoHit));
        const vuint none = vuint{};
        memcpy(oPacket.hitRef + first, &none, sizeof(none));
    }
}

void generateCameraRays(const CameraRaySource& aSource, const unsigned* aPixels, unsigned aCount, RayPacket& oPacket) {
    oPacket.count = aCount;
    for (unsigned first = 0; first < aCount; first += W) {
        vuint pixel;
        if (first + W <= aCount) {
            memcpy(&pixel, aPixels + first, sizeof(pixel));
        } else {
            for (unsigned l = 0; l < W; ++l) pixel[l] = aPixels[first + l < aCount ? first + l : first];
        }
        vfloat sx, sy, direction[3];
        laneRegularSample<RegisterLanes>(pixel, aSource.imageId, aSource.width, sx, sy);
        CameraRecord::laneCameraDirection(aSource.corner, aSource.stepX, aSource.stepY, sx, sy, direction);
        float* origins[3] = {oPacket.ox, oPacket.oy, oPacket.oz};
        float* directions[3] = {oPacket.dx, oPacket.dy, oPacket.dz};
        for (int a = 0; a < 3; ++a) {
            storev(origins[a] + first, splat(aSource.position[a]));
            storev(directions[a] + first, direction[a]);
        }
        storev(oPacket.best + first, splat(kNoHit));
        const vuint none = vuint{};
        memcpy(oPacket.hitRef + first, &none, sizeof(none));
    }
}

}  // namespace

extern const PacketKernels VELKOR_PACKET_KERNELS;
const PacketKernels VELKOR_PACKET_KERNELS = {VELKOR_PACKET_NAME, W, traceClosestPacket, traceOcclusionPacket,
                                             intersectGroupOfRays, roundTripValues, generateShadowRays,
                                             generateCameraRays, simpleColors, shadeDirect};

}  // namespace native_trace
