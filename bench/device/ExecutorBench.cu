// Costs of the cpu executor: fiber switches, empty launches, barrier-heavy blocks.

#include <benchmark/benchmark.h>

#include "Device/api/Launch.h"
#include "Utils/CUDAUtil.h"

namespace {

constexpr unsigned kBarrierRounds = 4096;

VELKOR_KERNEL void warpBarrierLoop(unsigned rounds) {
    for (unsigned i = 0; i < rounds; ++i) device::syncWarp();
}

VELKOR_KERNEL void blockBarrierLoop(unsigned rounds) {
    for (unsigned i = 0; i < rounds; ++i) device::syncBlock();
}

// One warp passing warp barriers: every barrier is one switch out of and one back into
// each lane, so the time per switch is total / (rounds * lanes * 2).
void fiberSwitchWarpBarrier(benchmark::State& state) {
    for (auto _ : state) {
        device::launch(warpBarrierLoop, dim3(1), dim3(32), 0, 0, kBarrierRounds);
        checkKernelLaunch();
    }
    state.counters["ns/switch"] = benchmark::Counter(double(state.iterations()) * kBarrierRounds * 32 * 2,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(fiberSwitchWarpBarrier)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same through the block barrier of a 128-thread block.
void fiberSwitchBlockBarrier(benchmark::State& state) {
    for (auto _ : state) {
        device::launch(blockBarrierLoop, dim3(1), dim3(128), 0, 0, kBarrierRounds / 4);
        checkKernelLaunch();
    }
    state.counters["ns/switch"] = benchmark::Counter(double(state.iterations()) * (kBarrierRounds / 4) * 128 * 2,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(fiberSwitchBlockBarrier)->Unit(benchmark::kMicrosecond)->UseRealTime();

VELKOR_KERNEL void emptyKernel(unsigned* out) {
    if (out != nullptr && threadIdx.x == 0xffffffffu) *out = 0;
}

// The renderer's persistent launch shape: 120 blocks of 128 threads.
void emptyLaunch120x128(benchmark::State& state) {
    for (auto _ : state) {
        device::launch(emptyKernel, dim3(120), dim3(128), 0, 0, static_cast<unsigned*>(nullptr));
        checkKernelLaunch();
    }
    state.counters["ns/thread"] = benchmark::Counter(double(state.iterations()) * 120 * 128,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(emptyLaunch120x128)->Unit(benchmark::kMicrosecond)->UseRealTime();

VELKOR_KERNEL void emptyKernelOneBlock(unsigned* out) {
    if (out != nullptr && threadIdx.x == 0xffffffffu) *out = 0;
}

void emptyLaunch1x32(benchmark::State& state) {
    for (auto _ : state) {
        device::launch(emptyKernelOneBlock, dim3(1), dim3(32), 0, 0, static_cast<unsigned*>(nullptr));
        checkKernelLaunch();
    }
}
BENCHMARK(emptyLaunch1x32)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Tree reductions in shared memory: seven block barriers per reduction of 128 values.
VELKOR_KERNEL void reduceRepeatedly(unsigned* out, unsigned repeats) {
    unsigned* values = device::sharedMemory<unsigned>();
    const unsigned t = threadIdx.x;
    unsigned total = 0;
    for (unsigned r = 0; r < repeats; ++r) {
        values[t] = t * (r + 1) + blockIdx.x;
        device::syncBlock();
        for (unsigned stride = blockDim.x / 2; stride > 0; stride /= 2) {
            if (t < stride) values[t] += values[t + stride];
            device::syncBlock();
        }
        total += values[0];
        device::syncBlock();
    }
    if (t == 0) out[blockIdx.x] = total;
}

void blockBarrierHeavy120x128(benchmark::State& state) {
    const unsigned repeats = 16;
    unsigned* out = nullptr;
    checkCudaCall(device::malloc(&out, 120 * sizeof(unsigned)));
    for (auto _ : state) {
        device::launch(reduceRepeatedly, dim3(120), dim3(128), 128 * sizeof(unsigned), 0, out, repeats);
        checkKernelLaunch();
    }
    checkCudaCall(device::free(out));
    // 9 barriers per repeat (fill, 7 steps, read) per block.
    state.counters["ns/barrier/block"] = benchmark::Counter(double(state.iterations()) * 120 * repeats * 9,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(blockBarrierHeavy120x128)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The persistent-warp pattern: lane 0 takes 96 indices, the warp works them off in
// three warp-synchronous passes.
VELKOR_KERNEL void persistentWarps(unsigned* counter, unsigned* out, unsigned count) {
    unsigned* next = device::sharedMemory<unsigned>();
    const unsigned warp = threadIdx.x / 32, lane = device::laneId();
    for (;;) {
        if (lane == 0) next[warp] = device::atomicAdd(counter, 96u);
        device::syncWarp();
        const unsigned base = next[warp];
        if (device::warpAll(base + lane >= count)) break;
        for (unsigned k = 0; k < 96; k += 32) {
            const unsigned i = base + k + lane;
            if (i < count) out[i] = i * 3u;
            device::syncWarp();
        }
    }
}

void persistentWarps120x128(benchmark::State& state) {
    const unsigned count = 800 * 480;
    unsigned *counter = nullptr, *out = nullptr;
    checkCudaCall(device::malloc(&counter, sizeof(unsigned)));
    checkCudaCall(device::malloc(&out, count * sizeof(unsigned)));
    for (auto _ : state) {
        checkCudaCall(device::memset(counter, 0, sizeof(unsigned)));
        device::launch(persistentWarps, dim3(120), dim3(128), 4 * sizeof(unsigned), 0, counter, out, count);
        checkKernelLaunch();
    }
    checkCudaCall(device::free(counter));
    checkCudaCall(device::free(out));
    state.counters["ns/index"] = benchmark::Counter(double(state.iterations()) * count,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(persistentWarps120x128)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
