// Camera record, regular pixel sampler and primary rays.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Device/api/Launch.h"
#include "Engine/PrimaryRayGenerator.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/PixelSampler.h"
#include "Utils/CUDAUtil.h"

namespace {

void expectNear(const vec3f& a, const vec3f& b, float tolerance = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

VELKOR_KERNEL void generateRays(unsigned aFirst, unsigned aCount, vec3f* oOrigins, vec3f* oDirections, float* oDistances) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= aCount) return;
    RegularPrimaryRayGenerator<true> generator;
    oDistances[i] = generator(aFirst + i, oOrigins[i], oDirections[i]);
}

VELKOR_KERNEL void sampleKernel(unsigned aPixel, int aImageId, float2* oSample) { *oSample = regularSample(aPixel, aImageId); }

struct GeneratedRays {
    std::vector<vec3f> origins, directions;
    std::vector<float> distances;
};

GeneratedRays generate(unsigned first, unsigned count) {
    vec3f *o = nullptr, *d = nullptr;
    float* t = nullptr;
    checkCudaCall(device::malloc(&o, count * sizeof(vec3f)));
    checkCudaCall(device::malloc(&d, count * sizeof(vec3f)));
    checkCudaCall(device::malloc(&t, count * sizeof(float)));
    device::launch(generateRays, dim3((count + 63) / 64), dim3(64), 0, 0, first, count, o, d, t);
    checkKernelLaunch();
    GeneratedRays r{std::vector<vec3f>(count), std::vector<vec3f>(count), std::vector<float>(count)};
    checkCudaCall(device::memcpy(r.origins.data(), o, count * sizeof(vec3f), device::CopyKind::deviceToHost));
    checkCudaCall(device::memcpy(r.directions.data(), d, count * sizeof(vec3f), device::CopyKind::deviceToHost));
    checkCudaCall(device::memcpy(r.distances.data(), t, count * sizeof(float), device::CopyKind::deviceToHost));
    checkCudaCall(device::free(o));
    checkCudaCall(device::free(d));
    checkCudaCall(device::free(t));
    return r;
}

void setFrame(const CameraRecord& camera, int width, int height, int imageId) {
    checkCudaCall(device::copyToSymbol(dcCamera, &camera, sizeof(camera)));
    uploadRegularPixelSampler(width, height);
    checkCudaCall(device::copyToSymbol(dcImageId, &imageId, sizeof(imageId)));
    const unsigned numRays = static_cast<unsigned>(width * height);
    checkCudaCall(device::copyToSymbol(dcNumRays, &numRays, sizeof(numRays)));
}

TEST(CameraRecord, TwoByTwoNinetyDegreeCamera) {
    const CameraRecord c = buildCameraRecord(vec3f(0, 0, 0), vec3f(0, 0, -1), vec3f(0, 1, 0), 90.f, 2, 2);
    expectNear(c.pixelStepX, vec3f(1, 0, 0));
    expectNear(c.pixelStepY, vec3f(0, -1, 0));
    expectNear(c.cornerDirection, vec3f(-1, 1, -1));
    expectNear(c.position, vec3f(0, 0, 0));

    setFrame(c, 2, 2, 0);
    const GeneratedRays r = generate(0, 4);
    expectNear(r.directions[0], vec3f(-0.875f, 0.875f, -1.f));
    EXPECT_EQ(r.distances[0], 3.4028235e38f);
    // The bottom-right pixel's sample lies 0.125 into it from its top-left corner.
    expectNear(r.directions[3], vec3f(0.125f, -0.125f, -1.f));
}

TEST(CameraRecord, ScaleOfOrientationAndUpDoesNotMatter) {
    const vec3f pos(2.2f, 0.85f, -0.22f), dir(-1.f, -0.06f, 0.f), up(0.f, 1.f, 0.f);
    const CameraRecord unit = buildCameraRecord(pos, dir.normalized(), up, 45.f, 800, 480);
    const CameraRecord scaled = buildCameraRecord(pos, dir * 37.f, up * 0.01f, 45.f, 800, 480);
    expectNear(unit.cornerDirection, scaled.cornerDirection);
    expectNear(unit.pixelStepX, scaled.pixelStepX, 1e-8f);
    expectNear(unit.pixelStepY, scaled.pixelStepY, 1e-8f);
}

TEST(CameraRecord, WideImageKeepsVerticalFieldOfView) {
    const CameraRecord square = buildCameraRecord(vec3f(0.f), vec3f(0, 0, 1), vec3f(0, -1, 0), 60.f, 480, 480);
    const CameraRecord wide = buildCameraRecord(vec3f(0.f), vec3f(0, 0, 1), vec3f(0, -1, 0), 60.f, 800, 480);
    const float t = std::tan(30.f * 3.1415927f / 180.f);
    // Full height 2t over 480 rows in both; full width 2t * aspect over 800 columns.
    EXPECT_NEAR((wide.pixelStepY * 480.f).len(), 2.f * t, 1e-5f);
    EXPECT_NEAR((square.pixelStepY * 480.f).len(), 2.f * t, 1e-5f);
    EXPECT_NEAR((wide.pixelStepX * 800.f).len(), 2.f * t * 800.f / 480.f, 1e-5f);
    EXPECT_NEAR(wide.pixelStepX.len(), square.pixelStepX.len(), 1e-7f);
}

TEST(CameraRecord, CentreDirectionIsTheUnitViewDirection) {
    const vec3f dir = vec3f(1.f, -2.f, 0.5f).normalized();
    const CameraRecord c = buildCameraRecord(vec3f(1, 2, 3), dir * 4.f, vec3f(0, 1, 0), 70.f, 640, 360);
    expectNear(c.direction(320.f, 180.f), dir, 1e-6f);
    EXPECT_GT(c.direction(0.f, 0.f).len(), 1.f);
    EXPECT_GT(c.direction(640.f, 360.f).len(), 1.f);
    // Rows grow downwards: against the up vector.
    EXPECT_LT((c.pixelStepY % vec3f(0, 1, 0)), 0.f);
}

TEST(PixelSampler, SubPixelPatternCyclesOverSixteenImages) {
    uploadRegularPixelSampler(800, 480);
    float2* s = nullptr;
    checkCudaCall(device::malloc(&s, sizeof(float2)));
    struct Case {
        unsigned pixel;
        int image;
        float sx, sy;
    };
    const Case cases[] = {
        {0, 0, 0.125f, 0.125f},   {0, 5, 0.375f, 0.375f},    {0, 16, 0.125f, 0.125f},  {0, 1, 0.375f, 0.125f},
        {0, 4, 0.125f, 0.375f},   {0, 15, 0.875f, 0.875f},   {803, 0, 3.125f, 1.125f}, {803, 21, 3.375f, 1.375f},
        {383999, 0, 799.125f, 479.125f},
    };
    for (const Case& c : cases) {
        device::launch(sampleKernel, dim3(1), dim3(1), 0, 0, c.pixel, c.image, s);
        checkKernelLaunch();
        float2 got;
        checkCudaCall(device::memcpy(&got, s, sizeof(got), device::CopyKind::deviceToHost));
        // The column comes from a single-precision quotient: off by up to width * ulp(row + 1).
        EXPECT_NEAR(got.x, c.sx, 1e-4f * (1.f + c.sy)) << "pixel " << c.pixel << " image " << c.image;
        EXPECT_NEAR(got.y, c.sy, 1e-6f) << "pixel " << c.pixel << " image " << c.image;
    }
    checkCudaCall(device::free(s));
}

TEST(PrimaryRayGenerator, LastPixelAndIndicesPastTheEnd) {
    const CameraRecord c = buildCameraRecord(vec3f(1, 2, 3), vec3f(0.3f, 0.1f, -1), vec3f(0, 1, 0), 50.f, 40, 30);
    setFrame(c, 40, 30, 3);
    const unsigned last = 40 * 30 - 1;
    const GeneratedRays r = generate(last - 1, 5);  // indices last-1 .. last+3
    const vec3f expectedLast = c.direction(39.f + 0.875f, 29.f + 0.125f);
    expectNear(r.directions[1], expectedLast, 1e-5f);
    for (int k = 2; k < 5; ++k) {
        EXPECT_EQ(r.directions[k].x, r.directions[1].x);
        EXPECT_EQ(r.directions[k].y, r.directions[1].y);
        EXPECT_EQ(r.directions[k].z, r.directions[1].z);
    }
    for (const vec3f& o : r.origins) expectNear(o, vec3f(1, 2, 3), 0.f);
}

}  // namespace
