#pragma once
// The diffuse colour at a hit point of a textured material: the point's barycentric weights
// in its triangle, its texture coordinates, and the bilinear lookup in the material's image
// (in linear colour, with the image's wrap modes), times the material's diffuse colour.
// Written once for the kernels and the cpu packet paths: the template parameter is only there
// so that each instruction set's unit keeps its own copy (pass its lane type); the arithmetic
// is plain float arithmetic in a fixed order, so every copy gives the same bits.

#include <cmath>

#include "Device/api/Qualifiers.h"
#include "Device/api/VectorTypes.h"
#include "Primitive/SurfaceTextures.h"

template <class tUnit> struct TextureSampling {
    // Weights (w1, w2) of corners 1 and 2 for the point p (x, y, z) on the triangle a, b, c,
    // measured in the triangle's plane and clamped into the triangle; a degenerate triangle
    // gives its centre.
    VELKOR_HOST_DEVICE static void weights(const float* p, const float* a, const float* b, const float* c,
                                           float& w1, float& w2) {
        const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float d[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
        float n[3], de2[3], e1d[3];
        cross(e1, e2, n);
        cross(d, e2, de2);
        cross(e1, d, e1d);
        const float nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        if (!(nn > 0.f) || !(nn < 3.0e38f)) {
            w1 = w2 = 1.f / 3.f;
            return;
        }
        w1 = (n[0] * de2[0] + n[1] * de2[1] + n[2] * de2[2]) / nn;
        w2 = (n[0] * e1d[0] + n[1] * e1d[1] + n[2] * e1d[2]) / nn;
        w1 = w1 > 0.f ? (w1 < 1.f ? w1 : 1.f) : 0.f;  // (a NaN becomes 0)
        w2 = w2 > 0.f ? (w2 < 1.f ? w2 : 1.f) : 0.f;
        const float sum = w1 + w2;
        if (sum > 1.f) {
            w1 = w1 / sum;
            w2 = w2 / sum;
        }
    }

    // The coordinate x (in image widths, from the image's left or top edge) folded into the
    // image by the wrap mode: [0, 1) for repeat, [0, 2) for mirrored repeat (the second copy
    // mirrored), [0, 1] for clamp. Undefined coordinates read the image's first texel.
    VELKOR_HOST_DEVICE static float fold(float x, unsigned wrap) {
        if (!(x == x) || x - x != 0.f) return 0.f;
        if (wrap == 1u) return x > 0.f ? (x < 1.f ? x : 1.f) : 0.f;
        const float period = wrap == 2u ? 2.f : 1.f;
        const float f = x - period * floorf(x / period);
        return f >= 0.f && f < period ? f : 0.f;
    }

    // The texel column (or row) for the whole-texel index i, which lies in [-1, 2n]: the wrap
    // mode's neighbour beyond an edge.
    VELKOR_HOST_DEVICE static unsigned texelIndex(int i, unsigned n, unsigned wrap) {
        const int size = static_cast<int>(n);
        if (wrap == 1u) return static_cast<unsigned>(i < 0 ? 0 : (i >= size ? size - 1 : i));
        if (wrap == 2u) {
            const int m = ((i % (2 * size)) + 2 * size) % (2 * size);
            return static_cast<unsigned>(m < size ? m : 2 * size - 1 - m);
        }
        return static_cast<unsigned>(((i % size) + size) % size);
    }

    // The image's linear colour at (u, v), bilinear between the four nearest texel centres.
    VELKOR_HOST_DEVICE static void bilinear(const SurfaceTextures& t, const TextureRecord& image, float u, float v,
                                            float* oColor) {
        const float x = fold(u, image.wrapS) * static_cast<float>(image.width) - 0.5f;
        const float y = fold(1.f - v, image.wrapT) * static_cast<float>(image.height) - 0.5f;
        const float x0 = floorf(x), y0 = floorf(y);
        const float fx = x - x0, fy = y - y0;
        const int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
        const unsigned cols[2] = {texelIndex(ix, image.width, image.wrapS), texelIndex(ix + 1, image.width, image.wrapS)};
        const unsigned rows[2] = {texelIndex(iy, image.height, image.wrapT),
                                  texelIndex(iy + 1, image.height, image.wrapT)};
        float c[4][3];
        for (int k = 0; k < 4; ++k) {
            const unsigned texel = t.texels[image.offset + rows[k >> 1] * image.width + cols[k & 1]];
            for (int a = 0; a < 3; ++a) c[k][a] = t.srgbToLinear[(texel >> (8 * a)) & 0xffu];
        }
        for (int a = 0; a < 3; ++a) {
            const float top = c[0][a] + (c[1][a] - c[0][a]) * fx;
            const float bottom = c[2][a] + (c[3][a] - c[2][a]) * fx;
            oColor[a] = top + (bottom - top) * fy;
        }
    }

    // kd of `material` at the point p of `triangle` (corners a, b, c as stored): kd itself
    // when the material has no image, else kd times the image's colour at p's coordinates.
    VELKOR_HOST_DEVICE static float4 diffuseAt(const SurfaceTextures& t, int material, int triangle, const float* p,
                                               const float* a, const float* b, const float* c, const float4& kd) {
        if (t.materialImage == nullptr) return kd;
        const int image = t.materialImage[material];
        if (image < 0) return kd;
        float w1, w2;
        weights(p, a, b, c, w1, w2);
        const float w0 = 1.f - w1 - w2;
        const float4 uv01 = t.cornerTexCoords[2 * triangle];
        const float4 uv2 = t.cornerTexCoords[2 * triangle + 1];
        const float u = w0 * uv01.x + w1 * uv01.z + w2 * uv2.x;
        const float v = w0 * uv01.y + w1 * uv01.w + w2 * uv2.y;
        float color[3];
        bilinear(t, t.images[image], u, v, color);
        return make_float4(kd.x * color[0], kd.y * color[1], kd.z * color[2], kd.w);
    }

    // The hit point o + t d as the shading takes it.
    VELKOR_HOST_DEVICE static void hitPoint(const float* o, const float* d, float t, float* oPoint) {
        for (int a = 0; a < 3; ++a) oPoint[a] = o[a] + d[a] * t;
    }

private:
    VELKOR_HOST_DEVICE static void cross(const float* x, const float* y, float* o) {
        o[0] = x[1] * y[2] - x[2] * y[1];
        o[1] = x[2] * y[0] - x[0] * y[2];
        o[2] = x[0] * y[1] - x[1] * y[0];
    }
};
