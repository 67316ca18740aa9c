// Packets in a dense scene, where a packet's rectangles cover many cells full of small
// triangles: a finely tessellated floor that shadow rays start on (as the renderer's start on
// its hit points), rays that graze it, a dense cloud of small triangles between the floor and
// the light, and one large triangle across many cells. Against brute force.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "PacketChecks.h"
#include "TraceScene.h"

namespace {

using namespace packet_checks;

// A floor of n x n quads with a gentle wave, a cloud of small triangles above it and one
// large slanted triangle higher up.
HostSoup denseSoup(unsigned n, unsigned cloud) {
    HostSoup soup;
    for (unsigned j = 0; j <= n; ++j)
        for (unsigned i = 0; i <= n; ++i) {
            const float x = float(i) / float(n), z = float(j) / float(n);
            soup.vertices.push_back(vec3f(x, 0.02f * std::sin(9.f * x) * std::cos(7.f * z), z));
        }
    for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
            const unsigned a = j * (n + 1) + i;
            soup.faces.push_back({a, a + 1, a + n + 2});
            soup.faces.push_back({a, a + n + 2, a + n + 1});
        }
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    for (unsigned c = 0; c < cloud; ++c) {
        const vec3f centre(0.2f + 0.6f * unit(random), 0.3f + 0.25f * unit(random), 0.2f + 0.6f * unit(random));
        const unsigned first = static_cast<unsigned>(soup.vertices.size());
        for (int k = 0; k < 3; ++k)
            soup.vertices.push_back(centre + vec3f(unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f) * 0.03f);
        soup.faces.push_back({first, first + 1, first + 2});
    }
    const unsigned first = static_cast<unsigned>(soup.vertices.size());
    for (const vec3f& v : {vec3f(0.05f, 0.8f, 0.05f), vec3f(0.7f, 0.75f, 0.1f), vec3f(0.1f, 0.7f, 0.75f)})
        soup.vertices.push_back(v);
    soup.faces.push_back({first, first + 1, first + 2});
    return soup;
}

// A point on floor triangle f, as the renderer's hit points lie on the surface.
vec3f pointOn(const HostSoup& soup, unsigned f, float s, float t) {
    if (s + t > 1.f) s = 1.f - s, t = 1.f - t;
    const vec3f& a = soup.vertices[soup.faces[f][0]];
    return a + (soup.vertices[soup.faces[f][1]] - a) * s + (soup.vertices[soup.faces[f][2]] - a) * t;
}

// Packets of rays that start on a patch of the floor (neighbouring pixels' hits): towards a
// light square above everything, towards points in and around the cloud, and grazing the
// floor at a few thousandths of a radian.
std::vector<std::vector<TestRay>> floorPackets(const HostSoup& soup, unsigned n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::vector<std::vector<TestRay>> packets;
    for (unsigned p = 0; p < 24; ++p) {
        const unsigned kind = p % 3;
        const unsigned ci = static_cast<unsigned>(unit(random) * float(n - 8)), cj = static_cast<unsigned>(unit(random) * float(n - 8));
        const vec3f light(0.3f + 0.4f * unit(random), 0.95f, 0.3f + 0.4f * unit(random));
        const float heading = 6.2831853f * unit(random);
        std::vector<TestRay> rays;
        for (unsigned k = 0; k < kPacketRays; ++k) {
            const unsigned i = ci + k % 8, j = cj + (k / 8) % 8;
            const unsigned f = 2 * (j * n + i) + (k / 64);
            const vec3f o = pointOn(soup, f, unit(random), unit(random));
            vec3f end;
            if (kind == 0) end = light + vec3f(0.25f * unit(random), 0.f, 0.25f * unit(random));
            else if (kind == 1) end = vec3f(0.2f + 0.6f * unit(random), 0.25f + 0.35f * unit(random), 0.2f + 0.6f * unit(random));
            else {
                const float a = heading + 0.3f * (unit(random) - 0.5f);
                const float slope = 0.002f + 0.03f * unit(random);
                end = o + vec3f(std::cos(a), slope, std::sin(a)) * 0.6f;
            }
            rays.push_back({o, end - o});
        }
        packets.push_back(rays);
    }
    return packets;
}

TEST(DensePacketTraversal, RaysFromATessellatedFloorMatchBruteForce) {
    const unsigned n = 40;
    const HostSoup soup = denseSoup(n, 900);
    checkPackets(soup, BuiltScene<0>(soup), floorPackets(soup, n, 5), "dense floor and cloud, renderer's grid");
}

}  // namespace
