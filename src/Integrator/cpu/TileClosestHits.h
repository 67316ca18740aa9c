#pragma once
// The closest-hit step of one tile of the cpu backend's simple render: the tile's rays,
// traced together as one packet through the grid (Engine/cpu/PacketTraversal.h) with the
// triangle test on their own directions, as the `render` kernel's walk tests them. A tile
// whose directions disagree in sign on every axis walks its rays one by one with that walk.
// best and hitRef come in as the starting distance and reference and leave as the closest
// hit's. cpu backend only.

#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Control/Structure/FaceSoup.h"
#include "Core/Algebra.h"
#include "Engine/cpu/NativeTrace.h"

namespace native_simple {

template <int N>
inline void tileClosestHits(const FaceSoup<N>& aStorage, const native_trace::GridView& aGrid,
                            native_trace::RayPacket& ioRays) {
    if (native_trace::packetKernels().traceClosest(aGrid, ioRays)) return;
    for (unsigned k = 0; k < ioRays.count; ++k)
        TwoLevelGridDirectionTraverser<FaceSoup<N>>::traverse(vec3f(ioRays.ox[k], ioRays.oy[k], ioRays.oz[k]),
                                                             vec3f(ioRays.dx[k], ioRays.dy[k], ioRays.dz[k]),
                                                             ioRays.best[k], ioRays.hitRef[k], aStorage);
}

}  // namespace native_simple
