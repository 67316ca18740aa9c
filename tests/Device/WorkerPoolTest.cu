// The worker pool: its size from VELKOR_THREADS, host tasks, fiber stack guard pages.
// Each case runs in a child process, which builds its own pool from the environment.

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Device/api/Launch.h"
#include "Device/cpu/Executor.h"
#include "Utils/CUDAUtil.h"

namespace {

VELKOR_KERNEL void countThreads(unsigned* counter) {
    device::syncBlock();
    device::atomicAdd(counter, 1u);
}

// In a child: set the variable, then launch and check the count of workers and the work.
[[noreturn]] void runWithThreads(const char* value, int expectedWorkers) {
    if (value != nullptr) setenv("VELKOR_THREADS", value, 1);
    else unsetenv("VELKOR_THREADS");
    device::DeviceProperties p;
    checkCudaCall(device::getDeviceProperties(&p, 0));
    unsigned* counter = nullptr;
    checkCudaCall(device::malloc(&counter, sizeof(unsigned)));
    checkCudaCall(device::memset(counter, 0, sizeof(unsigned)));
    device::launch(countThreads, dim3(97), dim3(96), 0, 0, counter);
    checkKernelLaunch();
    std::fprintf(stderr, "workers %d\n", p.multiProcessorCount);
    std::exit(p.multiProcessorCount == expectedWorkers && *counter == 97u * 96u ? 0 : 3);
}

TEST(WorkerPoolDeathTest, ThreadCountComesFromTheEnvironment) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EXIT(runWithThreads("3", 3), testing::ExitedWithCode(0), "workers 3\n");
    EXPECT_EXIT(runWithThreads("1", 1), testing::ExitedWithCode(0), "workers 1\n");
    EXPECT_EXIT(runWithThreads(" 7", 7), testing::ExitedWithCode(0), "workers 7\n");
    EXPECT_EXIT(runWithThreads(nullptr, cores), testing::ExitedWithCode(0), "");
    // Unusable values fall back to one worker per core, with a message.
    for (const char* bad : {"0", "-2", "257", "4x", "", "many", "99999999999999999999"}) {
        EXPECT_EXIT(runWithThreads(bad, cores), testing::ExitedWithCode(0),
                    std::string("VELKOR_THREADS=\"") + bad + "\" is not a number from 1 to 256; using " +
                        std::to_string(cores) + " workers")
            << bad;
    }
}

// In a child: a count chosen before the pool starts wins over the environment, and once the
// pool runs only its own size is accepted.
[[noreturn]] void chooseThenRun(unsigned chosen) {
    setenv("VELKOR_THREADS", "5", 1);
    const bool outOfRange = device::cpu::setWorkerCount(0) || device::cpu::setWorkerCount(257);
    const bool accepted = device::cpu::setWorkerCount(chosen);
    device::DeviceProperties p;
    checkCudaCall(device::getDeviceProperties(&p, 0));
    const bool fixed = device::cpu::setWorkerCount(chosen) && !device::cpu::setWorkerCount(chosen + 1);
    std::fprintf(stderr, "workers %d\n", p.multiProcessorCount);
    std::exit(!outOfRange && accepted && fixed && p.multiProcessorCount == static_cast<int>(chosen) ? 0 : 3);
}

TEST(WorkerPoolDeathTest, ChosenCountWinsOverTheEnvironmentUntilThePoolStarts) {
    EXPECT_EXIT(chooseThenRun(1), testing::ExitedWithCode(0), "workers 1\n");
    EXPECT_EXIT(chooseThenRun(3), testing::ExitedWithCode(0), "workers 3\n");
}

TEST(WorkerPool, ParallelForRunsEveryTaskOnce) {
    for (unsigned count : {0u, 1u, 2u, 5u, 1000u}) {
        std::vector<unsigned> hits(count, 0);
        device::cpu::parallelFor(count, [&](unsigned i) { __atomic_fetch_add(&hits[i], 1u, __ATOMIC_RELAXED); });
        for (unsigned i = 0; i < count; ++i) ASSERT_EQ(hits[i], 1u) << i << " of " << count;
    }
}

// Recursion in frames smaller than a page, so that every page below the stack is touched.
VELKOR_DEVICE unsigned deepRecursion(unsigned depth) {
    volatile unsigned char frame[1024];
    frame[0] = static_cast<unsigned char>(depth);
    if (depth == 0) return frame[0];
    return deepRecursion(depth - 1) + frame[0];
}

#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned kFiberStackKiB = 256;
#else
constexpr unsigned kFiberStackKiB = 64;
#endif

// Thread 0 ends and leaves its stack unused; thread 1, on the next stack up, then needs
// half a stack more than it has. Without a guard page between them the overflow lands in
// the unused stack below and the launch ends normally.
VELKOR_KERNEL void overflowStack(unsigned* out, unsigned depth) {
    device::syncBlock();  // both threads hold a stack now
    if (threadIdx.x == 1) {
        device::syncBlock();  // completes once thread 0 has ended
        out[0] = deepRecursion(depth);
    }
}

TEST(WorkerPoolDeathTest, FiberStackOverflowFaultsInsteadOfOverwritingTheStackBelow) {
    unsigned* out = nullptr;
    checkCudaCall(device::malloc(&out, sizeof(unsigned)));
    EXPECT_EXIT(
        {
            setenv("VELKOR_THREADS", "1", 1);  // a fresh pool in the child: stacks in slot order
            device::launch(overflowStack, dim3(1), dim3(2), 0, 0, out, kFiberStackKiB * 3 / 2);
            checkKernelLaunch();
            std::exit(0);
        },
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer takes the guard page's fault and reports it as a stack overflow.
        testing::ExitedWithCode(1), "stack-overflow");
#else
        testing::KilledBySignal(SIGSEGV), "");
#endif
    checkCudaCall(device::free(out));
}

}  // namespace
