#pragma once
// Function and data qualifiers shared by host and device code. Device code is written
// once: nvcc sees the CUDA keywords, the cpu backend sees plain C++.

#if defined(__CUDACC__)
#define VELKOR_HOST_DEVICE __host__ __device__
#define VELKOR_DEVICE __device__
#define VELKOR_KERNEL __global__
#define VELKOR_FORCEINLINE __forceinline__
#else
#define VELKOR_HOST_DEVICE
#define VELKOR_DEVICE
#define VELKOR_KERNEL
#define VELKOR_FORCEINLINE inline __attribute__((always_inline))
#endif
