// cpu backend: the device memory is host memory, so scan and sort are native host code.

#include <algorithm>
#include <vector>

#include "Utils/Scan.h"
#include "Utils/Sort.h"

void Scan::operator()(unsigned* counts, size_t n, device::Stream) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned v = counts[i];
        counts[i] = sum;
        sum += v;
    }
}

void Sort::operator()(uint2* pairs, uint2* scratch, size_t n, unsigned keyBits, device::Stream) {
    (void)scratch;
    const unsigned range = bitRange(keyBits);
    const unsigned mask = range >= 32 ? 0xffffffffu : ((1u << range) - 1u);
    std::stable_sort(pairs, pairs + n, [mask](const uint2& a, const uint2& b) { return (a.x & mask) < (b.x & mask); });
}
