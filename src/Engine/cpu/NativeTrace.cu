// The packet driver of the cpu backend's native trace: ray layouts, the grid as the packet
// kernels read it, and the per-ray walk for packets that cannot slice the grid together
// (every ray walks on its own with the generic kernel's walk; the rays waiting at the same
// leaf cell are tested together).

#include "Engine/cpu/NativeTrace.h"

#include <cstring>

#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Control/Structure/TwoLevelGrid.h"
#include "Control/Algorithm/cpu/BuildBoxes.h"

namespace native_trace {

RayLayout RayLayout::of(unsigned aNumRays, unsigned aPixels, unsigned aSamples, unsigned aWidth, unsigned aTileX,
                        unsigned aTileY) {
    RayLayout layout;
    layout.tileX = aTileX;
    layout.tileY = aTileY;
    layout.samplesTogether = aTileX * aTileY * aSamples <= kPacketRays;
    layout.numRays = aNumRays;
    const bool image = aWidth > 0 && aSamples > 0 && aPixels > 0 && aPixels % aWidth == 0 &&
                       static_cast<unsigned long long>(aPixels) * aSamples == aNumRays;
    if (image) {
        layout.width = aWidth;
        layout.height = aPixels / aWidth;
        layout.samples = aSamples;
    }
    return layout;
}

unsigned RayLayout::packetCount() const {
    if (width == 0) return (numRays + kPacketRays - 1) / kPacketRays;
    const unsigned tilesX = (width + tileX - 1) / tileX, tilesY = (height + tileY - 1) / tileY;
    return samplesTogether ? tilesX * tilesY : tilesX * tilesY * samples;
}

void RayLayout::tileOf(unsigned aPacket, unsigned& oX0, unsigned& oY0, unsigned& oX1, unsigned& oY1) const {
    const unsigned tilesX = (width + tileX - 1) / tileX;
    const unsigned tile = samplesTogether ? aPacket : aPacket / samples;
    oX0 = (tile % tilesX) * tileX;
    oY0 = (tile / tilesX) * tileY;
    oX1 = oX0 + tileX < width ? oX0 + tileX : width;
    oY1 = oY0 + tileY < height ? oY0 + tileY : height;
}

unsigned RayLayout::packetRays(unsigned aPacket, unsigned* oIds) const {
    if (width == 0) {
        const unsigned first = aPacket * kPacketRays;
        const unsigned count = numRays - first < kPacketRays ? numRays - first : kPacketRays;
        for (unsigned k = 0; k < count; ++k) oIds[k] = first + k;
        return count;
    }
    unsigned x0, y0, x1, y1;
    tileOf(aPacket, x0, y0, x1, y1);
    unsigned count = 0;
    // Ray ids run along a row: all samples of a pixel together, or one sample of each.
    const unsigned s = samplesTogether ? 0u : aPacket % samples;
    if (wholeTileRays != 0 && x1 - x0 == tileX && y1 - y0 == tileY) {
        // The index is linear in x and y: a whole tile is the first one moved.
        const unsigned base = (y0 * width + x0) * samples + s;
        // Four at a time (the compiler does not vectorise the plain loop at this level).
        typedef unsigned Four __attribute__((vector_size(16)));
        unsigned k = 0;
        for (; k + 4 <= wholeTileRays; k += 4) {
            Four offsets;
            memcpy(&offsets, wholeTileOffsets + k, sizeof(offsets));
            offsets += base;
            memcpy(oIds + k, &offsets, sizeof(offsets));
        }
        for (; k < wholeTileRays; ++k) oIds[k] = base + wholeTileOffsets[k];
        return wholeTileRays;
    }
    const unsigned step = samplesTogether ? 1u : samples;
    const unsigned perRow = samplesTogether ? (x1 - x0) * samples : x1 - x0;
    if (blockSide > 1 && !samplesTogether) {
        // Square after square, row by row within each (partial ones at the borders).
        for (unsigned by = y0; by < y1; by += blockSide)
            for (unsigned bx = x0; bx < x1; bx += blockSide)
                for (unsigned y = by; y < by + blockSide && y < y1; ++y)
                    for (unsigned x = bx; x < bx + blockSide && x < x1; ++x)
                        oIds[count++] = (y * width + x) * samples + s;
        return count;
    }
    for (unsigned y = y0; y < y1; ++y) {
        unsigned id = (y * width + x0) * samples + s;
        for (unsigned i = 0; i < perRow; ++i, id += step) oIds[count++] = id;
    }
    return count;
}

void RayLayout::prepare() {
    wholeTileRays = 0;
    if (width == 0 || width < tileX || height < tileY) return;
    // Packet 0 is the whole tile at the image's corner, with sample 0: its indices are the
    // offsets themselves.
    wholeTileRays = packetRays(0, wholeTileOffsets);
}

template <int N>
GridView gridViewOf(const FaceSoup<N>& aStorage) {
    const GridParameters& p = dcGridParameters;
    const device::Texture1D<float4>& vertices = N == 0 ? tex0TriangleVertices : tex1TriangleVertices;
    GridView g;
    for (int a = 0; a < 3; ++a) {
        g.boundsMin[a] = p.boundsMin[a];
        g.boundsMax[a] = p.boundsMax[a];
        g.cellSize[a] = p.cellSize[a];
        g.cellSizeRCP[a] = p.cellSizeRCP[a];
        g.res[a] = p.res[a];
    }
    g.topCells = reinterpret_cast<const unsigned*>(texTopLevelCells.data);
    g.topWidth = texTopLevelCells.width;
    g.topHeight = texTopLevelCells.height;
    g.topDepth = texTopLevelCells.depth;
    g.leafCells = reinterpret_cast<const unsigned*>(texLeafCells.data);
    g.leafCount = texLeafCells.count;
    g.references = aStorage.references;
    g.faces = reinterpret_cast<const float*>(texFaces.data);
    g.faceCount = texFaces.count;
    g.vertices = reinterpret_cast<const float*>(vertices.data);
    g.vertexCount = vertices.count;
    const BuildBoxes boxes = boundBuildBoxes<N>();
    g.triangles = boxes.triangles;
    g.cellBoxes = boxes.topCells;
    return g;
}

template GridView gridViewOf<0>(const FaceSoup<0>&);
template GridView gridViewOf<1>(const FaceSoup<1>&);

namespace {

void putRay(RayPacket& oPacket, unsigned aSlot, const vec3f& aOrigin, const vec3f& aDirection, float aBest,
            unsigned aHitRef) {
    oPacket.ox[aSlot] = aOrigin.x;
    oPacket.oy[aSlot] = aOrigin.y;
    oPacket.oz[aSlot] = aOrigin.z;
    oPacket.dx[aSlot] = aDirection.x;
    oPacket.dy[aSlot] = aDirection.y;
    oPacket.dz[aSlot] = aDirection.z;
    oPacket.best[aSlot] = aBest;
    oPacket.hitRef[aSlot] = aHitRef;
}

// Every ray of the packet walks the grid on its own with the generic kernel's walk and stops
// at its next leaf cell with triangles; the rays waiting at the same leaf cell are tested
// together, each triangle once against all of them.
template <bool tOcclusion>
void walkOneByOne(const GridView& aGrid, RayPacket& ioPacket, const float* ix, const float* iy, const float* iz) {
    const GridParameters& grid = dcGridParameters;
    const unsigned count = ioPacket.count;
    grid_walk::InverseWalk<tOcclusion> walks[kPacketRays];
    uint2 ranges[kPacketRays];
    unsigned waiting[kPacketRays], group[kPacketRays];
    unsigned waitingCount = 0;
    for (unsigned k = 0; k < count; ++k) {
        walks[k].start(grid, vec3f(ioPacket.ox[k], ioPacket.oy[k], ioPacket.oz[k]), vec3f(ix[k], iy[k], iz[k]), true,
                       ioPacket.best[k]);
        if (walks[k].nextRange(grid, ioPacket.best[k], ranges[k])) waiting[waitingCount++] = k;
    }
    const PacketRays rays{ioPacket.ox, ioPacket.oy, ioPacket.oz, ioPacket.dx,     ioPacket.dy,
                          ioPacket.dz, ioPacket.best, ioPacket.hitRef};
    const PacketKernels& kernels = packetKernels();
    while (waitingCount > 0) {
        // The leaf cell of the first waiting ray, with every ray waiting at it (a cell's
        // range starts where no other cell's does).
        const uint2 cell = ranges[waiting[0]];
        unsigned groupSize = 0, rest = 0;
        for (unsigned w = 0; w < waitingCount; ++w) {
            const unsigned k = waiting[w];
            if (ranges[k].x == cell.x) group[groupSize++] = k;
            else waiting[rest++] = k;
        }
        kernels.intersectGroup(aGrid, cell.x, cell.y, rays, group, groupSize);
        for (unsigned g = 0; g < groupSize; ++g) {
            const unsigned k = group[g];
            walks[k].leaveLeafCell(ioPacket.best[k]);
            if (walks[k].nextRange(grid, ioPacket.best[k], ranges[k])) waiting[rest++] = k;
        }
        waitingCount = rest;
    }
}

}  // namespace

template <bool tOcclusion>
void traceRays(const GridView& aGrid, unsigned aCount, const vec3f* aOrigins, vec3f* ioDirections, float* ioBest,
               unsigned* oHitRef, bool aRestoreUntraced) {
    RayPacket packet;
    alignas(64) float inverse[3][kPacketRays];
    unsigned slot[kPacketRays];
    packet.count = 0;
    for (unsigned k = 0; k < aCount; ++k) {
        oHitRef[k] = 0u;
        if (!(ioBest[k] >= kOcclusionLimit)) {
            // Not traversed: keeps its distance. Shadow rays of missed pixels start far away:
            // their reciprocals would be slow subnormals, and the occlusion buffer does not
            // keep their direction.
            if (aRestoreUntraced) {
                const vec3f& d = ioDirections[k];
                const vec3f i(device::fastRcp(d.x), device::fastRcp(d.y), device::fastRcp(d.z));
                ioDirections[k] = vec3f(device::fastRcp(i.x), device::fastRcp(i.y), device::fastRcp(i.z));
            }
            continue;
        }
        slot[packet.count] = k;
        putRay(packet, packet.count++, aOrigins[k], ioDirections[k], ioBest[k], 0u);
    }
    if (packet.count == 0) return;
    // The generic kernel keeps the inverse direction and tests triangles with its reciprocal;
    // that is the direction it stores. Unused tail entries hold copies of the first ray.
    const PacketKernels& kernels = packetKernels();
    const unsigned rounded = (packet.count + kernels.width - 1) / kernels.width * kernels.width;
    for (unsigned p = packet.count; p < rounded; ++p) {
        packet.dx[p] = packet.dx[0];
        packet.dy[p] = packet.dy[0];
        packet.dz[p] = packet.dz[0];
    }
    kernels.roundTrip(packet.dx, inverse[0], rounded);
    kernels.roundTrip(packet.dy, inverse[1], rounded);
    kernels.roundTrip(packet.dz, inverse[2], rounded);
    const bool sliced = tOcclusion ? kernels.traceOcclusion(aGrid, packet) : kernels.traceClosest(aGrid, packet);
    if (!sliced) walkOneByOne<tOcclusion>(aGrid, packet, inverse[0], inverse[1], inverse[2]);
    for (unsigned p = 0; p < packet.count; ++p) {
        const unsigned k = slot[p];
        ioBest[k] = packet.best[p];
        oHitRef[k] = packet.hitRef[p];
        ioDirections[k] = vec3f(packet.dx[p], packet.dy[p], packet.dz[p]);
    }
}

namespace {

// Traces a packet the packet kernels have just filled with generated rays: the directions
// become what the generic kernel tests with (the reciprocal of the inverse it keeps), then
// the packet walks the grid, or its rays one by one.
template <bool tOcclusion>
void traceGenerated(const GridView& aGrid, RayPacket& ioPacket) {
    const PacketKernels& kernels = packetKernels();
    alignas(64) float inverse[3][kPacketRays];
    const unsigned rounded = (ioPacket.count + kernels.width - 1) / kernels.width * kernels.width;
    kernels.roundTrip(ioPacket.dx, inverse[0], rounded);
    kernels.roundTrip(ioPacket.dy, inverse[1], rounded);
    kernels.roundTrip(ioPacket.dz, inverse[2], rounded);
    const bool sliced = tOcclusion ? kernels.traceOcclusion(aGrid, ioPacket) : kernels.traceClosest(aGrid, ioPacket);
    if (!sliced) walkOneByOne<tOcclusion>(aGrid, ioPacket, inverse[0], inverse[1], inverse[2]);
}

}  // namespace

void traceShadowRays(const GridView& aGrid, const ShadowRaySource& aSource, const unsigned* aIds, unsigned aCount,
                     RayPacket& oPacket) {
    oPacket.count = 0;
    if (aCount == 0) return;
    packetKernels().shadowRays(aSource, aIds, aCount, oPacket);
    traceGenerated<true>(aGrid, oPacket);
}

void traceCameraRays(const GridView& aGrid, const CameraRaySource& aSource, const unsigned* aIds, unsigned aCount,
                     RayPacket& oPacket) {
    oPacket.count = 0;
    if (aCount == 0) return;
    packetKernels().cameraRays(aSource, aIds, aCount, oPacket);
    traceGenerated<false>(aGrid, oPacket);
}

template void traceRays<false>(const GridView&, unsigned, const vec3f*, vec3f*, float*, unsigned*, bool);
template void traceRays<true>(const GridView&, unsigned, const vec3f*, vec3f*, float*, unsigned*, bool);

}  // namespace native_trace
