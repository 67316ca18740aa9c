#pragma once
// The corners of a triangle of instance N as the host loops read them: the fetches of
// fetchTriangle through local copies of the texture bindings, which keep the compiler from
// reloading the bindings after every store of a loop.

#include "Control/Algorithm/cpu/HostBuildSimd.h"
#include "Control/Structure/FaceSoup.h"

template <int N> struct HostCornerReader {
    const device::Texture1D<float4> faces = texFaces;
    const device::Texture1D<float4> vertices = N == 0 ? tex0TriangleVertices : tex1TriangleVertices;

    // The corners in registers (lane 3: the vertices' fourth float). The three vertex indices
    // are clamped together as the texture clamps each (negative to 0, past the end to the last).
    void read(unsigned triangle, __m128& v0, __m128& v1, __m128& v2) const {
        if (vertices.count == 0 || vertices.count > 0x7FFFFFFFu || triangle >= faces.count || triangle > 0x7FFFFFFFu) {
            readEach(device::fetch(faces, static_cast<int>(triangle)), v0, v1, v2);
            return;
        }
        // A face within the table: its record read directly (what the fetch returns there).
        __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(faces.data + sizeof(float4) * size_t(triangle)));
        index = _mm_and_si128(index, _mm_cmpgt_epi32(index, _mm_set1_epi32(-1)));
        const __m128i last = _mm_set1_epi32(static_cast<int>(vertices.count - 1));
        index = gridbuild::simd::select(_mm_cmpgt_epi32(index, last), last, index);
        const float* data = reinterpret_cast<const float*>(vertices.data);
        v0 = _mm_loadu_ps(data + 4 * size_t(unsigned(_mm_cvtsi128_si32(index))));
        v1 = _mm_loadu_ps(data + 4 * size_t(unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0x55)))));
        v2 = _mm_loadu_ps(data + 4 * size_t(unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0xAA)))));
    }

private:
    void readEach(const float4& f, __m128& v0, __m128& v1, __m128& v2) const {
        const float4 a = device::fetch(vertices, static_cast<int>(floatBitsToUint(f.x)));
        const float4 b = device::fetch(vertices, static_cast<int>(floatBitsToUint(f.y)));
        const float4 c = device::fetch(vertices, static_cast<int>(floatBitsToUint(f.z)));
        v0 = _mm_loadu_ps(&a.x);
        v1 = _mm_loadu_ps(&b.x);
        v2 = _mm_loadu_ps(&c.x);
    }
};
