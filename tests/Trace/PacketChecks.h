#pragma once
// Checks of the packet kernels shared by the packet traversal tests: every instruction set
// this processor offers, a packet's occlusion against brute force, and whole sets of packets
// against brute force with and without the traversal aids the build leaves.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Engine/cpu/NativeTrace.h"
#include "Integrator/Shading.h"
#include "TraceScene.h"

namespace packet_checks {

using native_trace::GridView;
using native_trace::kPacketRays;
using native_trace::PacketKernels;
using native_trace::RayPacket;

inline std::vector<const PacketKernels*> offeredKernels() {
    std::vector<const PacketKernels*> kernels;
    for (const char* name : {"avx512", "avx2", "sse2"})
        if (const PacketKernels* k = native_trace::packetKernelsFor(name)) kernels.push_back(k);
    return kernels;
}

inline unsigned bitsOf(float f) {
    unsigned u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline RayPacket packetOf(const std::vector<TestRay>& rays, float initial) {
    RayPacket p;
    p.count = static_cast<unsigned>(rays.size());
    for (unsigned k = 0; k < p.count; ++k) {
        p.ox[k] = rays[k].o.x, p.oy[k] = rays[k].o.y, p.oz[k] = rays[k].o.z;
        p.dx[k] = rays[k].d.x, p.dy[k] = rays[k].d.y, p.dz[k] = rays[k].d.z;
        p.best[k] = initial;
        p.hitRef[k] = 0u;
    }
    return p;
}

// Single-precision brute force: is there a triangle strictly between 0.00001 and 0.9999?
inline bool occludedByBruteForce(const HostSoup& soup, const TestRay& r) {
    for (const auto& f : soup.faces) {
        const float t = intersectTriangle(r.o, r.d, soup.vertices[f[0]], soup.vertices[f[1]], soup.vertices[f[2]]);
        if (t < kOcclusionLimit) return true;
    }
    return false;
}

// One packet's occlusion against brute force, counting the rays blocked and not.
inline void checkOcclusion(const HostSoup& soup, const PacketKernels& kernels, const GridView& grid,
                    const std::vector<TestRay>& rays, const std::string& name, unsigned& occluded, unsigned& visible) {
    RayPacket shadow = packetOf(rays, kNoHit);
    ASSERT_TRUE(kernels.traceOcclusion(grid, shadow)) << name;
    for (unsigned k = 0; k < shadow.count; ++k) {
        const bool expected = occludedByBruteForce(soup, rays[k]);
        EXPECT_EQ(shadow.best[k] < kOcclusionLimit, expected) << name << ": shadow ray " << k;
        (expected ? occluded : visible) += 1;
    }
}

template <class tScene>
void checkPackets(const HostSoup& soup, const tScene& scene, const std::vector<std::vector<TestRay>>& packets,
                  const std::string& what) {
    // With the build's triangle records and cell boxes (where it left them) and without.
    const GridView withBoxes = native_trace::gridViewOf(scene.storage());
    GridView withoutBoxes = withBoxes;
    withoutBoxes.triangles = nullptr;
    withoutBoxes.cellBoxes = nullptr;
    for (const GridView* view : {&withBoxes, static_cast<const GridView*>(&withoutBoxes)})
    for (const PacketKernels* kernels : offeredKernels()) {
        if (view == &withBoxes && withBoxes.triangles == nullptr) continue;
        const GridView& grid = *view;
        const std::string name = what + ", " + kernels->name + (grid.triangles != nullptr ? ", build's records" : "");
        ASSERT_EQ(grid.triangles != nullptr, grid.cellBoxes != nullptr) << name;
        std::vector<TestRay> all;
        std::vector<float> distances;
        std::vector<unsigned> hitRefs;
        unsigned occluded = 0, visible = 0;
        for (const std::vector<TestRay>& rays : packets) {
            RayPacket closest = packetOf(rays, kNoHit);
            ASSERT_TRUE(kernels->traceClosest(grid, closest)) << name << ": one sign along some axis";
            for (unsigned k = 0; k < closest.count; ++k) {
                all.push_back(rays[k]);
                distances.push_back(closest.best[k]);
                hitRefs.push_back(closest.hitRef[k]);
            }
            checkOcclusion(soup, *kernels, grid, rays, name, occluded, visible);
        }
        checkClosestHits(soup, scene.references(), all, distances, hitRefs, false, name);
        EXPECT_GT(occluded, 50u) << name;
        EXPECT_GT(visible, 50u) << name;
    }
}

}  // namespace packet_checks
