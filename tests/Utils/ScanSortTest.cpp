// Scan and Sort against plain host loops on random data, and the bit-range choice.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "Utils/CUDAUtil.h"
#include "Utils/Scan.h"
#include "Utils/Sort.h"

namespace {

std::vector<unsigned> hostExclusiveScan(const std::vector<unsigned>& in) {
    std::vector<unsigned> out(in.size());
    unsigned sum = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        out[i] = sum;
        sum += in[i];
    }
    return out;
}

// Runs Scan on a copy of `input` in device memory and returns the result.
std::vector<unsigned> deviceScan(Scan& scan, const std::vector<unsigned>& input) {
    unsigned* counts = nullptr;
    const size_t bytes = input.size() * sizeof(unsigned);
    checkCudaCall(device::malloc(&counts, bytes + sizeof(unsigned)));
    checkCudaCall(device::memcpy(counts, input.data(), bytes, device::CopyKind::hostToDevice));
    counts[input.size()] = 0xdeadbeefu;  // the element behind the range stays untouched
    scan(counts, input.size(), 0);
    checkCudaCall(device::streamSynchronize(0));
    std::vector<unsigned> out(input.size());
    checkCudaCall(device::memcpy(out.data(), counts, bytes, device::CopyKind::deviceToHost));
    EXPECT_EQ(counts[input.size()], 0xdeadbeefu);
    checkCudaCall(device::free(counts));
    return out;
}

TEST(Scan, NinetyOneCountsGiveTheTotalOfNinetyInTheLastSlot) {
    std::mt19937 random(91);
    Scan scan;
    for (unsigned last : {0u, 1u, 0xffffffffu, 123456789u}) {
        std::vector<unsigned> input(91);
        for (unsigned i = 0; i < 90; ++i) input[i] = random() % 5000;
        input[90] = last;
        const std::vector<unsigned> out = deviceScan(scan, input);
        EXPECT_EQ(out, hostExclusiveScan(input));
        unsigned total = 0;
        for (unsigned i = 0; i < 90; ++i) total += input[i];
        EXPECT_EQ(out[90], total) << "last input " << last;
    }
}

// n = cells + 1 over sizes on both sides of the parallel threshold, with counts large
// enough that the sums wrap around 2^32 the same way a host loop does.
TEST(Scan, CellCountsPlusTotalMatchHostLoop) {
    std::mt19937 random(7);
    Scan scan;  // one object: its scratch is kept and reused across sizes
    for (size_t cells : {size_t(0), size_t(1), size_t(127), size_t(4096), size_t(300000), size_t(3000001)}) {
        for (unsigned maxCount : {16u, 0xffffffffu}) {
            std::vector<unsigned> input(cells + 1);
            for (auto& v : input) v = maxCount == 0xffffffffu ? unsigned(random()) : unsigned(random() % maxCount);
            EXPECT_EQ(deviceScan(scan, input), hostExclusiveScan(input)) << cells << " cells, counts below " << maxCount;
        }
    }
}

TEST(Sort, KeyBitsAndBitRangeExamples) {
    for (unsigned n : {1u, 2u, 64u, 127u}) EXPECT_EQ(sortKeyBits(n), 8u) << n;
    EXPECT_EQ(sortKeyBits(0), 8u);
    EXPECT_EQ(sortKeyBits(128), 9u);
    EXPECT_EQ(sortKeyBits(255), 9u);
    EXPECT_EQ(sortKeyBits(256), 10u);
    EXPECT_EQ(sortKeyBits(1000), 11u);
    EXPECT_EQ(sortKeyBits(1u << 20), 22u);
    EXPECT_EQ(sortKeyBits((1u << 20) - 1), 21u);
    EXPECT_EQ(sortKeyBits(0x7fffffffu), 32u);
    EXPECT_EQ(sortKeyBits(0xffffffffu), 32u);  // 33 is capped

    // The table: below 10 -> 10, then the next even number above b, 30 and up -> 32.
    const std::vector<std::pair<unsigned, unsigned>> table = {
        {0, 10}, {8, 10}, {9, 10}, {10, 12}, {11, 12}, {12, 14}, {13, 14}, {14, 16}, {15, 16}, {16, 18},
        {17, 18}, {18, 20}, {19, 20}, {20, 22}, {21, 22}, {22, 24}, {23, 24}, {24, 26}, {25, 26},
        {26, 28}, {27, 28}, {28, 30}, {29, 30}, {30, 32}, {31, 32}, {32, 32}};
    for (auto [b, l] : table) EXPECT_EQ(Sort::bitRange(b), l) << "b = " << b;
    EXPECT_EQ(Sort::bitRange(sortKeyBits(1)), 10u);
    EXPECT_EQ(Sort::bitRange(sortKeyBits(128)), 10u);
    EXPECT_EQ(Sort::bitRange(sortKeyBits(1000)), 12u);
    EXPECT_EQ(Sort::bitRange(sortKeyBits(1u << 20)), 24u);
}

using Pairs = std::vector<uint2>;

Pairs deviceSort(Sort& sort, const Pairs& input, unsigned keyBits) {
    const size_t n = input.size();
    uint2 *pairs = nullptr, *scratch = nullptr;
    checkCudaCall(device::malloc(&pairs, n * sizeof(uint2)));
    checkCudaCall(device::malloc(&scratch, n * sizeof(uint2)));
    checkCudaCall(device::memcpy(pairs, input.data(), n * sizeof(uint2), device::CopyKind::hostToDevice));
    sort(pairs, scratch, n, keyBits, 0);
    checkCudaCall(device::streamSynchronize(0));
    Pairs out(n);
    checkCudaCall(device::memcpy(out.data(), pairs, n * sizeof(uint2), device::CopyKind::deviceToHost));
    checkCudaCall(device::free(pairs));
    checkCudaCall(device::free(scratch));
    return out;
}

auto asTuple(const uint2& p) { return std::make_tuple(p.x, p.y); }

// The output must hold exactly the input pairs (values travel with their keys) in
// ascending order of the key's low `range` bits; equal keys may come in any order.
void expectSortedPermutation(const Pairs& input, const Pairs& output, unsigned range, const char* what) {
    const unsigned mask = range >= 32 ? 0xffffffffu : (1u << range) - 1u;
    ASSERT_EQ(output.size(), input.size()) << what;
    for (size_t i = 1; i < output.size(); ++i)
        ASSERT_LE(output[i - 1].x & mask, output[i].x & mask) << what << ": order broken at " << i;
    Pairs a = input, b = output;
    auto less = [](const uint2& p, const uint2& q) { return asTuple(p) < asTuple(q); };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(asTuple(a[i]), asTuple(b[i])) << what << ": pairs lost or values separated from keys";
}

// Every row of the bit-range table, on sizes on both sides of the parallel threshold. Keys
// carry random bits above L, which must not influence the order.
TEST(Sort, EveryBitRangeSortsByTheLowBitsAndKeepsPairs) {
    std::mt19937 random(11);
    Sort sort;
    for (unsigned b = 8; b <= 32; b += 2) {
        const unsigned range = Sort::bitRange(b);
        for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(1000), size_t(200003)}) {
            Pairs input(n);
            for (size_t i = 0; i < n; ++i) {
                // Few distinct low bits in some rows, so that digits repeat and stability matters.
                const unsigned low = (b % 4 == 0) ? unsigned(random()) % 97u : unsigned(random());
                input[i] = make_uint2(low, unsigned(i));
            }
            const Pairs output = deviceSort(sort, input, b);
            const std::string what = "b = " + std::to_string(b) + ", n = " + std::to_string(n);
            expectSortedPermutation(input, output, range, what.c_str());
        }
    }
}

// Keys of a level lie in 0..cells; key == cells marks pairs to ignore and must sort behind
// every real cell for the bit count the builds pass.
TEST(Sort, IgnoredKeysEqualToTheCellCountSortLast) {
    std::mt19937 random(5);
    Sort sort;
    for (unsigned cells : {1u, 100u, 127u, 128u, 1000u, 1023u, 1024u, 65535u, 65536u, 1u << 20, (1u << 22) + 3}) {
        const unsigned b = sortKeyBits(cells);
        const size_t n = 60000;
        Pairs input(n);
        size_t ignored = 0;
        for (size_t i = 0; i < n; ++i) {
            const bool ignore = random() % 4 == 0;
            ignored += ignore;
            input[i] = make_uint2(ignore ? cells : unsigned(random() % cells), unsigned(i));
        }
        const Pairs output = deviceSort(sort, input, b);
        const std::string what = "cells = " + std::to_string(cells);
        expectSortedPermutation(input, output, Sort::bitRange(b), what.c_str());
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(output[i].x == cells, i >= n - ignored) << what << " at " << i;
    }
}

}  // namespace
