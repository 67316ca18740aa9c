// Scan and sort throughput on the current backend for 1e5 to 1e7 elements.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "Utils/CUDAUtil.h"
#include "Utils/Scan.h"
#include "Utils/Sort.h"

namespace {

void scanCounts(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<unsigned> input(n);
    std::mt19937 random(1);
    for (auto& v : input) v = random() & 63u;
    unsigned* counts = nullptr;
    checkCudaCall(device::malloc(&counts, n * sizeof(unsigned)));
    Scan scan;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(counts, input.data(), n * sizeof(unsigned));
        state.ResumeTiming();
        scan(counts, n, 0);
        checkCudaCall(device::streamSynchronize(0));
    }
    benchmark::DoNotOptimize(counts[n - 1]);
    checkCudaCall(device::free(counts));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(scanCounts)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Pairs as the grid builds make them: keys 0..cells (cells = the ignored key), with
// the key bits the builds pass for that many cells. range(1) = cells per pair in percent.
void sortPairs(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned cells = static_cast<unsigned>(std::max<int64_t>(1, state.range(0) * state.range(1) / 100));
    const unsigned keyBits = state.range(1) == 0 ? 32u : sortKeyBits(cells);
    std::vector<uint2> input(n);
    std::mt19937 random(2);
    for (size_t i = 0; i < n; ++i)
        input[i] = make_uint2(state.range(1) == 0 ? unsigned(random()) : unsigned(random() % (cells + 1)), unsigned(i));
    uint2 *pairs = nullptr, *scratch = nullptr;
    checkCudaCall(device::malloc(&pairs, n * sizeof(uint2)));
    checkCudaCall(device::malloc(&scratch, n * sizeof(uint2)));
    Sort sort;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(pairs, input.data(), n * sizeof(uint2));
        state.ResumeTiming();
        sort(pairs, scratch, n, keyBits, 0);
        checkCudaCall(device::streamSynchronize(0));
    }
    benchmark::DoNotOptimize(pairs[0]);
    checkCudaCall(device::free(pairs));
    checkCudaCall(device::free(scratch));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
    state.SetLabel("L=" + std::to_string(Sort::bitRange(keyBits)));
}
// Leaf-level-like (cells ~ pairs), top-level-like (cells ~ pairs / 8), and full 32-bit keys (0).
BENCHMARK(sortPairs)
    ->ArgsProduct({{100000, 1000000, 10000000}, {100, 12, 0}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
