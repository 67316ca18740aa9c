#include "TraceScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "Intersector/TriangleTest.h"
#include "Utils/CUDAUtil.h"

namespace {

vec3f randomPoint(std::mt19937& rng, const vec3f& lo, const vec3f& hi) {
    std::uniform_real_distribution<float> u(0.f, 1.f);
    return vec3f(lo.x + u(rng) * (hi.x - lo.x), lo.y + u(rng) * (hi.y - lo.y), lo.z + u(rng) * (hi.z - lo.z));
}

vec3f randomUnit(std::mt19937& rng) {
    std::normal_distribution<float> n(0.f, 1.f);
    vec3f v;
    do v = vec3f(n(rng), n(rng), n(rng));
    while (v.lenSquared() < 1e-6f);
    return v.normalized();
}

struct Bounds {
    vec3f lo = vec3f::rep(std::numeric_limits<float>::max());
    vec3f hi = vec3f::rep(-std::numeric_limits<float>::max());
    void add(const vec3f& p) {
        lo = min(lo, p);
        hi = max(hi, p);
    }
};

Bounds soupBounds(const HostSoup& soup) {
    Bounds b;
    for (const auto& f : soup.faces)
        for (unsigned c = 0; c < 3; ++c) b.add(soup.vertices[f[c]]);
    return b;
}

// Cell range [first, last] along one axis that a box [lo, hi] touches, with a margin of a
// thousandth of a cell on both sides.
void cellSpan(float lo, float hi, float origin, float rcp, int resolution, int& first, int& last) {
    if (!std::isfinite(rcp)) {
        first = 0;
        last = resolution - 1;
        return;
    }
    first = static_cast<int>(std::floor((lo - origin) * rcp - 1e-3f));
    last = static_cast<int>(std::floor((hi - origin) * rcp + 1e-3f));
    first = std::clamp(first, 0, resolution - 1);
    last = std::clamp(last, 0, resolution - 1);
}

struct DVec {
    double x, y, z;
};
DVec dv(const vec3f& v) { return {v.x, v.y, v.z}; }
DVec sub(DVec a, DVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
DVec crossD(DVec a, DVec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dotD(DVec a, DVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

HostSoup randomSoup(unsigned seed, unsigned count, const vec3f& extent, bool withSlivers) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    HostSoup soup;
    auto add = [&](const vec3f& a, const vec3f& b, const vec3f& c) {
        const unsigned base = static_cast<unsigned>(soup.vertices.size());
        soup.vertices.push_back(a * extent);
        soup.vertices.push_back(b * extent);
        soup.vertices.push_back(c * extent);
        soup.faces.push_back({base, base + 1, base + 2});
    };
    for (unsigned i = 0; i < count; ++i) {
        const float kind = u(rng);
        const vec3f c = randomPoint(rng, vec3f(0.f), vec3f(1.f));
        const float size = 0.02f + 0.08f * u(rng);
        if (kind < 0.70f) {  // ordinary
            add(c, c + randomUnit(rng) * size, c + randomUnit(rng) * size);
        } else if (kind < 0.80f) {  // thin sliver
            const vec3f e = randomUnit(rng) * size;
            add(c, c + e, c + e * 0.5f + randomUnit(rng) * (size * (withSlivers ? 1e-3f : 3e-2f)));
        } else if (kind < 0.90f) {  // axis-aligned: one coordinate shared by all corners
            const int axis = static_cast<int>(u(rng) * 3.f) % 3;
            vec3f a = c + randomUnit(rng) * size, b = c + randomUnit(rng) * size;
            a[axis] = c[axis];
            b[axis] = c[axis];
            add(c, a, b);
        } else if (kind < 0.95f) {  // huge: spans most of the box
            add(randomPoint(rng, vec3f(0.f), vec3f(1.f)), randomPoint(rng, vec3f(0.f), vec3f(1.f)),
                randomPoint(rng, vec3f(0.f), vec3f(1.f)));
        } else {  // degenerate: collinear corners or a repeated corner
            const vec3f e = randomUnit(rng) * size;
            if (withSlivers && u(rng) < 0.5f) add(c, c + e, c + e * 2.f);  // collinear up to rounding
            else add(c, c, c + e);
        }
    }
    return soup;
}

HostSoup readObjTriangles(const std::string& path) {
    HostSoup soup;
    std::ifstream in(path);
    if (!in) return soup;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        if (key == "v") {
            double x, y, z;
            s >> x >> y >> z;
            soup.vertices.emplace_back(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
        } else if (key == "f") {
            std::vector<unsigned> corners;
            std::string token;
            while (s >> token) corners.push_back(static_cast<unsigned>(std::stol(token.substr(0, token.find('/')))) - 1u);
            for (size_t k = 2; k < corners.size(); ++k) soup.faces.push_back({corners[0], corners[k - 1], corners[k]});
        }
    }
    return soup;
}

HostGrid buildHostGrid(const HostSoup& soup, const int* forcedResolution, float leafDensity) {
    HostGrid grid;
    const Bounds b = soupBounds(soup);
    const vec3f extent = b.hi - b.lo;
    int res[3];
    if (forcedResolution) {
        std::copy(forcedResolution, forcedResolution + 3, res);
    } else {
        const double volume = double(extent.x) * extent.y * extent.z;
        const double k = volume > 0 ? std::cbrt(soup.faces.size() / 16.0 / volume) : 0.0;
        for (int a = 0; a < 3; ++a) res[a] = std::clamp(static_cast<int>(k * extent[a]), 2, 64);
    }
    GridParameters& p = grid.parameters;
    for (int a = 0; a < 3; ++a) {
        p.res[a] = res[a];
        p.cellSize[a] = extent[a] / static_cast<float>(res[a]);
        p.cellSizeRCP[a] = static_cast<float>(res[a]) / extent[a];
    }
    p.boundsMin = b.lo;
    p.boundsMax = b.hi;

    const size_t cells = size_t(res[0]) * res[1] * res[2];
    std::vector<std::vector<unsigned>> inCell(cells);
    for (unsigned t = 0; t < soup.faces.size(); ++t) {
        Bounds tb;
        for (unsigned c = 0; c < 3; ++c) tb.add(soup.vertices[soup.faces[t][c]]);
        int lo[3], hi[3];
        for (int a = 0; a < 3; ++a) cellSpan(tb.lo[a], tb.hi[a], b.lo[a], p.cellSizeRCP[a], res[a], lo[a], hi[a]);
        for (int z = lo[2]; z <= hi[2]; ++z)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int x = lo[0]; x <= hi[0]; ++x) inCell[x + y * res[0] + size_t(z) * res[0] * res[1]].push_back(t);
    }

    grid.topCells.resize(cells);
    for (size_t c = 0; c < cells; ++c) {
        const std::vector<unsigned>& tris = inCell[c];
        const unsigned first = static_cast<unsigned>(grid.leafCells.size());
        if (tris.empty()) {
            grid.topCells[c] = make_uint2(first, kLeafNotSubdividedBit | 0x010101u);
            grid.leafCells.push_back(make_uint2(0, 0));
            continue;
        }
        if (tris.size() <= kMaxTrianglesUnsubdivided) {
            grid.topCells[c] = make_uint2(first, kLeafNotSubdividedBit | kLeafNonEmptyBit | 0x010101u);
            const unsigned begin = static_cast<unsigned>(grid.references.size());
            grid.references.insert(grid.references.end(), tris.begin(), tris.end());
            grid.leafCells.push_back(make_uint2(begin, static_cast<unsigned>(grid.references.size())));
            continue;
        }
        const int cx = static_cast<int>(c % res[0]), cy = static_cast<int>((c / res[0]) % res[1]),
                  cz = static_cast<int>(c / (size_t(res[0]) * res[1]));
        const vec3f cellMin = p.boundsMin + p.cellSize * vec3f(float(cx), float(cy), float(cz));
        const double cellVolume = double(p.cellSize.x) * p.cellSize.y * p.cellSize.z;
        const double k = cellVolume > 0 ? std::cbrt(tris.size() / leafDensity / cellVolume) : 0.0;
        int lr[3];
        for (int a = 0; a < 3; ++a) lr[a] = std::clamp(static_cast<int>(k * p.cellSize[a]), 1, 255);
        grid.topCells[c] = make_uint2(first, kLeafNonEmptyBit | unsigned(lr[0]) | unsigned(lr[1]) << 8 | unsigned(lr[2]) << 16);
        std::vector<std::vector<unsigned>> inLeaf(size_t(lr[0]) * lr[1] * lr[2]);
        for (unsigned t : tris) {
            Bounds tb;
            for (unsigned corner = 0; corner < 3; ++corner) tb.add(soup.vertices[soup.faces[t][corner]]);
            int lo[3], hi[3];
            for (int a = 0; a < 3; ++a)
                cellSpan(tb.lo[a], tb.hi[a], cellMin[a], p.cellSizeRCP[a] * float(lr[a]), lr[a], lo[a], hi[a]);
            for (int z = lo[2]; z <= hi[2]; ++z)
                for (int y = lo[1]; y <= hi[1]; ++y)
                    for (int x = lo[0]; x <= hi[0]; ++x) inLeaf[x + y * lr[0] + size_t(z) * lr[0] * lr[1]].push_back(t);
        }
        for (const auto& leaf : inLeaf) {
            const unsigned begin = static_cast<unsigned>(grid.references.size());
            grid.references.insert(grid.references.end(), leaf.begin(), leaf.end());
            const unsigned end = static_cast<unsigned>(grid.references.size());
            grid.leafCells.push_back(begin == end ? make_uint2(0, 0) : make_uint2(begin, end));
        }
    }
    return grid;
}

template <int N>
DeviceScene<N>::DeviceScene(const HostSoup& soup, const HostGrid& grid) : references_(grid.references) {
    std::vector<uint4> faces;
    for (const auto& f : soup.faces) faces.push_back(make_uint4(f[0], f[1], f[2], 0u));
    std::vector<float4> vertices;
    for (const auto& v : soup.vertices) vertices.push_back(make_float4(v.x, v.y, v.z, 0.f));
    if (faces.empty()) faces.push_back(make_uint4(0, 0, 0, 0));
    if (vertices.empty()) vertices.push_back(make_float4(0, 0, 0, 0));

    checkCudaCall(device::malloc(&storage_.deviceFaces, faces.size() * 16));
    checkCudaCall(device::memcpy(storage_.deviceFaces, faces.data(), faces.size() * 16, device::CopyKind::hostToDevice));
    checkCudaCall(device::bindTexture(texFaces, storage_.deviceFaces, faces.size() * 16));
    storage_.vertexBytes = static_cast<unsigned>(vertices.size() * 16);
    checkCudaCall(device::malloc(&storage_.deviceVertices, vertices.size() * 16));
    checkCudaCall(device::memcpy(storage_.deviceVertices, vertices.data(), vertices.size() * 16,
                                 device::CopyKind::hostToDevice));
    if constexpr (N == 0)
        checkCudaCall(device::bindTexture(tex0TriangleVertices, storage_.deviceVertices, storage_.vertexBytes));
    else
        checkCudaCall(device::bindTexture(tex1TriangleVertices, storage_.deviceVertices, storage_.vertexBytes));

    const size_t refs = std::max<size_t>(grid.references.size(), 1);
    checkCudaCall(device::malloc(&storage_.references, refs * 4));
    if (!grid.references.empty())
        checkCudaCall(device::memcpy(storage_.references, grid.references.data(), grid.references.size() * 4,
                                     device::CopyKind::hostToDevice));

    checkCudaCall(device::malloc(&leafCells_, grid.leafCells.size() * 8));
    checkCudaCall(device::memcpy(leafCells_, grid.leafCells.data(), grid.leafCells.size() * 8,
                                 device::CopyKind::hostToDevice));
    checkCudaCall(device::bindTexture(texLeafCells, leafCells_, grid.leafCells.size() * 8));

    const int* res = grid.parameters.res;
    device::PitchedPtr pitched{};
    checkCudaCall(device::malloc3D(&pitched, device::makeExtent(size_t(res[0]) * 8, res[1], res[2])));
    for (int z = 0; z < res[2]; ++z)
        for (int y = 0; y < res[1]; ++y)
            checkCudaCall(device::memcpy(static_cast<unsigned char*>(pitched.ptr) + (size_t(z) * res[1] + y) * pitched.pitch,
                                         &grid.topCells[(size_t(z) * res[1] + y) * res[0]], size_t(res[0]) * 8,
                                         device::CopyKind::hostToDevice));
    const device::Extent extent = device::makeExtent(res[0], res[1], res[2]);
    checkCudaCall(device::malloc3DArray(&topArray_, device::ChannelFormat::uint2, extent));
    checkCudaCall(device::copyPitchedToArray(topArray_, pitched, extent));
    checkCudaCall(device::free(pitched.ptr));
    checkCudaCall(device::bindTextureToArray(texTopLevelCells, topArray_));
    checkCudaCall(device::copyToSymbol(dcGridParameters, &grid.parameters, sizeof(GridParameters)));
}

template <int N>
DeviceScene<N>::~DeviceScene() {
    checkCudaCall(device::unbindTexture(texTopLevelCells));
    checkCudaCall(device::unbindTexture(texLeafCells));
    checkCudaCall(device::freeArray(topArray_));
    checkCudaCall(device::free(leafCells_));
    checkCudaCall(device::free(storage_.references));
    checkCudaCall(device::free(storage_.deviceVertices));
    checkCudaCall(device::free(storage_.deviceFaces));
}

template class DeviceScene<0>;
template class DeviceScene<1>;

template <int N>
BuiltScene<N>::BuiltScene(const HostSoup& soup) {
    for (const vec3f& v : soup.vertices) frame_.appendVertex(v.x, v.y, v.z);
    for (const auto& f : soup.faces) {
        Face face{};
        face.material = 0;
        for (int c = 0; c < 3; ++c) face.corners[c] = FaceCorner{static_cast<int>(f[c]), -1, -1};
        frame_.appendFace(face);
    }
    builder_.setup(grid_, storage_, frame_.faces, frame_.faces + frame_.faceCount, frame_);
    builder_.build(grid_, storage_);
    const GridParameters parameters = grid_.getParameters();
    checkCudaCall(device::copyToSymbol(dcGridParameters, &parameters, sizeof(parameters)));
    references_.resize(builder_.numLeafLevelPairs);
    if (!references_.empty())
        checkCudaCall(device::memcpy(references_.data(), storage_.references, references_.size() * 4,
                                     device::CopyKind::deviceToHost));
}

template <int N>
BuiltScene<N>::~BuiltScene() {
    grid_.release();
    storage_.release();
}

template class BuiltScene<0>;
template class BuiltScene<1>;

double rayTriangle(const HostSoup& soup, unsigned tri, const vec3f& o, const vec3f& d, double margin) {
    const DVec a = dv(soup.vertices[soup.faces[tri][0]]), b = dv(soup.vertices[soup.faces[tri][1]]),
               c = dv(soup.vertices[soup.faces[tri][2]]);
    const DVec origin = dv(o), dir = dv(d);
    const DVec n = crossD(sub(b, a), sub(c, a));
    const double nn = dotD(n, n);
    const double denom = dotD(n, dir);
    const double inf = std::numeric_limits<double>::infinity();
    if (nn == 0.0 || denom == 0.0) return inf;
    const double t = dotD(n, sub(a, origin)) / denom;
    if (!(t > 1e-5)) return inf;
    const DVec p = {origin.x + t * dir.x, origin.y + t * dir.y, origin.z + t * dir.z};
    // Barycentric weights from the signed areas of the sub-triangles opposite each corner.
    const double wa = dotD(crossD(sub(b, p), sub(c, p)), n) / nn;
    const double wb = dotD(crossD(sub(c, p), sub(a, p)), n) / nn;
    const double wc = dotD(crossD(sub(a, p), sub(b, p)), n) / nn;
    return (wa >= -margin && wb >= -margin && wc >= -margin) ? t : inf;
}

namespace {

// A sliver whose corners are nearly collinear: single precision cannot tell on which side of
// its edges a ray passes, so its answer is not held against the double-precision one.
bool nearlyDegenerate(const HostSoup& soup, unsigned tri) {
    const DVec a = dv(soup.vertices[soup.faces[tri][0]]), b = dv(soup.vertices[soup.faces[tri][1]]),
               c = dv(soup.vertices[soup.faces[tri][2]]);
    const DVec e1 = sub(b, a), e2 = sub(c, a), n = crossD(e1, e2);
    // Exactly zero area (a repeated corner) is rejected by both tests alike.
    return dotD(n, n) > 0.0 && dotD(n, n) <= 1e-6 * dotD(e1, e1) * dotD(e2, e2);
}

// A sliver, or a ray within a thousandth of a radian of the triangle's plane: where single precision
// decides such a case is not held against double precision.
bool illConditioned(const HostSoup& soup, unsigned tri, const vec3f& d) {
    if (nearlyDegenerate(soup, tri)) return true;
    const DVec a = dv(soup.vertices[soup.faces[tri][0]]), b = dv(soup.vertices[soup.faces[tri][1]]),
               c = dv(soup.vertices[soup.faces[tri][2]]);
    const DVec n = crossD(sub(b, a), sub(c, a)), dir = dv(d);
    const double cosine = dotD(n, dir);
    return cosine * cosine < 1e-6 * dotD(n, n) * dotD(dir, dir);
}

// Barycentric margin within which single precision may decide either way: grows as the ray
// approaches the triangle's plane.
double marginFor(const HostSoup& soup, unsigned tri, const vec3f& d) {
    const DVec a = dv(soup.vertices[soup.faces[tri][0]]), b = dv(soup.vertices[soup.faces[tri][1]]),
               c = dv(soup.vertices[soup.faces[tri][2]]);
    const DVec n = crossD(sub(b, a), sub(c, a)), dir = dv(d);
    const double cosine = std::abs(dotD(n, dir)) / std::sqrt(dotD(n, n) * dotD(dir, dir));
    return 1e-4 + 1e-6 / std::max(cosine, 1e-12);
}

// The earliest parameter at which the ray comes within the sliver's size of its centre (where
// single precision may report a hit on it); infinity if it never does.
double sliverPlaneHit(const HostSoup& soup, unsigned tri, const vec3f& o, const vec3f& d) {
    const double inf = std::numeric_limits<double>::infinity();
    const vec3f a = soup.vertices[soup.faces[tri][0]], b = soup.vertices[soup.faces[tri][1]],
                c = soup.vertices[soup.faces[tri][2]];
    const vec3f lo = min(min(a, b), c), hi = max(max(a, b), c);
    const double grow = (hi - lo).len() + 1e-6;
    const DVec centre = {(a.x + b.x + c.x) / 3.0, (a.y + b.y + c.y) / 3.0, (a.z + b.z + c.z) / 3.0};
    const DVec dir = dv(d), origin = dv(o);
    const double t = dotD(sub(centre, origin), dir) / dotD(dir, dir);
    if (!(t > 1e-5)) return inf;
    const DVec p = {origin.x + t * dir.x, origin.y + t * dir.y, origin.z + t * dir.z};
    const DVec off = sub(p, centre);
    if (std::sqrt(dotD(off, off)) > grow) return inf;
    return std::max(1e-5, t - grow / std::sqrt(dotD(dir, dir)));
}

}  // namespace

OracleHit bruteForceClosest(const HostSoup& soup, const vec3f& o, const vec3f& d) {
    const double inf = std::numeric_limits<double>::infinity();
    OracleHit hit{inf, ~0u, inf, inf, inf};
    for (unsigned t = 0; t < soup.faces.size(); ++t) {
        if (nearlyDegenerate(soup, t)) {
            hit.tIll = std::min(hit.tIll, sliverPlaneHit(soup, t, o, d));
            continue;
        }
        if (illConditioned(soup, t, d)) {  // grazed: anywhere near the triangle in its plane
            hit.tIll = std::min(hit.tIll, rayTriangle(soup, t, o, d, 0.5));
            continue;
        }
        const double kMargin = marginFor(soup, t, d);
        const double loose = rayTriangle(soup, t, o, d, kMargin);
        if (loose == inf) continue;
        hit.tLoose = std::min(hit.tLoose, loose);
        const double exact = rayTriangle(soup, t, o, d, 0.0);
        if (exact < hit.t) {
            hit.t = exact;
            hit.tri = t;
        }
        hit.tStrict = std::min(hit.tStrict, rayTriangle(soup, t, o, d, -kMargin));
    }
    return hit;
}

std::vector<TestRay> randomRays(const HostSoup& soup, unsigned seed, unsigned count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    const Bounds b = soupBounds(soup);
    const vec3f centre = (b.lo + b.hi) * 0.5f;
    const float radius = (b.hi - b.lo).len();
    std::vector<TestRay> rays;
    for (unsigned i = 0; i < count; ++i) {
        const float kind = u(rng);
        TestRay r;
        if (kind < 0.35f) {  // from outside towards a point of the bounds
            r.o = centre + randomUnit(rng) * (radius * (0.6f + u(rng)));
            r.d = (randomPoint(rng, b.lo, b.hi) - r.o) * (0.5f + 2.f * u(rng));
        } else if (kind < 0.60f) {  // from inside, any direction
            r.o = randomPoint(rng, b.lo, b.hi);
            r.d = randomUnit(rng) * (0.1f + 3.f * u(rng));
        } else if (kind < 0.80f) {  // axis-parallel, from inside or just outside
            r.o = randomPoint(rng, b.lo - (b.hi - b.lo) * 0.2f, b.hi + (b.hi - b.lo) * 0.2f);
            const int axis = static_cast<int>(u(rng) * 3.f) % 3;
            r.d = vec3f(0.f);
            r.d[axis] = u(rng) < 0.5f ? -1.f : 1.f;
            if (u(rng) < 0.5f) {  // enter from the outside along the axis
                r.o[axis] = r.d[axis] > 0.f ? b.lo[axis] - 0.1f * radius : b.hi[axis] + 0.1f * radius;
            }
        } else {  // grazing: nearly in the plane of a triangle, through a point of it
            const auto& f = soup.faces[static_cast<unsigned>(u(rng) * soup.faces.size()) % soup.faces.size()];
            const vec3f a = soup.vertices[f[0]], bb = soup.vertices[f[1]], c = soup.vertices[f[2]];
            const vec3f n = ((bb - a) ^ (c - a)).normalized();
            float s = u(rng), t = u(rng);
            if (s + t > 1.f) {
                s = 1.f - s;
                t = 1.f - t;
            }
            const vec3f p = a + (bb - a) * s + (c - a) * t;
            vec3f inPlane = randomUnit(rng);
            inPlane = (inPlane - n * (inPlane % n)).normalized();
            r.d = inPlane + n * ((u(rng) - 0.5f) * 2e-3f);
            r.o = p - r.d * (radius * (0.05f + u(rng)));
        }
        if (r.d.lenSquared() == 0.f) r.d = vec3f(0.f, 0.f, 1.f);
        rays.push_back(r);
    }
    return rays;
}

std::string sharedScenePath(const std::string& relative) { return std::string(VELKOR_SHARED_SCENES) + "/" + relative; }

namespace {
bool nearlyDegenerate(const HostSoup& soup, unsigned tri);
}

vec3f roundTripDirection(const vec3f& d) {
    return vec3f(1.f / (1.f / d.x), 1.f / (1.f / d.y), 1.f / (1.f / d.z));
}

namespace {

float singleTest(const HostSoup& soup, unsigned tri, const vec3f& o, const vec3f& d) {
    const auto& f = soup.faces[tri];
    return intersectTriangle(o, d, soup.vertices[f[0]], soup.vertices[f[1]], soup.vertices[f[2]]);
}

// Closest hit by the single-precision test over all triangles but the slivers, and the
// closest among the slivers: single precision may place a sliver's hit far from the sliver,
// so a walk that visits only the cells along the ray need not meet that hit.
void bruteForceSingle(const HostSoup& soup, const vec3f& o, const vec3f& d, float& regular, float& sliver) {
    regular = sliver = kNoHit;
    for (unsigned tri = 0; tri < soup.faces.size(); ++tri) {
        const float t = singleTest(soup, tri, o, d);
        float& best = nearlyDegenerate(soup, tri) ? sliver : regular;
        if (t < best) best = t;
    }
}

}  // namespace

void checkClosestHits(const HostSoup& soup, const std::vector<unsigned>& references, const std::vector<TestRay>& rays,
                      const std::vector<float>& distances, const std::vector<unsigned>& hitRefs, bool aFromInverse,
                      const std::string& what, bool doubleOracle) {
    ASSERT_EQ(distances.size(), rays.size());
    unsigned hits = 0, ambiguous = 0, skipped = 0, illConditionedHits = 0, failures = 0;
    for (size_t k = 0; k < rays.size() && failures < 10; ++k) {
        const TestRay& r = rays[k];
        const vec3f d = aFromInverse ? roundTripDirection(r.d) : r.d;
        const float t = distances[k];
        float single, sliver;
        bruteForceSingle(soup, r.o, d, single, sliver);
        bool ok = t == single;
        if (!ok && t < single && t == sliver) {
            ok = true;  // a sliver's misplaced hit, met on the way
        } else {
            EXPECT_EQ(t, single) << what << ": ray " << k << " single-precision brute force";
        }
        const OracleHit oracle = doubleOracle ? bruteForceClosest(soup, r.o, d) : OracleHit{0, ~0u, 0, 0, 0};
        const double tg = t == kNoHit ? std::numeric_limits<double>::infinity() : double(t);
        // Relative 1e-5, or the single-precision error bound of the hit where that is larger:
        // a ray nearly in the triangle's plane, or a hit close to the origin of a large
        // triangle, has a distance that floats cannot resolve to 1e-5.
        double tolerance = 0.0;
        auto boundFor = [&](unsigned tri, double tRef) {
            const auto& f = soup.faces[tri];
            const vec3f v0 = soup.vertices[f[0]], e1 = soup.vertices[f[1]] - v0, e2 = soup.vertices[f[2]] - v0;
            const vec3f n = (e1 ^ e2).normalized();
            const double cosine = std::max(1e-9, std::abs(double(n % d)) / d.len());
            const double scale = (r.o - v0).len() + e1.len() + e2.len();
            return std::max(1e-5 * tRef, 5e-7 * scale / (d.len() * cosine));
        };
        // Both the oracle's triangle and the one the walk reports may carry that error.
        if (oracle.tri != ~0u) tolerance = boundFor(oracle.tri, oracle.t);
        if (t < kNoHit && hitRefs[k] < references.size())
            tolerance = std::max(tolerance, boundFor(references[hitRefs[k]], oracle.t));
        if (tolerance > 1e-5 * oracle.t) ++illConditionedHits;
        if (!doubleOracle || (std::isfinite(oracle.tIll) && oracle.tIll <= oracle.tStrict * (1 + 1e-5))) {
            ++skipped;  // an ill-conditioned triangle comes first: single precision decides
        } else if (oracle.tLoose == oracle.tStrict) {
            if (std::isinf(oracle.t)) {
                EXPECT_EQ(t, kNoHit) << what << ": ray " << k << " should miss", ok = ok && t == kNoHit;
            } else {
                EXPECT_NEAR(tg, oracle.t, tolerance) << what << ": ray " << k;
                ok = ok && std::abs(tg - oracle.t) <= tolerance;
            }
        } else {
            ++ambiguous;
            const bool within = tg >= oracle.tLoose * (1 - 1e-5) - tolerance &&
                                (std::isinf(oracle.tStrict) || tg <= oracle.tStrict * (1 + 1e-5) + tolerance);
            EXPECT_TRUE(within) << what << ": ray " << k << " t " << tg << " outside [" << oracle.tLoose << ", "
                                << oracle.tStrict << "]";
            ok = ok && within;
        }
        if (t < kNoHit) {
            ++hits;
            ASSERT_LT(hitRefs[k], references.size()) << what << ": ray " << k;
            const auto& f = soup.faces[references[hitRefs[k]]];
            EXPECT_EQ(intersectTriangle(r.o, d, soup.vertices[f[0]], soup.vertices[f[1]], soup.vertices[f[2]]), t)
                << what << ": ray " << k << " reported triangle is not at the hit distance";
            if (!ok)
                ADD_FAILURE() << "reported triangle " << references[hitRefs[k]] << " double "
                              << rayTriangle(soup, references[hitRefs[k]], r.o, d, 0.0) << " loose "
                              << rayTriangle(soup, references[hitRefs[k]], r.o, d, 0.01) << " oracle triangle "
                              << oracle.tri << " sliver " << nearlyDegenerate(soup, references[hitRefs[k]]);
        }
        if (!ok) ++failures;
    }
    // A fixture in which every ray misses (or all are ambiguous) would check nothing.
    if (failures == 0) {
        EXPECT_GT(hits, rays.size() / 10) << what;
        // Most rays must get the double-precision comparison.
        if (doubleOracle)
            EXPECT_GT(rays.size() - ambiguous - skipped, rays.size() * 2 / 5)
                << what << ": " << ambiguous << " ambiguous, " << skipped << " skipped";
    }
}

void checkOcclusion(const HostSoup& soup, const std::vector<TestRay>& rays, const std::vector<bool>& blocked,
                    const std::vector<bool>& notTraced, const std::string& what, bool doubleOracle) {
    ASSERT_EQ(blocked.size(), rays.size());
    constexpr double kLimit = 0.9999;
    unsigned blockedCount = 0, visibleCount = 0, failures = 0;
    for (size_t k = 0; k < rays.size() && failures < 10; ++k) {
        if (notTraced[k]) {
            EXPECT_TRUE(blocked[k]) << what << ": ray " << k << " was not to be traced";
            continue;
        }
        const TestRay& r = rays[k];
        const vec3f d = roundTripDirection(r.d);
        float regular, sliver;
        bruteForceSingle(soup, r.o, d, regular, sliver);
        const bool single = regular < 0.9999f;
        const bool singleOk = blocked[k] == single || (blocked[k] && sliver < 0.9999f);
        EXPECT_TRUE(singleOk) << what << ": ray " << k << " blocked " << blocked[k] << ", single-precision brute force "
                              << single;
        bool loose = false, strict = false;
        for (unsigned tri = 0; doubleOracle && tri < soup.faces.size(); ++tri) {
            if (nearlyDegenerate(soup, tri)) {
                loose = loose || sliverPlaneHit(soup, tri, r.o, d) < kLimit;
                continue;
            }
            if (illConditioned(soup, tri, d)) {
                loose = loose || rayTriangle(soup, tri, r.o, d, 0.5) < kLimit;
                continue;
            }
            const double margin = marginFor(soup, tri, d);
            loose = loose || rayTriangle(soup, tri, r.o, d, margin) < kLimit * (1 + 1e-6);
            strict = strict || rayTriangle(soup, tri, r.o, d, -margin) < kLimit * (1 - 1e-6);
        }
        const bool compared = doubleOracle && loose == strict;
        if (compared) EXPECT_EQ(blocked[k], strict) << what << ": ray " << k << " double-precision oracle";
        if (!singleOk || (compared && blocked[k] != strict)) ++failures;
        (blocked[k] ? blockedCount : visibleCount)++;
    }
    EXPECT_GT(blockedCount, 0u) << what;
    EXPECT_GT(visibleCount, 0u) << what;
}

std::vector<TestRay> occlusionRays(const HostSoup& soup, const std::vector<TestRay>& primary,
                                   const std::vector<float>& hitDistances, unsigned seed, std::vector<float>& initial) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    vec3f lo = soup.vertices[0], hi = soup.vertices[0];
    for (const vec3f& v : soup.vertices) {
        lo = min(lo, v);
        hi = max(hi, v);
    }
    std::vector<TestRay> rays;
    for (size_t k = 0; k < primary.size(); ++k) {
        if (hitDistances[k] == kNoHit) continue;
        const vec3f d = roundTripDirection(primary[k].d);
        TestRay r;
        r.o = primary[k].o + (hitDistances[k] - kMinHitDistance) * d;
        const vec3f target(lo.x + u(rng) * (hi.x - lo.x), lo.y + u(rng) * (hi.y - lo.y), lo.z + u(rng) * (hi.z - lo.z));
        r.d = (target - r.o) * (0.2f + 0.8f * u(rng));
        rays.push_back(r);
        initial.push_back(u(rng) < 0.05f ? 0.5f : kNoHit);
    }
    const float parameters[] = {0.5f, 0.99985f, 0.99995f, 1.f, 1.5f};
    for (unsigned k = 0; k < 600; ++k) {
        const auto& f = soup.faces[rng() % soup.faces.size()];
        const vec3f a = soup.vertices[f[0]], b = soup.vertices[f[1]], c = soup.vertices[f[2]];
        const vec3f n = (b - a) ^ (c - a);
        if (n.len() < 1e-6f * (hi - lo).lenSquared()) continue;
        const float s = 0.2f + 0.3f * u(rng), t = 0.2f + 0.3f * u(rng);
        const vec3f p = a + (b - a) * s + (c - a) * t;
        vec3f away(u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f);
        away = away + n.normalized() * (u(rng) < 0.5f ? 0.7f : -0.7f);
        TestRay r;
        r.o = p + away * ((hi - lo).len() * 0.03f);
        r.d = (p - r.o) / parameters[k % 5];
        rays.push_back(r);
        initial.push_back(kNoHit);
    }
    return rays;
}
