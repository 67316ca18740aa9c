#pragma once
// Per-lane intersection: every thread tests the triangles of its own leaf cell in order and
// keeps the closest accepted hit. An equally distant later triangle does not replace an
// earlier one.

#include "Intersector/TriangleTest.h"

template <class tStorage>
struct SimpleIntersector {
    // Tests positions [aBegin, aEnd) of the reference array against o + t*d, t < ioBest.
    VELKOR_DEVICE static void intersect(const vec3f& o, const vec3f& d, unsigned aBegin, unsigned aEnd,
                                        const tStorage& aStorage, float& ioBest, unsigned& ioHitRef) {
        for (unsigned position = aBegin; position < aEnd; ++position) {
            const float t = intersectReference(o, d, position, aStorage);
            if (t < ioBest) {
                ioBest = t;
                ioHitRef = position;
            }
        }
    }
};

// The per-lane rule for traversals that carry the inverse direction i (d = 1 / i).
template <class tStorage>
struct SimpleInverseIntersector {
    VELKOR_DEVICE void intersect(const vec3f& o, const vec3f& i, unsigned aBegin, unsigned aEnd,
                                 const tStorage& aStorage, float& ioBest, unsigned& ioHitRef) const {
        SimpleIntersector<tStorage>::intersect(o, directionFromInverse(i), aBegin, aEnd, aStorage, ioBest, ioHitRef);
    }
};
