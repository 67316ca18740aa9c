// cuda backend: scan and sort through CUB, with temporary storage kept and grown.

#include <cub/device/device_radix_sort.cuh>
#include <cub/device/device_scan.cuh>

#include "Utils/CUDAUtil.h"
#include "Utils/Scan.h"
#include "Utils/Sort.h"

namespace {
void ensure(void*& temporary, size_t& have, size_t need) {
    if (need <= have) return;
    if (temporary != nullptr) checkCudaCall(device::free(temporary));
    checkCudaCall(device::malloc(&temporary, need));
    have = need;
}
}  // namespace

void Scan::operator()(unsigned* counts, size_t n, device::Stream stream) {
    if (n == 0) return;
    size_t need = 0;
    checkCudaCall(cub::DeviceScan::ExclusiveSum(nullptr, need, counts, counts, static_cast<int>(n), stream));
    ensure(temporary_, temporaryBytes_, need);
    checkCudaCall(cub::DeviceScan::ExclusiveSum(temporary_, temporaryBytes_, counts, counts, static_cast<int>(n), stream));
}

void Sort::operator()(uint2* pairs, uint2* scratch, size_t n, unsigned keyBits, device::Stream stream) {
    if (n == 0) return;
    // A pair (key, value) read as one little-endian 64-bit word has the key in its low half, so
    // sorting those words by bits [0, L) sorts by the key's low L bits and carries the value along.
    cub::DoubleBuffer<unsigned long long> words(reinterpret_cast<unsigned long long*>(pairs),
                                                reinterpret_cast<unsigned long long*>(scratch));
    const int endBit = static_cast<int>(bitRange(keyBits));
    size_t need = 0;
    checkCudaCall(cub::DeviceRadixSort::SortKeys(nullptr, need, words, static_cast<int>(n), 0, endBit, stream));
    ensure(temporary_, temporaryBytes_, need);
    checkCudaCall(cub::DeviceRadixSort::SortKeys(temporary_, temporaryBytes_, words, static_cast<int>(n), 0, endBit, stream));
    if (words.Current() != reinterpret_cast<unsigned long long*>(pairs))
        checkCudaCall(device::memcpyAsync(pairs, words.Current(), n * sizeof(uint2), device::CopyKind::deviceToDevice, stream));
}
