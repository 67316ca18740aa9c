// The packet kernels of the native trace, for every instruction set this processor offers,
// against brute force over all triangles: coherent packets (one origin, a narrow cone),
// shadow-like packets (scattered origins towards one light), grazing and axis-parallel
// directions, origins inside the grid, a single ray, a miss of the whole grid, an empty grid,
// and packets of mixed direction signs (handed back to the per-ray walk untouched). And the
// grouping of an image's rays into tiles, partial tiles at the border included.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Engine/cpu/NativeTrace.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/LightSourceDevice.h"
#include "Primitive/PixelSampler.h"
#include "Integrator/Shading.h"
#include "Utils/CUDAUtil.h"
#include "PacketChecks.h"
#include "TraceScene.h"

namespace {

using namespace packet_checks;
using native_trace::GridView;
using native_trace::kPacketRays;
using native_trace::PacketKernels;
using native_trace::RayLayout;
using native_trace::RayPacket;

vec3f lerp(const vec3f& a, const vec3f& b, float t) { return a + (b - a) * t; }

// Packets of neighbouring rays over a soup in [0, extent]: camera-like packets (one origin
// outside or inside the bounds, directions in a narrow cone, some with a zero component) and
// shadow-like packets (origins scattered over the bounds, ends on a small square), then
// shadow packets that end inside the soup.
std::vector<std::vector<TestRay>> coherentPackets(const vec3f& extent, unsigned seed, unsigned count) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    auto inBounds = [&] { return vec3f(unit(random) * extent.x, unit(random) * extent.y, unit(random) * extent.z); };
    std::vector<std::vector<TestRay>> packets;
    for (unsigned p = 0; p < count; ++p) {
        std::vector<TestRay> rays;
        const unsigned size = p % 7 == 3 ? 1u : kPacketRays - (p % 5) * 9;
        if (p % 2 == 0) {
            // Camera: from outside (or, every fourth packet, inside) towards a point of the soup.
            const vec3f o = p % 4 == 2 ? inBounds() : vec3f(-0.6f * extent.x, 1.3f * extent.y * unit(random), -0.4f * extent.z);
            const vec3f centre = inBounds() - o;
            const float spread = 0.02f + 0.1f * unit(random);
            for (unsigned k = 0; k < size; ++k) {
                vec3f d = centre + vec3f(unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f) * (spread * centre.len());
                if (k % 11 == 5) d.y = 0.f;  // parallel to the xz plane
                if (k % 13 == 7) d.z = 0.f;
                // Those rays leave x the only axis of one sign: the spread keeps its sign.
                if (d.x * centre.x <= 0.f) d.x = centre.x;
                rays.push_back({o, d});
            }
        } else {
            // Shadow: scattered origins, each ray ends at parameter 1 on a small light square.
            const vec3f light(extent.x * unit(random), 1.2f * extent.y, extent.z * unit(random));
            const vec3f centre = inBounds();
            for (unsigned k = 0; k < size; ++k) {
                const vec3f o = lerp(centre, inBounds(), 0.15f);
                const vec3f q = light + vec3f(unit(random), 0.f, unit(random)) * (0.1f * extent.x);
                rays.push_back({o, q - o});
            }
        }
        packets.push_back(rays);
    }
    // Shadow rays that end amid the triangles, on a wide square: they diverge, and triangles
    // just beyond their ends share their last cells.
    for (unsigned p = 0; p < count / 3; ++p) {
        std::vector<TestRay> rays;
        const vec3f light(0.25f * extent.x * unit(random), (0.4f + 0.3f * unit(random)) * extent.y,
                          0.25f * extent.z * unit(random));
        const vec3f centre = inBounds();
        const bool down = p % 2 == 1;  // the square above or below the origins
        for (unsigned k = 0; k < kPacketRays; ++k) {
            vec3f o = lerp(centre, inBounds(), 0.05f);
            o.y = down ? extent.y * (0.9f + 0.1f * unit(random)) : 0.1f * extent.y * unit(random);
            const vec3f q = light + vec3f(unit(random), 0.f, unit(random)) * (0.6f * extent.x);
            rays.push_back({o, q - o});
        }
        packets.push_back(rays);
    }
    return packets;
}

TEST(PacketTraversal, CoherentPacketsMatchBruteForce) {
    ASSERT_FALSE(offeredKernels().empty());
    {
        const vec3f extent(1.f, 1.f, 1.f);
        const HostSoup soup = randomSoup(21, 1500, extent);
        checkPackets(soup, BuiltScene<0>(soup), coherentPackets(extent, 210, 60), "cube soup, renderer's grid");
    }
    {
        const vec3f extent(3.f, 0.5f, 1.5f);
        const HostSoup soup = randomSoup(22, 1200, extent);
        checkPackets(soup, BuiltScene<1>(soup), coherentPackets(extent, 220, 60), "flat soup, renderer's grid");
    }
    {
        // Coarse top level with fine leaf grids.
        const vec3f extent(1.f, 2.f, 1.f);
        const HostSoup soup = randomSoup(23, 2000, extent);
        const int res[3] = {3, 2, 4};
        checkPackets(soup, DeviceScene<0>(soup, buildHostGrid(soup, res, 0.5f)), coherentPackets(extent, 230, 60),
                     "coarse top, fine leaves");
    }
    {
        // A fine top level that few triangles occupy: camera packets pass most of their slices
        // without the per-register rectangles, on the strength of a packet-wide bound.
        const vec3f extent(2.f, 1.f, 1.5f);
        const HostSoup soup = randomSoup(24, 250, extent);
        const int res[3] = {24, 12, 18};
        checkPackets(soup, DeviceScene<1>(soup, buildHostGrid(soup, res, 2.f)), coherentPackets(extent, 240, 90),
                     "sparse fine top level");
    }
}

// A room: a floor and a ceiling of small quads, a few triangles between them.
HostSoup roomSoup() {
    HostSoup soup = randomSoup(51, 120, vec3f(1.f, 0.5f, 1.f));
    for (vec3f& v : soup.vertices) v.y += 0.25f;
    for (const float y : {0.f, 1.f}) {
        const unsigned n = 24;
        const unsigned first = static_cast<unsigned>(soup.vertices.size());
        for (unsigned j = 0; j <= n; ++j)
            for (unsigned i = 0; i <= n; ++i) soup.vertices.push_back(vec3f(float(i) / n, y, float(j) / n));
        for (unsigned j = 0; j < n; ++j)
            for (unsigned i = 0; i < n; ++i) {
                const unsigned a = first + j * (n + 1) + i;
                soup.faces.push_back({a, a + 1, a + n + 2});
                soup.faces.push_back({a, a + n + 2, a + n + 1});
            }
    }
    return soup;
}

// Rays in the room that run just below the ceiling, or end just below or just above it: they
// pass the ceiling's cells, which their triangles fill only in a thin layer.
std::vector<std::vector<TestRay>> underCeilingPackets(unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::vector<std::vector<TestRay>> packets;
    for (unsigned p = 0; p < 48; ++p) {
        // Ends just below the ceiling, or (every third packet) some of them just above it.
        const float endY = p % 3 == 2 ? 1.f + 0.004f * (unit(random) - 0.5f) : 1.f - 0.0005f - 0.01f * unit(random);
        const vec3f light(0.2f + 0.6f * unit(random), endY, 0.2f + 0.6f * unit(random));
        std::vector<TestRay> rays;
        const bool fromWall = p % 2 == 1;  // from the wall z = 0 nearly along z, else from the floor
        const vec3f centre = fromWall ? vec3f(unit(random), 0.7f + 0.29f * unit(random), 0.f)
                                      : vec3f(unit(random), 0.f, unit(random));
        for (unsigned k = 0; k < kPacketRays; ++k) {
            vec3f o = centre + vec3f(0.05f * unit(random), fromWall ? 0.f : 0.f, fromWall ? 0.f : 0.05f * unit(random));
            if (fromWall) o.y = std::min(o.y + 0.005f * unit(random), light.y);
            const vec3f q = light + vec3f(0.2f * unit(random), 0.f, 0.2f * unit(random));
            rays.push_back({o, q - o});
        }
        packets.push_back(rays);
    }
    return packets;
}

TEST(PacketTraversal, RaysBesideTheTrianglesOfATopCellMatchBruteForce) {
    const HostSoup soup = roomSoup();
    checkPackets(soup, BuiltScene<0>(soup), underCeilingPackets(61), "room, renderer's grid");
}

// Shadow rays from the floor of the room end on a light quad just below the ceiling. Two
// thin quads lie just in front of the light: one at parameter 0.99985 along the rays (it
// blocks) and one at 0.99993 (past the occlusion limit: it does not). The walk stops short of
// the light, and must still reach the first quad.
HostSoup roomWithLightSoup(float aLightY, float aBlocksAt, float aPassesAt) {
    HostSoup soup = roomSoup();
    auto quad = [&](float x0, float x1, float y) {
        const unsigned first = static_cast<unsigned>(soup.vertices.size());
        for (const vec3f& v : {vec3f(x0, y, 0.3f), vec3f(x1, y, 0.3f), vec3f(x1, y, 0.7f), vec3f(x0, y, 0.7f)})
            soup.vertices.push_back(v);
        soup.faces.push_back({first, first + 1, first + 2});
        soup.faces.push_back({first, first + 2, first + 3});
    };
    quad(0.3f, 0.7f, aLightY);
    // A plane at height y below the light meets a ray from the floor at 1 - (light - y) / light.
    quad(0.3f, 0.43f, aLightY * aBlocksAt);
    quad(0.43f, 0.57f, aLightY * aPassesAt);
    return soup;
}

std::vector<std::vector<TestRay>> towardsLightPackets(float aLightY, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::vector<std::vector<TestRay>> packets;
    for (unsigned p = 0; p < 24; ++p) {
        const vec3f centre(0.1f + 0.8f * unit(random), 0.f, 0.1f + 0.8f * unit(random));
        std::vector<TestRay> rays;
        for (unsigned k = 0; k < kPacketRays; ++k) {
            const vec3f o = centre + vec3f(0.05f * unit(random), 0.f, 0.05f * unit(random));
            const vec3f q(0.3f + 0.4f * unit(random), aLightY, 0.3f + 0.4f * unit(random));
            rays.push_back({o, q - o});
        }
        packets.push_back(rays);
    }
    return packets;
}

TEST(PacketTraversal, ShadowRaysStopShortOfTheLightButNotOfTheOcclusionLimit) {
    const float lightY = 0.9f;
    const HostSoup soup = roomWithLightSoup(lightY, 0.99985f, 0.99993f);
    const std::vector<std::vector<TestRay>> packets = towardsLightPackets(lightY, 71);
    // The fixture does what it says: each quad's rays are blocked as intended by brute force.
    unsigned blocked = 0, passed = 0;
    for (const auto& rays : packets)
        for (const TestRay& r : rays) {
            const vec3f end = r.o + r.d;
            if (end.x < 0.43f) blocked += occludedByBruteForce(soup, r) ? 1u : 0u;
            else if (end.x < 0.57f) passed += occludedByBruteForce(soup, r) ? 0u : 1u;
        }
    EXPECT_GT(blocked, 100u);
    EXPECT_GT(passed, 100u);
    checkPackets(soup, BuiltScene<0>(soup), packets, "room with a light, renderer's grid");
}

// Shadow rays from far outside the grid (a thousand times its size away), each aimed just
// inside a corner of a triangle, where the triangle touches its own box, and ending beyond
// it: the boxes of cells and triangles, compared with the rays within rounding only, must
// not be passed by where a ray meets them at their very edge.
TEST(PacketTraversal, ShadowRaysFromFarAwayMatchBruteForce) {
    const vec3f extent(1.f, 1.f, 1.f);
    const HostSoup soup = randomSoup(81, 3000, extent);
    std::mt19937 random(82);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::vector<std::vector<TestRay>> packets;
    for (unsigned p = 0; p < 40; ++p) {
        const vec3f from(-700.f + 20.f * unit(random), 400.f + 20.f * unit(random), -300.f + 20.f * unit(random));
        std::vector<TestRay> rays;
        for (unsigned k = 0; k < kPacketRays; ++k) {
            const vec3f o = from + vec3f(unit(random), unit(random), unit(random));
            const auto& f = soup.faces[random() % soup.faces.size()];
            const vec3f corner = soup.vertices[f[random() % 3]];
            const vec3f centroid = (soup.vertices[f[0]] + soup.vertices[f[1]] + soup.vertices[f[2]]) * (1.f / 3.f);
            const vec3f q = corner + (centroid - corner) * 1e-3f;
            rays.push_back({o, (q - o) * 1.01f});
        }
        packets.push_back(rays);
    }
    // Occlusion only: single precision itself decides the closest hits from that far.
    const BuiltScene<0> scene(soup);
    const GridView grid = native_trace::gridViewOf(scene.storage());
    ASSERT_NE(grid.triangles, nullptr);
    for (const PacketKernels* kernels : offeredKernels()) {
        unsigned occluded = 0, visible = 0;
        for (const std::vector<TestRay>& rays : packets)
            checkOcclusion(soup, *kernels, grid, rays, kernels->name, occluded, visible);
        EXPECT_GT(occluded, 500u) << kernels->name;
        EXPECT_GT(visible, 100u) << kernels->name;
    }
}

// The build's records and boxes serve the traversal only while the grid, faces and vertices
// they came from are the bound ones; each triangle's record holds its corners and their box,
// each top cell's box the part of the cell's triangles within the cell.
TEST(PacketTraversal, BuildBoxesServeOnlyTheGridTheyCameFrom) {
    const HostSoup soup = roomSoup();
    BuiltScene<0> scene(soup);
    const GridView view = native_trace::gridViewOf(scene.storage());
    ASSERT_NE(view.triangles, nullptr) << "the host build leaves its triangle records";
    ASSERT_NE(view.cellBoxes, nullptr) << "the host build leaves its cell boxes";
    for (size_t t = 0; t < soup.faces.size(); ++t) {
        for (int a = 0; a < 3; ++a) {
            float lo = soup.vertices[soup.faces[t][0]][a], hi = lo;
            for (int c = 1; c < 3; ++c) {
                lo = std::min(lo, soup.vertices[soup.faces[t][c]][a]);
                hi = std::max(hi, soup.vertices[soup.faces[t][c]][a]);
            }
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(view.triangles[t].corners[3 * c + a], soup.vertices[soup.faces[t][c]][a]) << "triangle " << t;
            EXPECT_EQ(view.triangles[t].lower[a], lo) << "triangle " << t;
            EXPECT_EQ(view.triangles[t].upper[a], hi) << "triangle " << t;
        }
    }
    // Every triangle of a top cell's leaf cells: its box, clipped to the cell widened by a
    // hundredth, lies in the cell's box. The room's ceiling cells hold a thin layer only.
    unsigned thin = 0;
    for (int z = 0; z < view.topDepth; ++z)
        for (int y = 0; y < view.topHeight; ++y)
            for (int x = 0; x < view.topWidth; ++x) {
                const size_t id = size_t(x) + size_t(view.topWidth) * (size_t(y) + size_t(view.topHeight) * size_t(z));
                const unsigned first = view.topCells[2 * id], packed = view.topCells[2 * id + 1];
                if ((packed & kLeafNonEmptyBit) == 0u) continue;
                const unsigned leaves = (packed & 0xFFu) * ((packed >> 8) & 0xFFu) * ((packed >> 16) & 0xFFu);
                const float* box = view.cellBoxes + 8 * id;
                const int cell[3] = {x, y, z};
                thin += box[5] - box[1] < 0.1f * view.cellSize[1];
                for (unsigned l = first; l < first + leaves; ++l)
                    for (unsigned r = view.leafCells[2 * l]; r < view.leafCells[2 * l + 1]; ++r) {
                        const unsigned t = view.references[r];
                        for (int a = 0; a < 3; ++a) {
                            const float cellLo = view.boundsMin[a] + view.cellSize[a] * float(cell[a]);
                            const float margin = 0.01f * view.cellSize[a];
                            const float lo = std::max(view.triangles[t].lower[a], cellLo - margin);
                            const float hi = std::min(view.triangles[t].upper[a], cellLo + view.cellSize[a] + margin);
                            EXPECT_LE(box[a], lo) << "top cell " << id << ", triangle " << t;
                            EXPECT_GE(box[4 + a], hi) << "top cell " << id << ", triangle " << t;
                        }
                    }
            }
    EXPECT_GT(thin, 0u) << "cells of the floor or the ceiling";
    {
        // Another grid bound directly: the boxes no longer count, for either instance.
        const int res[3] = {2, 2, 2};
        DeviceScene<0> other(soup, buildHostGrid(soup, res, 0.5f));
        EXPECT_EQ(native_trace::gridViewOf(other.storage()).triangles, nullptr);
        EXPECT_EQ(native_trace::gridViewOf(other.storage()).cellBoxes, nullptr);
        EXPECT_EQ(native_trace::gridViewOf(scene.storage()).triangles, nullptr);
        EXPECT_EQ(native_trace::gridViewOf(scene.storage()).cellBoxes, nullptr);
    }
    // A build of the other instance: its own boxes, none for the first.
    BuiltScene<1> second(soup);
    EXPECT_NE(native_trace::gridViewOf(second.storage()).triangles, nullptr);
    EXPECT_NE(native_trace::gridViewOf(second.storage()).cellBoxes, nullptr);
    EXPECT_EQ(native_trace::gridViewOf(scene.storage()).triangles, nullptr);
    EXPECT_EQ(native_trace::gridViewOf(scene.storage()).cellBoxes, nullptr);
}

TEST(PacketTraversal, EdgeCasesOfPacketsAndGrids) {
    const vec3f extent(1.f, 1.f, 1.f);
    const HostSoup soup = randomSoup(31, 800, extent);
    BuiltScene<0> scene(soup);
    const GridView grid = native_trace::gridViewOf(scene.storage());
    const GridView empty{};
    for (const PacketKernels* kernels : offeredKernels()) {
        const std::string name = kernels->name;

        // Directions of both signs on every axis: handed back untouched.
        std::vector<TestRay> mixed;
        for (unsigned k = 0; k < 8; ++k)
            mixed.push_back({vec3f(0.5f, 0.5f, 0.5f), vec3f(k & 1 ? 1.f : -1.f, k & 2 ? 1.f : -1.f, k & 4 ? 1.f : -1.f)});
        RayPacket packet = packetOf(mixed, kNoHit);
        EXPECT_FALSE(kernels->traceClosest(grid, packet)) << name;
        EXPECT_FALSE(kernels->traceOcclusion(grid, packet)) << name;
        for (unsigned k = 0; k < packet.count; ++k) EXPECT_EQ(packet.best[k], kNoHit) << name;

        // Rays that pass beside the grid, and any packet on an empty grid: no hit, no fetch.
        std::vector<TestRay> beside(kPacketRays, TestRay{vec3f(-1.f, 3.f, -1.f), vec3f(1.f, 0.1f, 1.f)});
        for (const GridView* g : {&grid, &empty}) {
            RayPacket closest = packetOf(beside, kNoHit), shadow = packetOf(beside, kNoHit);
            EXPECT_TRUE(kernels->traceClosest(*g, closest)) << name;
            EXPECT_TRUE(kernels->traceOcclusion(*g, shadow)) << name;
            for (unsigned k = 0; k < kPacketRays; ++k) {
                EXPECT_EQ(closest.best[k], kNoHit) << name;
                EXPECT_EQ(shadow.best[k], kNoHit) << name;
            }
        }
        RayPacket nothing = packetOf({}, kNoHit);
        EXPECT_TRUE(kernels->traceClosest(grid, nothing)) << name;
    }
}

// The renderer's shadow rays as the packet kernels generate them equal the generator's, bit
// for bit: origins, directions and the initial distance of a traced ray.
TEST(PacketTraversal, GeneratedShadowRaysEqualTheGenerator) {
    const unsigned n = 700, samples = 4, seed = 9640812u;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-3.f, 3.f);
    std::vector<float> rows(size_t(n) * 8, 0.f);
    for (unsigned p = 0; p < n; ++p)
        for (unsigned row = 0; row < 3; ++row) rows[row * n + p] = coordinate(random);
    LightSource light;
    light.position = vec3f(-0.8f, 4.49f, -1.2f);
    light.edge1 = vec3f(1.6f, 0.f, 0.1f);
    light.edge2 = vec3f(0.f, 0.05f, 1.6f);
    light.normal = vec3f(0.f, -1.f, 0.f);
    uploadLightSource(light);
    uploadShadowRayConstants(samples, n, seed);
    const AreaLightShadowRayGenerator<SimpleRayBuffer, 2, 2> generator{SimpleRayBuffer{rows.data()}};
    const native_trace::ShadowRaySource source = 
        native_trace::PacketGenerated<AreaLightShadowRayGenerator<SimpleRayBuffer, 2, 2>>::source(generator);

    std::vector<unsigned> ids;
    for (unsigned k = 0; k < 45; ++k) ids.push_back((k * 977u + 13u) % (n * samples));  // any order, a partial register
    for (const PacketKernels* kernels : offeredKernels()) {
        RayPacket packet;
        kernels->shadowRays(source, ids.data(), static_cast<unsigned>(ids.size()), packet);
        ASSERT_EQ(packet.count, ids.size());
        for (unsigned k = 0; k < packet.count; ++k) {
            vec3f o, d;
            const float initial = generator(ids[k], o, d);
            const float got[7] = {packet.ox[k], packet.oy[k], packet.oz[k], packet.dx[k],
                                  packet.dy[k], packet.dz[k], packet.best[k]};
            const float want[7] = {o.x, o.y, o.z, d.x, d.y, d.z, initial};
            for (int c = 0; c < 7; ++c)
                EXPECT_EQ(bitsOf(got[c]), bitsOf(want[c])) << kernels->name << ": ray " << ids[k] << ", value " << c;
        }
    }
}

// Camera rays as the packet kernels generate them equal the camera's, bit for bit, for
// sub-pixel samples of several images and an image width that divides nothing evenly.
TEST(PacketTraversal, GeneratedCameraRaysEqualTheCamera) {
    const int width = 333, height = 201;
    const CameraRecord record = buildCameraRecord(vec3f(0.3f, 1.1f, 4.f), vec3f(-0.1f, -0.2f, -1.f), vec3f(0.f, 1.f, 0.f),
                                                  52.f, width, height);
    checkCudaCall(device::copyToSymbol(dcCamera, &record, sizeof(record)));
    uploadRegularPixelSampler(width, height);
    native_trace::CameraRaySource source;
    const vec3f* from[4] = {&record.position, &record.cornerDirection, &record.pixelStepX, &record.pixelStepY};
    float* to[4] = {source.position, source.corner, source.stepX, source.stepY};
    for (int v = 0; v < 4; ++v) to[v][0] = from[v]->x, to[v][1] = from[v]->y, to[v][2] = from[v]->z;
    source.width = static_cast<float>(width);
    std::vector<unsigned> pixels;
    for (unsigned k = 0; k < 53; ++k) pixels.push_back((k * 1237u + 5u) % unsigned(width * height));
    pixels.push_back(unsigned(width * height) - 1u);
    for (const PacketKernels* kernels : offeredKernels()) {
        for (int imageId : {0, 5, 15, 16}) {
            source.imageId = imageId;
            RayPacket packet;
            kernels->cameraRays(source, pixels.data(), static_cast<unsigned>(pixels.size()), packet);
            ASSERT_EQ(packet.count, pixels.size());
            for (unsigned k = 0; k < packet.count; ++k) {
                const float2 sample = regularSample(pixels[k], imageId);
                const vec3f d = record.direction(sample.x, sample.y);
                const float got[6] = {packet.ox[k], packet.oy[k], packet.oz[k], packet.dx[k], packet.dy[k], packet.dz[k]};
                const float want[6] = {record.position.x, record.position.y, record.position.z, d.x, d.y, d.z};
                for (int c = 0; c < 6; ++c)
                    EXPECT_EQ(bitsOf(got[c]), bitsOf(want[c]))
                        << kernels->name << ": pixel " << pixels[k] << ", image " << imageId << ", value " << c;
            }
        }
    }
}

// The simple mode's colours, a register at a time, against the scalar shading of each ray bit
// for bit: misses, triangles that are degenerate (zero area, a point) or huge, several
// materials, directions with signed zeros, and a packet whose last register is partial.
TEST(PacketTraversal, SimpleColorsEqualTheScalarShading) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uni(-2.f, 2.f);
    // Vertices: random ones, then a repeated point and three collinear ones, then a huge one.
    std::vector<float> vertices;
    for (int v = 0; v < 60; ++v) vertices.insert(vertices.end(), {uni(rng), uni(rng), uni(rng), 0.f});
    vertices.insert(vertices.end(), {1.f, 1.f, 1.f, 0.f, 2.f, 2.f, 2.f, 0.f, 3.f, 3.f, 3.f, 0.f, 3e18f, -2e18f, 1e18f, 0.f});
    const unsigned point = 60, huge = 63;
    const float diffuse[] = {0.7f, 0.5f, 0.3f, 1.f, 0.1f, 0.9f, 0.25f, 1.f, 1.f, 0.f, 0.5f, 1.f};
    auto word = [](unsigned u) {
        float f;
        std::memcpy(&f, &u, sizeof(f));
        return f;
    };
    std::vector<float> faces;
    std::vector<unsigned> references;
    for (unsigned t = 0; t < 40; ++t) {
        unsigned c[3] = {t % 60, (t * 7 + 1) % 60, (t * 13 + 2) % 60};
        if (t == 5) c[0] = c[1] = c[2] = point;                   // a point
        if (t == 6) c[0] = point, c[1] = point + 1, c[2] = point + 2;  // collinear
        if (t == 7) c[1] = huge;                                  // squared normal length overflows
        faces.insert(faces.end(), {word(c[0]), word(c[1]), word(c[2]), word(t % 3)});
        references.push_back(39 - t);
    }
    GridView grid{};
    grid.references = references.data();
    grid.faces = faces.data();
    grid.faceCount = faces.size() / 4;
    grid.vertices = vertices.data();
    grid.vertexCount = vertices.size() / 4;
    const native_trace::SimpleShadingSource source{diffuse, {0.15f, 0.2f, 0.3f}};

    RayPacket packet;
    packet.count = kPacketRays - 3;
    for (unsigned k = 0; k < kPacketRays; ++k) {
        packet.dx[k] = k % 11 == 0 ? -0.f : uni(rng);
        packet.dy[k] = k % 13 == 0 ? 0.f : uni(rng);
        packet.dz[k] = uni(rng);
        packet.best[k] = k % 9 == 4 ? 3.4028235e38f : 1.f + float(k);
        packet.hitRef[k] = k % 40;
    }
    for (const PacketKernels* kernels : offeredKernels()) {
        SCOPED_TRACE(kernels->name);
        float colors[3 * kPacketRays];
        kernels->simpleColors(grid, source, packet, colors);
        for (unsigned k = 0; k < packet.count; ++k) {
            vec3f want(source.background[0], source.background[1], source.background[2]);
            if (packet.best[k] < 3.4028235e38f) {
                const unsigned t = references[packet.hitRef[k]];
                vec3f corner[3];
                for (int c = 0; c < 3; ++c) {
                    const float* v = &vertices[4 * bitsOf(faces[4 * t + c])];
                    corner[c] = vec3f(v[0], v[1], v[2]);
                }
                const float* kd = &diffuse[4 * bitsOf(faces[4 * t + 3])];
                want = simpleShading(vec3f(packet.dx[k], packet.dy[k], packet.dz[k]), corner[0], corner[1], corner[2],
                                     make_float4(kd[0], kd[1], kd[2], kd[3]));
            }
            const float got[3] = {colors[k], colors[kPacketRays + k], colors[2 * kPacketRays + k]};
            EXPECT_EQ(bitsOf(got[0]), bitsOf(want.x)) << "ray " << k;
            EXPECT_EQ(bitsOf(got[1]), bitsOf(want.y)) << "ray " << k;
            EXPECT_EQ(bitsOf(got[2]), bitsOf(want.z)) << "ray " << k;
        }
        // Empty face and vertex tables read zeros, as empty textures do: every hit is a point
        // triangle of material 0, shaded black.
        GridView empty = grid;
        empty.faceCount = empty.vertexCount = 0;
        kernels->simpleColors(empty, source, packet, colors);
        for (unsigned k = 0; k < packet.count; ++k) {
            const bool hit = packet.best[k] < 3.4028235e38f;
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ(bitsOf(colors[a * kPacketRays + k]), bitsOf(hit ? 0.f : source.background[a])) << "ray " << k;
        }
    }
}

// The tiles of an image cover every ray index exactly once, partial tiles at the right and
// bottom borders included; a packet holds either all samples of its pixels or one sample of
// each, in rows or in square blocks; other launches go in runs of consecutive indices.
TEST(PacketTraversal, ImageTilesCoverEveryRayOnce) {
    struct Case {
        unsigned width, height, samples, tileX, tileY;
        bool tiled;
        unsigned blockSide;
    };
    const Case cases[] = {{16, 8, 1, 8, 8, true, 0},   {13, 11, 1, 8, 8, true, 0},  {13, 11, 4, 8, 8, true, 0},
                          {13, 11, 4, 4, 4, true, 0},  {1, 1, 4, 4, 4, true, 0},    {70, 9, 1, 32, 2, true, 0},
                          {7, 3, 0, 8, 8, false, 0},   {0, 0, 1, 8, 8, false, 0},   {45, 19, 4, 16, 8, true, 4},
                          {16, 8, 4, 16, 8, true, 4},  {3, 2, 4, 16, 8, true, 4}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " in tiles of " +
                                 std::to_string(c.tileX) + "x" + std::to_string(c.tileY) + ", blocks of " +
                                 std::to_string(c.blockSide);
        const unsigned pixels = c.width * c.height;
        const unsigned numRays = c.tiled ? pixels * c.samples : 1000u;
        RayLayout layout = RayLayout::of(numRays, pixels, c.samples, c.width, c.tileX, c.tileY);
        layout.blockSide = c.blockSide;
        EXPECT_EQ(layout.width != 0, c.tiled) << what;
        const bool together = c.tileX * c.tileY * c.samples <= kPacketRays;
        std::vector<unsigned> seen(numRays, 0u);
        unsigned ids[kPacketRays];
        for (unsigned p = 0; p < layout.packetCount(); ++p) {
            const unsigned count = layout.packetRays(p, ids);
            ASSERT_LE(count, kPacketRays) << what;
            for (unsigned k = 0; k < count; ++k) {
                ASSERT_LT(ids[k], numRays) << what;
                ++seen[ids[k]];
                if (!c.tiled) continue;
                // Neighbouring pixels: within one tile's extent of the packet's first pixel.
                const unsigned first = ids[0] / c.samples, pixel = ids[k] / c.samples;
                EXPECT_LT(pixel % c.width - first % c.width, c.tileX) << what;
                EXPECT_LT(pixel / c.width - first / c.width, c.tileY) << what;
                if (together) EXPECT_EQ(ids[k] % c.samples, k % c.samples) << what;
                else EXPECT_EQ(ids[k] % c.samples, ids[0] % c.samples) << what;
            }
            // In a whole tile, every run of blockSide^2 rays is one square of pixels.
            const unsigned run = c.blockSide * c.blockSide;
            if (!c.tiled || run == 0 || count != c.tileX * c.tileY) continue;
            for (unsigned k = 0; k < count; ++k) {
                const unsigned corner = ids[k - k % run] / c.samples, pixel = ids[k] / c.samples;
                EXPECT_LT(pixel % c.width - corner % c.width, c.blockSide) << what;
                EXPECT_LT(pixel / c.width - corner / c.width, c.blockSide) << what;
            }
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1u), static_cast<long>(numRays)) << what;
        // Prepared, the layout gives every packet the same indices in the same order.
        RayLayout prepared = layout;
        prepared.prepare();
        unsigned again[kPacketRays];
        for (unsigned p = 0; p < layout.packetCount(); ++p) {
            const unsigned count = layout.packetRays(p, ids);
            ASSERT_EQ(prepared.packetRays(p, again), count) << what << ", packet " << p;
            for (unsigned k = 0; k < count; ++k) ASSERT_EQ(again[k], ids[k]) << what << ", packet " << p;
        }
    }
}

}  // namespace
