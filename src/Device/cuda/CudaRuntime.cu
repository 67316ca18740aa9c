// The device layer over the CUDA runtime: thin forwarding, plus texture objects in place
// of the texture references the renderer binds and unbinds by name.

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Device/api/Device.h"

namespace device {

static cudaMemcpyKind toCuda(CopyKind kind) { return static_cast<cudaMemcpyKind>(static_cast<int>(kind)); }

Error getDeviceCount(int* count) { return cudaGetDeviceCount(count); }
Error getDeviceProperties(DeviceProperties* p, int d) {
    cudaDeviceProp c;
    Error e = cudaGetDeviceProperties(&c, d);
    if (e != cudaSuccess) return e;
    *p = DeviceProperties{};
    std::memcpy(p->name, c.name, sizeof(p->name));
    p->name[sizeof(p->name) - 1] = '\0';
    p->totalGlobalMem = c.totalGlobalMem;
    p->sharedMemPerBlock = c.sharedMemPerBlock;
    p->warpSize = c.warpSize;
    p->maxThreadsPerBlock = c.maxThreadsPerBlock;
    for (int i = 0; i < 3; ++i) {
        p->maxThreadsDim[i] = c.maxThreadsDim[i];
        p->maxGridSize[i] = c.maxGridSize[i];
    }
    e = cudaDeviceGetAttribute(&p->clockRate, cudaDevAttrClockRate, d);  // kHz
    if (e != cudaSuccess) return e;
    p->major = c.major;
    p->minor = c.minor;
    p->multiProcessorCount = c.multiProcessorCount;
    p->canMapHostMemory = c.canMapHostMemory;
    return cudaSuccess;
}
Error setDeviceFlags(unsigned flags) { return cudaSetDeviceFlags(flags); }
Error setDevice(int d) { return cudaSetDevice(d); }
const char* getErrorString(Error e) { return cudaGetErrorString(e); }
Error getLastError() { return cudaGetLastError(); }
Error deviceSynchronize() { return cudaDeviceSynchronize(); }

Error malloc(void** p, size_t bytes) { return cudaMalloc(p, bytes); }
Error free(void* p) { return cudaFree(p); }
Error memset(void* p, int v, size_t bytes) { return cudaMemset(p, v, bytes); }
Error memcpy(void* d, const void* s, size_t bytes, CopyKind k) { return cudaMemcpy(d, s, bytes, toCuda(k)); }
Error memcpyAsync(void* d, const void* s, size_t bytes, CopyKind k, Stream st) {
    return cudaMemcpyAsync(d, s, bytes, toCuda(k), st);
}
Error hostAlloc(void** p, size_t bytes, unsigned flags) { return cudaHostAlloc(p, bytes, flags); }
Error mallocHost(void** p, size_t bytes) { return cudaMallocHost(p, bytes); }
Error hostGetDevicePointer(void** d, void* h, unsigned flags) { return cudaHostGetDevicePointer(d, h, flags); }
Error freeHost(void* p) { return cudaFreeHost(p); }

Error malloc3D(PitchedPtr* p, Extent e) { return cudaMalloc3D(p, e); }
Error malloc3DArray(Array* a, ChannelFormat f, Extent e) {
    const cudaChannelFormatDesc desc = f == ChannelFormat::float4 ? cudaCreateChannelDesc<float4>() : cudaCreateChannelDesc<uint2>();
    return cudaMalloc3DArray(a, &desc, e);
}
Error freeArray(Array a) { return cudaFreeArray(a); }
Error copyPitchedToArray(Array destination, PitchedPtr source, Extent extent) {
    cudaMemcpy3DParms parms = {};
    parms.srcPtr = source;
    parms.dstArray = destination;
    parms.extent = extent;
    parms.kind = cudaMemcpyDeviceToDevice;
    return cudaMemcpy3D(&parms);
}

Error streamCreate(Stream* s) { return cudaStreamCreate(s); }
Error streamDestroy(Stream s) { return cudaStreamDestroy(s); }
Error streamSynchronize(Stream s) { return cudaStreamSynchronize(s); }
Error eventCreate(Event* e) { return cudaEventCreate(e); }
Error eventDestroy(Event e) { return cudaEventDestroy(e); }
Error eventRecord(Event e, Stream s) { return cudaEventRecord(e, s); }
Error eventSynchronize(Event e) { return cudaEventSynchronize(e); }
Error eventElapsedTime(float* ms, Event a, Event b) { return cudaEventElapsedTime(ms, a, b); }

namespace cuda {
namespace {
std::mutex bindingsMutex;
std::unordered_map<const void*, cudaTextureObject_t>& bindings() {
    static std::unordered_map<const void*, cudaTextureObject_t> map;
    return map;
}
Error replace(const void* symbol, cudaTextureObject_t object) {
    std::lock_guard<std::mutex> lock(bindingsMutex);
    auto it = bindings().find(symbol);
    Error e = cudaSuccess;
    if (it != bindings().end()) {
        e = cudaDestroyTextureObject(it->second);
        bindings().erase(it);
    }
    if (object != 0) bindings()[symbol] = object;
    return e;
}
cudaTextureDesc pointClamp() {
    cudaTextureDesc t = {};
    t.addressMode[0] = t.addressMode[1] = t.addressMode[2] = cudaAddressModeClamp;
    t.filterMode = cudaFilterModePoint;
    t.readMode = cudaReadModeElementType;
    t.normalizedCoords = 0;
    return t;
}
}  // namespace

Error bindLinear(const void* symbol, cudaTextureObject_t* object, const void* pointer, size_t bytes, ChannelFormat f) {
    cudaResourceDesc r = {};
    r.resType = cudaResourceTypeLinear;
    r.res.linear.devPtr = const_cast<void*>(pointer);
    r.res.linear.desc = f == ChannelFormat::float4 ? cudaCreateChannelDesc<float4>() : cudaCreateChannelDesc<uint2>();
    r.res.linear.sizeInBytes = bytes;
    const cudaTextureDesc t = pointClamp();
    Error e = cudaCreateTextureObject(object, &r, &t, nullptr);
    if (e != cudaSuccess) return e;
    return replace(symbol, *object);
}

Error bindArray(const void* symbol, cudaTextureObject_t* object, Array array, ChannelFormat) {
    cudaResourceDesc r = {};
    r.resType = cudaResourceTypeArray;
    r.res.array.array = array;
    const cudaTextureDesc t = pointClamp();
    Error e = cudaCreateTextureObject(object, &r, &t, nullptr);
    if (e != cudaSuccess) return e;
    return replace(symbol, *object);
}

Error unbind(const void* symbol, cudaTextureObject_t* object) {
    *object = 0;
    return replace(symbol, 0);
}
}  // namespace cuda

}  // namespace device
