#pragma once
// Coherent packet traversal of the two-level grid on the cpu backend. A packet of up to 128
// neighbouring rays walks the top level slice by slice along an axis on which all its
// directions share a sign; the rays' extent within a slice gives the rectangle of top cells
// to visit, and inside every occupied top cell the same is done over its leaf cells. Every
// triangle met is tested once per packet (a mailbox skips repeats) against all rays of the
// packet, one ray per SIMD lane.
//
// The rectangles are widened by a hundredth of a cell, so a packet visits every cell its
// rays pass through; a triangle test against a ray that does not pass the triangle's cell
// only finds a true intersection. Distances are therefore those of the per-ray walk: the
// closest accepted triangle along the ray, with the same arithmetic per triangle. Shadow rays
// walk only up to a little past the occlusion limit (kShadowReach), so that they never enter
// the light they end on, and compare boxes with their extents within rounding only.
//
// The kernels are compiled once per instruction set (PacketTraversalAvx512.cpp, ...Avx2.cpp,
// ...Sse2.cpp, all from PacketTraversalBody.h) and chosen at run time from what the processor
// offers. Their interface is plain data, so that no inline code is shared between
// translation units built for different processors.

#include <cstddef>

#include "Control/Algorithm/cpu/BuildBoxes.h"
#include "Primitive/SurfaceTextures.h"

namespace native_trace {

constexpr unsigned kPacketRays = 128;

// The grid and triangle tables as the textures hold them: top cells and leaf cells are pairs
// of words, faces and vertices four floats each (face words are vertex indices by bit
// pattern). Fetches clamp indices as the textures do.
struct GridView {
    float boundsMin[3], boundsMax[3];
    float cellSize[3], cellSizeRCP[3];
    int res[3];
    const unsigned* topCells;
    int topWidth, topHeight, topDepth;
    const unsigned* leafCells;
    size_t leafCount;
    const unsigned* references;
    const float* faces;
    size_t faceCount;
    const float* vertices;
    size_t vertexCount;
    // The corners and box of every triangle when the build left them, else null.
    const TriangleRecord* triangles;
    // Where each top cell's triangles lie within it (lower x, y, z, -, upper x, y, z, -, by
    // cell id) when known.
    const float* cellBoxes;
};

// The rays of a packet, structure of arrays: origin, direction as the triangle test uses it,
// the closest distance (in: the initial one, at least 0.9999; out: the result) and the hit
// reference. Rays [0, count) take part.
struct alignas(64) RayPacket {
    float ox[kPacketRays], oy[kPacketRays], oz[kPacketRays];
    float dx[kPacketRays], dy[kPacketRays], dz[kPacketRays];
    float best[kPacketRays];
    unsigned hitRef[kPacketRays];
    unsigned count;
};

// Rays of a batch for the per-ray fallback, structure of arrays, updated in place.
struct PacketRays {
    const float *ox, *oy, *oz;
    const float *dx, *dy, *dz;
    float* best;
    unsigned* hitRef;
};

// Where the renderer's shadow rays come from (four per pixel, in 2 x 2 strata of the area
// light): the primary results as rows of numPixels words, the samples per pixel, the pass
// seed and the light parallelogram.
struct ShadowRaySource {
    const float* primaryRows;
    unsigned numPixels, samples, seed;
    float position[3], edge1[3], edge2[3];
};

// Where camera rays come from: the camera record as float triples, the image width and the
// image index (the sub-pixel sample).
struct CameraRaySource {
    float position[3], corner[3], stepX[3], stepY[3];
    float width;
    int imageId;
};

// What the simple mode's shading reads besides the grid's tables: the diffuse reflectance of
// every material (four floats each), the background colour and the materials' images (null
// when no material has one).
struct SimpleShadingSource {
    const float* diffuse;
    float background[3];
    const SurfaceTextures* textures;
};

// One shading pass of direct illumination (DirectIlluminationSample.h): sample s of pixel p
// is ray p x samples + s, below numRays. It reads each sample's occlusion vector (three
// floats), the primary results as rows of numPixels words (hit point in rows 0-2, direction
// in rows 3-5, distance in 6, hit reference in 7), the materials' diffuse, specular and
// emitted colours (four floats each) and images (null when none), the light and the background; the first pass writes the frame buffer and
// marks mixed pixels in row 6, the second blends into the running mean (three floats per
// pixel each).
struct DirectShadingSource {
    const float* occlusion;
    float* primaryRows;
    unsigned numRays, numPixels, samples;
    const float *diffuse, *specular, *emission;
    const SurfaceTextures* textures;
    float lightNormal[3], lightIntensity[3], lightArea;
    float background[3];
    float* frameBuffer;
    float* finalImage;
    float blendWeight;  // of this image in the running mean: 1 / (image index + 1)
    bool firstPass;
};

// One instruction set's kernels.
struct PacketKernels {
    const char* name;
    unsigned width;  // rays per SIMD register
    // Closest hit: best and hitRef of every ray as the per-ray walk gives them. False (and
    // the packet untouched) when no axis has one direction sign for all rays: walk them
    // one by one instead.
    bool (*traceClosest)(const GridView& aGrid, RayPacket& ioPacket);
    // Occlusion with the light sample at parameter 1: best drops below 0.9999 exactly for
    // the rays with a triangle between their origin and 0.9999. False as above.
    bool (*traceOcclusion)(const GridView& aGrid, RayPacket& ioPacket);
    // Tests positions [aBegin, aEnd) of the reference array against the rays
    // aRays[aGroup[0 .. aGroupSize)], one triangle at a time against all of them.
    void (*intersectGroup)(const GridView& aGrid, unsigned aBegin, unsigned aEnd, const PacketRays& aRays,
                           const unsigned* aGroup, unsigned aGroupSize);
    // ioValues[k] = 1 / (oInverse[k] = 1 / ioValues[k]) for k < aCount (aCount a multiple of
    // the width, or the arrays long enough to round it up): the direction as the generic
    // kernel restores it from the inverse it keeps.
    void (*roundTrip)(float* ioValues, float* oInverse, unsigned aCount);
    // Shadow rays aIds[0 .. aCount) of aSource into oPacket (origins, directions as the
    // generator gives them, best 3.4028235e38), a ray per lane with the generator's own
    // light sample (laneAreaLightSample).
    void (*shadowRays)(const ShadowRaySource& aSource, const unsigned* aIds, unsigned aCount, RayPacket& oPacket);
    // Camera rays of pixels aPixels[0 .. aCount) into oPacket (best 3.4028235e38), a ray per
    // lane with the camera's own sample and direction (laneRegularSample).
    void (*cameraRays)(const CameraRaySource& aSource, const unsigned* aPixels, unsigned aCount, RayPacket& oPacket);
    // Simple-mode colours of a traced packet, a ray per lane as SimplePixel.h's
    // simplePixelColor gives them: the background for a miss, else |D . Ng| x kd of the hit
    // triangle. oColors holds red, green and blue rows of kPacketRays floats.
    void (*simpleColors)(const GridView& aGrid, const SimpleShadingSource& aSource, const RayPacket& aPacket,
                         float* oColors);
    // Pixels [aBegin, aEnd) of a direct-illumination pass, a pixel per lane: their samples
    // shaded and reduced as the kernel's threads do it, bit for bit.
    void (*shadeDirect)(const GridView& aGrid, const DirectShadingSource& aSource, unsigned aBegin, unsigned aEnd);
};

// What the packet walks did, by ray kind, for measurement: built in only with the CMake option
// VELKOR_WALK_COUNTERS (it costs time), else every count stays 0. A W-wide test is one
// triangle tested against one register of W rays.
struct WalkCounts {
    unsigned long long packets = 0, rays = 0;
    unsigned long long topCells = 0;    // top cells entered with rays
    unsigned long long leafCells = 0;   // leaf cells whose triangles were looked at
    unsigned long long references = 0;  // references fetched
    unsigned long long tests = 0;       // W-wide triangle tests
};
bool walkCountsBuilt();
WalkCounts walkCounts(bool aOcclusion);
void resetWalkCounts();
void addWalkCounts(bool aOcclusion, const WalkCounts& aCounts);

// The kernels for this processor: the widest instruction set it offers among those built.
// VELKOR_ISA=avx512|avx2|sse2 picks one (if the processor has it), for comparisons.
const PacketKernels& packetKernels();

// The kernels of one instruction set, or null when not built or not offered by the processor.
const PacketKernels* packetKernelsFor(const char* aName);

}  // namespace native_trace
