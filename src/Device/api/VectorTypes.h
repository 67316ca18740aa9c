/*
 * Supplies the vector names of the CUDA runtime as plain aggregates when the cuda backend is off,
 * so one kernel source compiles against either set. The make_ functions fill the members in order,
 * and dim3 converts to and from uint3 so that launch shapes and index records mix freely.
 */
#pragma once
// The small vector records shared by host and device code (uint2 pairs, float4 texels,
// launch dimensions). The cuda backend takes them from the runtime's headers.

#include "Device/api/Qualifiers.h"

#if defined(VELKOR_BACKEND_CUDA)
#include <vector_types.h>
#include <vector_functions.h>
#else

// Two- and four-component integer and float records are aligned to their full size,
// three-component ones only to their members: uint4 starts on a 16-byte boundary, uint3 is 12
// packed bytes.
struct alignas(8) uint2 { unsigned int x, y; };
struct uint3 { unsigned int x, y, z; };
struct alignas(16) uint4 { unsigned int x, y, z, w; };
struct alignas(8) int2 { int x, y; };
struct int3 { int x, y, z; };
struct alignas(16) int4 { int x, y, z, w; };
struct alignas(8) float2 { float x, y; };
struct float3 { float x, y, z; };
struct alignas(16) float4 { float x, y, z, w; };

struct dim3 {
    unsigned int x, y, z;
    // Omitted extents become 1, so dim3(64) is the shape 64 x 1 x 1.
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

inline uint2 make_uint2(unsigned int x, unsigned int y) { return uint2{x, y}; }
inline uint3 make_uint3(unsigned int x, unsigned int y, unsigned int z) { return uint3{x, y, z}; }
inline uint4 make_uint4(unsigned int x, unsigned int y, unsigned int z, unsigned int w) { return uint4{x, y, z, w}; }
inline int2 make_int2(int x, int y) { return int2{x, y}; }
inline int3 make_int3(int x, int y, int z) { return int3{x, y, z}; }
inline float2 make_float2(float x, float y) { return float2{x, y}; }
inline float3 make_float3(float x, float y, float z) { return float3{x, y, z}; }
inline float4 make_float4(float x, float y, float z, float w) { return float4{x, y, z, w}; }

#endif
