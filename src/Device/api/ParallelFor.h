#pragma once
// A parallel loop for host code, and the switch that picks a kernel family's native cpu path.
//
// On the cpu backend device memory is host memory, so a kernel family may run as plain host
// loops spread over the executor's worker pool instead of as a launch of fibers. Components
// write such loops with device::parallelFor and never reach into the backend. On the cuda
// backend the loop runs serially on the calling thread (host code only: it never touches
// device memory there), and VELKOR_NATIVE_KERNELS is 0, so the generic kernels run.

#include <utility>

#if !defined(__CUDACC__) && !defined(VELKOR_BACKEND_CUDA)
#define VELKOR_NATIVE_KERNELS 1
#include "Device/cpu/Executor.h"
#else
#define VELKOR_NATIVE_KERNELS 0
#endif

namespace device {

// Threads a parallel loop runs on (the calling thread included); 1 on the cuda backend.
inline unsigned parallelWorkerCount() {
#if VELKOR_NATIVE_KERNELS
    return cpu::workerCount();
#else
    return 1;
#endif
}

// Fixes the number of threads parallel loops and launches use, before the first of them runs
// (a user's bound, so that parallel processes do not oversubscribe the cores). False when the
// count is outside 1 .. 256 or the loops already run with another count; the cuda backend
// has no pool and accepts any count in range.
inline bool setParallelWorkerCount(unsigned count) {
#if VELKOR_NATIVE_KERNELS
    return cpu::setWorkerCount(count);
#else
    return count >= 1 && count <= 256;
#endif
}

// Runs function(i) for every i in [0, count) and returns when all are done. Indices are
// handed out one at a time, so uneven tasks balance; a call from inside a task runs in order
// on the calling thread.
template <class Function> void parallelFor(unsigned count, Function&& function) {
#if VELKOR_NATIVE_KERNELS
    cpu::parallelFor(count, std::forward<Function>(function));
#else
    for (unsigned i = 0; i < count; ++i) function(i);
#endif
}

}  // namespace device
