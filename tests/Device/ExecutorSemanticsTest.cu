// The executor's thread model: indices, votes per lane, persistent warps, launch faults,
// barrier deadlocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Device/api/Launch.h"
#include "Utils/CUDAUtil.h"

namespace {

template <class T> T* deviceArray(size_t count, int fill = 0) {
    T* p = nullptr;
    checkCudaCall(device::malloc(&p, count * sizeof(T)));
    checkCudaCall(device::memset(p, fill, count * sizeof(T)));
    return p;
}

// Every thread of a 3D grid of 3D blocks records who it is at its global linear id.
VELKOR_KERNEL void recordIndices(uint4* out) {
    const unsigned local = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned threads = blockDim.x * blockDim.y * blockDim.z;
    out[block * threads + local] = make_uint4(threadIdx.x | threadIdx.y << 8 | threadIdx.z << 16,
                                              blockIdx.x | blockIdx.y << 8 | blockIdx.z << 16, device::laneId(), 1);
}

TEST(Executor, ThreadAndBlockIndicesCoverThe3DLaunchOnce) {
    const dim3 grid(3, 2, 4), block(5, 3, 7);  // 105 threads: three full warps and one of 9
    const unsigned blocks = 24, threads = 105;
    uint4* out = deviceArray<uint4>(blocks * threads);
    device::launch(recordIndices, grid, block, 0, 0, out);
    checkKernelLaunch();
    for (unsigned b = 0; b < blocks; ++b)
        for (unsigned t = 0; t < threads; ++t) {
            const uint4 r = out[b * threads + t];
            ASSERT_EQ(r.x, (t % 5) | ((t / 5) % 3) << 8 | (t / 15) << 16) << b << " " << t;
            ASSERT_EQ(r.y, (b % 3) | ((b / 3) % 2) << 8 | (b / 6) << 16) << b << " " << t;
            ASSERT_EQ(r.z, t % 32) << "warps are 32 consecutive linear ids";
            ASSERT_EQ(r.w, 1u);
        }
    checkCudaCall(device::free(out));
}

// Every lane keeps its own vote results (not only lane 0), in full and partial warps, after
// some lanes of the warp have already finished the kernel.
VELKOR_KERNEL void votePerLane(uint4* out, unsigned* early) {
    const unsigned t = threadIdx.x, lane = device::laneId();
    const unsigned ballot = device::warpBallot(lane % 3 == 0);
    const bool allButOne = device::warpAll(lane != 5);
    const bool any = device::warpAny(lane == 7);
    // The last vote: lanes resume one after another, and the earlier ones finish before the
    // later ones have looked at the result.
    const bool all = device::warpAll(true);
    out[t] = make_uint4(ballot, all, allButOne, any);
    if (lane < 16) return;
    early[t] = device::warpAll(true) ? device::warpBallot(true) : 0u;
}

TEST(Executor, WarpVotesGiveEveryLaneTheWholeWarpsResult) {
    const unsigned threads = 72;  // warps of 32, 32 and 8 lanes
    uint4* out = deviceArray<uint4>(threads);
    unsigned* early = deviceArray<unsigned>(threads);
    device::launch(votePerLane, dim3(3), dim3(threads), 0, 0, out, early);
    checkKernelLaunch();
    for (unsigned t = 0; t < threads; ++t) {
        const unsigned lanes = t < 64 ? 32 : 8;
        unsigned ballot = 0;
        for (unsigned l = 0; l < lanes; l += 3) ballot |= 1u << l;
        EXPECT_EQ(out[t].x, ballot) << t;
        EXPECT_EQ(out[t].y, 1u) << t;
        EXPECT_EQ(out[t].z, lanes > 5 ? 0u : 1u) << t;
        EXPECT_EQ(out[t].w, lanes > 7 ? 1u : 0u) << t;
        if (t % 32 >= 16) EXPECT_EQ(early[t], t < 64 ? 0xffff0000u : 0u) << "votes among the lanes still running, " << t;
    }
    checkCudaCall(device::free(out));
    checkCudaCall(device::free(early));
}

// Lanes exchange values through shared memory at warp barriers only: a warp barrier that
// does not wait for every lane shows up as stale neighbours.
VELKOR_KERNEL void warpRotate(unsigned* out, unsigned rounds) {
    unsigned* slots = device::sharedMemory<unsigned>();
    const unsigned t = threadIdx.x, lane = device::laneId(), warpBase = t - lane;
    unsigned value = t;
    for (unsigned r = 0; r < rounds; ++r) {
        slots[t] = value;
        device::syncWarp();
        value = slots[warpBase + (lane + 1) % 32];
        device::syncWarp();
    }
    out[t] = value;
}

TEST(Executor, WarpBarriersOrderSharedMemoryWithinAWarp) {
    const unsigned threads = 128, rounds = 37;
    unsigned* out = deviceArray<unsigned>(threads);
    device::launch(warpRotate, dim3(2), dim3(threads), threads * sizeof(unsigned), 0, out, rounds);
    checkKernelLaunch();
    for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(out[t], (t & ~31u) + (t % 32 + rounds) % 32) << t;
    checkCudaCall(device::free(out));
}

// The trace kernels' work distribution: lane 0 takes 96 indices with one atomic add, the
// warp works them off 32 at a time, and leaves when all lanes are past the end.
VELKOR_KERNEL void persistentWarps(unsigned* counter, unsigned* hits, unsigned count) {
    unsigned* warpState = device::sharedMemory<unsigned>() + 2 * (threadIdx.x / 32);  // next, remaining
    const unsigned lane = device::laneId();
    if (lane == 0) warpState[1] = 0;
    device::syncWarp();
    for (;;) {
        if (lane == 0 && warpState[1] == 0) {
            warpState[0] = device::atomicAdd(counter, 96u);
            warpState[1] = 96;
        }
        device::syncWarp();
        const unsigned r = warpState[0] + lane;
        if (device::warpAll(r >= count)) break;
        device::syncWarp();  // every lane has read the batch before lane 0 moves it on
        if (lane == 0) {
            warpState[0] += 32;
            warpState[1] -= 32;
        }
        if (r < count) device::atomicAdd(&hits[r], 1u);
    }
}

TEST(Executor, PersistentWarpsCoverEveryIndexExactlyOnce) {
    const unsigned maxCount = 96 * 400 + 1;
    unsigned* hits = deviceArray<unsigned>(maxCount);
    unsigned* counter = deviceArray<unsigned>(1);
    for (unsigned count : {0u, 1u, 31u, 32u, 33u, 95u, 96u, 97u, 96u * 7 - 1, 96u * 7 + 1, 96u * 400 - 1, 96u * 400 + 1}) {
        checkCudaCall(device::memset(hits, 0, maxCount * sizeof(unsigned)));
        checkCudaCall(device::memset(counter, 0, sizeof(unsigned)));
        device::launch(persistentWarps, dim3(5), dim3(128), 4 * 2 * sizeof(unsigned), 0, counter, hits, count);
        checkKernelLaunch();
        unsigned wrong = 0;
        for (unsigned i = 0; i < maxCount; ++i) wrong += hits[i] != (i < count ? 1u : 0u);
        EXPECT_EQ(wrong, 0u) << "indices not covered exactly once for count " << count;
        // Every one of the 20 warps takes at least one batch, and none after it saw the end.
        const unsigned batches = *counter / 96, needed = (count + 95) / 96;
        EXPECT_EQ(*counter % 96, 0u);
        EXPECT_GE(batches, std::max(needed, 20u)) << count;
        EXPECT_LE(batches, needed + 20) << count;
    }
    checkCudaCall(device::free(hits));
    checkCudaCall(device::free(counter));
}

VELKOR_KERNEL void markRun(unsigned* out) { device::atomicAdd(out, 1u); }

TEST(Executor, LaunchConfigurationFaultsAreReportedAndNothingRuns) {
    unsigned* out = deviceArray<unsigned>(1);
    ASSERT_EQ(device::getLastError(), device::success);
    struct Shape {
        dim3 grid, block;
        size_t shared;
    };
    const Shape faults[] = {
        {dim3(0), dim3(32), 0},       {dim3(4, 0), dim3(32), 0},       {dim3(4, 1, 0), dim3(32), 0},
        {dim3(1), dim3(1025), 0},     {dim3(1), dim3(33, 32), 0},      {dim3(1), dim3(8, 2, 65), 0},
        {dim3(1), dim3(0), 0},        {dim3(1), dim3(32), 48 * 1024 + 1}, {dim3(1), dim3(32), size_t(1) << 40},
    };
    for (const Shape& s : faults) {
        device::launch(markRun, s.grid, s.block, s.shared, 0, out);
        EXPECT_EQ(device::getLastError(), device::errorInvalidConfiguration)
            << s.grid.x << "x" << s.grid.y << "x" << s.grid.z << " blocks of " << s.block.x << "x" << s.block.y << "x"
            << s.block.z << ", " << s.shared << " shared bytes";
        EXPECT_EQ(device::getLastError(), device::success) << "reading the error resets it";
    }
    EXPECT_EQ(*out, 0u);
    // The limits themselves are allowed.
    device::launch(markRun, dim3(2), dim3(1024), 48 * 1024, 0, out);
    EXPECT_EQ(device::getLastError(), device::success);
    device::launch(markRun, dim3(1), dim3(16, 1, 64), 0, 0, out);
    EXPECT_EQ(device::getLastError(), device::success);
    EXPECT_EQ(*out, 2048u + 1024u);
    checkCudaCall(device::free(out));
}

// Half of a warp waits at a warp barrier, the other half at the block barrier: neither can
// ever complete. The launch must end with a fault instead of hanging.
VELKOR_KERNEL void splitBarriers(unsigned* out) {
    if (device::laneId() < 16) device::syncWarp();
    else device::syncBlock();
    device::atomicAdd(out, 1u);
}

TEST(Executor, BarrierDeadlockIsReportedAndTheNextLaunchWorks) {
    unsigned* out = deviceArray<unsigned>(1);
    device::launch(splitBarriers, dim3(6), dim3(64), 0, 0, out);
    EXPECT_EQ(device::getLastError(), device::errorLaunchFailure);
    checkCudaCall(device::memset(out, 0, sizeof(unsigned)));
    device::launch(markRun, dim3(50), dim3(256), 0, 0, out);
    checkKernelLaunch();
    EXPECT_EQ(*out, 50u * 256u);
    checkCudaCall(device::free(out));
}

}  // namespace
