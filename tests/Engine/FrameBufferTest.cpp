// FrameBuffer allocation, clearing, download and reallocation at a new size.
#include <gtest/gtest.h>

#include <vector>

#include "Device/api/Device.h"
#include "Primitive/FrameBuffer.h"

namespace {

// Takes one FrameBuffer through allocate, clear, download and release, then again at a smaller
// size, to show that an object can be reused once released. A second test checks that asking for
// too large an image ends the process.
TEST(FrameBuffer, ClearDownloadAndResize) {
    FrameBuffer buffer;
    buffer.allocate(800, 480);
    EXPECT_EQ(buffer.bytes(), 800u * 480u * 12u);
    buffer.clear();
    // Filled with sevens, so a download that wrote nothing would fail the zero check.
    std::vector<vec3f> host(800 * 480, vec3f(7.f, 7.f, 7.f));
    buffer.download(host.data(), 800, 480);
    for (const vec3f& p : host) ASSERT_EQ(p.x + p.y + p.z, 0.f);

    // Pixel (x, y) is entry y * resX + x; a download returns exactly what the device holds.
    std::vector<vec3f> pattern(800 * 480);
    // Each pixel stores its index, column and row, so a shifted or swapped copy shows up.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = vec3f(float(i), float(i % 800), float(i / 800));
    ASSERT_EQ(device::memcpy(buffer.deviceData, pattern.data(), buffer.bytes(), device::CopyKind::hostToDevice),
              device::success);
    buffer.download(host.data(), 800, 480);
    EXPECT_EQ(host[479 * 800 + 799].x, pattern[479 * 800 + 799].x);
    EXPECT_EQ(host[1 * 800 + 0].z, 1.f);

    buffer.release();
    EXPECT_EQ(buffer.deviceData, nullptr);
    buffer.allocate(128, 128);
    buffer.clear();
    EXPECT_EQ(buffer.bytes(), 128u * 128u * 12u);
    std::vector<vec3f> small(128 * 128, vec3f(1, 1, 1));
    buffer.download(small.data(), 128, 128);
    for (const vec3f& p : small) ASSERT_EQ(p.x, 0.f);
    buffer.release();
    buffer.release();  // a second release is harmless
}

// EXPECT_EXIT runs the block in a child process, so the exit does not stop the other tests. The
// request needs 768 bytes, but the image holds 192.
TEST(FrameBufferDeathTest, DownloadLargerThanTheImageEndsTheProcess) {
    EXPECT_EXIT(
        {
            FrameBuffer buffer;
            buffer.allocate(4, 4);
            std::vector<vec3f> host(8 * 8);
            buffer.download(host.data(), 8, 8);
        },
        testing::ExitedWithCode(1), "exceeds");
}

}  // namespace
