// The trace family as launchTrace selects it (on the cpu backend the native trace, without
// fibers) against the generic kernel, the reference: every ray gets the same distance, the
// same stored rows and the same occlusion answer; the hit triangle may differ only among
// triangles at exactly the same distance. Whole images of the horse through both triangle
// storages, and random soups, for primary and shadow rays.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Engine/AreaLightShadowRayGenerator.h"
#include "Primitive/LightSourceDevice.h"
#include "Loaders/CameraManager.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/PixelSampler.h"
#include "TraceRuns.h"

namespace {

unsigned bitsOf(float f) {
    unsigned u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Primary rows of the selected implementation against the generic kernel's. Rows 0-6 must be
// equal bit for bit; a different hit reference must name a triangle at exactly the distance
// along the ray as traced (its origin, the direction of rows 3-5).
void expectSamePrimaryRows(const std::vector<float>& generic, const std::vector<float>& selected, unsigned n,
                           const HostSoup& soup, const std::vector<unsigned>& references,
                           const std::vector<vec3f>& origins, const std::string& what) {
    ASSERT_EQ(generic.size(), size_t(n) * 8);
    ASSERT_EQ(selected.size(), generic.size());
    const SimpleRayBuffer g{const_cast<float*>(generic.data())}, s{const_cast<float*>(selected.data())};
    unsigned failures = 0, hits = 0;
    for (unsigned k = 0; k < n && failures < 10; ++k) {
        bool same = true;
        for (unsigned row = 0; row < 7; ++row) same = same && bitsOf(generic[row * n + k]) == bitsOf(selected[row * n + k]);
        if (!same) {
            ++failures;
            ADD_FAILURE() << what << ": ray " << k << " distance " << s.distance(k, n) << ", generic kernel "
                          << g.distance(k, n);
            continue;
        }
        if (!(g.distance(k, n) < kNoHit)) continue;
        ++hits;
        // A triangle in several leaf cells has several positions: the cooperative intersector
        // keeps a later one at the same distance, the per-lane rule the first.
        if (s.hitRef(k, n) == g.hitRef(k, n)) continue;
        const vec3f o = origins[k], d = g.direction(k, n);
        for (unsigned ref : {g.hitRef(k, n), s.hitRef(k, n)}) {
            ASSERT_LT(ref, references.size()) << what << ": ray " << k;
            const auto& f = soup.faces[references[ref]];
            const float t = intersectTriangle(o, d, soup.vertices[f[0]], soup.vertices[f[1]], soup.vertices[f[2]]);
            if (t != g.distance(k, n)) {
                ++failures;
                ADD_FAILURE() << what << ": ray " << k << " hit reference " << ref << " is at " << t << ", not at "
                              << g.distance(k, n);
            }
        }
    }
    EXPECT_GT(hits, n / 20) << what << ": too few hits to compare";
}

void expectSameOcclusion(const std::vector<vec3f>& generic, const std::vector<vec3f>& selected,
                         const std::string& what) {
    ASSERT_EQ(generic.size(), selected.size());
    unsigned failures = 0, blocked = 0;
    for (size_t k = 0; k < generic.size() && failures < 10; ++k) {
        const bool same = bitsOf(generic[k].x) == bitsOf(selected[k].x) && bitsOf(generic[k].y) == bitsOf(selected[k].y) &&
                          bitsOf(generic[k].z) == bitsOf(selected[k].z);
        if (!same) {
            ++failures;
            ADD_FAILURE() << what << ": shadow ray " << k << (generic[k].x == kNoHit ? " blocked" : " visible")
                          << " for the generic kernel, not for the selected trace";
        }
        blocked += generic[k].x == kNoHit;
    }
    EXPECT_GT(blocked, 0u) << what;
    EXPECT_LT(blocked, generic.size()) << what;
}

template <class tScene>
void compareOnSoup(const HostSoup& soup, const tScene& scene, unsigned seed, unsigned rayCount, const std::string& what) {
    const std::vector<TestRay> rays = randomRays(soup, seed, rayCount);
    const std::vector<float> generic = primaryTraceRows(scene, rays, TraceImpl::generic);
    const std::vector<float> selected = primaryTraceRows(scene, rays, TraceImpl::selected);
    std::vector<vec3f> origins;
    for (const TestRay& r : rays) origins.push_back(r.o);
    expectSamePrimaryRows(generic, selected, rayCount, soup, scene.references(), origins, what + ", primary");

    const std::vector<float> distances(generic.begin() + 6 * size_t(rayCount), generic.begin() + 7 * size_t(rayCount));
    std::vector<float> initial;
    const std::vector<TestRay> shadow = occlusionRays(soup, rays, distances, seed + 1, initial);
    expectSameOcclusion(shadowTraceOutput(scene, shadow, initial, TraceImpl::generic),
                        shadowTraceOutput(scene, shadow, initial, TraceImpl::selected), what + ", shadow");
}

TEST(NativeTrace, RandomSoupsMatchTheGenericKernel) {
    {
        const HostSoup soup = randomSoup(11, 2000, vec3f(1.f, 1.f, 1.f));
        compareOnSoup(soup, BuiltScene<0>(soup), 110, 3000, "cube soup");
    }
    {
        const HostSoup soup = randomSoup(12, 1500, vec3f(3.f, 0.5f, 1.5f), true);
        compareOnSoup(soup, BuiltScene<1>(soup), 120, 3000, "flat soup with slivers");
    }
    {
        // Few top cells with fine leaf grids and crowded cells: the generic kernel's
        // cooperative intersector shares many jobs.
        const HostSoup soup = randomSoup(13, 2500, vec3f(1.f, 2.f, 1.f));
        const int res[3] = {3, 2, 4};
        compareOnSoup(soup, DeviceScene<1>(soup, buildHostGrid(soup, res, 0.5f)), 130, 3000, "coarse top, fine leaves");
    }
    {
        // One top cell holding every triangle in a single leaf cell.
        const HostSoup soup = randomSoup(14, 300, vec3f(1.f, 1.f, 1.f));
        const int res[3] = {1, 1, 1};
        compareOnSoup(soup, DeviceScene<0>(soup, buildHostGrid(soup, res, 1000.f)), 140, 1000, "one crowded cell");
    }
}

// Shadow rays of a whole image as the direct-illumination mode casts them: four per pixel
// from the primary hit point to stratified samples of the area light; a pixel whose primary
// ray missed gets the untraced distance 0.5.
struct LightShadowGenerator {
    SimpleRayBuffer primary;
    unsigned numPixels;
    unsigned seed;
    vec3f position, edge1, edge2;
    VELKOR_DEVICE float operator()(unsigned aRayId, vec3f& oRayOrg, vec3f& oRayDir) const {
        const unsigned pixel = aRayId / 4;
        oRayOrg = primary.hitPoint(pixel, numPixels);
        oRayDir = areaLightSample<2, 2>(aRayId, seed, position, edge1, edge2) - oRayOrg;
        return primary.distance(pixel, numPixels) < kNoHit ? kNoHit : 0.5f;
    }
};

template <int N>
void compareHorseImage(const std::string& model, int width, int height, int imageId) {
    const std::string folder = sharedScenePath("horse-gallop/");
    const HostSoup horse = readObjTriangles(folder + model);
    ASSERT_FALSE(horse.faces.empty()) << model;
    BuiltScene<N> scene(horse);
    Camera camera;
    CameraManager::read(camera, folder + "camera.txt");
    const CameraRecord record = buildCameraRecord(camera.position, camera.orientation, camera.up, camera.FOV, width, height);
    checkCudaCall(device::copyToSymbol(dcCamera, &record, sizeof(record)));
    uploadRegularPixelSampler(width, height);
    checkCudaCall(device::copyToSymbol(dcImageId, &imageId, sizeof(imageId)));
    const unsigned n = static_cast<unsigned>(width * height);
    const std::string what = model + " through FaceSoup<" + std::to_string(N) + ">";

    float* primary = nullptr;
    vec3f* occlusion = nullptr;
    int* counter = nullptr;
    checkCudaCall(device::malloc(&primary, size_t(n) * 8 * 4));
    checkCudaCall(device::malloc(&occlusion, size_t(n) * 4 * sizeof(vec3f)));
    checkCudaCall(device::malloc(&counter, 4));
    auto setNumRays = [](unsigned count) { checkCudaCall(device::copyToSymbol(dcNumRays, &count, sizeof(count))); };

    std::vector<float> rows[2];
    for (TraceImpl impl : {TraceImpl::generic, TraceImpl::selected}) {
        setNumRays(n);
        checkCudaCall(device::memset(primary, 0xff, size_t(n) * 8 * 4));
        checkCudaCall(device::memset(counter, 0, 4));
        if (impl == TraceImpl::generic)
            launchGenericTrace<FaceSoup<N>, RegularPrimaryRayGenerator<true>, TwoLevelGridTraverser>(
                scene.storage(), RegularPrimaryRayGenerator<true>(), SimpleRayBuffer{primary}, counter, 0);
        else
            tracePrimaryRays(scene.storage(), SimpleRayBuffer{primary}, counter, 0);
        rows[impl == TraceImpl::generic ? 0 : 1].assign(primary, primary + size_t(n) * 8);
    }
    expectSamePrimaryRows(rows[0], rows[1], n, horse, scene.references(), std::vector<vec3f>(n, camera.position),
                          what + ", primary");

    // Both shadow traces start from the generic kernel's primary buffer.
    std::memcpy(primary, rows[0].data(), size_t(n) * 8 * 4);
    const LightShadowGenerator generator{SimpleRayBuffer{primary}, n, 977u, vec3f(1.1f, 3.f, 0.7f), vec3f(1.f, 0.f, 0.f),
                                         vec3f(0.f, 0.f, 1.f)};
    std::vector<vec3f> visibility[2];
    for (TraceImpl impl : {TraceImpl::generic, TraceImpl::selected}) {
        setNumRays(4 * n);
        checkCudaCall(device::memset(occlusion, 0, size_t(n) * 4 * sizeof(vec3f)));
        checkCudaCall(device::memset(counter, 0, 4));
        launchTraceWith<FaceSoup<N>, LightShadowGenerator, TwoLevelGridShadowTraverser>(
            impl, scene.storage(), generator, OcclusionRayBuffer{occlusion}, counter);
        visibility[impl == TraceImpl::generic ? 0 : 1].assign(occlusion, occlusion + size_t(n) * 4);
    }
    expectSameOcclusion(visibility[0], visibility[1], what + ", shadow");

    // The renderer's own shadow rays, which the native trace generates in its packet kernels.
    LightSource light;
    light.position = generator.position;
    light.edge1 = generator.edge1;
    light.edge2 = generator.edge2;
    light.normal = vec3f(0.f, -1.f, 0.f);
    light.intensity = vec3f(1.f, 1.f, 1.f);
    uploadLightSource(light);
    uploadShadowRayConstants(4, n, 977u);
    const AreaLightShadowRayGenerator<SimpleRayBuffer, 2, 2> renderer{SimpleRayBuffer{primary}};
    for (TraceImpl impl : {TraceImpl::generic, TraceImpl::selected}) {
        setNumRays(4 * n);
        checkCudaCall(device::memset(occlusion, 0, size_t(n) * 4 * sizeof(vec3f)));
        checkCudaCall(device::memset(counter, 0, 4));
        launchTraceWith<FaceSoup<N>, AreaLightShadowRayGenerator<SimpleRayBuffer, 2, 2>, TwoLevelGridShadowTraverser>(
            impl, scene.storage(), renderer, OcclusionRayBuffer{occlusion}, counter);
        visibility[impl == TraceImpl::generic ? 0 : 1].assign(occlusion, occlusion + size_t(n) * 4);
    }
    expectSameOcclusion(visibility[0], visibility[1], what + ", the renderer's shadow rays");

    checkCudaCall(device::free(primary));
    checkCudaCall(device::free(occlusion));
    checkCudaCall(device::free(counter));
}

// The horse with the camera of its folder; the light of its folder.
TEST(NativeTrace, WholeHorseImagesMatchTheGenericKernel) {
    if (readObjTriangles(sharedScenePath("horse-gallop/horse00.obj")).faces.empty())
        GTEST_SKIP() << "shared scenes not available";
    compareHorseImage<0>("horse00.obj", 400, 240, 0);
    compareHorseImage<1>("horse05.obj", 320, 200, 9);
}

}  // namespace

// Rays no camera or light should make, but a bad camera file can: origins and directions
// with NaN, infinite, huge, subnormal and zero components, one by one and between ordinary
// rays in the same packets. Every walk ends (a hang fails the run by its time limit), both
// traces store the same rows, and the per-ray walks agree with them.
TEST(NativeTrace, WildRaysEndTheirWalks) {
    const HostSoup soup = randomSoup(15, 600, vec3f(1.f, 1.f, 1.f));
    const BuiltScene<0> scene(soup);
    const float nan = __builtin_nanf(""), inf = __builtin_huge_valf();
    const float wild[] = {nan, inf, -inf, 1e30f, -1e30f, 1e-40f, 0.f, -0.f};
    std::vector<TestRay> rays;
    const std::vector<TestRay> ordinary = randomRays(soup, 150, 400);
    for (unsigned k = 0; k < ordinary.size(); ++k) {
        TestRay r = ordinary[k];
        const float w = wild[k % 8];
        switch (k / 8 % 5) {
            case 0: r.d = vec3f(w, w, w); break;                      // direction all wild (or zero)
            case 1: r.d.x = w; break;                                  // one wild component
            case 2: r.o = vec3f(w, r.o.y, w); break;                   // wild origin
            case 3: r.o = vec3f(w, w, w), r.d = vec3f(w, -w, w); break;
            default: break;                                            // ordinary neighbours
        }
        rays.push_back(r);
    }
    const unsigned n = static_cast<unsigned>(rays.size());
    const std::vector<float> generic = primaryTraceRows(scene, rays, TraceImpl::generic);
    const std::vector<float> selected = primaryTraceRows(scene, rays, TraceImpl::selected);
    ASSERT_EQ(generic.size(), selected.size());
    const auto same = [](float a, float b) { return bitsOf(a) == bitsOf(b) || (a != a && b != b); };
    unsigned hits = 0;
    for (unsigned k = 0; k < n; ++k) {
        for (unsigned row = 0; row < 7; ++row)
            EXPECT_TRUE(same(generic[row * n + k], selected[row * n + k])) << "ray " << k << " row " << row;
        hits += generic[6 * n + k] < kNoHit;
    }
    EXPECT_GT(hits, 0u);

    // The per-ray walk on the plain direction (the simple render's) ends too, without a hit for
    // a ray with an undefined value. (It tests the direction itself, the trace the one it
    // restores from the inverse: their distances may differ in the last bit.)
    const TraceResult direction = runDirectionWalk(scene, rays);
    for (unsigned k = 0; k < n; ++k) {
        const TestRay& r = rays[k];
        const bool undefined = r.o.x != r.o.x || r.o.y != r.o.y || r.o.z != r.o.z || r.d.x != r.d.x ||
                               r.d.y != r.d.y || r.d.z != r.d.z;
        if (undefined) EXPECT_EQ(direction.distances[k], kNoHit) << "ray " << k;
    }

    // Shadow rays with the same wild values, traced from their origin to parameter 1.
    const std::vector<float> initial(n, kNoHit);
    const std::vector<vec3f> genericShadow = shadowTraceOutput(scene, rays, initial, TraceImpl::generic);
    const std::vector<vec3f> selectedShadow = shadowTraceOutput(scene, rays, initial, TraceImpl::selected);
    for (unsigned k = 0; k < n; ++k)
        EXPECT_TRUE(same(genericShadow[k].x, selectedShadow[k].x) && same(genericShadow[k].y, selectedShadow[k].y) &&
                    same(genericShadow[k].z, selectedShadow[k].z))
            << "shadow ray " << k;
}
