#pragma once
// Textured materials for the shading tests: random images, texture coordinates per triangle
// corner, and an independent lookup of the colour at a point (double precision, texel centres
// found by their own formula) for the host-side expectations.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Loaders/KeyFrameAnimation.h"
#include "Primitive/MaterialContainer.h"

namespace textured {

// An image of random texels (alpha random too: it must not matter).
inline TextureImage randomImage(unsigned width, unsigned height, unsigned seed, TextureWrap wrapS,
                                TextureWrap wrapT) {
    TextureImage image;
    image.name = "random";
    image.width = width;
    image.height = height;
    image.wrapS = wrapS;
    image.wrapT = wrapT;
    std::mt19937 rng(seed);
    image.texels.resize(std::size_t(width) * height);
    for (std::uint32_t& t : image.texels) t = static_cast<std::uint32_t>(rng());
    return image;
}

// Uploads the images and, for `triangles` triangles of the face table, the corner texture
// coordinates uv[6 t .. 6 t + 6) into materials.textures, for the materials `table`.
inline void upload(MaterialContainer& materials, const std::vector<Material>& table,
                   const std::vector<TextureImage>& images, const std::vector<float>& uv, unsigned triangles) {
    KeyFrame frame;
    frame.texCoordCount = frame.texCoordCapacity = 3 * triangles;
    frame.texCoords = new float2[3 * triangles];
    for (unsigned k = 0; k < 3 * triangles; ++k) frame.texCoords[k] = make_float2(uv[2 * k], uv[2 * k + 1]);
    std::vector<Face> faces(triangles);
    for (unsigned t = 0; t < triangles; ++t)
        for (int c = 0; c < 3; ++c) faces[t].corners[c] = {0, static_cast<int>(3 * t + c), -1};
    materials.textures.upload(images, table.data(), static_cast<unsigned>(table.size()), frame, faces.data(),
                              faces.data() + faces.size());
}

// Random corner coordinates in [-1.5, 2.5): beyond the image on every side.
inline std::vector<float> randomCoordinates(unsigned triangles, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uni(-1.5f, 2.5f);
    std::vector<float> uv(6 * std::size_t(triangles));
    for (float& x : uv) x = uni(rng);
    return uv;
}

inline double srgbDecoded(unsigned code) {
    const double c = code / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Texel column or row k of n (any integer k) under the wrap mode.
inline long wrapped(long k, long n, TextureWrap wrap) {
    if (wrap == TextureWrap::clampToEdge) return k < 0 ? 0 : (k >= n ? n - 1 : k);
    if (wrap == TextureWrap::mirroredRepeat) {
        const long m = ((k % (2 * n)) + 2 * n) % (2 * n);
        return m < n ? m : 2 * n - 1 - m;
    }
    return ((k % n) + n) % n;
}

// The linear colour at (u, v): the four texel centres around the point in an unbounded
// tiling of the image (mirrored or clamped by the wrap mode), weighted by distance.
inline void colourAt(const TextureImage& image, double u, double v, double* out) {
    if (image.wrapS == TextureWrap::clampToEdge) u = std::fmin(std::fmax(u, 0.0), 1.0);
    if (image.wrapT == TextureWrap::clampToEdge) v = std::fmin(std::fmax(v, 0.0), 1.0);
    const double x = u * image.width - 0.5, y = (1.0 - v) * image.height - 0.5;
    const long x0 = static_cast<long>(std::floor(x)), y0 = static_cast<long>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    for (int a = 0; a < 3; ++a) out[a] = 0.0;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const long col = wrapped(x0 + dx, image.width, image.wrapS);
            const long row = wrapped(y0 + dy, image.height, image.wrapT);
            const std::uint32_t texel = image.texels[std::size_t(row) * image.width + col];
            const double w = (dx ? fx : 1.0 - fx) * (dy ? fy : 1.0 - fy);
            for (int a = 0; a < 3; ++a) out[a] += w * srgbDecoded((texel >> (8 * a)) & 0xffu);
        }
}

}  // namespace textured
