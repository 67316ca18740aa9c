// The triangle test and the two intersectors. HybridIntersector must give what the per-lane
// rule gives, whatever mix of crowded and idle lanes a warp has.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Device/api/Launch.h"
#include "Intersector/HybridIntersector.h"
#include "Intersector/SimpleIntersector.h"
#include "TraceScene.h"
#include "Utils/CUDAUtil.h"

namespace {

TEST(TriangleTest, EdgesCountAsInsideAndTheDistanceThresholdIsStrict) {
    const vec3f v0(0, 0, 0), v1(1, 0, 0), v2(0, 1, 0);
    const vec3f down(0, 0, -1);
    struct Case {
        vec3f origin;
        vec3f direction;
        float expected;
        const char* what;
    };
    const Case cases[] = {
        {vec3f(0.25f, 0.25f, 2.f), down, 2.f, "inside"},
        {vec3f(0.5f, 0.f, 1.f), down, 1.f, "on edge v = 0"},
        {vec3f(0.f, 0.5f, 1.f), down, 1.f, "on edge u = 0"},
        {vec3f(0.25f, 0.75f, 1.f), down, 1.f, "on edge u + v = 1"},
        {vec3f(0.f, 0.f, 1.f), down, 1.f, "on a corner"},
        {vec3f(0.5f, 0.5001f, 1.f), down, kNoHit, "just outside u + v = 1"},
        {vec3f(-0.0001f, 0.5f, 1.f), down, kNoHit, "just outside u = 0"},
        {vec3f(0.25f, 0.25f, -3.f), vec3f(0, 0, 1), 3.f, "back side"},
        {vec3f(0.25f, 0.25f, 0.00001f), down, kNoHit, "at 0.00001"},
        {vec3f(0.25f, 0.25f, 0.0000101f), down, 0.0000101f, "at 0.0000101"},
        {vec3f(0.25f, 0.25f, 1.f), vec3f(0, 0, 1), kNoHit, "behind the origin"},
        {vec3f(0.25f, 0.25f, 1.f), vec3f(1, 0, 0), kNoHit, "parallel to the plane"},
        {vec3f(0.25f, 0.25f, 4.f), vec3f(0, 0, -2), 2.f, "distance in units of |d|"},
    };
    for (const Case& c : cases) EXPECT_EQ(intersectTriangle(c.origin, c.direction, v0, v1, v2), c.expected) << c.what;

    // Zero area: never accepted, whichever way the ray comes.
    const vec3f collinear[3] = {vec3f(0, 0, 0), vec3f(1, 1, 0), vec3f(2, 2, 0)};
    const vec3f repeated[3] = {vec3f(0, 0, 0), vec3f(0, 0, 0), vec3f(1, 0, 0)};
    for (const vec3f& o : {vec3f(1, 1, 1), vec3f(0, 0, 1), vec3f(0.5f, 0.f, 1.f)}) {
        EXPECT_EQ(intersectTriangle(o, down, collinear[0], collinear[1], collinear[2]), kNoHit);
        EXPECT_EQ(intersectTriangle(o, down, repeated[0], repeated[1], repeated[2]), kNoHit);
        EXPECT_EQ(intersectTriangle(vec3f(-1, -1, 0), vec3f(1, 1, 0), collinear[0], collinear[1], collinear[2]), kNoHit);
    }
}

// One lane's work for the intersector kernels.
struct LaneWork {
    vec3f origin;
    vec3f direction;
    unsigned begin, end;
    float best;
};

constexpr int kCounterUntouched = -777;
constexpr int kAtLeastThirteen = -1;

// One warp: every lane runs the chosen intersector on its own ray and range. The job counter
// is preset to a marker and reported afterwards, so a test can tell which path was taken.
VELKOR_KERNEL void intersectLanes(FaceSoup<0> aStorage, const LaneWork* aWork, int aHybrid, float* oBest,
                                  unsigned* oHitRef, int* oCounter) {
    unsigned char* shared = device::sharedMemory<unsigned char>();
    vec3f* inverseDirections = reinterpret_cast<vec3f*>(shared);
    unsigned char* workspace = shared + 32 * sizeof(vec3f);
    int* counter = reinterpret_cast<int*>(workspace + HybridWorkspace::kCountersOffset);
    const unsigned lane = threadIdx.x;
    const LaneWork w = aWork[lane];
    const vec3f inv(device::fastRcp(w.direction.x), device::fastRcp(w.direction.y), device::fastRcp(w.direction.z));
    inverseDirections[lane] = inv;
    if (lane == 0) *counter = kCounterUntouched;
    device::syncWarp();
    float best = w.best;
    unsigned hitRef = ~0u;
    if (aHybrid) {
        const HybridIntersector<FaceSoup<0>> hybrid(inverseDirections, workspace, 0);
        hybrid.intersect(w.origin, inv, w.begin, w.end, aStorage, best, hitRef);
    } else {
        SimpleInverseIntersector<FaceSoup<0>>().intersect(w.origin, inv, w.begin, w.end, aStorage, best, hitRef);
    }
    device::syncWarp();
    oBest[lane] = best;
    oHitRef[lane] = hitRef;
    if (lane == 0) *oCounter = *counter;
}

class HybridIntersectorTest : public ::testing::Test {
protected:
    static constexpr unsigned kPositions = 2048;

    void SetUp() override {
        // A stack of large, slightly tilted triangles across the rays' paths, referenced in
        // random order with repeats (a triangle appears in several positions, as it does in
        // several leaf cells).
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(0.f, 1.f);
        for (unsigned k = 0; k < 300; ++k) {
            const float z = u(rng);
            const unsigned base = static_cast<unsigned>(soup_.vertices.size());
            soup_.vertices.push_back(vec3f(-2.f, -2.f, z + 0.05f * (u(rng) - 0.5f)));
            soup_.vertices.push_back(vec3f(4.f, -2.f, z + 0.05f * (u(rng) - 0.5f)));
            soup_.vertices.push_back(vec3f(-2.f, 4.f, z + 0.05f * (u(rng) - 0.5f)));
            soup_.faces.push_back({base, base + 1, base + 2});
        }
        HostGrid grid = buildHostGrid(soup_);
        grid.references.resize(kPositions);
        for (unsigned& r : grid.references) r = rng() % soup_.faces.size();
        // Exact duplicates of a distance: position 1 repeats position 0's triangle.
        grid.references[1] = grid.references[0];
        references_ = grid.references;
        scene_ = std::make_unique<DeviceScene<0>>(soup_, grid);
        checkCudaCall(device::malloc(&work_, 32 * sizeof(LaneWork)));
        checkCudaCall(device::malloc(&best_, 32 * 4));
        checkCudaCall(device::malloc(&hitRef_, 32 * 4));
        checkCudaCall(device::malloc(&counter_, 4));
    }
    void TearDown() override {
        checkCudaCall(device::free(work_));
        checkCudaCall(device::free(best_));
        checkCudaCall(device::free(hitRef_));
        checkCudaCall(device::free(counter_));
        scene_.reset();
    }

    struct Result {
        std::vector<float> best;
        std::vector<unsigned> hitRef;
        int counter;
    };
    Result run(const std::vector<LaneWork>& lanes, bool hybrid) {
        checkCudaCall(device::memcpy(work_, lanes.data(), 32 * sizeof(LaneWork), device::CopyKind::hostToDevice));
        const size_t shared = 32 * sizeof(vec3f) + HybridWorkspace::kBytes;
        device::launch(intersectLanes, dim3(1), dim3(32), shared, 0, scene_->storage(), work_, hybrid ? 1 : 0, best_,
                       hitRef_, counter_);
        checkKernelLaunch();
        Result r{std::vector<float>(32), std::vector<unsigned>(32), 0};
        checkCudaCall(device::memcpy(r.best.data(), best_, 32 * 4, device::CopyKind::deviceToHost));
        checkCudaCall(device::memcpy(r.hitRef.data(), hitRef_, 32 * 4, device::CopyKind::deviceToHost));
        checkCudaCall(device::memcpy(&r.counter, counter_, 4, device::CopyKind::deviceToHost));
        return r;
    }

    // Lanes with rays through the slab; sizes[l] triangles for lane l from disjoint-free
    // random starts (ranges of different lanes may overlap).
    std::vector<LaneWork> lanesWith(const std::vector<unsigned>& sizes, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(0.f, 1.f);
        std::vector<LaneWork> lanes(32);
        for (unsigned l = 0; l < 32; ++l) {
            LaneWork& w = lanes[l];
            w.origin = vec3f(u(rng), u(rng), -0.5f);
            w.direction = vec3f(u(rng) - 0.5f, u(rng) - 0.5f, 1.f + u(rng));
            const unsigned n = sizes[l];
            w.begin = n == 0 ? 0 : rng() % (kPositions - n);
            w.end = w.begin + n;
            w.best = kNoHit;
        }
        return lanes;
    }

    // Hybrid against per-lane: the same distance for every lane, and the reported position
    // names a triangle hit at exactly that distance (ties may pick another position).
    void compare(const std::vector<LaneWork>& lanes, const char* what) {
        const Result simple = run(lanes, false);
        const Result hybrid = run(lanes, true);
        unsigned hits = 0;
        for (unsigned l = 0; l < 32; ++l) {
            EXPECT_EQ(hybrid.best[l], simple.best[l]) << what << ", lane " << l;
            if (simple.best[l] < lanes[l].best) {
                ++hits;
                const unsigned position = hybrid.hitRef[l];
                ASSERT_GE(position, lanes[l].begin) << what << ", lane " << l;
                ASSERT_LT(position, lanes[l].end) << what << ", lane " << l;
                const auto& f = soup_.faces[references_[position]];
                const vec3f d = vec3f(1.f / (1.f / lanes[l].direction.x), 1.f / (1.f / lanes[l].direction.y),
                                      1.f / (1.f / lanes[l].direction.z));
                EXPECT_EQ(intersectTriangle(lanes[l].origin, d, soup_.vertices[f[0]], soup_.vertices[f[1]],
                                            soup_.vertices[f[2]]),
                          hybrid.best[l])
                    << what << ", lane " << l;
            }
        }
        EXPECT_GT(hits, 0u) << what << ": the fixture should produce hits";
        lastCounter_ = hybrid.counter;
    }

    HostSoup soup_;
    std::vector<unsigned> references_;
    std::unique_ptr<DeviceScene<0>> scene_;
    LaneWork* work_ = nullptr;
    float* best_ = nullptr;
    unsigned* hitRef_ = nullptr;
    int* counter_ = nullptr;
    int lastCounter_ = 0;
};

TEST_F(HybridIntersectorTest, CooperatesOnlyWhenSomeLanesAreCrowdedAndOthersAreNot) {
    struct Case {
        const char* what;
        std::vector<unsigned> sizes;
        int expectedCounter;  // job slots requested; kCounterUntouched when not cooperating,
                              // kAtLeastThirteen when more jobs were asked for than fit
    };
    std::vector<unsigned> one16(32, 0), one15(32, 0), allCrowded(32, 40), thirteen(32, 3), odd(32, 5), mixed(32, 0);
    one16[7] = 16;
    one15[7] = 15;
    for (unsigned l = 0; l < 7; ++l) thirteen[l * 3] = 40;  // 7 lanes x 2 jobs = 14 requested + 7 refused
    odd[2] = 16;
    odd[20] = 16;
    odd[31] = 16;  // three jobs: the last pass gives both halves job 0
    std::mt19937 rng(3);
    for (unsigned& n : mixed) n = rng() % 4 == 0 ? 17 + rng() % 60 : rng() % 10;
    mixed[0] = 100;
    const Case cases[] = {
        {"one lane with 16, others idle", one16, 1},
        {"one lane with 15, others idle", one15, kCounterUntouched},
        {"every lane crowded", allCrowded, kCounterUntouched},
        {"thirteen or more jobs", thirteen, kAtLeastThirteen},
        {"three jobs", odd, 3},
        {"random mix", mixed, kAtLeastThirteen},
    };
    unsigned seed = 100;
    for (const Case& c : cases) {
        compare(lanesWith(c.sizes, seed++), c.what);
        if (c.expectedCounter == kAtLeastThirteen) EXPECT_GE(lastCounter_, 13) << c.what;
        else EXPECT_EQ(lastCounter_, c.expectedCounter) << c.what;
    }
}

TEST_F(HybridIntersectorTest, KeepsABetterHitAndAcceptsEqualDistancesFromJobs) {
    std::vector<unsigned> sizes(32, 0);
    sizes[0] = 64;
    sizes[9] = 33;
    std::vector<LaneWork> lanes = lanesWith(sizes, 42);
    // A shadow-like bound on one crowded lane and an already found closer hit on the other.
    lanes[0].best = 1.0f;
    lanes[9].best = 0.3f;
    compare(lanes, "bounded lanes");
    // Positions 0 and 1 hold the same triangle: the per-lane rule keeps position 0.
    std::vector<unsigned> tie(32, 0);
    std::vector<LaneWork> tieLanes = lanesWith(tie, 43);
    const auto& f = soup_.faces[references_[0]];
    const vec3f centre = (soup_.vertices[f[0]] + soup_.vertices[f[1]] + soup_.vertices[f[2]]) / 3.f;
    tieLanes[4].origin = centre - vec3f(0.f, 0.f, 0.5f);
    tieLanes[4].direction = vec3f(0.f, 0.f, 1.f);
    tieLanes[4].begin = 0;
    tieLanes[4].end = 2;
    const Result r = run(tieLanes, false);
    EXPECT_EQ(r.hitRef[4], 0u);
    EXPECT_LT(r.best[4], kNoHit);
}

}  // namespace
