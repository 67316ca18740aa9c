// The cpu backend's runtime: the host is the one device; device memory is host memory.
// Every operation completes before it returns, so streams are trivially in order and an
// event's time is the host time at which it was recorded.

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "Device/api/Device.h"
#include "Device/cpu/Executor.h"
#include "Device/cpu/RuntimeState.h"

namespace device {

// A stream has nothing to queue, so its handle only has to be a distinct non-null address.
struct StreamState {
    int unused;
};
struct EventState {
    std::chrono::steady_clock::time_point time;
    bool recorded;
};
// Texels are packed without row padding, x fastest, then y, then z. The extent counts elements,
// and elementBytes is 16 for float4 or 8 for uint2.
struct ArrayState {
    unsigned char* data;
    size_t elementBytes;
    int width, height, depth;
};

namespace cpu {
namespace {

// One value per host thread, so a failed launch is seen only by the thread that made it.
thread_local Error lastError = success;

// The kind decides which call may release a block: free takes device, freeHost takes pageLocked
// and mapped. Only mapped blocks have a device pointer to ask for.
enum class Kind { device, pageLocked, mapped };

// Every live allocation with its size and kind, so frees and mapped-pointer queries can
// be checked the way a runtime checks them.
struct Allocations {
    // Guards blocks; every lookup, insertion and erasure holds it.
    std::mutex mutex;
    // Keyed by the exact start address handed out, so a pointer into the middle of a block is not
    // found. The size is the one requested, before rounding.
    std::unordered_map<void*, std::pair<size_t, Kind>> blocks;
};
Allocations& allocations() {
    static Allocations* instance = new Allocations();  // outlives static destructors of callers
    return *instance;
}

// Common path of all linear allocations. The output is nulled first, so after a failure the caller
// holds null and not a stale pointer.
Error allocate(void** pointer, size_t bytes, Kind kind) {
    if (pointer == nullptr) return errorInvalidValue;
    *pointer = nullptr;
    if (bytes == 0) return success;  // like the runtime: success and a null pointer
    // aligned_alloc wants a multiple of the alignment: 1 byte becomes 256, 256 stays, 257 becomes
    // 512.
    const size_t rounded = (bytes + 255) & ~size_t(255);
    // A request within 255 bytes of the largest size_t wraps to a small number when rounded; this
    // catches it before a tiny block is returned.
    if (rounded < bytes) return errorMemoryAllocation;
    void* p = std::aligned_alloc(256, rounded);
    if (p == nullptr) return errorMemoryAllocation;
    std::lock_guard<std::mutex> lock(allocations().mutex);
    allocations().blocks[p] = {bytes, kind};
    *pointer = p;
    return success;
}

// pageLocked names the family of the caller, true for freeHost and false for free. Null is
// accepted and does nothing.
Error release(void* pointer, bool pageLocked) {
    if (pointer == nullptr) return success;
    {
        std::lock_guard<std::mutex> lock(allocations().mutex);
        auto it = allocations().blocks.find(pointer);
        // A foreign pointer, or one already freed and not handed out again, stops here and never
        // reaches std::free.
        if (it == allocations().blocks.end()) return errorInvalidDevicePointer;
        const bool isHost = it->second.second != Kind::device;
        // The block stays registered and allocated after a mismatch, so the matching call can
        // still release it.
        if (isHost != pageLocked) return errorInvalidValue;
        allocations().blocks.erase(it);
    }
    // The entry must be gone before the memory is: once freed, another thread may receive the same
    // address and register it, and a late erase would drop that new entry.
    std::free(pointer);
    return success;
}

std::string processorName() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        // rfind with position 0 tests for a prefix only. The first processor listed names the
        // whole device.
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t start = line.find_first_not_of(" \t", colon + 1);
                if (start != std::string::npos) return line.substr(start);
            }
        }
    }
    return "host processor";
}

int clockKHz() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("cpu MHz", 0) == 0) {
            const size_t colon = line.find(':');
            // Megahertz to kilohertz: a line ending in 2400.000 gives 2400000.
            if (colon != std::string::npos) return static_cast<int>(std::atof(line.c_str() + colon + 1) * 1000.0);
        }
    }
    // Falls back to 1 GHz where the file is absent or has no such line.
    return 1000000;
}

}  // namespace

// Overwrites an error not yet read, so getLastError reports the most recent one.
void setLastError(Error error) { lastError = error; }

unsigned long long nextBinding() {
    static std::atomic<unsigned long long> last{0};
    // fetch_add returns the old value, so the first stamp is 1 and 0 stays free for a texture
    // never bound. Relaxed order is enough because only uniqueness matters.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Error arrayStorage(Array array, size_t elementBytes, const unsigned char** data, int* width, int* height, int* depth) {
    // The size check keeps a float4 texture off a uint2 array, whose texels are half as large. On
    // failure no output is written. On success the caller borrows the storage, so the array must
    // outlive the binding.
    if (array == nullptr || array->elementBytes != elementBytes) return errorInvalidValue;
    *data = array->data;
    *width = array->width;
    *height = array->height;
    *depth = array->depth;
    return success;
}

}  // namespace cpu

const char* getErrorString(Error error) {
    switch (error) {
        case success: return "no error";
        case errorInvalidValue: return "invalid argument";
        case errorMemoryAllocation: return "out of memory";
        case errorInitialization: return "initialization error";
        case errorLaunchFailure: return "unspecified launch failure";
        case errorInvalidConfiguration: return "invalid configuration argument";
        case errorInvalidDevice: return "invalid device ordinal";
        case errorInvalidDevicePointer: return "invalid device pointer";
        case errorInvalidTexture: return "invalid texture reference";
        case errorInvalidResourceHandle: return "invalid resource handle";
        case errorNoDevice: return "no CUDA-capable device is detected";
        case errorNotReady: return "device not ready";
    }
    return "unrecognized error code";
}

Error getLastError() {
    const Error e = cpu::lastError;
    cpu::lastError = success;
    return e;
}

Error getDeviceCount(int* count) {
    if (count == nullptr) return errorInvalidValue;
    *count = 1;
    return success;
}

Error getDeviceProperties(DeviceProperties* p, int deviceIndex) {
    if (p == nullptr) return errorInvalidValue;
    if (deviceIndex != 0) return errorInvalidDevice;
    std::memset(p, 0, sizeof(*p));
    const std::string name = cpu::processorName();
    // Cuts a long name to 255 characters and always terminates it.
    std::snprintf(p->name, sizeof(p->name), "%s", name.c_str());
    p->totalGlobalMem = 0;
    p->sharedMemPerBlock = maxSharedBytesPerBlock;
    p->warpSize = static_cast<int>(warpSize);
    p->maxThreadsPerBlock = static_cast<int>(maxThreadsPerBlock);
    p->maxThreadsDim[0] = 1024;
    p->maxThreadsDim[1] = 1024;
    p->maxThreadsDim[2] = 64;
    p->maxGridSize[0] = 2147483647;
    p->maxGridSize[1] = 65535;
    p->maxGridSize[2] = 65535;
    p->clockRate = cpu::clockKHz();
    // The executor provides everything the kernels use: atomics, votes, mapped memory.
    p->major = 1;
    p->minor = 2;
    // Each worker thread of the executor counts as one multiprocessor.
    p->multiProcessorCount = static_cast<int>(cpu::workerCount());
    p->canMapHostMemory = 1;
    return success;
}

// Accepts any mix of the five low bits, deviceMapHost among them, and stores nothing; 0x20 or
// above is refused.
Error setDeviceFlags(unsigned flags) { return (flags & ~0x1Fu) == 0 ? success : errorInvalidValue; }
Error setDevice(int deviceIndex) { return deviceIndex == 0 ? success : errorInvalidDevice; }
Error deviceSynchronize() { return success; }

Error malloc(void** pointer, size_t bytes) { return cpu::allocate(pointer, bytes, cpu::Kind::device); }
Error free(void* pointer) { return cpu::release(pointer, false); }

Error memset(void* pointer, int value, size_t bytes) {
    // Tested before the pointer, so the null that malloc gives for zero bytes can be passed
    // straight back in.
    if (bytes == 0) return success;
    if (pointer == nullptr) return errorInvalidValue;
    std::memset(pointer, value, bytes);
    return success;
}

Error memcpy(void* destination, const void* source, size_t bytes, CopyKind kind) {
    if (bytes == 0) return success;
    // The kind is checked for range only. With one address space, all five directions are the same
    // copy.
    if (destination == nullptr || source == nullptr || static_cast<int>(kind) < 0 || static_cast<int>(kind) > 4)
        return errorInvalidValue;
    // memmove keeps the result right when the two ranges overlap.
    std::memmove(destination, source, bytes);
    return success;
}

Error memcpyAsync(void* destination, const void* source, size_t bytes, CopyKind kind, Stream) {
    return memcpy(destination, source, bytes, kind);
}

Error hostAlloc(void** pointer, size_t bytes, unsigned flags) {
    // Only the three low flag bits are accepted. Of these just hostAllocMapped changes anything,
    // by recording the block as mapped.
    if ((flags & ~0x7u) != 0) return errorInvalidValue;
    return cpu::allocate(pointer, bytes, (flags & hostAllocMapped) ? cpu::Kind::mapped : cpu::Kind::pageLocked);
}
Error mallocHost(void** pointer, size_t bytes) { return cpu::allocate(pointer, bytes, cpu::Kind::pageLocked); }
Error freeHost(void* pointer) { return cpu::release(pointer, true); }

// Succeeds only for the start address of a live block from hostAlloc with the mapped flag; memory
// from mallocHost is refused.
Error hostGetDevicePointer(void** devicePointer, void* hostPointer, unsigned flags) {
    if (devicePointer == nullptr || flags != 0) return errorInvalidValue;
    std::lock_guard<std::mutex> lock(cpu::allocations().mutex);
    auto it = cpu::allocations().blocks.find(hostPointer);
    if (it == cpu::allocations().blocks.end() || it->second.second != cpu::Kind::mapped) return errorInvalidValue;
    *devicePointer = hostPointer;  // host and device share one address space here
    return success;
}

Error malloc3D(PitchedPtr* pitched, Extent extent) {
    if (pitched == nullptr) return errorInvalidValue;
    // Rows start at multiples of 512 bytes: a width of 1000 gives a pitch of 1024, a width of 512
    // stays 512.
    const size_t pitch = (extent.width + 511) & ~size_t(511);
    void* p = nullptr;
    // This is the device malloc above, not the C one, so the buffer is registered and must be
    // released with free. A zero extent gives success with a null ptr.
    const Error e = malloc(&p, pitch * extent.height * extent.depth);
    if (e != success) return e;
    *pitched = PitchedPtr{p, pitch, extent.width, extent.height};
    return success;
}

Error malloc3DArray(Array* array, ChannelFormat format, Extent extent) {
    if (array == nullptr || extent.width == 0 || extent.height == 0 || extent.depth == 0) return errorInvalidValue;
    // The bound also keeps the narrowing to int and the byte count in range: 16384 cubed times 16
    // bytes is 2^46.
    if (extent.width > 16384 || extent.height > 16384 || extent.depth > 16384) return errorInvalidValue;
    const size_t element = format == ChannelFormat::float4 ? 16 : 8;
    auto* a = new (std::nothrow) ArrayState{nullptr, element, static_cast<int>(extent.width),
                                            static_cast<int>(extent.height), static_cast<int>(extent.depth)};
    if (a == nullptr) return errorMemoryAllocation;
    // Zeroed, so texels never copied to read as 0. The storage is not in the allocation table;
    // only freeArray releases it.
    a->data = static_cast<unsigned char*>(std::calloc(extent.width * extent.height * extent.depth, element));
    if (a->data == nullptr) {
        delete a;
        return errorMemoryAllocation;
    }
    *array = a;
    return success;
}

Error freeArray(Array array) {
    if (array == nullptr) return success;
    std::free(array->data);
    delete array;
    return success;
}

Error copyPitchedToArray(Array destination, PitchedPtr source, Extent extent) {
    if (destination == nullptr || source.ptr == nullptr) return errorInvalidValue;
    // Extent widths are in elements here, while the source pitch is in bytes, hence the conversion
    // before comparing them.
    const size_t rowBytes = extent.width * destination->elementBytes;
    if (extent.width > static_cast<size_t>(destination->width) || extent.height > static_cast<size_t>(destination->height) ||
        extent.depth > static_cast<size_t>(destination->depth) || rowBytes > source.pitch)
        return errorInvalidValue;
    const auto* src = static_cast<const unsigned char*>(source.ptr);
    // Copies row by row because the two layouts differ: source slices are ysize padded rows apart,
    // destination slices height packed rows. In a 4 x 2 float4 array, z = 1 and y = 1 is row 3,
    // which starts at texel 12, byte 192.
    for (size_t z = 0; z < extent.depth; ++z)
        for (size_t y = 0; y < extent.height; ++y)
            std::memcpy(destination->data + (z * destination->height + y) * destination->width * destination->elementBytes,
                        src + (z * source.ysize + y) * source.pitch, rowBytes);
    return success;
}

Error streamCreate(Stream* stream) {
    if (stream == nullptr) return errorInvalidValue;
    *stream = new StreamState{0};
    return success;
}
Error streamDestroy(Stream stream) {
    if (stream == nullptr) return errorInvalidResourceHandle;
    delete stream;
    return success;
}
Error streamSynchronize(Stream) { return success; }

Error eventCreate(Event* event) {
    if (event == nullptr) return errorInvalidValue;
    *event = new EventState{{}, false};
    // An event starts unrecorded, and eventElapsedTime refuses it until eventRecord has run.
    return success;
}
Error eventDestroy(Event event) {
    if (event == nullptr) return errorInvalidResourceHandle;
    delete event;
    return success;
}
Error eventRecord(Event event, Stream) {
    if (event == nullptr) return errorInvalidResourceHandle;
    // Recording again replaces the earlier time. The steady clock is unaffected by changes to the
    // system time.
    event->time = std::chrono::steady_clock::now();
    event->recorded = true;
    return success;
}
Error eventSynchronize(Event event) { return event == nullptr ? errorInvalidResourceHandle : success; }
Error eventElapsedTime(float* milliseconds, Event start, Event end) {
    if (milliseconds == nullptr) return errorInvalidValue;
    if (start == nullptr || end == nullptr) return errorInvalidResourceHandle;
    if (!start->recorded || !end->recorded) return errorInvalidResourceHandle;
    *milliseconds = std::chrono::duration<float, std::milli>(end->time - start->time).count();
    return success;
}

}  // namespace device
