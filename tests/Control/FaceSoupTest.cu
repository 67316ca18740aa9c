// Triangle storage and the material table on the device.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Control/GridScenes.h"
#include "Control/Structure/FaceSoup.h"
#include "Device/api/Launch.h"
#include "Primitive/MaterialContainer.h"
#include "Utils/CUDAUtil.h"

namespace {

template <class T> std::vector<T> readBack(const T* p, size_t n) {
    std::vector<T> out(n);
    if (n > 0) EXPECT_EQ(device::memcpy(out.data(), p, n * sizeof(T), device::CopyKind::deviceToHost), device::success);
    return out;
}

Soup numbered(unsigned vertices, float offset) {
    Soup s;
    for (unsigned i = 0; i < vertices; ++i)
        s.vertices.push_back(make_float4(float(i) + offset, -float(i) * 2.f + offset, 0.5f * float(i), 7.f));
    s.faces.push_back(makeFace(0, 1, 2));
    return s;
}

// Reads, for every triangle, its material index and the corners' x through the textures.
template <int N> VELKOR_KERNEL void readFaces(unsigned aCount, int* oMaterials, float* oCornerX) {
    const unsigned i = threadIdx.x + blockIdx.x * blockDim.x;
    if (i >= aCount) return;
    oMaterials[i] = fetchMaterialIndex(int(i));
    vec3f a, b, c;
    fetchTriangle<N>(int(i), a, b, c);
    oCornerX[3 * i + 0] = a.x;
    oCornerX[3 * i + 1] = b.x;
    oCornerX[3 * i + 2] = c.x;
}

template <int N> void checkInterpolation() {
    struct Case {
        unsigned a, b;
        float t;
    } cases[] = {{5, 5, 0.f}, {5, 5, 0.25f}, {4, 7, 0.5f}, {7, 4, 0.75f}, {6, 6, 1.f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " -> " << c.b << " at " << c.t);
        KeyFrame a, b;
        fillKeyFrame(a, numbered(c.a, 0.f));
        fillKeyFrame(b, numbered(c.b, 100.f));
        FaceSoup<N> soup;
        soup.upload(a.faces, a.faces + a.faceCount, a);
        EXPECT_EQ(soup.stagingVertices, nullptr);
        // The initial upload keeps the key frame's fourth component.
        EXPECT_EQ(readBack(soup.deviceVertices, c.a)[1].w, 7.f);

        vec3f lo = vec3f::rep(3.4028235e38f), hi = vec3f::rep(-3.4028235e38f);
        soup.interpolate(a, b, c.t, 0, lo, hi);
        ASSERT_EQ(soup.vertexBytes, c.b * 16u);
        const std::vector<float4> got = readBack(soup.deviceVertices, c.b);
        vec3f elo = vec3f::rep(3.4028235e38f), ehi = vec3f::rep(-3.4028235e38f);
        for (unsigned i = 0; i < c.b; ++i) {
            const float4 B = b.vertices[i];
            float4 want = B;
            if (i < c.a) {
                const float4 A = a.vertices[i];
                want = make_float4(A.x * (1.f - c.t) + B.x * c.t, A.y * (1.f - c.t) + B.y * c.t, A.z * (1.f - c.t) + B.z * c.t, 0.f);
                if (c.t == 0.f) {
                    EXPECT_EQ(got[i].x, A.x);
                    EXPECT_EQ(got[i].y, A.y);
                    EXPECT_EQ(got[i].z, A.z);
                }
            }
            EXPECT_FLOAT_EQ(got[i].x, want.x) << i;
            EXPECT_FLOAT_EQ(got[i].y, want.y) << i;
            EXPECT_FLOAT_EQ(got[i].z, want.z) << i;
            EXPECT_EQ(got[i].w, 0.f) << "fourth component after an update";
            elo = min(elo, vec3f(got[i].x, got[i].y, got[i].z));
            ehi = max(ehi, vec3f(got[i].x, got[i].y, got[i].z));
            // The instance's texture sees the new table.
            const float4 viaTexture = fetchVertex<N>(int(i));
            EXPECT_EQ(std::memcmp(&viaTexture, &got[i], sizeof(float4)), 0);
        }
        EXPECT_EQ(lo.x, elo.x);
        EXPECT_EQ(lo.y, elo.y);
        EXPECT_EQ(hi.z, ehi.z);
        // Bounds only grow: a second blend into wider bounds keeps them.
        vec3f wideLo = vec3f::rep(-1e6f), wideHi = vec3f::rep(1e6f);
        float4* const staging = soup.stagingVertices;
        soup.interpolate(a, b, c.t, 0, wideLo, wideHi);
        EXPECT_EQ(wideLo.x, -1e6f);
        EXPECT_EQ(wideHi.y, 1e6f);
        EXPECT_EQ(soup.stagingVertices, staging) << "same vertex count: buffers reused";
        soup.release();
    }
}

// Key frame of `count` vertices with coordinates from `values`, chosen at random.
Soup drawn(unsigned count, const std::vector<float>& values, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
    Soup s;
    for (unsigned i = 0; i < count; ++i)
        s.vertices.push_back(make_float4(values[pick(rng)], values[pick(rng)], values[pick(rng)], 7.f));
    s.faces.push_back(makeFace(0, 1, 2));
    return s;
}

// Bounds compare by value: of two zeros fminf and fmaxf return their second operand, and the
// compiler passes the operands in either order (it takes them as commutative), so not even one
// host loop fixes which zero a bound gets.
bool sameValue(const vec3f& a, const vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Blends large enough to be cut into chunks for the worker pool, against the blend and bounds
// of one vertex-by-vertex host loop: the vertices bit for bit, the bounds by value. Chunk
// boundaries, the boundary between blended and copied vertices, bounds that the blend extends
// and bounds it does not reach, and extremes that are zeros of both signs.
template <int N> void checkChunkedInterpolation() {
    const std::vector<float> ordinary = {-3.5f, -1.f, 0.25f, 2.f, 1e-3f, 17.f, -40.f};
    const std::vector<float> zeros = {0.f, -0.f, 0.f, -0.f, 1.f, 2.5f};
    struct Case {
        unsigned a, b;
        float t;
        const std::vector<float>* values;
        vec3f lo, hi;  // bounds before the blend
    } cases[] = {
        {100003, 100003, 0.3f, &ordinary, vec3f::rep(3.4028235e38f), vec3f::rep(-3.4028235e38f)},
        {70001, 120000, 0.6f, &ordinary, vec3f(0.f, 0.f, 0.f), vec3f(1.f, 1.f, 1.f)},  // B's extra vertices copied
        {150000, 90001, 1.f, &ordinary, vec3f(-100.f, 0.f, 5.f), vec3f(100.f, 0.f, 5.f)},
        {65536, 65536, 0.f, &zeros, vec3f(1.f, 1.f, 1.f), vec3f(-1.f, -1.f, -1.f)},
        {40000, 80000, 0.f, &zeros, vec3f(-0.f, 0.f, -0.f), vec3f(-0.f, 0.f, -0.f)},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " -> " << c.b << " at " << c.t);
        KeyFrame a, b;
        fillKeyFrame(a, drawn(c.a, *c.values, seed++));
        fillKeyFrame(b, drawn(c.b, *c.values, seed++));
        FaceSoup<N> soup;
        soup.upload(a.faces, a.faces + a.faceCount, a);
        vec3f lo = c.lo, hi = c.hi;
        soup.interpolate(a, b, c.t, 0, lo, hi);
        const std::vector<float4> got = readBack(soup.deviceVertices, c.b);

        vec3f wantLo = c.lo, wantHi = c.hi;
        unsigned wrong = 0;
        for (unsigned i = 0; i < c.b; ++i) {
            const float4 B = b.vertices[i];
            float4 want = make_float4(B.x, B.y, B.z, 0.f);
            if (i < c.a) {
                const float4 A = a.vertices[i];
                const float s = 1.f - c.t;
                want = make_float4(A.x * s + B.x * c.t, A.y * s + B.y * c.t, A.z * s + B.z * c.t, 0.f);
            }
            wantLo = min(wantLo, vec3f(want.x, want.y, want.z));
            wantHi = max(wantHi, vec3f(want.x, want.y, want.z));
            if (std::memcmp(&got[i], &want, sizeof(float4)) != 0 && ++wrong <= 5)
                ADD_FAILURE() << "vertex " << i << ": " << got[i].x << " " << got[i].y << " " << got[i].z << ", want "
                              << want.x << " " << want.y << " " << want.z;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_TRUE(sameValue(lo, wantLo)) << lo.x << " " << lo.y << " " << lo.z << ", want " << wantLo.x << " "
                                          << wantLo.y << " " << wantLo.z;
        EXPECT_TRUE(sameValue(hi, wantHi)) << hi.x << " " << hi.y << " " << hi.z << ", want " << wantHi.x << " "
                                          << wantHi.y << " " << wantHi.z;
        soup.release();
    }
}

}  // namespace

TEST(FaceSoup, InterpolateBlendsCopiesAndDrops) {
    checkInterpolation<0>();
    checkInterpolation<1>();
}

TEST(FaceSoup, ChunkedInterpolateEqualsOneHostLoop) {
    checkChunkedInterpolation<0>();
    checkChunkedInterpolation<1>();
}

TEST(FaceSoup, MaterialIndexBitsSurviveTheFloatTexture) {
    // Material indices whose bit patterns are NaNs, infinities and denormals as floats.
    const int materials[] = {0, 1, -1, 0x7f800000, 0x7fc00001, 0x7f800001, int(0xff800000u), 0x00000001, 0x7fffffff,
                             int(0x80000000u)};
    Soup s;
    for (int m : materials) addTriangle(s, {1.f, 0.f, 0.f}, {2.f, 0.f, 0.f}, {3.f, 1.f, 0.f}, m);
    KeyFrame frame;
    fillKeyFrame(frame, s);
    FaceSoup<0> first;
    FaceSoup<1> second;
    first.upload(frame.faces, frame.faces + frame.faceCount, frame);
    second.upload(frame.faces, frame.faces + frame.faceCount, frame);
    const unsigned n = frame.faceCount;
    // Both face tables are identical.
    const std::vector<uint4> t0 = readBack(first.deviceFaces, n), t1 = readBack(second.deviceFaces, n);
    EXPECT_EQ(std::memcmp(t0.data(), t1.data(), n * sizeof(uint4)), 0);

    int* materialsOut = nullptr;
    float* cornersOut = nullptr;
    ASSERT_EQ(device::malloc(&materialsOut, n * sizeof(int)), device::success);
    ASSERT_EQ(device::malloc(&cornersOut, 3 * n * sizeof(float)), device::success);
    device::launch(readFaces<1>, dim3(1), dim3(32), 0, 0, n, materialsOut, cornersOut);
    checkKernelLaunch();
    const std::vector<int> got = readBack(materialsOut, n);
    const std::vector<float> corners = readBack(cornersOut, 3 * n);
    for (unsigned i = 0; i < n; ++i) {
        EXPECT_EQ(got[i], materials[i]) << i;
        EXPECT_EQ(corners[3 * i + 0], 1.f);
        EXPECT_EQ(corners[3 * i + 2], 3.f);
        EXPECT_EQ(t0[i].x, 3 * i);
        EXPECT_EQ(t0[i].w, unsigned(materials[i]));
    }
    device::free(materialsOut);
    device::free(cornersOut);
    first.release();
    second.release();
}

TEST(MaterialContainer, UploadsTheThreeArraysAsTheyAre) {
    std::vector<Material> m(3);
    m[0].diffuse = vec3f(0.1f, 0.2f, 0.3f);
    m[0].refractionIndex = 1.5f;
    m[0].specular = vec3f(0.4f, 0.5f, 0.6f);
    m[0].specularExponent = 0.f;
    m[1].emission = vec3f(4.f, 5.f, 6.f);
    m[1].ambient = vec3f(9.f, 9.f, 9.f);
    m[2].specularExponent = 77.f;
    MaterialContainer c;
    c.uploadMaterials(m.data(), 3);
    const std::vector<float4> d = readBack(c.diffuseReflectance, 3), s = readBack(c.specularReflectance, 3),
                              e = readBack(c.emission, 3);
    EXPECT_EQ(d[0].y, 0.2f);
    EXPECT_EQ(d[0].w, 1.5f);
    EXPECT_EQ(d[1].w, 1.f);
    EXPECT_EQ(s[0].z, 0.6f);
    EXPECT_EQ(s[0].w, 0.f) << "an exponent of 0 stays 0";
    EXPECT_EQ(s[2].w, 77.f);
    EXPECT_EQ(e[1].x, 4.f);
    EXPECT_EQ(e[1].z, 6.f);
    EXPECT_EQ(e[1].w, 0.f);
    for (const float4& v : e) EXPECT_EQ(v.w, 0.f);
    EXPECT_EQ(d[1].x, 0.f) << "ambient is not copied";
    device::free(c.diffuseReflectance);
    device::free(c.specularReflectance);
    device::free(c.emission);
}
