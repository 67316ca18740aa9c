#pragma once
// Texture references: global symbols (VELKOR_CONSTANT, see Constant.h) that kernels fetch
// from with point filtering, clamp addressing and unnormalised coordinates. Integer data
// travels through float channels bit for bit: fetches never convert values.
//
//   extern VELKOR_CONSTANT device::Texture1D<float4> texFaces;      // in a header
//   checkCudaCall(device::bindTexture(texFaces, pointer, bytes));   // in a .cu file
//   float4 f = device::fetch(texFaces, i);                          // in device code

#include <cstring>

namespace device {

#if defined(VELKOR_BACKEND_CUDA)
template <class T> struct Texture1D { cudaTextureObject_t object; };
template <class T> struct Texture3D { cudaTextureObject_t object; };

namespace cuda {
Error bindLinear(const void* symbol, cudaTextureObject_t* object, const void* pointer, size_t bytes, ChannelFormat format);
Error bindArray(const void* symbol, cudaTextureObject_t* object, Array array, ChannelFormat format);
Error unbind(const void* symbol, cudaTextureObject_t* object);
}  // namespace cuda

template <class T> constexpr ChannelFormat channelFormatOf() {
    return sizeof(T) == 16 ? ChannelFormat::float4 : ChannelFormat::uint2;
}

// The object handle lives in constant memory; the host keeps its own copy to release it.
template <class T> Error bindTexture(const Texture1D<T>& symbol, const void* pointer, size_t bytes) {
    cudaTextureObject_t object = 0;
    Error e = cuda::bindLinear(&symbol, &object, pointer, bytes, channelFormatOf<T>());
    if (e != success) return e;
    return cudaMemcpyToSymbol(symbol, &object, sizeof(object));
}
template <class T> Error bindTextureToArray(const Texture3D<T>& symbol, Array array) {
    cudaTextureObject_t object = 0;
    Error e = cuda::bindArray(&symbol, &object, array, channelFormatOf<T>());
    if (e != success) return e;
    return cudaMemcpyToSymbol(symbol, &object, sizeof(object));
}
template <class T> Error unbindTexture(const Texture1D<T>& symbol) {
    cudaTextureObject_t object = 0;
    Error e = cuda::unbind(&symbol, &object);
    if (e != success) return e;
    return cudaMemcpyToSymbol(symbol, &object, sizeof(object));
}
template <class T> Error unbindTexture(const Texture3D<T>& symbol) {
    cudaTextureObject_t object = 0;
    Error e = cuda::unbind(&symbol, &object);
    if (e != success) return e;
    return cudaMemcpyToSymbol(symbol, &object, sizeof(object));
}

#if defined(__CUDACC__)
template <class T> __device__ __forceinline__ T fetch(const Texture1D<T>& texture, int index) {
    return tex1Dfetch<T>(texture.object, index);
}
template <class T> __device__ __forceinline__ T fetch(const Texture3D<T>& texture, float x, float y, float z) {
    return tex3D<T>(texture.object, x, y, z);
}
#endif

#else  // cpu backend

template <class T> struct Texture1D {
    const unsigned char* data;
    size_t count;  // elements
    // Distinct for every binding of any texture: host code that keeps data derived from a
    // bound table can tell whether the table is still the one it was derived from.
    unsigned long long binding;
};
template <class T> struct Texture3D {
    const unsigned char* data;
    int width, height, depth;  // elements
    unsigned long long binding;  // as Texture1D::binding
};

namespace cpu {
// Checks that an array exists and has the element size of T; gives its storage and extent.
Error arrayStorage(Array array, size_t elementBytes, const unsigned char** data, int* width, int* height, int* depth);
// A new binding stamp (never 0).
unsigned long long nextBinding();
}

template <class T> Error bindTexture(Texture1D<T>& symbol, const void* pointer, size_t bytes) {
    if (pointer == nullptr && bytes > 0) return errorInvalidValue;
    symbol.data = static_cast<const unsigned char*>(pointer);
    symbol.count = bytes / sizeof(T);
    symbol.binding = cpu::nextBinding();
    return success;
}
template <class T> Error bindTextureToArray(Texture3D<T>& symbol, Array array) {
    symbol.binding = cpu::nextBinding();
    return cpu::arrayStorage(array, sizeof(T), &symbol.data, &symbol.width, &symbol.height, &symbol.depth);
}
template <class T> Error unbindTexture(Texture1D<T>& symbol) {
    symbol.data = nullptr;
    symbol.count = 0;
    symbol.binding = cpu::nextBinding();
    return success;
}
template <class T> Error unbindTexture(Texture3D<T>& symbol) {
    symbol.data = nullptr;
    symbol.width = symbol.height = symbol.depth = 0;
    symbol.binding = cpu::nextBinding();
    return success;
}

// Clamp addressing: indices outside [0, count) read the nearest edge texel.
// An unbound texture reads zeros, as a GPU does.
template <class T> inline T fetch(const Texture1D<T>& texture, int index) {
    T value;
    if (texture.count == 0) {
        std::memset(&value, 0, sizeof(T));
        return value;
    }
    if (index < 0) index = 0;
    if (static_cast<size_t>(index) >= texture.count) index = static_cast<int>(texture.count - 1);
    std::memcpy(&value, texture.data + static_cast<size_t>(index) * sizeof(T), sizeof(T));
    return value;
}

namespace detail {
// Point filtering on unnormalised coordinates: the texel is floor(coordinate), clamped.
inline int clampCoordinate(float c, int size) {
    if (!(c >= 0.f)) return 0;  // also catches NaN
    if (c >= static_cast<float>(size)) return size - 1;
    const int i = static_cast<int>(c);
    return i < size ? i : size - 1;
}
}  // namespace detail

template <class T> inline T fetch(const Texture3D<T>& texture, float x, float y, float z) {
    T value;
    if (texture.data == nullptr || texture.width <= 0 || texture.height <= 0 || texture.depth <= 0) {
        std::memset(&value, 0, sizeof(T));
        return value;
    }
    const size_t ix = detail::clampCoordinate(x, texture.width);
    const size_t iy = detail::clampCoordinate(y, texture.height);
    const size_t iz = detail::clampCoordinate(z, texture.depth);
    const size_t index = ix + static_cast<size_t>(texture.width) * (iy + static_cast<size_t>(texture.height) * iz);
    std::memcpy(&value, texture.data + index * sizeof(T), sizeof(T));
    return value;
}

#endif

}  // namespace device
