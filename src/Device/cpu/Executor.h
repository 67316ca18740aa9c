#pragma once
// The cpu backend's kernel executor. A launch spreads its blocks over a pool of worker
// threads (one per core; VELKOR_THREADS overrides); inside a block every GPU thread is a
// fiber on a reused stack, and fibers switch only at barriers, votes and their end.

#include <cstddef>
#include <type_traits>

#include "Device/api/VectorTypes.h"

namespace device::cpu {

struct KernelInvocation {
    virtual ~KernelInvocation() = default;
    // Runs the kernel body for the GPU thread described by currentFiber / currentBlock.
    virtual void runThread() const = 0;
};

// Validates the launch shape (setting the last error on a fault) and runs every block.
void execute(const KernelInvocation& kernel, dim3 grid, dim3 block, size_t sharedBytes);

// Number of worker threads launches use (the calling thread counts as one of them).
unsigned workerCount();

// Largest pool, for VELKOR_THREADS and setWorkerCount alike.
constexpr unsigned maxWorkers = 256;

// Fixes the pool's size before its first use, over VELKOR_THREADS. False when `count` is
// outside 1 .. maxWorkers, or the pool already runs with another size.
bool setWorkerCount(unsigned count);

// Runs task(context, i) for every i in [0, count) on the worker pool, the calling thread
// included, and returns when all are done. Host-side helpers (scan, sort) use it; a call
// from inside a kernel or another task runs its tasks in order on the calling thread.
void parallelFor(unsigned count, void (*task)(void* context, unsigned index), void* context);

template <class Function> void parallelFor(unsigned count, Function&& function) {
    using F = std::remove_reference_t<Function>;
    parallelFor(count, [](void* context, unsigned index) { (*static_cast<F*>(context))(index); },
                const_cast<void*>(static_cast<const void*>(&function)));
}

}  // namespace device::cpu
