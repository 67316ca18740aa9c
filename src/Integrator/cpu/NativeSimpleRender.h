#pragma once
// The simple render on the cpu backend, without fibers: the worker pool takes the image in
// runs of four tiles of 16 x 8 pixels side by side (the tiles on the right and bottom edges
// may be partial); per tile every ray is generated, the tile's closest hits are found in one step
// (TileClosestHits.h), the packet kernels shade a register of pixels at a time with the
// `render` kernel's arithmetic (laneSimpleShading), and every pixel is stored with the
// kernel's own code (SimplePixel.h), so the images equal the kernel's bit for bit.
// The pixels are those the kernel covers, indices [0, dcNumRays), laid out in rows as wide
// as the pixel sampler's image. cpu backend only; included by SimpleIntegrator.cu.

#include "Device/api/ParallelFor.h"
#include "Engine/RayBuffers.h"
#include "Integrator/SimplePixel.h"
#include "Integrator/cpu/TileClosestHits.h"

namespace native_simple {

// Tiles of 16 x 8 pixels share one walk among more rays than 8 x 8 ones (about 10 % faster on
// the horse and the bundled room); a worker takes four of them side by side, so that two
// workers seldom write into the same cache lines of the output rows.
constexpr unsigned kTileWidth = 16;
constexpr unsigned kTileHeight = 8;
constexpr unsigned kTilesPerTask = 4;
constexpr unsigned kTileRays = kTileWidth * kTileHeight;
constexpr unsigned kBlockSide = 4;

// The pixels of one tile.
struct TileRays {
    unsigned pixel[kTileRays];
    unsigned count;
};
static_assert(kTileRays <= native_trace::kPacketRays, "a tile's rays are one packet");

// Image shape of a launch: rows of `width` pixels, as many as cover `numPixels`.
struct TileGrid {
    unsigned width, height, numPixels;
    unsigned tilesX, tilesY;

    static TileGrid of(unsigned aNumPixels, unsigned aWidth) {
        TileGrid g;
        g.numPixels = aNumPixels;
        g.width = aWidth == 0 || aWidth > aNumPixels ? (aNumPixels == 0 ? 1u : aNumPixels) : aWidth;
        g.height = (aNumPixels + g.width - 1) / g.width;
        g.tilesX = (g.width + kTileWidth - 1) / kTileWidth;
        g.tilesY = (g.height + kTileHeight - 1) / kTileHeight;
        return g;
    }
    unsigned tileCount() const { return tilesX * tilesY; }

    // Pixels of tile `aTile` in blocks of 4 x 4, each in rows, clipped to the image and to
    // numPixels: a register of 16 rays then spans a square of pixels, whose rays meet fewer
    // triangles than a row of 16 (a room of 1e5 triangles: 17-20 to 16.8 ms a frame).
    void gather(unsigned aTile, TileRays& oRays) const {
        const unsigned x0 = aTile % tilesX * kTileWidth, y0 = aTile / tilesX * kTileHeight;
        const unsigned x1 = x0 + kTileWidth < width ? x0 + kTileWidth : width;
        const unsigned y1 = y0 + kTileHeight < height ? y0 + kTileHeight : height;
        oRays.count = 0;
        for (unsigned by = y0; by < y1; by += kBlockSide)
            for (unsigned bx = x0; bx < x1; bx += kBlockSide)
                for (unsigned y = by; y < by + kBlockSide && y < y1; ++y)
                    for (unsigned x = bx; x < bx + kBlockSide && x < x1; ++x) {
                        const unsigned pixel = y * width + x;
                        if (pixel < numPixels) oRays.pixel[oRays.count++] = pixel;
                    }
    }
};

// One launch of `render` for storage N: dcNumRays pixels of image dcImageId. Returns when
// every pixel is stored.
template <int N>
void renderTiles(const FaceSoup<N>& aStorage, const MaterialContainer& aMaterials, vec3f* oFrameBuffer,
                 vec3f* oFinalImageBuffer) {
    const int imageId = dcImageId;
    const TileGrid grid = TileGrid::of(dcNumRays, static_cast<unsigned>(dcRegularPixelSampler.resX));
    const native_trace::GridView view = native_trace::gridViewOf(aStorage);
    const native_trace::CameraRaySource camera = native_trace::cameraRaySource();
    // The packet kernels make the camera rays a register at a time.
    const bool packetRays = native_trace::packetCameraRays(camera, grid.numPixels);
    const native_trace::PacketKernels& kernels = native_trace::packetKernels();
    const vec3f background = backgroundColor();
    const native_trace::SimpleShadingSource shading{reinterpret_cast<const float*>(aMaterials.diffuseReflectance),
                                                    {background.x, background.y, background.z},
                                                    aMaterials.textures.any() ? &aMaterials.textures : nullptr};
    const unsigned tasks = (grid.tileCount() + kTilesPerTask - 1) / kTilesPerTask;
    device::parallelFor(tasks, [&](unsigned task) {
        const unsigned end = (task + 1) * kTilesPerTask < grid.tileCount() ? (task + 1) * kTilesPerTask
                                                                             : grid.tileCount();
        for (unsigned tile = task * kTilesPerTask; tile < end; ++tile) {
            TileRays rays;
            grid.gather(tile, rays);
            native_trace::RayPacket packet;
            if (packetRays) {
                kernels.cameraRays(camera, rays.pixel, rays.count, packet);
            } else {
                packet.count = rays.count;
                for (unsigned k = 0; k < rays.count; ++k) {
                    vec3f o, d;
                    simpleCameraRay(rays.pixel[k], imageId, o, d);
                    packet.ox[k] = o.x, packet.oy[k] = o.y, packet.oz[k] = o.z;
                    packet.dx[k] = d.x, packet.dy[k] = d.y, packet.dz[k] = d.z;
                    packet.best[k] = kNoHit;
                    packet.hitRef[k] = 0u;
                }
            }
            tileClosestHits<N>(aStorage, view, packet);
            alignas(64) float colors[3 * native_trace::kPacketRays];
            kernels.simpleColors(view, shading, packet, colors);
            for (unsigned k = 0; k < rays.count; ++k)
                storeSimplePixel(oFrameBuffer, oFinalImageBuffer, rays.pixel[k],
                                 vec3f(colors[k], colors[native_trace::kPacketRays + k],
                                       colors[2 * native_trace::kPacketRays + k]),
                                 imageId);
        }
    });
}

}  // namespace native_simple
