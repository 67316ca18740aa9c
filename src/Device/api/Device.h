#pragma once
// Host side of the device layer: what the renderer asks of a GPU runtime. Every call
// returns an Error; callers test it with checkCudaCall (Utils/CUDAUtil.h).
//
// Two backends implement this header: cpu/ (default, runs kernels on a pool of worker
// threads with one fiber per GPU thread) and cuda/ (the CUDA runtime, -DVELKOR_CUDA=ON).
// On the cpu backend every operation completes before it returns; streams keep their
// order trivially and events take host time stamps.

#include <cstddef>
#include <cstdint>

#include "Device/api/VectorTypes.h"

#if defined(VELKOR_BACKEND_CUDA)
#include <cuda_runtime.h>
#endif

namespace device {

#if defined(VELKOR_BACKEND_CUDA)
using Error = cudaError_t;
constexpr Error success = cudaSuccess;
using Stream = cudaStream_t;
using Event = cudaEvent_t;
using Array = cudaArray_t;
using PitchedPtr = cudaPitchedPtr;
using Extent = cudaExtent;
#else
enum Error : int {
    success = 0,
    errorInvalidValue = 1,
    errorMemoryAllocation = 2,
    errorInitialization = 3,
    errorLaunchFailure = 4,
    errorInvalidConfiguration = 9,
    errorInvalidDevice = 10,
    errorInvalidDevicePointer = 17,
    errorInvalidTexture = 18,
    errorInvalidResourceHandle = 400,
    errorNoDevice = 100,
    errorNotReady = 600,
};
struct StreamState;
struct EventState;
struct ArrayState;
using Stream = StreamState*;
using Event = EventState*;
using Array = ArrayState*;

// A pitched 3D buffer: rows of xsize bytes, pitch bytes apart, ysize rows per slice.
struct PitchedPtr {
    void* ptr;
    size_t pitch;
    size_t xsize;
    size_t ysize;
};
// Width in bytes for linear memory, in elements for arrays; height and depth in rows and slices.
struct Extent {
    size_t width;
    size_t height;
    size_t depth;
};
#endif

// The fields of a device's description that the renderer reads.
struct DeviceProperties {
    char name[256];
    size_t totalGlobalMem;
    size_t sharedMemPerBlock;
    int warpSize;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;  // kHz
    int major;
    int minor;
    int multiProcessorCount;
    int canMapHostMemory;
};

inline Extent makeExtent(size_t width, size_t height, size_t depth) {
#if defined(VELKOR_BACKEND_CUDA)
    return make_cudaExtent(width, height, depth);
#else
    return Extent{width, height, depth};
#endif
}

// Flag values as the runtime defines them.
constexpr unsigned deviceMapHost = 8;
constexpr unsigned hostAllocDefault = 0;
constexpr unsigned hostAllocMapped = 2;

// Largest dynamic shared memory per block and threads per block, as on the GPUs the
// launch shapes were written for.
constexpr size_t maxSharedBytesPerBlock = 48 * 1024;
constexpr unsigned maxThreadsPerBlock = 1024;
constexpr unsigned warpSize = 32;

enum class CopyKind { hostToHost = 0, hostToDevice = 1, deviceToHost = 2, deviceToDevice = 3, automatic = 4 };

// Channel formats of textures: four 32-bit floats, or two 32-bit unsigned integers.
enum class ChannelFormat { float4, uint2 };

// ---- devices -------------------------------------------------------------------
Error getDeviceCount(int* count);
Error getDeviceProperties(DeviceProperties* properties, int device);
Error setDeviceFlags(unsigned flags);
Error setDevice(int device);
const char* getErrorString(Error error);
// Returns the error of the last failed launch on this host thread and resets it.
Error getLastError();
// Waits for all work on all streams (the runtime's thread synchronise).
Error deviceSynchronize();

// ---- memory --------------------------------------------------------------------
Error malloc(void** pointer, size_t bytes);
Error free(void* pointer);
Error memset(void* pointer, int value, size_t bytes);
Error memcpy(void* destination, const void* source, size_t bytes, CopyKind kind);
Error memcpyAsync(void* destination, const void* source, size_t bytes, CopyKind kind, Stream stream);
Error hostAlloc(void** pointer, size_t bytes, unsigned flags);
Error mallocHost(void** pointer, size_t bytes);
Error hostGetDevicePointer(void** devicePointer, void* hostPointer, unsigned flags);
Error freeHost(void* pointer);

template <class T> Error malloc(T** pointer, size_t bytes) { return malloc(reinterpret_cast<void**>(pointer), bytes); }
template <class T> Error hostAlloc(T** pointer, size_t bytes, unsigned flags) {
    return hostAlloc(reinterpret_cast<void**>(pointer), bytes, flags);
}
template <class T> Error mallocHost(T** pointer, size_t bytes) { return mallocHost(reinterpret_cast<void**>(pointer), bytes); }
template <class T> Error hostGetDevicePointer(T** devicePointer, void* hostPointer, unsigned flags) {
    return hostGetDevicePointer(reinterpret_cast<void**>(devicePointer), hostPointer, flags);
}

// ---- 3D memory -----------------------------------------------------------------
// extent.width in bytes; the pitch is at least that and aligned for coalesced rows.
Error malloc3D(PitchedPtr* pitched, Extent extent);
// A 3D array of elements of the given format; extent in elements.
Error malloc3DArray(Array* array, ChannelFormat format, Extent extent);
Error freeArray(Array array);
// Device-to-device copy of extent (elements) from a pitched buffer into an array.
Error copyPitchedToArray(Array destination, PitchedPtr source, Extent extent);

// ---- streams and events --------------------------------------------------------
Error streamCreate(Stream* stream);
Error streamDestroy(Stream stream);
Error streamSynchronize(Stream stream);
Error eventCreate(Event* event);
Error eventDestroy(Event event);
Error eventRecord(Event event, Stream stream = 0);
Error eventSynchronize(Event event);
Error eventElapsedTime(float* milliseconds, Event start, Event end);

}  // namespace device

#include "Device/api/Texture.h"
#include "Device/api/Constant.h"
