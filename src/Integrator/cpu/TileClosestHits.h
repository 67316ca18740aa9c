#pragma once
// The closest-hit step of one tile of the cpu backend's simple render: `aCount` rays given as
// arrays, each walked on its own with the walk the `render` kernel uses. aBest and aHitRef
// come in as the starting distance and reference and leave as the closest hit's. A packet
// traversal of the whole tile takes the place of this loop without changing its callers.
// cpu backend only.

#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Control/Structure/FaceSoup.h"
#include "Core/Algebra.h"

namespace native_simple {

template <int N>
inline void tileClosestHits(const FaceSoup<N>& aStorage, const vec3f* aOrigins, const vec3f* aDirections,
                            float* aBest, unsigned* aHitRef, unsigned aCount) {
    for (unsigned k = 0; k < aCount; ++k)
        TwoLevelGridDirectionTraverser<FaceSoup<N>>::traverse(aOrigins[k], aDirections[k], aBest[k], aHitRef[k],
                                                             aStorage);
}

}  // namespace native_simple
