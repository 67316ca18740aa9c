// Semantics of the device layer's executor: barriers, votes, atomics.

#include <gtest/gtest.h>

#include <vector>

#include "Device/api/Launch.h"
#include "Utils/CUDAUtil.h"

namespace {

// Each thread writes its id into shared memory, then after a block barrier reads its
// neighbour's slot: without a working barrier the neighbour has not written yet.
VELKOR_KERNEL void rotateThroughShared(unsigned* out) {
    unsigned* slots = device::sharedMemory<unsigned>();
    const unsigned t = threadIdx.x;
    slots[t] = t + 1000 * blockIdx.x;
    device::syncBlock();
    out[blockIdx.x * blockDim.x + t] = slots[(t + 1) % blockDim.x];
}

TEST(Executor, BlockBarrierOrdersSharedMemoryWrites) {
    const unsigned blocks = 7, threads = 256;
    unsigned* out = nullptr;
    checkCudaCall(device::malloc(&out, blocks * threads * 4));
    device::launch(rotateThroughShared, dim3(blocks), dim3(threads), threads * 4, 0, out);
    checkKernelLaunch();
    for (unsigned b = 0; b < blocks; ++b)
        for (unsigned t = 0; t < threads; ++t) ASSERT_EQ(out[b * threads + t], (t + 1) % threads + 1000 * b);
    checkCudaCall(device::free(out));
}

VELKOR_KERNEL void voteKernel(unsigned* out) {
    const unsigned lane = device::laneId();
    const unsigned ballot = device::warpBallot(lane % 3 == 0);
    const bool any = device::warpAny(lane == 31);
    const bool all = device::warpAll(lane < 40);
    if (lane == 0) {
        const unsigned warp = threadIdx.x / 32;
        out[warp * 3 + 0] = ballot;
        out[warp * 3 + 1] = any;
        out[warp * 3 + 2] = all;
    }
}

TEST(Executor, WarpVotesSeeAllLanes) {
    unsigned* out = nullptr;
    checkCudaCall(device::malloc(&out, 4 * 3 * 4));
    device::launch(voteKernel, dim3(1), dim3(128), 0, 0, out);
    checkKernelLaunch();
    unsigned expected = 0;
    for (unsigned l = 0; l < 32; l += 3) expected |= 1u << l;
    for (int w = 0; w < 4; ++w) {
        EXPECT_EQ(out[w * 3 + 0], expected);
        EXPECT_EQ(out[w * 3 + 1], 1u);
        EXPECT_EQ(out[w * 3 + 2], 1u);
    }
    checkCudaCall(device::free(out));
}

VELKOR_KERNEL void countKernel(unsigned* global) {
    unsigned* shared = device::sharedMemory<unsigned>();
    if (threadIdx.x == 0) shared[0] = 0;
    device::syncBlock();
    device::atomicAdd(&shared[0], 1u);
    device::syncBlock();
    if (threadIdx.x == 0) device::atomicAdd(global, shared[0]);
}

TEST(Executor, AtomicsCountExactlyUnderManyBlocks) {
    unsigned* counter = nullptr;
    checkCudaCall(device::malloc(&counter, 4));
    checkCudaCall(device::memset(counter, 0, 4));
    device::launch(countKernel, dim3(500), dim3(96), 4, 0, counter);
    checkKernelLaunch();
    EXPECT_EQ(*counter, 500u * 96u);
    checkCudaCall(device::free(counter));
}

}  // namespace
