// cpu backend: device memory is host memory, so scan and sort are native host code spread
// over the executor's worker pool. Every call completes before it returns, which keeps
// any stream order.

#include <algorithm>
#include <cstring>
#include <vector>

#include "Device/api/ParallelFor.h"
#include "Utils/Scan.h"
#include "Utils/Sort.h"

namespace {

// Below these sizes waking the pool costs more than it saves.
constexpr size_t kParallelScanMin = size_t(1) << 21;
constexpr size_t kParallelSortMin = size_t(1) << 15;
// Elements per task: several tasks per worker keep the workers busy when one is slow to wake.
constexpr size_t kScanChunk = size_t(1) << 17;
constexpr size_t kSortChunk = size_t(1) << 16;
// Digits of at most 11 bits: a chunk's 2048 counters stay in the first-level cache and the
// scatter's 2048 write streams stay within the TLB; L = 22 sorts in two passes, 32 in three.
constexpr unsigned kMaxDigitBits = 11;

unsigned chunkCount(size_t n, size_t parallelMin, size_t chunk) {
    if (n < parallelMin || device::parallelWorkerCount() == 1) return 1;
    return static_cast<unsigned>(std::min<size_t>((n + chunk - 1) / chunk, 4096));
}

size_t chunkBegin(size_t n, unsigned chunks, unsigned c) { return n / chunks * c + std::min<size_t>(c, n % chunks); }

// Exclusive sum of counts[begin, end) starting at `offset`; returns the running total.
unsigned scanRange(unsigned* counts, size_t begin, size_t end, unsigned offset) {
    unsigned sum = offset;
    for (size_t i = begin; i < end; ++i) {
        const unsigned v = counts[i];
        counts[i] = sum;
        sum += v;
    }
    return sum;
}

}  // namespace

void Scan::operator()(unsigned* counts, size_t n, device::Stream) {
    const unsigned chunks = chunkCount(n, kParallelScanMin, kScanChunk);
    if (chunks == 1) {
        scanRange(counts, 0, n, 0);
        return;
    }
    // Chunk sums, their exclusive scan, then every chunk scans from its offset.
    std::vector<unsigned> offsets(chunks);
    device::parallelFor(chunks, [&](unsigned c) {
        unsigned sum = 0;
        for (size_t i = chunkBegin(n, chunks, c), end = chunkBegin(n, chunks, c + 1); i < end; ++i) sum += counts[i];
        offsets[c] = sum;
    });
    scanRange(offsets.data(), 0, chunks, 0);
    device::parallelFor(chunks, [&](unsigned c) {
        scanRange(counts, chunkBegin(n, chunks, c), chunkBegin(n, chunks, c + 1), offsets[c]);
    });
}

// LSD radix sort of the low L key bits in digits of at most kMaxDigitBits bits. Each pass is
// stable: the pairs are cut into chunks, each chunk counts its digits, the bucket offsets are
// laid out digit-major and chunk-minor, and each chunk scatters in order to its own offsets.
void Sort::operator()(uint2* pairs, uint2* scratch, size_t n, unsigned keyBits, device::Stream) {
    if (n < 2) return;
    const unsigned range = bitRange(keyBits);
    const unsigned passes = (range + kMaxDigitBits - 1) / kMaxDigitBits;
    const unsigned chunks = chunkCount(n, kParallelSortMin, kSortChunk);

    std::vector<unsigned> counts;  // [chunk][bucket]
    uint2* source = pairs;
    uint2* target = scratch;
    unsigned shift = 0;
    for (unsigned p = 0; p < passes; ++p) {
        // Spread the bits evenly: e.g. 22 bits as 11 + 11, 32 bits as 11 + 11 + 10.
        const unsigned bits = (range - shift + (passes - p) - 1) / (passes - p);
        const unsigned buckets = 1u << bits;
        const unsigned mask = buckets - 1;
        counts.assign(size_t(chunks) * buckets, 0);

        auto count = [&](unsigned c) {
            unsigned* h = counts.data() + size_t(c) * buckets;
            for (size_t i = chunkBegin(n, chunks, c), end = chunkBegin(n, chunks, c + 1); i < end; ++i)
                ++h[(source[i].x >> shift) & mask];
        };
        if (chunks == 1) count(0);
        else device::parallelFor(chunks, count);

        // Bucket offsets; a pass in which every key has the same digit changes nothing.
        unsigned sum = 0;
        bool trivial = false;
        for (unsigned d = 0; d < buckets && !trivial; ++d) {
            unsigned total = 0;
            for (unsigned c = 0; c < chunks; ++c) {
                unsigned& h = counts[size_t(c) * buckets + d];
                const unsigned v = h;
                h = sum + total;
                total += v;
            }
            trivial = total == n;
            sum += total;
        }
        if (!trivial) {
            auto scatter = [&](unsigned c) {
                unsigned* offset = counts.data() + size_t(c) * buckets;
                for (size_t i = chunkBegin(n, chunks, c), end = chunkBegin(n, chunks, c + 1); i < end; ++i) {
                    const uint2 pair = source[i];
                    target[offset[(pair.x >> shift) & mask]++] = pair;
                }
            };
            if (chunks == 1) scatter(0);
            else device::parallelFor(chunks, scatter);
            std::swap(source, target);
        }
        shift += bits;
    }
    if (source != pairs) {
        const unsigned copyChunks = chunkCount(n, kParallelSortMin, kSortChunk * 4);
        device::parallelFor(copyChunks, [&](unsigned c) {
            const size_t begin = chunkBegin(n, copyChunks, c), end = chunkBegin(n, copyChunks, c + 1);
            std::memcpy(pairs + begin, source + begin, (end - begin) * sizeof(uint2));
        });
    }
}
