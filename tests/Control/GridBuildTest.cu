// The two-level grid build against an independent host computation.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "Control/Algorithm/FastTwoLevelGridBuilder.h"
#include "Control/Structure/FaceSoup.h"
#include "Control/Structure/TwoLevelGrid.h"
#include "Control/GridOracle.h"
#include "Control/GridScenes.h"

namespace {

// One storage instance, its builder and the shared grid, released at the end of a test.
template <int N> struct Scene {
    TwoLevelGrid grid;
    FaceSoup<N> soup;
    FastTwoLevelGridBuilder builder;
    KeyFrame frame;

    explicit Scene(const Soup& s) { fillKeyFrame(frame, s); }
    ~Scene() {
        grid.release();
        soup.release();
    }
    void setup() { builder.setup(grid, soup, frame.faces, frame.faces + frame.faceCount, frame); }
    oracle::Geometry geometry() const {
        return oracle::readGeometry(soup.deviceVertices, soup.vertexBytes / 16, soup.deviceFaces, frame.faceCount);
    }
    oracle::Summary check() { return oracle::checkGrid(grid, builder, geometry(), frame.faceCount, soup.references); }
    // Top cells after the top-level build alone (ranges into the sorted pairs).
    std::vector<uint2> topLevelOnly() {
        setup();
        builder.buildTopLevel(grid, soup, 0);
        return oracle::readTopCells(grid, builder.topLevelCells);
    }
};

struct SoupCase {
    const char* name;
    unsigned seed;
    unsigned triangles;
    SoupKind kind;
    float extent;
};

template <int N> void buildAndRebuild(const SoupCase& c) {
    SCOPED_TRACE(c.name);
    const Soup soup = randomSoup(c.seed, c.triangles, c.kind, c.extent);
    Scene<N> scene(soup);
    scene.setup();
    scene.builder.build(scene.grid, scene.soup);
    const oracle::Summary first = scene.check();
    EXPECT_GT(first.validLeafPairs, 0u);

    // A moved copy, blended in and rebuilt as every frame does.
    Soup moved = soup;
    std::mt19937 rng(c.seed + 1);
    std::uniform_real_distribution<float> d(-0.02f * c.extent, 0.02f * c.extent);
    for (float4& v : moved.vertices) {
        v.x += d(rng);
        v.y += d(rng);
        if (c.kind != SoupKind::flat) v.z += d(rng);
    }
    KeyFrame next;
    fillKeyFrame(next, moved);
    scene.grid.bounds = BBox::empty();
    scene.soup.interpolate(scene.frame, next, 0.375f, 0, scene.grid.bounds.min, scene.grid.bounds.max);
    scene.builder.numTriangles = next.faceCount;
    scene.builder.rebuild(scene.grid, scene.soup, 0);
    scene.check();
}

const SoupCase kSoups[] = {
    {"mixed 300", 11, 300, SoupKind::mixed, 10.f},
    {"mixed 3000", 12, 3000, SoupKind::mixed, 10.f},
    {"clustered 2000 (deep leaf grids)", 13, 2000, SoupKind::clustered, 10.f},
    {"flat: zero extent along z", 14, 1000, SoupKind::flat, 10.f},
    {"mixed 800 at a large scale", 15, 800, SoupKind::mixed, 5000.f},
    {"mixed 500 at a small scale", 16, 500, SoupKind::mixed, 0.01f},
};

}  // namespace

TEST(GridBuild, RandomSoupsMatchTheHostComputationOnBothStorages) {
    for (size_t i = 0; i < std::size(kSoups); ++i) {
        if (i % 2 == 0)
            buildAndRebuild<0>(kSoups[i]);
        else
            buildAndRebuild<1>(kSoups[i]);
    }
    buildAndRebuild<1>(kSoups[0]);
    buildAndRebuild<0>(kSoups[1]);
}

TEST(GridResolution, RuleExamples) {
    struct Case {
        unsigned n;
        vec3f extent;
        int res[3];
    } cases[] = {
        {1, {1, 1, 1}, {2, 2, 2}},
        {128, {1, 1, 1}, {2, 2, 2}},
        {1000, {1, 1, 1}, {3, 3, 3}},
        {1000, {7, 7, 7}, {3, 3, 3}},
        {100000, {1, 1, 1}, {18, 18, 18}},
        {1024, {4, 1, 1}, {10, 2, 2}},
        {5000, {1, 1, 0}, {2, 2, 2}},  // zero extent: infinite density
        {0, {1, 1, 1}, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        int res[3];
        TwoLevelGrid::resolutionFor(c.n, c.extent, res);
        EXPECT_EQ(res[0], c.res[0]) << c.n;
        EXPECT_EQ(res[1], c.res[1]) << c.n;
        EXPECT_EQ(res[2], c.res[2]) << c.n;
    }
    // The empty box of a scene without faces.
    int res[3];
    TwoLevelGrid::resolutionFor(0, BBox::empty().diagonal(), res);
    EXPECT_EQ(res[0] * res[1] * res[2], 8);
}

namespace {

// A cube [0, 1]^3 with a 2 x 2 x 2 grid: one small triangle in the far corner cell and
// `inFirst` small triangles inside cell (0, 0, 0).
Soup cornerCells(unsigned inFirst) {
    Soup s;
    addTriangle(s, {0.f, 0.f, 0.f}, {0.01f, 0.f, 0.f}, {0.f, 0.01f, 0.f});
    addTriangle(s, {1.f, 1.f, 1.f}, {0.99f, 1.f, 1.f}, {1.f, 0.99f, 1.f});
    for (unsigned i = 1; i < inFirst; ++i) {
        const float o = 0.02f * float(i);
        addTriangle(s, {o, o, o}, {o + 0.01f, o, o}, {o, o + 0.01f, o});
    }
    return s;
}

}  // namespace

TEST(GridBuild, SixteenTrianglesStayOneLeafSeventeenSubdivide) {
    for (unsigned n : {16u, 17u}) {
        Scene<0> scene(cornerCells(n));
        scene.setup();
        scene.builder.build(scene.grid, scene.soup);
        ASSERT_EQ(scene.grid.res[0] * scene.grid.res[1] * scene.grid.res[2], 8);
        scene.check();
        const std::vector<uint2> top = oracle::readTopCells(scene.grid, scene.builder.topLevelCells);
        if (n == 16)
            EXPECT_EQ(top[0].y, 1u | (1u << 8) | (1u << 16) | (1u << 28) | (1u << 30));
        else
            EXPECT_EQ(top[0].y, 2u | (2u << 8) | (2u << 16) | (1u << 30));
        // Empty cells: three resolutions 1 and bit 28, one (0, 0) leaf cell each.
        EXPECT_EQ(top[1].y, 1u | (1u << 8) | (1u << 16) | (1u << 28));
        EXPECT_EQ(top[1].x, top[0].x + (n == 16 ? 1u : 8u));
        EXPECT_EQ(scene.builder.numLeafCells, n == 16 ? 8u : 15u);
    }
}

TEST(GridBuild, TopLevelRangesOneCellTrianglesAndTheLastPair) {
    Scene<1> scene(cornerCells(3));  // three triangles in cell 0, one in cell 7
    const std::vector<uint2> top = scene.topLevelOnly();
    // Every triangle lies in one cell: one pair each, no ignored pairs.
    EXPECT_EQ(scene.builder.numTopLevelPairs, 4u);
    EXPECT_EQ(top[0].x, 0u);
    EXPECT_EQ(top[0].y, 3u);
    EXPECT_EQ(top[7].x, 3u);
    EXPECT_EQ(top[7].y, 4u) << "the last pair closes its range";
    for (int id = 1; id < 7; ++id) {
        EXPECT_EQ(top[id].x, 0u);
        EXPECT_EQ(top[id].y, 0u);
    }
}

TEST(GridBuild, VertexNearACellBoundaryCountsOnBothSidesWithinTheTolerance) {
    // Bounds [0, 1]^3, 2 x 2 x 2 cells of width 0.5; the probe triangle ends just below x = 0.5.
    struct Case {
        float gap;  // in cell widths below the boundary
        unsigned pairs;
    } cases[] = {{0.000004f, 2u}, {0.00004f, 1u}};
    for (const Case& c : cases) {
        Soup s;
        addTriangle(s, {0.f, 0.f, 0.f}, {0.001f, 0.f, 0.f}, {0.f, 0.001f, 0.f});
        addTriangle(s, {1.f, 1.f, 1.f}, {0.999f, 1.f, 1.f}, {1.f, 0.999f, 1.f});
        const float x = 0.5f - c.gap * 0.5f;
        addTriangle(s, {0.3f, 0.2f, 0.2f}, {x, 0.2f, 0.2f}, {0.3f, 0.25f, 0.2f});
        Scene<0> scene(s);
        scene.topLevelOnly();
        EXPECT_EQ(scene.builder.numTopLevelPairs, 2u + c.pairs) << c.gap;
    }
}

TEST(GridBuild, TriangleOnTheUpperBoundLandsInTheLastCellOfAFineAxis) {
    // A long scene gives more than 128 cells along x; a triangle in the plane x = max must
    // still be found in the last cell, at both levels.
    Soup s;
    for (int i = 0; i < 1000; ++i) {
        const float x = 1000.f * float(i) / 999.f;
        addTriangle(s, {x, 0.f, 0.f}, {x, 1.f, 0.f}, {x, 0.f, 1.f});
    }
    Scene<1> scene(s);
    scene.setup();
    ASSERT_GE(scene.grid.res[0], 128);
    scene.builder.build(scene.grid, scene.soup);
    scene.check();
}

TEST(GridBuild, EmptySceneBuildsAnEmptyGrid) {
    Scene<0> scene(Soup{});
    scene.setup();
    scene.builder.build(scene.grid, scene.soup);
    EXPECT_EQ(scene.grid.cellCount(), 8u);
    EXPECT_EQ(scene.builder.numTopLevelPairs, 0u);
    EXPECT_EQ(scene.builder.numLeafLevelPairs, 0u);
    EXPECT_EQ(scene.builder.numLeafCells, 8u);
    const std::vector<uint2> top = oracle::readTopCells(scene.grid, scene.builder.topLevelCells);
    for (unsigned id = 0; id < 8; ++id) {
        EXPECT_EQ(top[id].x, id);
        EXPECT_EQ(top[id].y, 1u | (1u << 8) | (1u << 16) | (1u << 28));
    }
    // and again as a per-frame rebuild
    scene.builder.numTriangles = 0;
    scene.builder.rebuild(scene.grid, scene.soup, 0);
    EXPECT_EQ(scene.builder.numLeafCells, 8u);
}

TEST(GridBuild, InvalidResolutionFallsBackTo32) {
    TwoLevelGrid grid;
    grid.res[0] = 0;
    grid.res[1] = 4;
    grid.res[2] = -1;
    testing::internal::CaptureStdout();
    const device::PitchedPtr cells = grid.allocateTopLevelBuffer();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Invalid grid resolution! Setting grid resolution to 32 x 32 x 32\n");
    EXPECT_EQ(grid.res[0], 32);
    EXPECT_EQ(grid.res[2], 32);
    EXPECT_GE(cells.pitch, 32u * 8u);
    grid.release();
}

TEST(GridBuild, RebuildKeepsTheArrayAndTheScratchOnlyGrows) {
    Scene<0> scene(randomSoup(21, 600, SoupKind::mixed));
    scene.setup();
    scene.builder.build(scene.grid, scene.soup);
    const device::Array array = scene.grid.topLevelArray;
    const size_t pairCapacity = scene.grid.scratch.topLevelPairsCapacity;
    EXPECT_EQ(pairCapacity, scene.builder.numTopLevelPairs) << "sized exactly to the request";
    // Fewer triangles: same resolution, nothing shrinks.
    scene.builder.numTriangles = 100;
    scene.builder.rebuild(scene.grid, scene.soup, 0);
    EXPECT_EQ(scene.grid.topLevelArray, array);
    EXPECT_EQ(scene.grid.scratch.topLevelPairsCapacity, pairCapacity);
    EXPECT_LT(scene.builder.numTopLevelPairs, pairCapacity);
}

TEST(GridBuild, GetParametersUsesItsOwnDivisions) {
    TwoLevelGrid grid;
    grid.res[0] = 3;
    grid.res[1] = 7;
    grid.res[2] = 2;
    grid.bounds.min = vec3f(-1.f, 0.1f, 2.f);
    grid.bounds.max = vec3f(2.f, 0.8f, 2.3f);
    const GridParameters p = grid.getParameters();
    EXPECT_EQ(p.res[1], 7);
    EXPECT_EQ(p.cellSize.y, (0.8f - 0.1f) / 7.f);
    EXPECT_EQ(p.cellSizeRCP.y, 7.f / (0.8f - 0.1f));
    EXPECT_EQ(p.cellSizeRCP.z, 2.f / (2.3f - 2.f));
    EXPECT_EQ(p.boundsMax.x, 2.f);
    EXPECT_EQ(p.boundsMin.z, 2.f);
}

TEST(GridBuild, HorseKeyFrames) {
    const std::string dir = std::string(VELKOR_SHARED_SCENES) + "/horse-gallop";
    Soup a, b;
    if (!readObjTriangles(dir + "/horse00.obj", a) || !readObjTriangles(dir + "/horse12.obj", b))
        GTEST_SKIP() << "horse scene not available";
    ASSERT_EQ(a.faces.size(), 16843u);
    Scene<1> scene(a);
    KeyFrame next;
    fillKeyFrame(next, b);
    scene.setup();
    scene.builder.build(scene.grid, scene.soup);
    const oracle::Summary s = scene.check();
    EXPECT_GT(s.subdividedCells, 0u);
    scene.grid.bounds = BBox::empty();
    scene.soup.interpolate(scene.frame, next, 0.5f, 0, scene.grid.bounds.min, scene.grid.bounds.max);
    scene.builder.rebuild(scene.grid, scene.soup, 0);
    scene.check();
}
