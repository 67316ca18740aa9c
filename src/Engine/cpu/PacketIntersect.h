#pragma once
// The triangle test of the native trace against several rays at once: every triangle of a
// leaf cell is fetched once and tested against all rays waiting at that cell, one ray per
// SIMD lane. The arithmetic is that of intersectTriangle (Intersector/TriangleTest.h),
// operation for operation, in single precision without fused multiply-adds, so every lane
// gets the distance the per-ray test gives; hits replace only a strictly smaller distance,
// positions in order, as SimpleIntersector does.
//
// PacketIntersect.cpp is compiled for the build machine's instruction set; it shares no
// inline code with the rest of the program (plain arrays in, plain arrays out).

#include <cstddef>

namespace native_trace {

// The triangle tables as the textures hold them (four floats per face and per vertex; face
// words are vertex indices by bit pattern) and the reference array of the storage.
struct TriangleTables {
    const float* faces;
    size_t faceCount;
    const float* vertices;
    size_t vertexCount;
    const unsigned* references;
};

// Rays of a batch, structure of arrays: origin, direction (1 / inverse direction), closest
// distance and hit reference, updated in place.
struct PacketRays {
    const float *ox, *oy, *oz;
    const float *dx, *dy, *dz;
    float* best;
    unsigned* hitRef;
};

// Tests positions [aBegin, aEnd) of the reference array against the rays aRays[aGroup[0 ..
// aGroupSize)].
void intersectGroup(const TriangleTables& aTables, unsigned aBegin, unsigned aEnd, const PacketRays& aRays,
                    const unsigned* aGroup, unsigned aGroupSize);

// o[k] = 1 / v[k] for k < aCount, in the vector width of intersectGroup.
void reciprocals(const float* v, float* o, unsigned aCount);

// Lanes of intersectGroup's vectors, as compiled.
unsigned packetWidth();

}  // namespace native_trace
