#pragma once
// One lane: the word and float types of kernels and host code, for the bodies that are written
// once over lanes (light sample, camera sample, simple shading). The cpu packet kernels instantiate the same
// bodies with a SIMD register of words and of floats, a ray per lane.

#include <cmath>

#include "Device/api/Qualifiers.h"

struct ScalarLanes {
    using U = unsigned;
    using F = float;
    using M = bool;  // what a comparison of two F gives
    VELKOR_HOST_DEVICE static F toFloat(U u) { return static_cast<float>(u); }
    VELKOR_HOST_DEVICE static F trunc(F f) { return truncf(f); }
    VELKOR_HOST_DEVICE static F sqrt(F f) { return sqrtf(f); }
    VELKOR_HOST_DEVICE static F abs(F f) { return fabsf(f); }
    VELKOR_HOST_DEVICE static F select(M m, F a, F b) { return m ? a : b; }
    // tOp::of(a, b) where m holds, 0 elsewhere: for a costly function that only some lanes
    // need (a register evaluates it lane by lane, for those lanes only).
    template <class tOp> VELKOR_HOST_DEVICE static F where(M m, F a, F b) { return m ? tOp::of(a, b) : 0.f; }
};
