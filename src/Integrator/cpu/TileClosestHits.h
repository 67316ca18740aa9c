#pragma once
// The closest-hit step of one tile of the cpu backend's simple render: `aCount` rays given as
// arrays, traced together as one packet through the grid (Engine/cpu/PacketTraversal.h) with
// the triangle test on their own directions, as the `render` kernel's walk tests them. A tile
// whose directions disagree in sign on every axis walks its rays one by one with that walk.
// aBest and aHitRef come in as the starting distance and reference and leave as the closest
// hit's. cpu backend only.

#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Control/Structure/FaceSoup.h"
#include "Core/Algebra.h"
#include "Engine/cpu/NativeTrace.h"

namespace native_simple {

template <int N>
inline void tileClosestHits(const FaceSoup<N>& aStorage, const vec3f* aOrigins, const vec3f* aDirections,
                            float* aBest, unsigned* aHitRef, unsigned aCount) {
    if (native_trace::closestHitsAsPacket(native_trace::gridViewOf(aStorage), aCount, aOrigins, aDirections, aBest,
                                          aHitRef))
        return;
    for (unsigned k = 0; k < aCount; ++k)
        TwoLevelGridDirectionTraverser<FaceSoup<N>>::traverse(aOrigins[k], aDirections[k], aBest[k], aHitRef[k],
                                                             aStorage);
}

}  // namespace native_simple
