#pragma once
// Radix sort of (key, value) pairs by the low bits of the key, on the device. The sorted
// pairs end up in `pairs`; `scratch` (same size) is clobbered. Equal keys keep no fixed order.

#include <cstddef>

#include "Device/api/Device.h"

class Sort {
public:
    // Sorts by the low bitRange(keyBits) bits of each key.
    void operator()(uint2* pairs, uint2* scratch, size_t n, unsigned keyBits, device::Stream stream);

    // The sorted bit range L for b key bits: 10 below 10, then the next even number above b, 32 at most.
    static unsigned bitRange(unsigned keyBits);

private:
    void* temporary_ = nullptr;
    size_t temporaryBytes_ = 0;
};

// Key bits the grid builds sort with, for a level of n cells (keys 0..n, n = ignored).
unsigned sortKeyBits(unsigned cellCount);
