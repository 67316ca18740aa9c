#pragma once
// Test scenes for the ray tracing core: triangle soups (random or read from an OBJ file),
// an independent host-built two-level grid over them, the upload of both into a FaceSoup
// and the grid textures, and a double-precision brute-force oracle over all triangles.

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Control/Algorithm/FastTwoLevelGridBuilder.h"
#include "Control/Structure/FaceSoup.h"
#include "Control/Structure/TwoLevelGrid.h"
#include "Core/Algebra.h"

struct HostSoup {
    std::vector<vec3f> vertices;
    std::vector<std::array<unsigned, 3>> faces;
};

// Random soup in [0, 1]^3 scaled by `extent`: ordinary, thin, axis-aligned, huge and
// zero-area triangles mixed. withSlivers adds nearly collinear corners, for which single
// precision may report a hit far from the triangle.
HostSoup randomSoup(unsigned seed, unsigned count, const vec3f& extent, bool withSlivers = false);
// Vertices and faces of an OBJ file (v and f lines; polygons as fans). Empty on failure.
HostSoup readObjTriangles(const std::string& path);

// A two-level grid built on the host by bounding-box overlap (a conservative superset of
// each cell's triangles), in the records the traversal reads.
struct HostGrid {
    GridParameters parameters;
    std::vector<uint2> topCells;  // x + y*resX + z*resX*resY
    std::vector<uint2> leafCells;
    std::vector<unsigned> references;
};
// Top resolution about count/16 cells (at least 2 per axis) unless forced; leaf resolution
// about `leafDensity` triangles per leaf cell.
HostGrid buildHostGrid(const HostSoup& soup, const int* forcedResolution = nullptr, float leafDensity = 2.f);

// Device copies of a soup and a grid, bound to the textures of instance N and the grid.
template <int N>
class DeviceScene {
public:
    DeviceScene(const HostSoup& soup, const HostGrid& grid);
    ~DeviceScene();
    DeviceScene(const DeviceScene&) = delete;
    DeviceScene& operator=(const DeviceScene&) = delete;
    const FaceSoup<N>& storage() const { return storage_; }
    const std::vector<unsigned>& references() const { return references_; }

private:
    FaceSoup<N> storage_;
    std::vector<unsigned> references_;
    uint2* leafCells_ = nullptr;
    device::Array topArray_{};
};

// A soup uploaded and built by the renderer's own grid builder, with dcGridParameters set.
template <int N>
class BuiltScene {
public:
    explicit BuiltScene(const HostSoup& soup);
    ~BuiltScene();
    BuiltScene(const BuiltScene&) = delete;
    BuiltScene& operator=(const BuiltScene&) = delete;
    const FaceSoup<N>& storage() const { return storage_; }
    // The reference array the build wrote, read back.
    const std::vector<unsigned>& references() const { return references_; }

private:
    TwoLevelGrid grid_;
    FaceSoup<N> storage_;
    FastTwoLevelGridBuilder builder_;
    KeyFrame frame_;
    std::vector<unsigned> references_;
};

// Brute force in double precision over all triangles.
struct OracleHit {
    double t;        // closest distance, +infinity for none
    unsigned tri;    // its triangle
    double tLoose;   // closest distance with every triangle grown by a relative margin
    double tStrict;  // closest distance with every triangle shrunk by it
    double tIll;     // earliest distance at which the ray comes near an ill-conditioned triangle
                     // (a sliver, or one the ray grazes), whose single-precision answer is moot
};
OracleHit bruteForceClosest(const HostSoup& soup, const vec3f& o, const vec3f& d);
// Distance of the hit of the ray with triangle `tri` (infinity if none), with a relative
// barycentric margin (positive grows the triangle).
double rayTriangle(const HostSoup& soup, unsigned tri, const vec3f& o, const vec3f& d, double margin);

// Random rays: from outside and inside the grid bounds, axis-parallel and grazing.
struct TestRay {
    vec3f o, d;
};
std::vector<TestRay> randomRays(const HostSoup& soup, unsigned seed, unsigned count);

// Shadow rays for a scene: from the primary hits (distances of `hits`, directions as the trace
// kernels restore them) towards random points of the bounds, and rays whose only candidate
// occluder lies at a chosen parameter near the 0.9999 limit. `initial` receives each ray's
// initial distance (a few 0.5: not traced).
std::vector<TestRay> occlusionRays(const HostSoup& soup, const std::vector<TestRay>& primary,
                                   const std::vector<float>& hitDistances, unsigned seed, std::vector<float>& initial);

std::string sharedScenePath(const std::string& relative);

// Direction as the trace kernels see it after the round trip through the inverse direction.
vec3f roundTripDirection(const vec3f& d);

// Closest-hit results against brute force over all triangles: the distance equals the
// single-precision brute force exactly (so the walk skipped no cell that mattered) and the
// double-precision oracle to a relative 1e-5 (where no triangle edge makes the answer
// ambiguous); a hit's position names a triangle hit at that distance. Without the double
// oracle only the single-precision comparison is made (soups with slivers).
// aFromInverse: the walk saw the direction through its inverse.
void checkClosestHits(const HostSoup& soup, const std::vector<unsigned>& references, const std::vector<TestRay>& rays,
                      const std::vector<float>& distances, const std::vector<unsigned>& hitRefs, bool aFromInverse,
                      const std::string& what, bool doubleOracle = true);

// Occlusion of rays whose light sample lies at o + d: blocked exactly when a triangle lies
// between parameter 0.00001 and 0.9999, by the single-precision brute force and (away from
// edges and the limit) the double-precision oracle. Rays with notTraced set must be blocked.
void checkOcclusion(const HostSoup& soup, const std::vector<TestRay>& rays, const std::vector<bool>& blocked,
                    const std::vector<bool>& notTraced, const std::string& what, bool doubleOracle = true);
