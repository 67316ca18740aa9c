// The walks of the cpu backend's native trace. Every ray walks the grid on its own with the
// walk the generic kernel's lanes use (InverseWalk) and stops at its next leaf cell with
// triangles; the rays of a batch that wait at the same leaf cell are tested together, each
// triangle once against all of them (PacketIntersect). Coherent rays (neighbouring pixels,
// shadow rays towards one light) meet in most cells.

#include "Engine/cpu/NativeTrace.h"

#include "Engine/cpu/PacketIntersect.h"

namespace native_trace {

template <int N>
TriangleTables trianglesOf(const FaceSoup<N>& aStorage) {
    const device::Texture1D<float4>& vertices = N == 0 ? tex0TriangleVertices : tex1TriangleVertices;
    return TriangleTables{reinterpret_cast<const float*>(texFaces.data), texFaces.count,
                          reinterpret_cast<const float*>(vertices.data), vertices.count, aStorage.references};
}

template <int N, bool tOcclusion>
void traceBatch(const FaceSoup<N>& aStorage, RayBatch& ioBatch, unsigned aCount) {
    const GridParameters& grid = dcGridParameters;
    const TriangleTables tables = trianglesOf(aStorage);

    // The traversal works with the inverse direction; the triangle test with its reciprocal.
    float ix[kBatch], iy[kBatch], iz[kBatch];
    reciprocals(ioBatch.dx, ix, aCount);
    reciprocals(ioBatch.dy, iy, aCount);
    reciprocals(ioBatch.dz, iz, aCount);
    reciprocals(ix, ioBatch.dx, aCount);
    reciprocals(iy, ioBatch.dy, aCount);
    reciprocals(iz, ioBatch.dz, aCount);

    grid_walk::InverseWalk<tOcclusion> walks[kBatch];
    uint2 ranges[kBatch];
    unsigned waiting[kBatch], group[kBatch];
    unsigned waitingCount = 0;
    for (unsigned k = 0; k < aCount; ++k) {
        if (!(ioBatch.best[k] >= kOcclusionLimit)) continue;  // not traversed: keeps its distance
        walks[k].start(grid, vec3f(ioBatch.ox[k], ioBatch.oy[k], ioBatch.oz[k]), vec3f(ix[k], iy[k], iz[k]), true,
                       ioBatch.best[k]);
        if (walks[k].nextRange(grid, ioBatch.best[k], ranges[k])) waiting[waitingCount++] = k;
    }

    const PacketRays rays{ioBatch.ox, ioBatch.oy, ioBatch.oz, ioBatch.dx, ioBatch.dy, ioBatch.dz, ioBatch.best,
                          ioBatch.hitRef};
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
        intersectGroup(tables, cell.x, cell.y, rays, group, groupSize);
        for (unsigned g = 0; g < groupSize; ++g) {
            const unsigned k = group[g];
            walks[k].leaveLeafCell(ioBatch.best[k]);
            if (walks[k].nextRange(grid, ioBatch.best[k], ranges[k])) waiting[rest++] = k;
        }
        waitingCount = rest;
    }
}

template void traceBatch<0, false>(const FaceSoup<0>&, RayBatch&, unsigned);
template void traceBatch<0, true>(const FaceSoup<0>&, RayBatch&, unsigned);
template void traceBatch<1, false>(const FaceSoup<1>&, RayBatch&, unsigned);
template void traceBatch<1, true>(const FaceSoup<1>&, RayBatch&, unsigned);

}  // namespace native_trace
