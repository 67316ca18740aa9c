// Grid walks against brute force over all triangles: the closest-hit walk with the per-lane
// intersector, the direction-form walk, and the generic trace kernel (primary and occlusion
// instances, cooperative intersector) on random soups and the horse key frame. The cpu
// backend's native trace is held to the generic kernel by NativeTraceTest.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TraceRuns.h"

namespace {

template <class tScene>
void checkScene(const HostSoup& soup, const tScene& scene, unsigned seed, unsigned rayCount, const std::string& what,
                bool doubleOracle = true) {
    const std::vector<TestRay> rays = randomRays(soup, seed, rayCount);
    const std::vector<unsigned>& references = scene.references();

    const TraceResult perLane = runPerLaneWalk(scene, rays);
    checkClosestHits(soup, references, rays, perLane.distances, perLane.hitRefs, true, what + ", per-lane walk", doubleOracle);
    const TraceResult direct = runDirectionWalk(scene, rays);
    checkClosestHits(soup, references, rays, direct.distances, direct.hitRefs, false, what + ", direction walk", doubleOracle);
    const TraceResult traced = runPrimaryTrace(scene, rays, TraceImpl::generic);
    checkClosestHits(soup, references, rays, traced.distances, traced.hitRefs, true, what + ", trace kernel", doubleOracle);

    std::vector<float> initial;
    const std::vector<TestRay> shadow = occlusionRays(soup, rays, traced.distances, seed + 1, initial);
    const std::vector<bool> blocked = runShadowTrace(scene, shadow, initial, TraceImpl::generic);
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
