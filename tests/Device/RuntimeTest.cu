// The runtime side of the device layer: textures, constant symbols, kernel arguments,
// events, mapped memory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Device/api/Launch.h"
#include "Utils/CUDAUtil.h"

VELKOR_CONSTANT device::Texture1D<float4> texTestFloat4;
VELKOR_CONSTANT device::Texture1D<uint2> texTestUint2;
VELKOR_CONSTANT device::Texture3D<uint2> texTestVolume;
VELKOR_CONSTANT device::Texture3D<float4> texTestFloatVolume;

struct TestRecord {
    unsigned value;
    float scale[3];
};
VELKOR_CONSTANT TestRecord dcTestRecord;

namespace {

template <class T> T* deviceArray(size_t count) {
    T* p = nullptr;
    checkCudaCall(device::malloc(&p, count * sizeof(T)));
    checkCudaCall(device::memset(p, 0, count * sizeof(T)));
    return p;
}

unsigned bitsOf(float f) {
    unsigned u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Bit patterns a value conversion or a float register would change: NaNs with payloads
// (one signalling), infinities, denormals, negative zero, large integers.
const unsigned kPatterns[] = {0x7fc00001u, 0x7f800001u, 0xffffffffu, 0x00000001u, 0x80000000u,
                              0x7f800000u, 0x00800000u, 123456789u,  0u,          0xdeadbeefu};
constexpr int kTexels = 10;

VELKOR_KERNEL void fetch1D(const int* indices, unsigned count, uint4* outFloat, uint2* outUint) {
    const unsigned t = threadIdx.x;
    if (t >= count) return;
    const float4 f = device::fetch(texTestFloat4, indices[t]);
    // Reinterpret through a union-free copy so the kernel itself converts nothing.
    uint4 bits;
    std::memcpy(&bits, &f, sizeof(bits));
    outFloat[t] = bits;
    outUint[t] = device::fetch(texTestUint2, indices[t]);
}

TEST(Texture, OneDimensionalFetchesClampAndKeepBits) {
    std::vector<unsigned> words(kTexels * 4);
    for (size_t i = 0; i < words.size(); ++i) words[i] = kPatterns[i % 10] ^ (i > 3 ? unsigned(i) << 24 : 0u);
    unsigned* texels = deviceArray<unsigned>(words.size());
    checkCudaCall(device::memcpy(texels, words.data(), words.size() * 4, device::CopyKind::hostToDevice));
    checkCudaCall(device::bindTexture(texTestFloat4, texels, kTexels * sizeof(float4)));
    checkCudaCall(device::bindTexture(texTestUint2, texels, kTexels * 2 * sizeof(uint2)));  // 20 uint2 texels

    const std::vector<int> indices = {0, 1, 5, kTexels - 1, kTexels, kTexels + 7, 19, 20, 1000000, -1, -5, -2147483647 - 1};
    int* deviceIndices = deviceArray<int>(indices.size());
    checkCudaCall(device::memcpy(deviceIndices, indices.data(), indices.size() * 4, device::CopyKind::hostToDevice));
    uint4* outFloat = deviceArray<uint4>(indices.size());
    uint2* outUint = deviceArray<uint2>(indices.size());
    device::launch(fetch1D, dim3(1), dim3(32), 0, 0, static_cast<const int*>(deviceIndices), unsigned(indices.size()),
                   outFloat, outUint);
    checkKernelLaunch();
    for (size_t k = 0; k < indices.size(); ++k) {
        const int f = std::min(std::max(indices[k], 0), kTexels - 1);
        const int u = std::min(std::max(indices[k], 0), 2 * kTexels - 1);
        EXPECT_EQ(outFloat[k].x, words[f * 4 + 0]) << "index " << indices[k];
        EXPECT_EQ(outFloat[k].y, words[f * 4 + 1]) << "index " << indices[k];
        EXPECT_EQ(outFloat[k].z, words[f * 4 + 2]) << "index " << indices[k];
        EXPECT_EQ(outFloat[k].w, words[f * 4 + 3]) << "index " << indices[k];
        EXPECT_EQ(outUint[k].x, words[u * 2 + 0]) << "index " << indices[k];
        EXPECT_EQ(outUint[k].y, words[u * 2 + 1]) << "index " << indices[k];
    }

    // Rebinding to other memory: the next launch reads the new texels.
    unsigned* other = deviceArray<unsigned>(8);
    for (unsigned i = 0; i < 8; ++i) other[i] = 0xabc00000u + i;
    checkCudaCall(device::bindTexture(texTestFloat4, other, 2 * sizeof(float4)));
    device::launch(fetch1D, dim3(1), dim3(32), 0, 0, static_cast<const int*>(deviceIndices), unsigned(indices.size()),
                   outFloat, outUint);
    checkKernelLaunch();
    EXPECT_EQ(outFloat[0].x, 0xabc00000u);
    EXPECT_EQ(outFloat[2].w, 0xabc00007u) << "index 5 clamps to the last of two texels";
    checkCudaCall(device::unbindTexture(texTestFloat4));
    checkCudaCall(device::unbindTexture(texTestUint2));

    for (void* p : {static_cast<void*>(texels), static_cast<void*>(other), static_cast<void*>(deviceIndices),
                    static_cast<void*>(outFloat), static_cast<void*>(outUint)})
        checkCudaCall(device::free(p));
}

VELKOR_KERNEL void fetch3D(const float4* coordinates, unsigned count, uint2* out, uint4* outFloat) {
    const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
    if (t >= count) return;
    const float4 c = coordinates[t];
    out[t] = device::fetch(texTestVolume, c.x, c.y, c.z);
    const float4 f = device::fetch(texTestFloatVolume, c.x, c.y, c.z);
    uint4 bits;
    std::memcpy(&bits, &f, sizeof(bits));
    outFloat[t] = bits;
}

// A 5 x 3 x 4 volume filled through a pitched buffer and a 3D copy, read with point
// filtering at texel corners, inside texels and outside on both ends of every axis.
TEST(Texture, ThreeDimensionalFetchesClampPointFilterAndKeepBits) {
    const int w = 5, h = 3, d = 4;
    auto word = [&](int x, int y, int z, int c) { return kPatterns[(x + y + z + c) % 10] ^ unsigned(x << 8 | y << 16 | z << 24 | c); };

    device::Array volume = nullptr, floatVolume = nullptr;
    checkCudaCall(device::malloc3DArray(&volume, device::ChannelFormat::uint2, device::makeExtent(w, h, d)));
    checkCudaCall(device::malloc3DArray(&floatVolume, device::ChannelFormat::float4, device::makeExtent(w, h, d)));
    for (int channels : {2, 4}) {
        device::PitchedPtr pitched;
        checkCudaCall(device::malloc3D(&pitched, device::makeExtent(w * channels * 4, h, d)));
        ASSERT_GE(pitched.pitch, size_t(w * channels * 4));
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y) {
                auto* row = reinterpret_cast<unsigned*>(static_cast<unsigned char*>(pitched.ptr) + (z * h + y) * pitched.pitch);
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < channels; ++c) row[x * channels + c] = word(x, y, z, c);
            }
        checkCudaCall(device::copyPitchedToArray(channels == 2 ? volume : floatVolume, pitched, device::makeExtent(w, h, d)));
        checkCudaCall(device::free(pitched.ptr));
    }
    checkCudaCall(device::bindTextureToArray(texTestVolume, volume));
    checkCudaCall(device::bindTextureToArray(texTestFloatVolume, floatVolume));

    std::vector<float4> coords;
    const float samples[] = {-1000.f, -1.f, -0.25f, 0.f, 0.5f, 0.999f, 1.f, 2.75f, 3.f, 3.5f, 4.f, 4.999f, 5.f, 6.5f, 1e9f};
    for (float x : samples)
        for (float y : {-3.f, 0.2f, 1.9f, 2.f, 2.99f, 3.f, 40.f})
            for (float z : {-0.5f, 0.f, 3.5f, 4.f, 17.f}) coords.push_back(make_float4(x, y, z, 0.f));
    const unsigned n = static_cast<unsigned>(coords.size());
    float4* deviceCoords = deviceArray<float4>(n);
    checkCudaCall(device::memcpy(deviceCoords, coords.data(), n * sizeof(float4), device::CopyKind::hostToDevice));
    uint2* out = deviceArray<uint2>(n);
    uint4* outFloat = deviceArray<uint4>(n);
    device::launch(fetch3D, dim3((n + 63) / 64), dim3(64), 0, 0, static_cast<const float4*>(deviceCoords), n, out, outFloat);
    checkKernelLaunch();
    auto texel = [](float c, int size) { return c < 0.f ? 0 : (c >= float(size) ? size - 1 : int(c)); };
    for (unsigned i = 0; i < n; ++i) {
        const int x = texel(coords[i].x, w), y = texel(coords[i].y, h), z = texel(coords[i].z, d);
        const std::string at = std::to_string(coords[i].x) + "," + std::to_string(coords[i].y) + "," + std::to_string(coords[i].z);
        ASSERT_EQ(out[i].x, word(x, y, z, 0)) << at;
        ASSERT_EQ(out[i].y, word(x, y, z, 1)) << at;
        ASSERT_EQ(outFloat[i].x, word(x, y, z, 0)) << at;
        ASSERT_EQ(outFloat[i].y, word(x, y, z, 1)) << at;
        ASSERT_EQ(outFloat[i].z, word(x, y, z, 2)) << at;
        ASSERT_EQ(outFloat[i].w, word(x, y, z, 3)) << at;
    }
    checkCudaCall(device::unbindTexture(texTestVolume));
    checkCudaCall(device::unbindTexture(texTestFloatVolume));
    checkCudaCall(device::freeArray(volume));
    checkCudaCall(device::freeArray(floatVolume));
    for (void* p : {static_cast<void*>(deviceCoords), static_cast<void*>(out), static_cast<void*>(outFloat)})
        checkCudaCall(device::free(p));
}

VELKOR_KERNEL void readRecord(uint4* out, unsigned slot) {
    if (threadIdx.x == 0 && blockIdx.x == 0)
        out[slot] = make_uint4(dcTestRecord.value, bitsOf(dcTestRecord.scale[0]), bitsOf(dcTestRecord.scale[1]),
                               bitsOf(dcTestRecord.scale[2]));
}

TEST(ConstantSymbol, CopyBetweenLaunchesIsSeenByTheSecondOnly) {
    uint4* out = deviceArray<uint4>(3);
    const TestRecord first = {7, {1.f, 2.f, 3.f}};
    checkCudaCall(device::copyToSymbol(dcTestRecord, &first, sizeof(first)));
    device::launch(readRecord, dim3(4), dim3(64), 0, 0, out, 0u);
    checkKernelLaunch();
    const TestRecord second = {9, {-4.f, 5.5f, 0.f}};
    checkCudaCall(device::copyToSymbol(dcTestRecord, &second, sizeof(second)));
    device::launch(readRecord, dim3(4), dim3(64), 0, 0, out, 1u);
    checkKernelLaunch();
    // A partial copy at an offset changes only those bytes.
    const float scale1 = 8.f;
    checkCudaCall(device::copyToSymbol(dcTestRecord, &scale1, sizeof(float), offsetof(TestRecord, scale) + sizeof(float)));
    device::launch(readRecord, dim3(1), dim3(32), 0, 0, out, 2u);
    checkKernelLaunch();
    checkCudaCall(device::deviceSynchronize());
    EXPECT_EQ(out[0].x, 7u);
    EXPECT_EQ(out[0].y, bitsOf(1.f));
    EXPECT_EQ(out[0].w, bitsOf(3.f));
    EXPECT_EQ(out[1].x, 9u);
    EXPECT_EQ(out[1].y, bitsOf(-4.f));
    EXPECT_EQ(out[1].z, bitsOf(5.5f));
    EXPECT_EQ(out[2].x, 9u);
    EXPECT_EQ(out[2].z, bitsOf(8.f));
    EXPECT_EQ(out[2].w, bitsOf(0.f));
    const unsigned tooMuch[6] = {};
    EXPECT_NE(device::copyToSymbol(dcTestRecord, tooMuch, sizeof(tooMuch)), device::success);
    checkCudaCall(device::free(out));
}

struct BigArgument {
    unsigned words[40];
};

// Each thread changes its own copy of the arguments; other threads and the host never see it.
VELKOR_KERNEL void scribbleOnArguments(BigArgument a, unsigned* out, unsigned k) {
    const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
    unsigned sum = k;
    for (unsigned i = 0; i < 40; ++i) sum += a.words[i];
    out[t] = sum;
    for (unsigned i = 0; i < 40; ++i) a.words[i] = 1000000 + t;
    k = 77;
    device::syncBlock();  // the other threads of the block run between the scribbles and the read
    unsigned again = k;
    for (unsigned i = 0; i < 40; ++i) again += a.words[i] == 1000000 + t ? 0 : 1;
    out[t] += again == 77 ? 0 : 0x80000000u;
}

TEST(KernelArguments, AreCopiedByValueForEveryThread) {
    BigArgument a;
    unsigned expected = 5;
    for (unsigned i = 0; i < 40; ++i) expected += a.words[i] = i * i;
    unsigned* out = deviceArray<unsigned>(3 * 64);
    unsigned k = 5;
    device::launch(scribbleOnArguments, dim3(3), dim3(64), 0, 0, a, out, k);
    checkKernelLaunch();
    checkCudaCall(device::deviceSynchronize());
    for (unsigned t = 0; t < 3 * 64; ++t) ASSERT_EQ(out[t], expected) << t;
    EXPECT_EQ(a.words[39], 39u * 39u);
    EXPECT_EQ(k, 5u);
    checkCudaCall(device::free(out));
}

VELKOR_KERNEL void fillMapped(unsigned* out, unsigned n) {
    const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
    if (t < n) out[t] = t * 2654435761u;
}

TEST(MappedMemory, KernelWritesAreReadByTheHostAfterSynchronising) {
    const unsigned n = 1000;
    unsigned* host = nullptr;
    checkCudaCall(device::hostAlloc(&host, n * sizeof(unsigned), device::hostAllocMapped));
    std::memset(host, 0, n * sizeof(unsigned));
    unsigned* mapped = nullptr;
    checkCudaCall(device::hostGetDevicePointer(&mapped, host, 0));
    ASSERT_NE(mapped, nullptr);
    device::Stream stream = nullptr;
    checkCudaCall(device::streamCreate(&stream));
    device::launch(fillMapped, dim3((n + 127) / 128), dim3(128), 0, stream, mapped, n);
    checkKernelLaunch();
    checkCudaCall(device::streamSynchronize(stream));
    for (unsigned i = 0; i < n; ++i) ASSERT_EQ(host[i], i * 2654435761u) << i;
    checkCudaCall(device::streamDestroy(stream));

    // Only mapped page-locked memory has a device address; frees must match the allocation.
    unsigned* pinned = nullptr;
    checkCudaCall(device::hostAlloc(&pinned, 64, device::hostAllocDefault));
    void* none = nullptr;
    EXPECT_NE(device::hostGetDevicePointer(&none, pinned, 0), device::success);
    EXPECT_NE(device::free(pinned), device::success);
    checkCudaCall(device::freeHost(pinned));
    checkCudaCall(device::freeHost(host));
}

TEST(Events, ElapsedTimeCoversTheWorkBetweenRecords) {
    device::Event start = nullptr, end = nullptr;
    checkCudaCall(device::eventCreate(&start));
    checkCudaCall(device::eventCreate(&end));
    float ms = -1.f;
    EXPECT_NE(device::eventElapsedTime(&ms, start, end), device::success) << "events not recorded yet";
    checkCudaCall(device::eventRecord(start, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    checkCudaCall(device::eventRecord(end, 0));
    checkCudaCall(device::eventSynchronize(end));
    checkCudaCall(device::eventElapsedTime(&ms, start, end));
    EXPECT_GE(ms, 29.f);
    EXPECT_LT(ms, 60000.f);
    float back = 0.f;
    checkCudaCall(device::eventElapsedTime(&back, end, start));
    EXPECT_FLOAT_EQ(back, -ms);
    checkCudaCall(device::eventDestroy(start));
    checkCudaCall(device::eventDestroy(end));
}

}  // namespace
