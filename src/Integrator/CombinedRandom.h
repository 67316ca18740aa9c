#pragma once
// Combined generator for the light samples: two multiply-with-carry halves, a linear
// congruential word and a xorshift word, xor-combined. Four words in registers, no state
// outlives one shadow ray. All arithmetic is modulo 2^32.

#include "Device/api/Qualifiers.h"

struct CombinedRandom {
    unsigned high;
    unsigned low;
    unsigned congruential;
    unsigned shift;

    // Seeds the generator of shadow ray r for the pass seed S (products modulo 2^32).
    VELKOR_HOST_DEVICE void seed(unsigned r, unsigned S) {
        const unsigned q = r * S;
        congruential = q * 4154207u + r + 3643u;
        shift = q * 2746753u + 1761919u;
        high = r + S + 331801u;
        low = 10499029u;
    }

    // The raw 32-bit draw behind next().
    VELKOR_HOST_DEVICE unsigned nextBits() {
        high = (36969u * (high & 0xFFFFu) + (high >> 16)) << 16;
        low = (18000u * (low & 0xFFFFu) + (low >> 16)) & 0xFFFFu;
        congruential = 69069u * congruential + 1234567u;
        shift ^= shift << 17;
        shift ^= shift >> 13;
        shift ^= shift << 5;
        return (high + low) ^ (congruential + shift);
    }

    // A float in [0, 1): the scale is three units in the last place below 2^-32, so that
    // even the largest draw, rounded to float, stays below 1.
    VELKOR_HOST_DEVICE float next() { return static_cast<float>(nextBits()) * 2.3283060e-10f; }
};
