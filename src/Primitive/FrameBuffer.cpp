/*
 * Manages the life of a device image: allocation stores the size from which bytes() derives the
 * extent of every later clear and download, and a failed device call ends the process.
 */
#include "Primitive/FrameBuffer.h"

#include <cstdio>
#include <cstdlib>

#include "Device/api/Device.h"
#include "Utils/CUDAUtil.h"

void FrameBuffer::allocate(int width, int height) {
    if (width < 0 || height < 0) {
        std::fprintf(stderr, "Invalid frame buffer size %d x %d.\n", width, height);
        std::exit(1);
    }
    resX = width;
    resY = height;
    deviceData = nullptr;
    checkCudaCall(device::malloc(&deviceData, bytes()));
}

void FrameBuffer::clear() { checkCudaCall(device::memset(deviceData, 0, bytes())); }

void FrameBuffer::download(void* hostPointer, int width, int height) const {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(vec3f);
    // Signs are tested separately because two negatives multiply to a positive count: -2 x -3
    // would pass the size test as 72 bytes.
    if (width < 0 || height < 0 || count > bytes()) {
        // Reading past the device image would hand the caller someone else's memory.
        std::fprintf(stderr, "Frame buffer download of %d x %d exceeds its %d x %d pixels.\n", width, height, resX,
                     resY);
        std::exit(1);
    }
    checkCudaCall(device::memcpy(hostPointer, deviceData, count, device::CopyKind::deviceToHost));
}

void FrameBuffer::release() {
    if (deviceData != nullptr) checkCudaCall(device::free(deviceData));
    // Reset so that a second release does nothing.
    deviceData = nullptr;
}
