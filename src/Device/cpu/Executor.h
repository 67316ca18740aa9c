#pragma once
// The cpu backend's kernel executor. A launch spreads its blocks over a pool of worker
// threads (one per core; VELKOR_THREADS overrides); inside a block every GPU thread is a
// fiber on a reused stack, and fibers switch only at barriers, votes and their end.

#include <cstddef>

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

}  // namespace device::cpu
