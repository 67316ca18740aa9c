#pragma once
// Combined generator for the light samples: two multiply-with-carry halves, a linear
// congruential word and a xorshift word, xor-combined. Four words in registers, no state
// outlives one shadow ray. All arithmetic is modulo 2^32.
//
// The words are written once over a lane type U: one 32-bit unsigned (kernels, host code), or
// a SIMD register of them, one shadow ray per lane (the cpu packet kernels).

#include "Device/api/Qualifiers.h"

// A draw's 32 bits become a float in [0, 1) through this scale: three units in the last place
// below 2^-32, so that even the largest draw, rounded to float, stays below 1.
constexpr float kCombinedRandomScale = 2.3283060e-10f;

template <class U>
struct CombinedRandomWords {
    U high;
    U low;
    U congruential;
    U shift;

    // Seeds the generator of shadow ray r for the pass seed S (products modulo 2^32).
    VELKOR_HOST_DEVICE void seed(const U& r, unsigned S) {
        const U q = r * S;
        congruential = q * 4154207u + r + 3643u;
        shift = q * 2746753u + 1761919u;
        high = r + S + 331801u;
        low = U{} + 10499029u;
    }

    // The raw 32-bit draw behind next().
    VELKOR_HOST_DEVICE U nextBits() {
        high = (36969u * (high & 0xFFFFu) + (high >> 16)) << 16;
        low = (18000u * (low & 0xFFFFu) + (low >> 16)) & 0xFFFFu;
        congruential = 69069u * congruential + 1234567u;
        shift ^= shift << 17;
        shift ^= shift >> 13;
        shift ^= shift << 5;
        return (high + low) ^ (congruential + shift);
    }
};

struct CombinedRandom : CombinedRandomWords<unsigned> {
    // A float in [0, 1): the draw converted to the nearest float, scaled.
    VELKOR_HOST_DEVICE float next() { return static_cast<float>(nextBits()) * kCombinedRandomScale; }
};
