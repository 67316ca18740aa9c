#pragma once
// Constant symbols: per-launch scalars and per-frame records that kernels read by name.
// Declare in a header with `extern VELKOR_CONSTANT T name;`, define once in a .cu file
// with `VELKOR_CONSTANT T name;`. Host code writes them only through copyToSymbol, which
// is blocking and ordered after all earlier work, so a running kernel never sees a change.
// Code that names a constant symbol or a texture reference must live in a .cu file.

#include <cstring>
#include <type_traits>

#if defined(__CUDACC__)
#define VELKOR_CONSTANT __constant__
#else
#define VELKOR_CONSTANT
#endif

namespace device {

#if defined(VELKOR_BACKEND_CUDA)
template <class T>
Error copyToSymbol(const T& symbol, const void* source, size_t bytes, size_t offset = 0) {
    return cudaMemcpyToSymbol(symbol, source, bytes, offset, cudaMemcpyHostToDevice);
}
#else
template <class T>
Error copyToSymbol(T& symbol, const void* source, size_t bytes, size_t offset = 0) {
    static_assert(std::is_trivially_copyable_v<T>, "constant symbols hold plain records");
    if (offset + bytes > sizeof(T) || (bytes > 0 && source == nullptr)) return errorInvalidValue;
    // Launches on the cpu backend complete before they return, so no kernel is running here.
    std::memcpy(reinterpret_cast<unsigned char*>(&symbol) + offset, source, bytes);
    return success;
}
#endif

}  // namespace device
