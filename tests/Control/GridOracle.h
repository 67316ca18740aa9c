/*
 * Recomputes on the host what a built two-level grid has to contain and reports differences as
 * test expectations. checkGrid first turns the top-level pairs into one triangle set per cell.
 * From the sizes of these sets it derives the leaf resolution, the packed cell word and the first
 * leaf id, and with those it walks the leaf ranges and the triangle references they point to. The
 * builder's scratch pairs must therefore still be intact, and the two cell textures must be bound
 * to this grid. readGeometry supplies the vertices and faces to compare with.
 */
#pragma once
// An independent host check of a finished two-level grid: reads everything back from the
// device and compares it with brute-force geometry (double precision, exact triangle/box
// overlap) and with the documented resolution and range rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "Control/Algorithm/FastTwoLevelGridBuilder.h"
#include "Control/Structure/TwoLevelGrid.h"

namespace oracle {

// Double-precision vector for the geometric tests; converting the device's floats to it is exact.
struct D3 {
    double x, y, z;
    double operator[](int a) const { return a == 0 ? x : (a == 1 ? y : z); }
};
inline D3 d3(const float4& v) { return D3{v.x, v.y, v.z}; }
inline D3 sub(D3 a, D3 b) { return D3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 crs(D3 a, D3 b) { return D3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double dt(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Separating-axis test of a triangle against the box centre +- half (half may be 0 on an axis).
inline bool triangleOverlapsBox(D3 v0, D3 v1, D3 v2, D3 centre, D3 half) {
    // Moving the triangle into the box's frame makes the box symmetric about the origin, so one
    // radius per axis describes it.
    const D3 a = sub(v0, centre), b = sub(v1, centre), c = sub(v2, centre);
    const D3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The box projects to [-r, r]. With r = 0.5 and corners at 0.6, 0.9 and 1.2 the axis separates
    // them; a corner at exactly 0.5 does not, so touching counts as overlap. A zero axis from
    // parallel edges gives 0 on both sides and never separates.
    auto separated = [&](D3 axis) {
        const double pa = dt(a, axis), pb = dt(b, axis), pc = dt(c, axis);
        const double r = half.x * std::fabs(axis.x) + half.y * std::fabs(axis.y) + half.z * std::fabs(axis.z);
        return std::min({pa, pb, pc}) > r || std::max({pa, pb, pc}) < -r;
    };
    for (const D3& axis : axes)
        if (separated(axis)) return false;
    // After the three box normals come the triangle's normal and the nine edge cross products, 13
    // axes in total. If none separates the two convex shapes, they overlap.
    const D3 e[3] = {sub(b, a), sub(c, b), sub(a, c)};
    if (separated(crs(e[0], e[1]))) return false;
    for (const D3& edge : e)
        for (const D3& axis : axes)
            if (separated(crs(edge, axis))) return false;
    return true;
}

inline bool degenerate(D3 v0, D3 v1, D3 v2) {
    // Compares the squared normal with the fourth power of the longer edge at v0, so the verdict
    // does not depend on the triangle's size. Edges (1, 0, 0) and (0.5, 1e-6, 0) give 1e-12
    // against 1e-10 and count as degenerate.
    const D3 n = crs(sub(v1, v0), sub(v2, v0));
    const double scale = std::max({dt(sub(v1, v0), sub(v1, v0)), dt(sub(v2, v0), sub(v2, v0)), 1e-30});
    return dt(n, n) <= 1e-10 * scale * scale;
}

template <class T> std::vector<T> readBack(const T* source, size_t count) {
    std::vector<T> out(count);
    // An empty array causes no device call and gives an empty vector.
    if (count > 0) EXPECT_EQ(device::memcpy(out.data(), source, count * sizeof(T), device::CopyKind::deviceToHost), device::success);
    return out;
}

// Copies the pitched cell volume and drops the row padding. With rx = 10 a row holds 80 bytes; at
// a pitch of 512, row y = 1 starts at byte 512 of the raw copy and at element 10 of the result.
// The result is indexed by x + y * rx + z * rx * ry, the cell id used in checkGrid.
inline std::vector<uint2> readTopCells(const TwoLevelGrid& grid, const device::PitchedPtr& cells) {
    const unsigned rx = grid.res[0], ry = grid.res[1], rz = grid.res[2];
    std::vector<unsigned char> raw(cells.pitch * ry * rz);
    EXPECT_EQ(device::memcpy(raw.data(), cells.ptr, raw.size(), device::CopyKind::deviceToHost), device::success);
    std::vector<uint2> out(size_t(rx) * ry * rz);
    for (unsigned z = 0; z < rz; ++z)
        for (unsigned y = 0; y < ry; ++y)
            std::memcpy(&out[(size_t(z) * ry + y) * rx], raw.data() + (size_t(z) * ry + y) * cells.pitch, rx * sizeof(uint2));
    return out;
}

// The x, y and z of a face are indices into vertices.
struct Geometry {
    std::vector<float4> vertices;  // as the device holds them
    std::vector<uint4> faces;
};

// The leaf resolution rule, step by step in single precision.
inline unsigned leafRes(float cellSizeAxis, float f) {
    const float r = cellSizeAxis * f;
    // The negated comparison also sends NaN to 1. In a grid without thickness the volume is 0 and
    // f infinite, so the flat axis computes 0 * infinity = NaN and gets 1 leaf, while the others
    // are capped.
    if (!(r >= 1.f)) return 1;
    // The cap keeps a resolution within the eight bits it has in the packed cell word; below it
    // the fraction is cut off, so 3.9 gives 3.
    if (r >= 255.f) return 255;
    return static_cast<unsigned>(r);
}

// subdividedCells counts cells with more than 16 triangles, even if their resolution comes out as
// 1 on each axis. validLeafPairs is the number of references that lie in some leaf range.
struct Summary {
    unsigned subdividedCells = 0;
    unsigned emptyCells = 0;
    unsigned validLeafPairs = 0;
};

// Checks the finished grid of `builder` over `geometry`; `tolerance` is in cell widths.
inline Summary checkGrid(const TwoLevelGrid& grid, const FastTwoLevelGridBuilder& builder, const Geometry& g,
                         unsigned numTriangles, const unsigned* references) {
    Summary summary;
    const unsigned rx = grid.res[0], ry = grid.res[1], rz = grid.res[2];
    const unsigned cells = rx * ry * rz;
    const vec3f res{float(rx), float(ry), float(rz)};
    const vec3f cellSize = (grid.bounds.max - grid.bounds.min) / res;
    const vec3f cellRCP(1.f / cellSize.x, 1.f / cellSize.y, 1.f / cellSize.z);
    const D3 bmin{grid.bounds.min.x, grid.bounds.min.y, grid.bounds.min.z};
    const D3 cs{cellSize.x, cellSize.y, cellSize.z};
    // A band of a thousandth of the largest cell width in which the plane and overlap checks
    // accept either answer, since rounding may decide such cases.
    const double tol = 1e-3 * std::max({cs.x, cs.y, cs.z});

    // Fetches the three corners of triangle t. They come from floats, so casting them back to
    // float below loses nothing.
    auto corners = [&](unsigned t, D3& v0, D3& v1, D3& v2) {
        v0 = d3(g.vertices[g.faces[t].x]);
        v1 = d3(g.vertices[g.faces[t].y]);
        v2 = d3(g.vertices[g.faces[t].z]);
    };

    // Top level: the box rule gives the cells each triangle may touch.
    const unsigned P = builder.numTopLevelPairs;
    const std::vector<uint2> topPairs = readBack(grid.scratch.topLevelPairs, P);
    // Filled from the device's pairs and used as the reference for the leaf level below.
    std::vector<std::set<unsigned>> topSets(cells);
    unsigned ignored = 0, expectedPairs = 0;
    for (unsigned i = 0; i < P; ++i) {
        if (i > 0) EXPECT_LE(topPairs[i - 1].x, topPairs[i].x) << "top-level pairs sorted";
        // The id one past the last cell marks a pair that belongs to no cell. Such pairs count
        // towards P but enter no set.
        if (topPairs[i].x == cells) {
            ++ignored;
            continue;
        }
        EXPECT_LT(topPairs[i].x, cells);
        EXPECT_TRUE(topSets[topPairs[i].x].insert(topPairs[i].y).second) << "one pair per cell and triangle";
    }
    for (unsigned t = 0; t < numTriangles; ++t) {
        D3 v0, v1, v2;
        corners(t, v0, v1, v2);
        unsigned lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            // The range rule is followed in single precision. The 0.00001 margin makes a triangle
            // on a cell border reach both neighbours: with cells of width 1 starting at 0 and a
            // flat triangle at 2, lo is int(1.99999) = 1 and hi is int(2.00001) = 2.
            const float mn = std::fmin(std::fmin(float(v0[a]), float(v1[a])), float(v2[a]));
            const float mx = std::fmax(std::fmax(float(v0[a]), float(v1[a])), float(v2[a]));
            const float last = res[a] - 1.f;
            const float l = std::fmin(std::fmax((mn - grid.bounds.min[a]) * cellRCP[a] - 0.00001f, 0.f), last);
            lo[a] = unsigned(l);
            // The outer maximum keeps hi from falling below lo, so the cell counts below are at
            // least 1.
            hi[a] = unsigned(std::fmax(std::fmin(last, (mx - grid.bounds.min[a]) * cellRCP[a] + 0.00001f), l));
        }
        expectedPairs += (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
        // The plane test applies only to boxes that span several cells on all three axes. In the
        // other boxes each cell must hold the triangle.
        const bool tested = lo[0] != hi[0] && lo[1] != hi[1] && lo[2] != hi[2];
        const bool flat = degenerate(v0, v1, v2);
        D3 n = crs(sub(v1, v0), sub(v2, v0));
        const double len = std::sqrt(dt(n, n));
        if (len > 0) n = D3{n.x / len, n.y / len, n.z / len};
        for (unsigned z = 0; z < rz; ++z)
            for (unsigned y = 0; y < ry; ++y)
                for (unsigned x = 0; x < rx; ++x) {
                    // The loop visits the whole grid and not just the box, so stray entries in far
                    // cells are found as well.
                    const unsigned id = x + y * rx + z * rx * ry;
                    const bool inBox = x >= lo[0] && x <= hi[0] && y >= lo[1] && y <= hi[1] && z >= lo[2] && z <= hi[2];
                    const bool present = topSets[id].count(t) != 0;
                    if (!inBox) {
                        EXPECT_FALSE(present) << "triangle " << t << " outside its box in cell " << id;
                        continue;
                    }
                    const D3 centre{bmin.x + (x + 0.5) * cs.x, bmin.y + (y + 0.5) * cs.y, bmin.z + (z + 0.5) * cs.z};
                    if (!tested) {
                        EXPECT_TRUE(present) << "untested box cell " << id << " of triangle " << t;
                        continue;
                    }
                    if (flat) continue;  // no plane: either way is acceptable
                    // s is the signed distance from the cell centre to the triangle's plane, and
                    // reach is the cell's half extent along the normal. For cells of width 1 and
                    // normal (0, 0, 1) reach is 0.50001: a centre 0.3 away demands the triangle,
                    // one 0.7 away forbids it.
                    const double s = dt(n, sub(centre, v0));
                    const double reach = (cs.x * 0.5 + 1e-5) * std::fabs(n.x) + (cs.y * 0.5 + 1e-5) * std::fabs(n.y) +
                                         (cs.z * 0.5 + 1e-5) * std::fabs(n.z);
                    if (reach - std::fabs(s) > tol) EXPECT_TRUE(present) << "plane meets cell " << id << ", triangle " << t;
                    if (std::fabs(s) - reach > tol) EXPECT_FALSE(present) << "plane misses cell " << id << ", triangle " << t;
                    // Conservative whatever the plane rule: a triangle that truly meets the cell is there.
                    const D3 shrunk{std::max(cs.x * 0.5 - tol, 0.0), std::max(cs.y * 0.5 - tol, 0.0), std::max(cs.z * 0.5 - tol, 0.0)};
                    if (triangleOverlapsBox(v0, v1, v2, centre, shrunk)) EXPECT_TRUE(present) << "cell " << id << " tri " << t;
                }
    }
    // P includes the box cells turned down by the plane test, which appear as pairs with the id
    // past the last cell.
    EXPECT_EQ(P, expectedPairs) << "P equals the pairs of all triangle boxes";

    // Final top cells: leaf resolution, packed bits, first leaf ids, L.
    const std::vector<uint2> top = readTopCells(grid, builder.topLevelCells);
    // The running sum before a cell is its first leaf id: cells with 1, 8 and 1 leaves start at 0,
    // 1 and 9, and L is 10.
    unsigned leafTotal = 0;
    std::vector<unsigned> lrs(3 * cells);
    const float volume = cellSize.x * cellSize.y * cellSize.z;
    for (unsigned id = 0; id < cells; ++id) {
        const unsigned n = static_cast<unsigned>(topSets[id].size());
        unsigned lr[3] = {1, 1, 1};
        // Up to 16 triangles a cell stays a single leaf. Above that, f is the cube root of 1.2 * n
        // / volume: 100 triangles in a unit cube give q = 120 and f of about 4.93, hence 4 x 4 x 4
        // leaves.
        if (n > 16) {
            const float q = (1.2f * float(n)) / volume;
            const float f = std::exp2(std::log2(q) * 0.3333333134651184f);
            for (int a = 0; a < 3; ++a) lr[a] = leafRes(cellSize[a], f);
            ++summary.subdividedCells;
        }
        if (n == 0) ++summary.emptyCells;
        // The low three bytes hold the resolution, bit 28 marks at most 16 triangles and bit 30 at
        // least one. An empty cell gives 0x10010101, a cell with 5 triangles 0x50010101, and the
        // 100 triangles above 0x40040404.
        const unsigned packed = lr[0] | (lr[1] << 8) | (lr[2] << 16) | (n <= 16 ? 1u << 28 : 0u) | (n >= 1 ? 1u << 30 : 0u);
        EXPECT_EQ(top[id].y, packed) << "packed leaf description of cell " << id << " with " << n << " triangles";
        EXPECT_EQ(top[id].x, leafTotal) << "first leaf of cell " << id;
        for (int a = 0; a < 3; ++a) lrs[3 * id + a] = lr[a];
        leafTotal += lr[0] * lr[1] * lr[2];
    }
    EXPECT_EQ(builder.numLeafCells, leafTotal) << "L is the sum of the leaf counts";
    const unsigned L = builder.numLeafCells;

    // Through the textures as traversal reads them.
    for (unsigned id = 0; id < cells; id += std::max(1u, cells / 97)) {
        // Samples cells at an even stride, for 1000 cells each tenth one. The added 0.5 addresses
        // the texel's centre.
        const uint2 t = device::fetch(texTopLevelCells, float(id % rx) + 0.5f, float((id / rx) % ry) + 0.5f, float(id / (rx * ry)) + 0.5f);
        EXPECT_EQ(t.x, top[id].x);
        EXPECT_EQ(t.y, top[id].y);
    }

    // Leaf level.
    const unsigned Q = builder.numLeafLevelPairs;
    const std::vector<uint2> leaves = readBack(grid.leafCells, L);
    const std::vector<unsigned> refs = readBack(references, Q);
    // Empty ranges are left out, because their position says nothing about the tiling.
    std::vector<std::pair<unsigned, unsigned>> ranges;
    for (unsigned k = 0; k < L; ++k) {
        const uint2 c = device::fetch(texLeafCells, int(k));
        EXPECT_EQ(c.x, leaves[k].x);
        EXPECT_EQ(c.y, leaves[k].y);
        EXPECT_LE(leaves[k].x, leaves[k].y);
        if (leaves[k].y > leaves[k].x) ranges.push_back({leaves[k].x, leaves[k].y});
    }
    std::sort(ranges.begin(), ranges.end());
    unsigned covered = 0;
    for (const auto& r : ranges) {
        // In sorted order each range must start where the one before it ended, from 0 on. This
        // rules out both gaps and references shared by two leaves.
        EXPECT_EQ(r.first, covered) << "leaf ranges tile the reference array";
        covered = r.second;
    }
    // Q may exceed the covered part, as it also counts pairs that ended up in no leaf.
    EXPECT_LE(covered, Q);
    summary.validLeafPairs = covered;

    unsigned expectedLeafPairs = 0;
    for (unsigned id = 0; id < cells; ++id) {
        const unsigned x = id % rx, y = (id / rx) % ry, z = id / (rx * ry);
        const unsigned* lr = &lrs[3 * id];
        const vec3f cellMin(float(x) * cellSize.x + grid.bounds.min.x, float(y) * cellSize.y + grid.bounds.min.y,
                            float(z) * cellSize.z + grid.bounds.min.z);
        // A cell without triangles still owns one leaf, whose range must be exactly 0 to 0.
        if (topSets[id].empty()) {
            EXPECT_EQ(leaves[top[id].x].x, 0u);
            EXPECT_EQ(leaves[top[id].x].y, 0u);
        }
        for (unsigned t : topSets[id]) {  // leaf box count of each top pair (the documented rule)
            unsigned count = 1;
            for (int a = 0; a < 3; ++a) {
                // An axis without extent gets factor 0, which avoids dividing by zero and leaves
                // the triangle in its single leaf layer.
                const float rcp = cellSize[a] > 0.f ? float(lr[a]) / cellSize[a] : 0.f;
                D3 v0, v1, v2;
                corners(t, v0, v1, v2);
                const float mn = std::fmin(std::fmin(float(v0[a]), float(v1[a])), float(v2[a]));
                const float mx = std::fmax(std::fmax(float(v0[a]), float(v1[a])), float(v2[a]));
                // Here hi is exclusive. In a cell from 0 to 1 with 4 leaves, a triangle from 0.3
                // to 0.6 gives lo = int(1.19999) = 1 and hi = int(3.40001) = 3, so it counts for
                // leaves 1 and 2.
                int lo = int((mn - cellMin[a]) * rcp - 0.00001f), hi = int(rcp * (mx - cellMin[a]) + 1.00001f);
                lo = std::min(std::max(lo, 0), int(lr[a]) - 1);
                hi = std::max(std::min(hi, int(lr[a])), lo);
                count *= unsigned(hi - lo);
            }
            expectedLeafPairs += count;
        }
        const D3 leafSize{cs.x / lr[0], cs.y / lr[1], cs.z / lr[2]};
        const double leafTol = 1e-3 * std::max({leafSize.x, leafSize.y, leafSize.z});
        for (unsigned lz = 0; lz < lr[2]; ++lz)
            for (unsigned ly = 0; ly < lr[1]; ++ly)
                for (unsigned lx = 0; lx < lr[0]; ++lx) {
                    // Leaves of a cell lie together, x running fastest: in a 4 x 4 x 4 cell, leaf
                    // (1, 2, 3) is 1 + 8 + 48 = 57 after the first.
                    const uint2 range = leaves[top[id].x + lx + ly * lr[0] + lz * lr[0] * lr[1]];
                    std::set<unsigned> leafSet;
                    // The second bound keeps a wrong range from reading past the references.
                    for (unsigned i = range.x; i < range.y && i < Q; ++i) {
                        EXPECT_TRUE(leafSet.insert(refs[i]).second) << "triangle twice in one leaf";
                        EXPECT_TRUE(topSets[id].count(refs[i])) << "leaf holds only triangles of its top cell";
                    }
                    const D3 centre{cellMin.x + (lx + 0.5) * leafSize.x, cellMin.y + (ly + 0.5) * leafSize.y,
                                    cellMin.z + (lz + 0.5) * leafSize.z};
                    const D3 shrunk{std::max(leafSize.x * 0.5 - leafTol, 0.0), std::max(leafSize.y * 0.5 - leafTol, 0.0),
                                    std::max(leafSize.z * 0.5 - leafTol, 0.0)};
                    // Only missing triangles are errors here; a triangle of the top cell that sits
                    // in a leaf it does not touch is accepted.
                    for (unsigned t : topSets[id]) {
                        D3 v0, v1, v2;
                        corners(t, v0, v1, v2);
                        if (degenerate(v0, v1, v2)) continue;  // cannot be hit
                        if (triangleOverlapsBox(v0, v1, v2, centre, shrunk))
                            EXPECT_TRUE(leafSet.count(t)) << "leaf " << lx << "," << ly << "," << lz << " of cell " << id
                                                          << " misses triangle " << t;
                    }
                }
    }
    EXPECT_EQ(Q, expectedLeafPairs) << "Q equals the leaf pairs of all top-level pairs";
    return summary;
}

// The counts are numbers of elements, not bytes.
inline Geometry readGeometry(const float4* vertices, size_t vertexCount, const uint4* faces, size_t faceCount) {
    Geometry g;
    g.vertices = readBack(vertices, vertexCount);
    g.faces = readBack(faces, faceCount);
    return g;
}

}  // namespace oracle
