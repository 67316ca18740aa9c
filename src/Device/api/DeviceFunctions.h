#pragma once
// Device side of the device layer: what kernels may use besides plain arithmetic.
// threadIdx, blockIdx, blockDim and gridDim read as on a GPU in both backends.
//
// Lockstep warps are never assumed: code that shares values between the lanes of a warp
// through shared memory calls syncWarp() at the points where it relies on lockstep.

#include <cmath>

#include "Device/api/Qualifiers.h"
#include "Device/api/VectorTypes.h"

#if defined(__CUDACC__)

namespace device {
__device__ __forceinline__ void syncBlock() { __syncthreads(); }
__device__ __forceinline__ void syncWarp() { __syncwarp(); }
__device__ __forceinline__ bool warpAny(bool predicate) { return __any_sync(0xffffffffu, predicate) != 0; }
__device__ __forceinline__ bool warpAll(bool predicate) { return __all_sync(0xffffffffu, predicate) != 0; }
__device__ __forceinline__ unsigned warpBallot(bool predicate) { return __ballot_sync(0xffffffffu, predicate); }
__device__ __forceinline__ unsigned atomicAdd(unsigned* address, unsigned value) { return ::atomicAdd(address, value); }
__device__ __forceinline__ int atomicAdd(int* address, int value) { return ::atomicAdd(address, value); }
template <class T> __device__ __forceinline__ T* sharedMemory() {
    extern __shared__ float4 velkorDynamicShared[];
    return reinterpret_cast<T*>(velkorDynamicShared);
}
// Usable from host-and-device functions too: host code gets the exact operations.
#if defined(__CUDA_ARCH__)
#define VELKOR_FAST(device, host) return device
#else
#define VELKOR_FAST(device, host) return host
#endif
__host__ __device__ __forceinline__ float fastRcp(float x) { VELKOR_FAST(__frcp_rn(x), 1.0f / x); }
__host__ __device__ __forceinline__ float fastDivide(float a, float b) { VELKOR_FAST(__fdividef(a, b), a / b); }
__host__ __device__ __forceinline__ float fastLog2(float x) { VELKOR_FAST(__log2f(x), std::log2(x)); }
__host__ __device__ __forceinline__ float fastExp2(float x) { VELKOR_FAST(exp2f(x), std::exp2(x)); }
__host__ __device__ __forceinline__ float fastRsqrt(float x) { VELKOR_FAST(rsqrtf(x), 1.0f / std::sqrt(x)); }
__host__ __device__ __forceinline__ float fastSqrt(float x) { VELKOR_FAST(__fsqrt_rn(x), std::sqrt(x)); }
#undef VELKOR_FAST
__device__ __forceinline__ unsigned laneId() { return (threadIdx.x + threadIdx.y * blockDim.x + threadIdx.z * blockDim.x * blockDim.y) & 31u; }
}  // namespace device

#else  // cpu backend

#include "Device/cpu/FiberContext.h"

#define threadIdx (::device::cpu::currentFiber->threadIndex)
#define blockIdx (::device::cpu::currentBlock->blockIndex)
#define blockDim (::device::cpu::currentBlock->blockDimension)
#define gridDim (::device::cpu::currentBlock->gridDimension)

namespace device {
inline void syncBlock() { cpu::waitAtBlockBarrier(); }
inline void syncWarp() { cpu::waitAtWarpBarrier(); }
inline bool warpAny(bool predicate) { return cpu::warpVote(predicate) != 0u; }
inline bool warpAll(bool predicate) { return cpu::warpVoteAll(predicate); }
inline unsigned warpBallot(bool predicate) { return cpu::warpVote(predicate); }
// Fibers of a block never run at the same time, but blocks run on several workers, so the
// add is a real atomic; it serves shared and global memory alike.
inline unsigned atomicAdd(unsigned* address, unsigned value) { return __atomic_fetch_add(address, value, __ATOMIC_RELAXED); }
inline int atomicAdd(int* address, int value) { return __atomic_fetch_add(address, value, __ATOMIC_RELAXED); }
template <class T> inline T* sharedMemory() { return reinterpret_cast<T*>(cpu::currentBlock->shared); }
// The cpu has no approximate units worth using: these are the exact IEEE operations.
inline float fastRcp(float x) { return 1.0f / x; }
inline float fastDivide(float a, float b) { return a / b; }
inline float fastLog2(float x) { return std::log2(x); }
inline float fastExp2(float x) { return std::exp2(x); }
inline float fastRsqrt(float x) { return 1.0f / std::sqrt(x); }
inline float fastSqrt(float x) { return std::sqrt(x); }
inline unsigned laneId() { return cpu::currentFiber->linearIndex & 31u; }
}  // namespace device

#endif
