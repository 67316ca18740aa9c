// The cpu backend's host loops against the generic kernels: both build paths, and every mix
// of them by level, must give the same grid. Pairs and references may differ only in the
// order of the triangles within one cell.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Control/Algorithm/FastTwoLevelGridBuilder.h"
#include "Control/GridOracle.h"
#include "Control/GridScenes.h"

namespace {

// Everything a build leaves behind, read back from the device.
struct Snapshot {
    unsigned P = 0, Q = 0, L = 0;
    std::vector<uint2> topPairs;    // sorted top-level pairs
    std::vector<uint2> topCells;    // final top cells
    std::vector<unsigned> leafCounts;  // scanned leaf counts and L
    std::vector<uint2> leafCells;   // [0, L)
    std::vector<unsigned> references;
};

template <int N> Snapshot snapshot(const TwoLevelGrid& grid, const FastTwoLevelGridBuilder& builder, const FaceSoup<N>& soup) {
    Snapshot s;
    s.P = builder.numTopLevelPairs;
    s.Q = builder.numLeafLevelPairs;
    s.L = builder.numLeafCells;
    s.topPairs = oracle::readBack(grid.scratch.topLevelPairs, s.P);
    s.topCells = oracle::readTopCells(grid, builder.topLevelCells);
    s.leafCounts = oracle::readBack(grid.scratch.leafCountsHost, size_t(grid.cellCount()) + 1);
    s.leafCells = oracle::readBack(grid.leafCells, s.L);
    s.references = oracle::readBack(soup.references, s.Q);
    return s;
}

// The triangles of positions [begin, end), in ascending order.
std::vector<unsigned> sortedSlice(const std::vector<unsigned>& v, unsigned begin, unsigned end) {
    std::vector<unsigned> out(v.begin() + begin, v.begin() + end);
    std::sort(out.begin(), out.end());
    return out;
}

void expectSameGrid(const Snapshot& a, const Snapshot& b) {
    ASSERT_EQ(a.P, b.P) << "top-level pairs";
    ASSERT_EQ(a.Q, b.Q) << "leaf-level pairs";
    ASSERT_EQ(a.L, b.L) << "leaf cells";
    ASSERT_EQ(a.topCells.size(), b.topCells.size());
    for (size_t id = 0; id < a.topCells.size(); ++id) {
        EXPECT_EQ(a.topCells[id].x, b.topCells[id].x) << "first leaf of top cell " << id;
        EXPECT_EQ(a.topCells[id].y, b.topCells[id].y) << "leaf description of top cell " << id;
    }
    EXPECT_EQ(a.leafCounts, b.leafCounts) << "scanned leaf counts";

    // Sorted top-level pairs: the same keys position by position, the same triangles per key.
    std::vector<unsigned> trianglesA, trianglesB;
    for (unsigned i = 0; i < a.P; ++i) {
        ASSERT_EQ(a.topPairs[i].x, b.topPairs[i].x) << "key at top-level position " << i;
        trianglesA.push_back(a.topPairs[i].y);
        trianglesB.push_back(b.topPairs[i].y);
    }
    for (unsigned begin = 0, end = 0; begin < a.P; begin = end) {
        while (end < a.P && a.topPairs[end].x == a.topPairs[begin].x) ++end;
        EXPECT_EQ(sortedSlice(trianglesA, begin, end), sortedSlice(trianglesB, begin, end))
            << "triangles of top-level key " << a.topPairs[begin].x;
    }

    // Leaf cells exactly; references per leaf range, and the rejected tail, as sets.
    unsigned valid = 0;
    for (unsigned k = 0; k < a.L; ++k) {
        ASSERT_EQ(a.leafCells[k].x, b.leafCells[k].x) << "leaf cell " << k;
        ASSERT_EQ(a.leafCells[k].y, b.leafCells[k].y) << "leaf cell " << k;
        const uint2 r = a.leafCells[k];
        if (r.y > r.x) {
            ASSERT_LE(r.y, a.Q);
            EXPECT_EQ(sortedSlice(a.references, r.x, r.y), sortedSlice(b.references, r.x, r.y)) << "leaf cell " << k;
            valid = std::max(valid, r.y);
        }
    }
    EXPECT_EQ(sortedSlice(a.references, valid, a.Q), sortedSlice(b.references, valid, b.Q))
        << "triangles of the rejected leaf pairs";
}

// A per-frame rebuild with each level on the path given.
template <int N>
void rebuildWith(TwoLevelGrid& grid, FaceSoup<N>& soup, FastTwoLevelGridBuilder& builder, GridBuildPath top,
                 GridBuildPath leaf) {
    grid.unbindTextures();
    builder.topLevelCells = grid.allocateTopLevelBuffer();
    grid.clearTopLevelBuffer(builder.topLevelCells);
    builder.path = top;
    const unsigned pairs = builder.buildTopLevel(grid, soup, 0);
    builder.path = leaf;
    builder.buildLeafLevel(grid, soup, pairs, 0);
}

// Builds `first` and then `second` (blended in at t = 0.4) with every combination of paths
// and compares each with the kernels-only build of the same frame.
template <int N> void compareBuildPaths(const Soup& first, const Soup& second) {
    constexpr GridBuildPath kernels = GridBuildPath::kernels, host = GridBuildPath::hostLoops;
    KeyFrame frameA, frameB;
    fillKeyFrame(frameA, first);
    fillKeyFrame(frameB, second);
    TwoLevelGrid grid;
    FaceSoup<N> soup;
    FastTwoLevelGridBuilder builder;
    builder.path = kernels;
    builder.setup(grid, soup, frameA.faces, frameA.faces + frameA.faceCount, frameA);
    builder.build(grid, soup);
    const Snapshot reference = snapshot(grid, builder, soup);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame == 0 ? "setup frame" : "blended frame");
        if (frame == 1) {
            grid.bounds = BBox::empty();
            soup.interpolate(frameA, frameB, 0.4f, 0, grid.bounds.min, grid.bounds.max);
            builder.numTriangles = frameB.faceCount;
        }
        // The host loops first on the blended frame, so that they also start from a grid
        // the kernels did not build.
        rebuildWith(grid, soup, builder, host, host);
        const Snapshot hostLoops = snapshot(grid, builder, soup);
        rebuildWith(grid, soup, builder, kernels, kernels);
        const Snapshot generic = snapshot(grid, builder, soup);
        if (frame == 0) expectSameGrid(reference, generic);
        {
            SCOPED_TRACE("host loops");
            expectSameGrid(generic, hostLoops);
        }
        rebuildWith(grid, soup, builder, host, kernels);
        {
            SCOPED_TRACE("host top level, kernel leaf level");
            expectSameGrid(generic, snapshot(grid, builder, soup));
        }
        rebuildWith(grid, soup, builder, kernels, host);
        {
            SCOPED_TRACE("kernel top level, host leaf level");
            expectSameGrid(generic, snapshot(grid, builder, soup));
        }
    }
    grid.release();
    soup.release();
}

Soup movedSoup(const Soup& s, unsigned seed, float amount) {
    Soup m = s;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amount, amount);
    for (float4& v : m.vertices) {
        v.x += d(rng);
        v.y += d(rng);
        v.z += d(rng);
    }
    return m;
}

}  // namespace

TEST(GridBuildPaths, HostLoopsMatchTheKernelsOnRandomSoups) {
    struct Case {
        const char* name;
        unsigned seed, triangles;
        SoupKind kind;
        float extent;
    } cases[] = {
        {"mixed 300", 31, 300, SoupKind::mixed, 10.f},
        {"mixed 3000", 32, 3000, SoupKind::mixed, 10.f},
        {"clustered 2000 (deep leaf grids)", 33, 2000, SoupKind::clustered, 10.f},
        {"flat: zero extent along z", 34, 1000, SoupKind::flat, 10.f},
        {"mixed 800 at a large scale", 35, 800, SoupKind::mixed, 5000.f},
        {"mixed 20000: several chunks and tasks", 36, 20000, SoupKind::mixed, 10.f},
        {"clustered 30000", 37, 30000, SoupKind::clustered, 10.f},
        {"uniform 40000", 38, 40000, SoupKind::uniform, 100.f},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Soup soup = randomSoup(c.seed, c.triangles, c.kind, c.extent);
        const Soup moved = movedSoup(soup, c.seed + 100, 0.01f * c.extent);
        if (i % 2 == 0)
            compareBuildPaths<0>(soup, moved);
        else
            compareBuildPaths<1>(soup, moved);
    }
}

TEST(GridBuildPaths, HostLoopsMatchTheKernelsOnTheHorse) {
    const std::string dir = std::string(VELKOR_SHARED_SCENES) + "/horse-gallop";
    Soup a, b;
    if (!readObjTriangles(dir + "/horse00.obj", a) || !readObjTriangles(dir + "/horse12.obj", b))
        GTEST_SKIP() << "horse scene not available";
    compareBuildPaths<1>(a, b);
}

TEST(GridBuildPaths, EmptySceneOnTheHostLoops) {
    TwoLevelGrid grid;
    FaceSoup<0> soup;
    FastTwoLevelGridBuilder builder;
    KeyFrame frame;
    fillKeyFrame(frame, Soup{});
    builder.path = GridBuildPath::hostLoops;
    builder.setup(grid, soup, frame.faces, frame.faces, frame);
    builder.build(grid, soup);
    EXPECT_EQ(builder.numTopLevelPairs, 0u);
    EXPECT_EQ(builder.numLeafLevelPairs, 0u);
    EXPECT_EQ(builder.numLeafCells, 8u);
    const std::vector<uint2> leaves = oracle::readBack(grid.leafCells, 8);
    for (const uint2& c : leaves) EXPECT_TRUE(c.x == 0 && c.y == 0);
    grid.release();
    soup.release();
}
