// The host loops' SIMD forms of the per-triangle formulas against the scalar formulas the
// kernels run: box, top-level range, leaf range and the plane test of a 2 x 2 x 2 block of
// leaves must agree bit for bit, on awkward
// triangles (NaN and infinite corners, points on cell faces, just within the tolerances) and
// on frames with flat axes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Device/api/ParallelFor.h"

#if VELKOR_NATIVE_KERNELS

#include "Control/Algorithm/cpu/HostBuildSimd.h"

namespace {

using namespace gridbuild;

struct Triangle {
    float corners[9];
    float pad = 0.f;  // the SIMD load of the last corner reads one float more
};

unsigned bits(float f) {
    unsigned u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Triangles whose corners sit on, just beside and just within the tolerance of the cell
// faces of a grid with the given cell size, plus NaN, infinite, degenerate and outside ones.
std::vector<Triangle> awkwardTriangles(const vec3f& boundsMin, const vec3f& cellSize, const int res[3], unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    auto coordinate = [&](int a) {
        const float r = unit(rng);
        const float cell = std::floor(unit(rng) * float(res[a] + 2)) - 1.f;  // one cell beyond each side
        const float face = boundsMin[a] + cell * cellSize[a];
        if (r < 0.3f) return face;                                          // on a face
        if (r < 0.5f) return face + (unit(rng) - 0.5f) * 4e-5f * cellSize[a];  // within the tolerance
        if (r < 0.55f) return std::nextafter(face, r < 0.525f ? -inf : inf);
        if (r < 0.57f) return r < 0.56f ? nan : (unit(rng) < 0.5f ? inf : -inf);
        return boundsMin[a] + (unit(rng) * 1.2f - 0.1f) * float(res[a]) * cellSize[a];
    };
    std::vector<Triangle> out;
    for (int i = 0; i < 20000; ++i) {
        Triangle t;
        for (int v = 0; v < 3; ++v)
            for (int a = 0; a < 3; ++a) t.corners[3 * v + a] = coordinate(a);
        if (i % 7 == 0)  // degenerate: a repeated corner
            for (int a = 0; a < 3; ++a) t.corners[6 + a] = t.corners[a];
        out.push_back(t);
    }
    return out;
}

TriangleBox scalarBox(const Triangle& t) {
    const float* c = t.corners;
    return triangleBox(vec3f(c[0], c[1], c[2]), vec3f(c[3], c[4], c[5]), vec3f(c[6], c[7], c[8]));
}

struct FrameCase {
    const char* name;
    vec3f boundsMin, extent;
    int res[3];
};

TEST(HostBuildSimd, BoxesAndRangesMatchTheScalarFormulas) {
    const FrameCase cases[] = {
        {"cube", vec3f(0.f, 0.f, 0.f), vec3f(10.f, 10.f, 10.f), {8, 8, 8}},
        {"offset, uneven cells", vec3f(-3.7f, 12.25f, -1000.f), vec3f(7.1f, 0.3f, 2500.f), {13, 3, 200}},
        {"flat along y (zero cell size)", vec3f(-1.f, 2.f, -1.f), vec3f(2.f, 0.f, 2.f), {4, 2, 4}},
        {"large resolution", vec3f(0.f, 0.f, 0.f), vec3f(1.f, 1.f, 1.f), {300, 260, 2}},
    };
    for (const FrameCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        const vec3f gridRes(float(fc.res[0]), float(fc.res[1]), float(fc.res[2]));
        const vec3f cellSize = fc.extent / gridRes;
        const vec3f cellSizeRCP(1.f / cellSize.x, 1.f / cellSize.y, 1.f / cellSize.z);
        const TopLevelFrame frame = topLevelFrame(gridRes, fc.boundsMin, cellSize, cellSizeRCP);
        const simd::TopLevelLanes lanes(frame);
        // Leaf grids of a few top cells: 1 to 255 leaves per axis.
        const unsigned packedGrids[] = {0x010101u, 0x020202u, 0x07030Bu, 0xFF01FFu, 0x0180FFu};
        const std::vector<Triangle> triangles = awkwardTriangles(fc.boundsMin, cellSize, fc.res, 5);
        unsigned mixedBlocks = 0;  // blocks with leaves on both sides of the plane test
        for (const Triangle& t : triangles) {
            const TriangleBox expected = scalarBox(t);
            const simd::Box box = simd::triangleBox(t.corners);
            float lower[4], upper[4];
            _mm_storeu_ps(lower, box.lower);
            _mm_storeu_ps(upper, box.upper);
            for (int a = 0; a < 3; ++a) {
                ASSERT_EQ(bits(lower[a]), bits(expected.lower[a])) << "lower, axis " << a;
                ASSERT_EQ(bits(upper[a]), bits(expected.upper[a])) << "upper, axis " << a;
            }

            const TopLevelRange top = topLevelRange(expected, frame);
            __m128i lo4, hi4;
            simd::topLevelRange(box, lanes, lo4, hi4);
            int lo[4], hi[4];
            simd::store(lo4, lo);
            simd::store(hi4, hi);
            for (int a = 0; a < 3; ++a) {
                ASSERT_EQ(unsigned(lo[a]), top.lo[a]) << "top-level lo, axis " << a;
                ASSERT_EQ(unsigned(hi[a]), top.hi[a]) << "top-level hi, axis " << a;
            }

            // The leaf grids of the triangle's first top cell.
            const unsigned key = top.lo[0] + top.lo[1] * frame.resX + top.lo[2] * frame.slice;
            for (unsigned packed : packedGrids) {
                const LeafGrid grid = leafGrid(key, make_uint2(0, packed), frame.resX, frame.slice, fc.boundsMin, cellSize);
                const LeafRange leaf = leafLevelRange(expected, grid);
                simd::leafLevelRange(box, simd::LeafLanes(grid), lo4, hi4);
                simd::store(lo4, lo);
                simd::store(hi4, hi);
                for (int a = 0; a < 3; ++a) {
                    ASSERT_EQ(lo[a], leaf.lo[a]) << "leaf lo, axis " << a << ", grid " << std::hex << packed;
                    ASSERT_EQ(hi[a], leaf.hi[a]) << "leaf hi, axis " << a << ", grid " << std::hex << packed;
                }

                // The block of two leaves per axis at the range's start (moved inside the grid).
                if (grid.lr[0] < 2 || grid.lr[1] < 2 || grid.lr[2] < 2) continue;
                LeafRange block;
                for (int a = 0; a < 3; ++a) {
                    block.lo[a] = std::min(leaf.lo[a], int(grid.lr[a]) - 2);
                    block.hi[a] = block.lo[a] + 2;
                }
                unsigned loops = 0, visited = 0;
                auto collect = [&](unsigned, bool accepted) { loops |= unsigned(accepted) << visited++; };
                visitLeafCells(expected, block, grid, cellSize, collect);
                ASSERT_EQ(simd::blockPlaneMask(expected, block.lo, grid, cellSize), loops) << "grid " << std::hex << packed;
                if (loops != 0u && loops != 0xFFu) ++mixedBlocks;
            }
        }
        EXPECT_GT(mixedBlocks, 100u);
    }
}

}  // namespace

#endif
