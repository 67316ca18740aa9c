#pragma once
// Kernel launch with grid, block, dynamic shared bytes, stream and arguments by value.
// A launch fault (bad shape, too much shared memory) is reported by getLastError(), as
// on a GPU; callers test it with checkKernelLaunch right after the launch.
// Launches are written in .cu files so that nvcc can turn them into real launches.

#include <tuple>
#include <type_traits>
#include <utility>

#include "Device/api/Device.h"
#include "Device/api/DeviceFunctions.h"

#if !defined(__CUDACC__)
#include "Device/cpu/Executor.h"
#endif

namespace device {

template <class... Params, class... Args>
void launch(void (*kernel)(Params...), dim3 grid, dim3 block, size_t sharedBytes, Stream stream, Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "kernel argument count");
#if defined(__CUDACC__)
    kernel<<<grid, block, sharedBytes, stream>>>(std::forward<Args>(args)...);
#else
    (void)stream;  // every cpu launch completes before it returns, which keeps any stream order
    // The arguments are copied once here; every GPU thread then gets its own copy, so a
    // kernel never sees what the host changes after the launch.
    using Arguments = std::tuple<std::decay_t<Params>...>;
    struct Invocation final : cpu::KernelInvocation {
        void (*function)(Params...);
        Arguments arguments;
        Invocation(void (*f)(Params...), Arguments&& a) : function(f), arguments(std::move(a)) {}
        void runThread() const override { std::apply(function, arguments); }
    };
    const Invocation invocation(kernel, Arguments(std::forward<Args>(args)...));
    cpu::execute(invocation, grid, block, sharedBytes);
#endif
}

}  // namespace device
