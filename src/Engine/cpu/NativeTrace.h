#pragma once
// The trace kernel family on the cpu backend, without fibers: the worker pool takes packets
// of up to 128 neighbouring rays (a tile of pixels; for shadow rays one light sample of every
// pixel of a tile) from the work counter and traces each packet through the grid together
// (PacketTraversal.h); a packet whose directions disagree in sign on every axis walks its
// rays one by one. The ray generator and the output buffer are called here, in the caller's
// instance (the renderer's shadow rays are generated in the packet kernels, with the
// generator's own light sample). Results equal those of the generic kernel: the same
// distance per ray (the hit reference may name another triangle at exactly the same
// distance).
// cpu backend only; included by Engine/TraceKernel.h.

#include <type_traits>
#include <utility>

#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Control/Structure/FaceSoup.h"
#include "Core/Algebra.h"
#include "Device/api/ParallelFor.h"
#include "Engine/AreaLightShadowRayGenerator.h"
#include "Engine/PrimaryRayGenerator.h"
#include "Engine/RayBuffers.h"
#include "Engine/cpu/PacketTraversal.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/PixelSampler.h"

namespace native_trace {

// How the ray indices of a launch group into packets of neighbouring rays. Image layout:
// ray = (y * width + x) * samples + s, packets are tiles of tileX x tileY pixels, with all
// their samples when those fit into one packet, else with one s. Otherwise runs of
// consecutive indices.
struct RayLayout {
    unsigned numRays = 0;
    unsigned width = 0, height = 0, samples = 1;  // width 0: consecutive runs
    unsigned tileX = 8, tileY = 8;                // tileX x tileY <= kPacketRays
    bool samplesTogether = false;                 // all samples of a tile in one packet
    unsigned blockSide = 0;                       // > 1: one sample's rays in squares of this side

    // An image layout when numRays is pixels x samples of whole rows of `aWidth` pixels.
    static RayLayout of(unsigned aNumRays, unsigned aPixels, unsigned aSamples, unsigned aWidth, unsigned aTileX = 8,
                        unsigned aTileY = 8);

    unsigned packetCount() const;
    // Consecutive packets a worker takes at once: all samples of a tile, so that no two
    // workers write into the same cache lines of the tile's outputs.
    unsigned packetsPerTake() const { return width == 0 || samplesTogether ? 1u : samples; }
    // The pixels [x0, x1) x [y0, y1) of image packet `aPacket`'s tile.
    void tileOf(unsigned aPacket, unsigned& oX0, unsigned& oY0, unsigned& oX1, unsigned& oY1) const;
    // The ray indices of packet `aPacket`; returns their number (at most kPacketRays).
    unsigned packetRays(unsigned aPacket, unsigned* oIds) const;
    // Records the indices of a whole tile relative to its first ray, so that packetRays then
    // gives those of every whole tile by one addition per ray (call after the last change).
    void prepare();

    // Set by prepare: the rays of a whole tile (0: not prepared) and their offsets.
    unsigned wholeTileRays = 0;
    unsigned wholeTileOffsets[kPacketRays] = {};
};

// Generators whose ray indices follow the image layout say so here.
template <class tRayGenerator> struct LayoutOf {
    static RayLayout get(unsigned aNumRays) { return RayLayout::of(aNumRays, 0, 1, 0); }
};
// Packet shapes, by measurement on two cores: workers that write into the same cache lines of
// the output rows slow each other down, so a packet covers whole lines of them, and a larger
// packet shares one walk among more rays. Camera rays: 32 x 4 pixels with registers of 16 (32
// x 2 took 10 to 20 % longer on the horse and the bundled room), 16 x 8 with registers of 8
// (32 x 4 took 7 to 45 % longer in the single-thread primary pass of a room of 1e5 triangles
// and of the horse, with the same instruction count). Shadow rays: one light sample of 16 x 8 pixels
// (rays towards one quarter of the light), a worker taking the four packets of a tile one
// after the other (8 x 8 pixels took 12 % longer in the bundled room, 17 % in a room of a
// million triangles). Shadow rays go in squares of 4 x 4 pixels, so that a register of 16
// covers a square rather than a row and meets fewer cells and triangles (single-thread shadow
// pass of a room of 1e5 triangles 376-397 to 334-377 ms).
template <bool tClamp> struct LayoutOf<RegularPrimaryRayGenerator<tClamp>> {
    static RayLayout get(unsigned aNumRays) {
        const bool wide = packetKernels().width >= 16;
        return RayLayout::of(aNumRays, aNumRays, 1, static_cast<unsigned>(dcRegularPixelSampler.resX), wide ? 32 : 16,
                             wide ? 4 : 8);
    }
};
template <class tBuffer, int tX, int tY> struct LayoutOf<AreaLightShadowRayGenerator<tBuffer, tX, tY>> {
    static RayLayout get(unsigned aNumRays) {
        RayLayout layout = RayLayout::of(aNumRays, dcNumPixels, dcSamples,
                                         static_cast<unsigned>(dcRegularPixelSampler.resX), 16, 8);
        layout.blockSide = 4;
        return layout;
    }
};

// The current grid and storage N's triangle tables.
template <int N> GridView gridViewOf(const FaceSoup<N>& aStorage);

// Traces aCount <= kPacketRays rays: origins, directions (as generated in; as the generic
// kernel restores them from the inverse direction out), initial distances in, final distances
// and hit references out. A ray whose initial distance is below 0.9999 keeps it; its
// direction is restored only with aRestoreUntraced.
template <bool tOcclusion>
void traceRays(const GridView& aGrid, unsigned aCount, const vec3f* aOrigins, vec3f* ioDirections, float* ioBest,
               unsigned* oHitRef, bool aRestoreUntraced);

// Occlusion of the renderer's shadow rays aIds[0 .. aCount) (all traversed), generated in
// the packet kernels: oPacket's directions as the generic kernel restores them and its final
// distances, ray k in lane k.
void traceShadowRays(const GridView& aGrid, const ShadowRaySource& aSource, const unsigned* aIds, unsigned aCount,
                     RayPacket& oPacket);

// Generators whose rays the packet kernels generate themselves (the renderer's shadow rays).
template <class tRayGenerator> struct PacketGenerated { static constexpr bool value = false; };
template <> struct PacketGenerated<AreaLightShadowRayGenerator<SimpleRayBuffer, 2, 2>> {
    static constexpr bool value = true;
    static ShadowRaySource source(const AreaLightShadowRayGenerator<SimpleRayBuffer, 2, 2>& aGenerator) {
        ShadowRaySource s;
        s.primaryRows = aGenerator.primaryRays.memory;
        s.numPixels = dcNumPixels;
        s.samples = dcSamples;
        s.seed = dcSeed;
        const float3 corners[3] = {dcLightSource.position, dcLightSource.edge1, dcLightSource.edge2};
        float* out[3] = {s.position, s.edge1, s.edge2};
        for (int v = 0; v < 3; ++v) {
            out[v][0] = corners[v].x;
            out[v][1] = corners[v].y;
            out[v][2] = corners[v].z;
        }
        return s;
    }
};

// Closest hits of camera rays of pixels aIds[0 .. aCount), generated in the packet kernels:
// oPacket's directions as the generic kernel restores them, its distances and hit
// references, ray k in lane k.
void traceCameraRays(const GridView& aGrid, const CameraRaySource& aSource, const unsigned* aIds, unsigned aCount,
                     RayPacket& oPacket);

// The current camera, image width and image index as the packet kernels take them.
inline CameraRaySource cameraRaySource() {
    const CameraRecord& camera = dcCamera;
    CameraRaySource s;
    const vec3f* from[4] = {&camera.position, &camera.cornerDirection, &camera.pixelStepX, &camera.pixelStepY};
    float* to[4] = {s.position, s.corner, s.stepX, s.stepY};
    for (int v = 0; v < 4; ++v) {
        to[v][0] = from[v]->x;
        to[v][1] = from[v]->y;
        to[v][2] = from[v]->z;
    }
    s.width = dcRegularPixelSampler.resX;
    s.imageId = dcImageId;
    return s;
}

// Whether the packet kernels can make these camera rays: the sample's row and column must
// fit their integer conversion (true for every image of a usable size).
inline bool packetCameraRays(const CameraRaySource& aSource, unsigned aNumPixels) {
    return aSource.width >= 1.f && aNumPixels < (1u << 30);
}

// Camera generators whose rays the packet kernels generate themselves.
template <class tRayGenerator> struct CameraGenerated { static constexpr bool value = false; };
template <bool tClamp> struct CameraGenerated<RegularPrimaryRayGenerator<tClamp>> {
    static constexpr bool value = true;
};

// Whether an output buffer stores the direction of a ray that was not traversed (the
// occlusion buffer stores the blocked marker instead).
template <class tOutputBuffer> struct KeepsUntracedDirection { static constexpr bool value = true; };
template <> struct KeepsUntracedDirection<OcclusionRayBuffer> { static constexpr bool value = false; };

// Generators that tell a ray's initial distance without generating the ray.
template <class tRayGenerator, class = void> struct HasInitialDistance { static constexpr bool value = false; };
template <class tRayGenerator>
struct HasInitialDistance<tRayGenerator,
                          decltype(void(static_cast<float>(std::declval<const tRayGenerator&>().initialDistance(0u))))> {
    static constexpr bool value = true;
};

template <class tStorage> struct SoupIndex;
template <int N> struct SoupIndex<FaceSoup<N>> { static constexpr int value = N; };

constexpr unsigned kCounterBatch = 96;

// A take that is one whole tile with all its samples (one packet per sample), where no pixel
// has a ray to trace (the background): every ray is stored as untraced, row by row of
// consecutive indices, and true is returned. False, with nothing stored, when some pixel's
// rays need tracing.
template <class tRayGenerator, class tOutputBuffer>
bool storeUntracedTile(const RayLayout& aLayout, unsigned aFirstPacket, const tRayGenerator& aRayGenerator,
                       const tOutputBuffer& oOutputBuffer) {
    unsigned x0, y0, x1, y1;
    aLayout.tileOf(aFirstPacket, x0, y0, x1, y1);
    const unsigned width = aLayout.width, samples = aLayout.samples;
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = x0; x < x1; ++x)
            if (aRayGenerator.initialDistanceOfPixel(y * width + x) >= kOcclusionLimit) return false;
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = x0; x < x1; ++x) {
            const unsigned pixel = y * width + x;
            const float initial = aRayGenerator.initialDistanceOfPixel(pixel);
            for (unsigned s = 0; s < samples; ++s) oOutputBuffer.store(pixel * samples + s, vec3f(), vec3f(), initial, 0u);
        }
    return true;
}

// A traced packet of rays from one origin into the output buffer, ray k as ray aIds[k].
template <class tOutputBuffer>
void storePacket(const tOutputBuffer& oOutputBuffer, const unsigned* aIds, const vec3f& aOrigin,
                 const RayPacket& aPacket) {
    for (unsigned k = 0; k < aPacket.count; ++k)
        oOutputBuffer.store(aIds[k], aOrigin, vec3f(aPacket.dx[k], aPacket.dy[k], aPacket.dz[k]), aPacket.best[k],
                            aPacket.hitRef[k]);
}

// Primary results whose rays are consecutive pixels (as in every row of a tile) go row by
// row of the buffer, with the per-ray store's arithmetic.
inline void storePacket(const SimpleRayBuffer& oOutputBuffer, const unsigned* aIds, const vec3f& aOrigin,
                        const RayPacket& aPacket) {
    const unsigned n = dcNumRays;
    float* rows = oOutputBuffer.memory;
    for (unsigned first = 0; first < aPacket.count;) {
        unsigned end = first + 1;
        while (end < aPacket.count && aIds[end] == aIds[first] + (end - first)) ++end;
        const unsigned id = aIds[first], length = end - first;
        const float* origin[3] = {&aOrigin.x, &aOrigin.y, &aOrigin.z};
        const float* direction[3] = {aPacket.dx + first, aPacket.dy + first, aPacket.dz + first};
        const float* distance = aPacket.best + first;
        for (int a = 0; a < 3; ++a) {
            float* hitRow = rows + size_t(a) * n + id;
            float* directionRow = rows + size_t(3 + a) * n + id;
            const float o = *origin[a];
            for (unsigned k = 0; k < length; ++k) {
                hitRow[k] = o + (distance[k] - kMinHitDistance) * direction[a][k];
                directionRow[k] = direction[a][k];
            }
        }
        float* distanceRow = rows + size_t(6) * n + id;
        float* refRow = rows + size_t(7) * n + id;
        for (unsigned k = 0; k < length; ++k) {
            distanceRow[k] = distance[k];
            refRow[k] = uintBitsToFloat(aPacket.hitRef[first + k]);
        }
        first = end;
    }
}

// One launch of the trace family: dcNumRays rays; *aWorkCounter is zero on entry and ends at
// (packets taken) x 96. Returns when every ray is stored.
template <class tStorage, class tRayGenerator, bool tOcclusion, class tOutputBuffer>
void trace(const tStorage& aStorage, const tRayGenerator& aRayGenerator, const tOutputBuffer& oOutputBuffer,
           int* aWorkCounter) {
    RayLayout layout = LayoutOf<tRayGenerator>::get(dcNumRays);
    layout.prepare();
    const GridView grid = gridViewOf(aStorage);
    const unsigned packets = layout.packetCount();
    const unsigned perTake = layout.packetsPerTake();
    const unsigned takes = (packets + perTake - 1) / perTake;
    const unsigned takeStep = (kPacketRays * perTake + kCounterBatch - 1) / kCounterBatch * kCounterBatch;
    constexpr bool kSkipsUntraced =
        HasInitialDistance<tRayGenerator>::value && !KeepsUntracedDirection<tOutputBuffer>::value;
    // The occlusion buffer keeps only a visible ray's direction: the packet kernels may
    // generate the rays themselves.
    constexpr bool kGeneratedInPackets = tOcclusion && kSkipsUntraced && PacketGenerated<tRayGenerator>::value &&
                                         std::is_same<tOutputBuffer, OcclusionRayBuffer>::value;
    ShadowRaySource shadowSource{};
    if constexpr (kGeneratedInPackets) shadowSource = PacketGenerated<tRayGenerator>::source(aRayGenerator);
    // Camera rays likewise; their ray indices are pixels below dcNumRays.
    CameraRaySource cameraSource{};
    bool cameraInPackets = false;
    if constexpr (CameraGenerated<tRayGenerator>::value && !tOcclusion) {
        cameraSource = cameraRaySource();
        cameraInPackets = packetCameraRays(cameraSource, layout.numRays);
    }
    // The pixel of a ray is its index over the samples per pixel: a shift when that is a
    // power of two, as it is in the renderer (4), rather than a division per ray.
    const unsigned samples = dcSamples;
    const int samplesShift = samples != 0 && (samples & (samples - 1)) == 0 ? __builtin_ctz(samples) : -1;
    // Each take is one tile with all its samples: background tiles are stored at once.
    const bool wholeTileTakes = layout.width != 0 && !layout.samplesTogether && perTake == layout.samples;
    auto work = [&](unsigned) {
        unsigned ids[kPacketRays], hitRef[kPacketRays];
        vec3f origins[kPacketRays], directions[kPacketRays];
        float best[kPacketRays];
        unsigned next = 0, end = 0;  // packets of the current take
        for (;;) {
            if (next == end) {
                // Each take advances the counter by whole batches of 96, as the generic
                // kernel's warps advance it, as many as its rays fill at most: the counter
                // ends at a whole number of batches that covers every ray.
                const int taken = __atomic_fetch_add(aWorkCounter, static_cast<int>(takeStep), __ATOMIC_RELAXED);
                if (taken < 0 || static_cast<unsigned>(taken) / takeStep >= takes) return;
                next = static_cast<unsigned>(taken) / takeStep * perTake;
                end = next + perTake < packets ? next + perTake : packets;
                if constexpr (kSkipsUntraced) {
                    if (wholeTileTakes && storeUntracedTile(layout, next, aRayGenerator, oOutputBuffer)) {
                        next = end;
                        continue;
                    }
                }
            }
            const unsigned count = layout.packetRays(next++, ids);
            unsigned traced = count;
            if constexpr (kSkipsUntraced) {
                // Rays that are not traversed are stored at once, without their light sample.
                traced = 0;
                for (unsigned k = 0; k < count; ++k) {
                    const unsigned pixel = samplesShift >= 0 ? ids[k] >> samplesShift : ids[k] / samples;
                    const float initial = aRayGenerator.initialDistanceOfPixel(pixel);
                    if (initial >= kOcclusionLimit) ids[traced++] = ids[k];
                    else oOutputBuffer.store(ids[k], vec3f(), vec3f(), initial, 0u);
                }
            }
            if (cameraInPackets) {
                RayPacket packet;
                traceCameraRays(grid, cameraSource, ids, traced, packet);
                const vec3f origin(cameraSource.position[0], cameraSource.position[1], cameraSource.position[2]);
                storePacket(oOutputBuffer, ids, origin, packet);
                continue;
            }
            if constexpr (kGeneratedInPackets) {
                RayPacket packet;
                traceShadowRays(grid, shadowSource, ids, traced, packet);
                storePacket(oOutputBuffer, ids, vec3f(), packet);
                continue;
            }
            for (unsigned k = 0; k < traced; ++k) best[k] = aRayGenerator(ids[k], origins[k], directions[k]);
            traceRays<tOcclusion>(grid, traced, origins, directions, best, hitRef,
                                  KeepsUntracedDirection<tOutputBuffer>::value);
            for (unsigned k = 0; k < traced; ++k)
                oOutputBuffer.store(ids[k], origins[k], directions[k], best[k], hitRef[k]);
        }
    };
    device::parallelFor(device::parallelWorkerCount(), work);
}

}  // namespace native_trace
