#pragma once
// In-place exclusive prefix sum of 32-bit unsigned counts on the device. Element i becomes
// the sum of elements 0..i-1; the last input element influences nothing, so a caller can
// reserve it and read the grand total there. Enqueued on the given stream.

#include <cstddef>

#include "Device/api/Device.h"

class Scan {
public:
    void operator()(unsigned* counts, size_t n, device::Stream stream);

private:
    void* temporary_ = nullptr;  // scratch of the device primitive, kept and grown
    size_t temporaryBytes_ = 0;
};
