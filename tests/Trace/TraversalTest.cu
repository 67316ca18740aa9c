// Grid walks against brute force over all triangles: the closest-hit walk with the per-lane
// intersector, the direction-form walk, and the trace kernel (primary and occlusion
// instances, cooperative intersector) on random soups and the horse key frame.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "TraceRuns.h"

namespace {

// Shadow rays for a scene: from the primary hits towards random points, and rays whose only
// candidate occluder lies at a chosen parameter near the 0.9999 limit.
std::vector<TestRay> occlusionRays(const HostSoup& soup, const std::vector<TestRay>& primary, const TraceResult& hits,
                                   unsigned seed, std::vector<float>& initial) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    vec3f lo = soup.vertices[0], hi = soup.vertices[0];
    for (const vec3f& v : soup.vertices) {
        lo = min(lo, v);
        hi = max(hi, v);
    }
    std::vector<TestRay> rays;
    for (size_t k = 0; k < primary.size(); ++k) {
        if (hits.distances[k] == kNoHit) continue;
        const vec3f d = roundTripDirection(primary[k].d);
        TestRay r;
        r.o = primary[k].o + (hits.distances[k] - kMinHitDistance) * d;
        const vec3f target(lo.x + u(rng) * (hi.x - lo.x), lo.y + u(rng) * (hi.y - lo.y), lo.z + u(rng) * (hi.z - lo.z));
        r.d = (target - r.o) * (0.2f + 0.8f * u(rng));
        rays.push_back(r);
        initial.push_back(u(rng) < 0.05f ? 0.5f : kNoHit);
    }
    const float parameters[] = {0.5f, 0.99985f, 0.99995f, 1.f, 1.5f};
    for (unsigned k = 0; k < 600; ++k) {
        const auto& f = soup.faces[rng() % soup.faces.size()];
        const vec3f a = soup.vertices[f[0]], b = soup.vertices[f[1]], c = soup.vertices[f[2]];
        const vec3f n = (b - a) ^ (c - a);
        if (n.len() < 1e-6f * (hi - lo).lenSquared()) continue;
        const float s = 0.2f + 0.3f * u(rng), t = 0.2f + 0.3f * u(rng);
        const vec3f p = a + (b - a) * s + (c - a) * t;
        vec3f away(u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f);
        away = away + n.normalized() * (u(rng) < 0.5f ? 0.7f : -0.7f);
        TestRay r;
        r.o = p + away * ((hi - lo).len() * 0.03f);
        r.d = (p - r.o) / parameters[k % 5];
        rays.push_back(r);
        initial.push_back(kNoHit);
    }
    return rays;
}

template <class tScene>
void checkScene(const HostSoup& soup, const tScene& scene, unsigned seed, unsigned rayCount, const std::string& what,
                bool doubleOracle = true) {
    const std::vector<TestRay> rays = randomRays(soup, seed, rayCount);
    const std::vector<unsigned>& references = scene.references();

    const TraceResult perLane = runPerLaneWalk(scene, rays);
    checkClosestHits(soup, references, rays, perLane.distances, perLane.hitRefs, true, what + ", per-lane walk", doubleOracle);
    const TraceResult direct = runDirectionWalk(scene, rays);
    checkClosestHits(soup, references, rays, direct.distances, direct.hitRefs, false, what + ", direction walk", doubleOracle);
    const TraceResult traced = runPrimaryTrace(scene, rays);
    checkClosestHits(soup, references, rays, traced.distances, traced.hitRefs, true, what + ", trace kernel", doubleOracle);

    std::vector<float> initial;
    const std::vector<TestRay> shadow = occlusionRays(soup, rays, traced, seed + 1, initial);
    const std::vector<bool> blocked = runShadowTrace(scene, shadow, initial);
    std::vector<bool> notTraced;
    for (float t : initial) notTraced.push_back(t < 0.9999f);
    checkOcclusion(soup, shadow, blocked, notTraced, what + ", occlusion trace", doubleOracle);
}

// Grids of the renderer's builder.
TEST(GridWalk, RandomSoupsAgreeWithBruteForce) {
    {
        const HostSoup soup = randomSoup(1, 2000, vec3f(1.f, 1.f, 1.f));
        checkScene(soup, BuiltScene<0>(soup), 10, 2000, "cube soup");
    }
    {
        const HostSoup soup = randomSoup(2, 1500, vec3f(3.f, 0.5f, 1.5f));
        checkScene(soup, BuiltScene<1>(soup), 20, 2000, "flat box soup");
    }
    {
        // Nearly collinear corners: single precision may place such a hit far from its triangle,
        // where only a brute force meets it; the walks must still agree with it elsewhere.
        const HostSoup soup = randomSoup(4, 2000, vec3f(1.f, 1.f, 1.f), true);
        checkScene(soup, BuiltScene<1>(soup), 50, 2000, "soup with slivers", false);
    }
}

// Grids built here by box overlap: other cell shapes than the builder's, and an oracle of
// the grid records that does not depend on the builder.
TEST(GridWalk, HostBuiltGridsAgreeWithBruteForce) {
    {
        const HostSoup soup = randomSoup(5, 1500, vec3f(1.f, 1.f, 1.f));
        checkScene(soup, DeviceScene<0>(soup, buildHostGrid(soup)), 60, 1500, "host grid, cube soup");
    }
    {
        // Few top cells with fine leaf grids: long leaf walks and many crowded cells.
        const HostSoup soup = randomSoup(3, 2500, vec3f(1.f, 2.f, 1.f));
        const int res[3] = {3, 2, 4};
        checkScene(soup, DeviceScene<1>(soup, buildHostGrid(soup, res, 0.5f)), 30, 1500, "coarse top, fine leaves");
    }
}

TEST(GridWalk, HorseKeyFrameAgreesWithBruteForce) {
    const HostSoup horse = readObjTriangles(sharedScenePath("horse-gallop/horse00.obj"));
    if (horse.faces.empty()) GTEST_SKIP() << "shared scenes not available";
    ASSERT_EQ(horse.faces.size(), 16843u);
    checkScene(horse, BuiltScene<1>(horse), 40, 1000, "horse");
}

}  // namespace
