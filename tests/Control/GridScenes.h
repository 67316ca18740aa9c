#pragma once
// Triangle soups for the grid tests and benchmarks: generated ones with the awkward kinds of
// triangles, and a minimal reader of the vertex and face lines of an OBJ file.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Loaders/KeyFrameAnimation.h"

struct Soup {
    std::vector<float4> vertices;
    std::vector<Face> faces;
};

inline Face makeFace(int a, int b, int c, int material = 0) {
    Face f;
    f.material = material;
    f.corners[0] = FaceCorner{a, -1, -1};
    f.corners[1] = FaceCorner{b, -1, -1};
    f.corners[2] = FaceCorner{c, -1, -1};
    return f;
}

inline void addTriangle(Soup& s, vec3f a, vec3f b, vec3f c, int material = 0) {
    const int base = static_cast<int>(s.vertices.size());
    for (const vec3f& v : {a, b, c}) s.vertices.push_back(make_float4(v.x, v.y, v.z, 1.f));
    s.faces.push_back(makeFace(base, base + 1, base + 2, material));
}

// Copies a soup into a key frame (arrays owned by the key frame, as the loaders make them).
inline void fillKeyFrame(KeyFrame& frame, const Soup& soup) {
    frame.clear();
    frame.vertexCount = frame.vertexCapacity = static_cast<unsigned>(soup.vertices.size());
    frame.faceCount = frame.faceCapacity = static_cast<unsigned>(soup.faces.size());
    if (!soup.vertices.empty()) {
        frame.vertices = new float4[soup.vertices.size()];
        for (size_t i = 0; i < soup.vertices.size(); ++i) frame.vertices[i] = soup.vertices[i];
    }
    if (!soup.faces.empty()) {
        frame.faces = new Face[soup.faces.size()];
        for (size_t i = 0; i < soup.faces.size(); ++i) frame.faces[i] = soup.faces[i];
    }
}

enum class SoupKind { mixed, flat, clustered, uniform };

// n triangles in [0, extent]^3 (z = extent / 2 for a flat soup). A mixed soup has ordinary,
// thin, axis-aligned, degenerate and huge triangles.
inline Soup randomSoup(unsigned seed, unsigned n, SoupKind kind, float extent = 10.f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    Soup s;
    auto point = [&](float lo, float hi) {
        return vec3f(lo + (hi - lo) * unit(rng), lo + (hi - lo) * unit(rng), lo + (hi - lo) * unit(rng));
    };
    auto jitter = [&](float size) { return vec3f((unit(rng) - .5f) * size, (unit(rng) - .5f) * size, (unit(rng) - .5f) * size); };
    for (unsigned i = 0; i < n; ++i) {
        const float r = unit(rng);
        vec3f c = point(0.f, extent);
        if (kind == SoupKind::clustered && r < 0.8f) c = point(0.f, extent * 0.15f);
        const float size = extent * (kind == SoupKind::uniform ? 0.02f : 0.06f);
        vec3f a = c + jitter(size), b = c + jitter(size), d = c + jitter(size);
        if (kind == SoupKind::mixed) {
            if (r < 0.1f) {  // thin sliver
                b = a + jitter(size * 0.001f);
                d = a + (d - a) * 8.f;
            } else if (r < 0.2f) {  // axis-aligned, on a plane of its own axis
                const int axis = static_cast<int>(unit(rng) * 3.f) % 3;
                b[axis] = a[axis];
                d[axis] = a[axis];
            } else if (r < 0.25f) {  // degenerate: a repeated corner or three points on a line
                if (unit(rng) < 0.5f)
                    b = a;
                else
                    d = a + (b - a) * 2.f;
            } else if (r < 0.28f) {  // huge
                a = point(0.f, extent);
                b = point(0.f, extent);
                d = point(0.f, extent);
            }
        }
        auto clampInside = [&](vec3f v) {
            for (int k = 0; k < 3; ++k) v[k] = std::fmin(std::fmax(v[k], 0.f), extent);
            if (kind == SoupKind::flat) v.z = extent * 0.5f;
            return v;
        };
        addTriangle(s, clampInside(a), clampInside(b), clampInside(d), static_cast<int>(i % 7));
    }
    return s;
}

// Vertex and face lines of an OBJ file (polygons as fans); false when unreadable.
inline bool readObjTriangles(const std::string& path, Soup& soup) {
    std::ifstream in(path);
    if (!in) return false;
    soup = Soup{};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        if (tag == "v") {
            float x = 0, y = 0, z = 0;
            ls >> x >> y >> z;
            soup.vertices.push_back(make_float4(x, y, z, 0.f));
        } else if (tag == "f") {
            std::vector<int> ids;
            std::string word;
            while (ls >> word) {
                int id = std::atoi(word.c_str());
                id = id < 0 ? static_cast<int>(soup.vertices.size()) + id : id - 1;
                ids.push_back(id);
            }
            for (size_t k = 2; k < ids.size(); ++k) soup.faces.push_back(makeFace(ids[0], ids[k - 1], ids[k]));
        }
    }
    return !soup.faces.empty();
}
