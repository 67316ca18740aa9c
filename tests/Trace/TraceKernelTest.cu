// The trace kernel as the integrators launch it: work distribution and the two output buffers
// (for the generic kernel and for the implementation launchTrace selects), and whole images of
// primary and shadow rays against brute force.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Primitive/CameraRecord.h"
#include "Primitive/PixelSampler.h"
#include "TraceRuns.h"

namespace {

// Counts the stores per ray index, so a test sees every index written exactly once.
struct CountingBuffer {
    unsigned* counts;
    unsigned capacity;
    VELKOR_DEVICE void store(unsigned aRayId, const vec3f&, const vec3f&, float, unsigned) const {
        device::atomicAdd(&counts[aRayId < capacity ? aRayId : capacity], 1u);
    }
};

// Rays along -z from a grid of origins above a single large triangle.
struct GridRayGenerator {
    VELKOR_DEVICE float operator()(unsigned aRayId, vec3f& oRayOrg, vec3f& oRayDir) const {
        oRayOrg = vec3f(static_cast<float>(aRayId % 64) * 0.01f, static_cast<float>(aRayId / 64) * 0.01f, 0.f);
        oRayDir = vec3f(0.f, 0.f, -1.f);
        return kNoHit;
    }
};

// A large triangle in the plane z, and a small one off the rays' paths that gives the grid
// depth (a grid of zero extent along an axis is not traversable).
HostSoup floorTriangle(float z) {
    HostSoup soup;
    soup.vertices = {vec3f(-1.f, -1.f, z), vec3f(4.f, -1.f, z), vec3f(-1.f, 4.f, z),
                     vec3f(3.f, 3.f, z + 3.f), vec3f(3.1f, 3.f, z + 3.f), vec3f(3.f, 3.1f, z + 3.1f)};
    soup.faces = {{0u, 1u, 2u}, {3u, 4u, 5u}};
    return soup;
}

void setNumRays(unsigned n) { checkCudaCall(device::copyToSymbol(dcNumRays, &n, sizeof(n))); }

TEST(TraceKernel, EveryRayIndexIsStoredExactlyOnce) {
    const HostSoup soup = floorTriangle(-2.f);
    BuiltScene<0> scene(soup);
    const unsigned capacity = 5000;
    unsigned* counts = nullptr;
    int* counter = nullptr;
    checkCudaCall(device::malloc(&counts, (capacity + 1) * 4));
    checkCudaCall(device::malloc(&counter, 4));
    for (TraceImpl impl : {TraceImpl::generic, TraceImpl::selected}) {
        for (unsigned numRays : {0u, 1u, 31u, 1000u, 4097u}) {
            checkCudaCall(device::memset(counts, 0, (capacity + 1) * 4));
            checkCudaCall(device::memset(counter, 0, 4));
            setNumRays(numRays);
            launchTraceWith<FaceSoup<0>, GridRayGenerator, TwoLevelGridTraverser>(
                impl, scene.storage(), GridRayGenerator(), CountingBuffer{counts, capacity}, counter);
            std::vector<unsigned> host(capacity + 1);
            checkCudaCall(device::memcpy(host.data(), counts, host.size() * 4, device::CopyKind::deviceToHost));
            for (unsigned r = 0; r <= capacity; ++r)
                ASSERT_EQ(host[r], r < numRays ? 1u : 0u) << traceImplName(impl) << ", " << numRays << " rays, index " << r;
            // Batches are taken until one starts past the end: the counter ends at a whole
            // number of batches, enough to cover every ray and one more; the generic kernel's
            // warps take one each past the end.
            int taken = 0;
            checkCudaCall(device::memcpy(&taken, counter, 4, device::CopyKind::deviceToHost));
            EXPECT_EQ(taken % 96, 0);
            EXPECT_GE(taken, static_cast<int>((numRays + 95) / 96 * 96 + 96)) << traceImplName(impl) << ", " << numRays;
            if (impl == TraceImpl::generic) EXPECT_GE(taken, static_cast<int>(120 * 4 * 96 + numRays / 96 * 96)) << numRays;
        }
    }
    checkCudaCall(device::free(counts));
    checkCudaCall(device::free(counter));
}

TEST(TraceKernel, PrimaryBufferRowsForAHitAndAMiss) {
    const HostSoup soup = floorTriangle(-2.f);
    BuiltScene<0> scene(soup);
    const std::vector<TestRay> rays = {{vec3f(0.f), vec3f(0.f, 0.f, -1.f)},   // hits at t = 2
                                       {vec3f(0.f), vec3f(0.f, 0.f, 1.f)},    // leaves the scene
                                       {vec3f(0.5f, 0.5f, 1.f), vec3f(0.f, 0.f, -4.f)}};  // t = 0.75
    for (TraceImpl impl : {TraceImpl::generic, TraceImpl::selected}) {
        SCOPED_TRACE(traceImplName(impl));
        std::vector<float> rows = primaryTraceRows(scene, rays, impl);
        const SimpleRayBuffer buffer{rows.data()};
        EXPECT_EQ(buffer.distance(0, 3), 2.f);
        EXPECT_EQ(buffer.hitPoint(0, 3).x, 0.f);
        EXPECT_EQ(buffer.hitPoint(0, 3).y, 0.f);
        EXPECT_FLOAT_EQ(buffer.hitPoint(0, 3).z, -1.99999f);
        EXPECT_EQ(buffer.direction(0, 3).z, -1.f);
        EXPECT_EQ(scene.references()[buffer.hitRef(0, 3)], 0u);
        EXPECT_EQ(buffer.distance(1, 3), 3.4028235e38f);
        EXPECT_EQ(buffer.distance(2, 3), 0.75f);
        EXPECT_FLOAT_EQ(buffer.hitPoint(2, 3).z, 1.f - (0.75f - 0.00001f) * 4.f);
    }
}

TEST(TraceKernel, ShadowRaysNearTheLightAndUntracedRays) {
    // The floor lies at z = -2; rays from the origin end at light samples below it, so the
    // floor sits at parameter 2 / depth.
    const HostSoup soup = floorTriangle(-2.f);
    BuiltScene<1> scene(soup);
    struct Case {
        float depth;
        float initial;
        bool blocked;
        const char* what;
    };
    const Case cases[] = {
        {2.f / 0.99985f, kNoHit, true, "occluder at 0.99985"},
        {2.f / 0.99995f, kNoHit, false, "occluder at 0.99995: within the margin before the light"},
        {2.f, kNoHit, false, "occluder at the light sample"},
        {1.5f, kNoHit, false, "light in front of the occluder"},
        {4.f, kNoHit, true, "occluder halfway"},
        {4.f, 0.5f, true, "primary ray missed: not traced"},
    };
    std::vector<TestRay> rays;
    std::vector<float> initial;
    for (const Case& c : cases) {
        rays.push_back({vec3f(0.3f, 0.2f, 0.f), vec3f(0.f, 0.f, -c.depth)});
        initial.push_back(c.initial);
    }
    for (TraceImpl impl : {TraceImpl::generic, TraceImpl::selected}) {
        const std::vector<bool> blocked = runShadowTrace(scene, rays, initial, impl);
        for (size_t k = 0; k < rays.size(); ++k)
            EXPECT_EQ(blocked[k], cases[k].blocked) << traceImplName(impl) << ": " << cases[k].what;
    }
}

// Shadow rays of a whole image: four per pixel from the primary hit point to fixed points of
// a light quad; a pixel whose primary ray missed gets the untraced distance 0.5.
struct QuadShadowGenerator {
    SimpleRayBuffer primary;
    unsigned numPixels;
    vec3f corner, edge1, edge2;
    VELKOR_HOST_DEVICE vec3f target(unsigned aRayId) const {
        const float a = 0.25f + 0.5f * static_cast<float>(aRayId % 2);
        const float b = 0.25f + 0.5f * static_cast<float>((aRayId / 2) % 2);
        return corner + edge1 * a + edge2 * b;
    }
    VELKOR_DEVICE float operator()(unsigned aRayId, vec3f& oRayOrg, vec3f& oRayDir) const {
        const unsigned pixel = aRayId / 4;
        oRayOrg = primary.hitPoint(pixel, numPixels);
        oRayDir = target(aRayId) - oRayOrg;
        return primary.distance(pixel, numPixels) < kNoHit ? kNoHit : 0.5f;
    }
};

// The horse's own camera over a small image: primary rays through tracePrimaryRays, then
// shadow rays, both against brute force; a second launch must give identical buffers.
TEST(TraceKernel, WholeImagesOfTheHorse) {
    const HostSoup horse = readObjTriangles(sharedScenePath("horse-gallop/horse00.obj"));
    if (horse.faces.empty()) GTEST_SKIP() << "shared scenes not available";
    BuiltScene<0> scene(horse);
    const int width = 80, height = 48;
    const unsigned n = width * height;
    const vec3f position(2.2f, 0.85f, -0.22f);
    const CameraRecord camera = buildCameraRecord(position, vec3f(-1.f, -0.06f, 0.f), vec3f(0.f, 1.f, 0.f), 45.f, width, height);
    checkCudaCall(device::copyToSymbol(dcCamera, &camera, sizeof(camera)));
    uploadRegularPixelSampler(width, height);
    const int imageId = 6;
    checkCudaCall(device::copyToSymbol(dcImageId, &imageId, sizeof(imageId)));
    setNumRays(n);

    float* primary = nullptr;
    int* counter = nullptr;
    checkCudaCall(device::malloc(&primary, n * 8 * 4));
    checkCudaCall(device::malloc(&counter, 4));
    std::vector<float> first(n * 8), second(n * 8);
    for (std::vector<float>* out : {&first, &second}) {
        checkCudaCall(device::memset(primary, 0xff, n * 8 * 4));
        checkCudaCall(device::memset(counter, 0, 4));
        tracePrimaryRays(scene.storage(), SimpleRayBuffer{primary}, counter, 0);
        checkCudaCall(device::memcpy(out->data(), primary, n * 8 * 4, device::CopyKind::deviceToHost));
    }
    EXPECT_EQ(std::memcmp(first.data(), second.data(), n * 8 * 4), 0) << "a repeated launch changed the buffer";

    // The rays as generated: the camera position and the stored direction (the one traced).
    const SimpleRayBuffer rows{first.data()};
    std::vector<TestRay> rays(n);
    TraceResult result;
    for (unsigned p = 0; p < n; ++p) {
        rays[p] = {position, rows.direction(p, n)};
        result.distances.push_back(rows.distance(p, n));
        result.hitRefs.push_back(rows.hitRef(p, n));
        // Pixel p's sample of image 6: offsets (0.625, 0.375).
        const vec3f expected = camera.direction(static_cast<float>(p % width) + 0.625f, static_cast<float>(p / width) + 0.375f);
        ASSERT_NEAR((rays[p].d - expected).len(), 0.f, 1e-5f) << "pixel " << p;
    }
    checkClosestHits(horse, scene.references(), rays, result.distances, result.hitRefs, false, "horse image");

    QuadShadowGenerator generator{SimpleRayBuffer{primary}, n, vec3f(1.5f, 2.5f, -1.5f), vec3f(1.f, 0.f, 0.f),
                                  vec3f(0.f, 0.f, 1.5f)};
    setNumRays(4 * n);
    vec3f* occlusion = nullptr;
    checkCudaCall(device::malloc(&occlusion, 4 * n * sizeof(vec3f)));
    checkCudaCall(device::memset(counter, 0, 4));
    launchTrace<FaceSoup<0>, QuadShadowGenerator, TwoLevelGridShadowTraverser>(scene.storage(), generator,
                                                                               OcclusionRayBuffer{occlusion}, counter, 0);
    std::vector<vec3f> visibility(4 * n);
    checkCudaCall(device::memcpy(visibility.data(), occlusion, visibility.size() * sizeof(vec3f),
                                 device::CopyKind::deviceToHost));
    std::vector<TestRay> shadowRays;
    std::vector<bool> blocked, notTraced;
    for (unsigned r = 0; r < 4 * n; ++r) {
        const vec3f o = rows.hitPoint(r / 4, n);
        shadowRays.push_back({o, generator.target(r) - o});
        blocked.push_back(visibility[r].x == kNoHit);
        notTraced.push_back(!(rows.distance(r / 4, n) < kNoHit));
    }
    checkOcclusion(horse, shadowRays, blocked, notTraced, "horse shadow image");
    checkCudaCall(device::free(primary));
    checkCudaCall(device::free(counter));
    checkCudaCall(device::free(occlusion));
}

}  // namespace
