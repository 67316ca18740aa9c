#pragma once
// The shading of the two render modes a register of pixels at a time, with the kernels'
// arithmetic written once over lanes (Shading.h): the simple mode's colours of a traced
// packet, and a pass of direct illumination with its per-pixel reduction. Part of
// PacketTraversalBody.h: included only by the per-instruction-set units, after RegisterLanes.

#include "Engine/cpu/PacketLanes.h"
#include "Engine/cpu/PacketTraversal.h"
#include "Integrator/Shading.h"
#include "Intersector/TriangleTest.h"

namespace native_trace {
namespace {

// The corners of triangle `triangle` into lane l of nine rows (x, y, z of each corner), with
// the textures' clamp addressing; returns the face (its fourth word: the material index).
inline const float* gatherCorners(const GridView& g, int triangle, unsigned l, float (*oCorners)[W]) {
    const float* face = texel(g.faces, g.faceCount, triangle);
    for (int c = 0; c < 3; ++c) {
        const float* v = texel(g.vertices, g.vertexCount, bitsAsIndex(face[c]));
        for (int a = 0; a < 3; ++a) oCorners[3 * c + a][l] = v[a];
    }
    return face;
}

void simpleColors(const GridView& aGrid, const SimpleShadingSource& aSource, const RayPacket& aPacket,
                  float* oColors) {
    for (unsigned first = 0; first < aPacket.count; first += W) {
        // The hit triangles' corners and diffuse colours, fetched as the kernel fetches them
        // (lanes of misses and past the count hold zeros: their colour is not used).
        alignas(64) float corners[9][W], kd[3][W];
        for (unsigned l = 0; l < W; ++l) {
            const unsigned k = first + l;
            if (k >= aPacket.count || !(aPacket.best[k] < kNoHit)) {
                for (int a = 0; a < 9; ++a) corners[a][l] = 0.f;
                for (int a = 0; a < 3; ++a) kd[a][l] = 0.f;
                continue;
            }
            const int triangle = static_cast<int>(aGrid.references[aPacket.hitRef[k]]);
            const float* face = texel(aGrid.faces, aGrid.faceCount, triangle);
            for (int c = 0; c < 3; ++c) {
                const float* v = texel(aGrid.vertices, aGrid.vertexCount, bitsAsIndex(face[c]));
                for (int a = 0; a < 3; ++a) corners[3 * c + a][l] = v[a];
            }
            const float* diffuse = aSource.diffuse + 4 * bitsAsIndex(face[3]);
            for (int a = 0; a < 3; ++a) kd[a][l] = diffuse[a];
        }
        vfloat p[9], k[3], D[3], color[3];
        for (int a = 0; a < 9; ++a) p[a] = loadv(corners[a]);
        for (int a = 0; a < 3; ++a) k[a] = loadv(kd[a]);
        D[0] = loadv(aPacket.dx + first);
        D[1] = loadv(aPacket.dy + first);
        D[2] = loadv(aPacket.dz + first);
        laneSimpleShading<RegisterLanes>(D, p, p + 3, p + 6, k, color);
        const vint hit = loadv(aPacket.best + first) < kNoHit;
        for (int a = 0; a < 3; ++a) storev(oColors + a * kPacketRays + first, hit ? color[a] : splat(aSource.background[a]));
    }
}

// A pixel per lane; shadePixels (NativeDirectIllumination.h) is the per-pixel form of the
// same steps, readSample, hitSurface, shadeSampleOn and reducePixel, whose arithmetic is
// repeated here in their order.
void shadeDirect(const GridView& aGrid, const DirectShadingSource& aSource, unsigned aBegin, unsigned aEnd) {
    constexpr float kBlocked = 3.4028235e38f;
    const unsigned n = aSource.numPixels, samples = aSource.samples;
    const float inverseSamples = 1.f / static_cast<float>(samples);
    float* rows = aSource.primaryRows;
    for (unsigned first = aBegin; first < aEnd; first += W) {
        const unsigned lanes = aEnd - first < W ? aEnd - first : W;
        alignas(64) unsigned pixelOf[W];
        alignas(64) float direction[3][W], distance[W], corners[9][W], kd[3][W], ks[4][W], ke[3][W];
        alignas(64) float frame[3][W];
        for (unsigned l = 0; l < W; ++l) {
            // Lanes past the end repeat the first pixel and are never written back.
            const unsigned group = first + (l < lanes ? l : 0);
            const unsigned pixel = group < n ? group : n - 1u;
            pixelOf[l] = pixel;
            for (int a = 0; a < 3; ++a) {
                direction[a][l] = rows[size_t(3 + a) * n + pixel];
                frame[a][l] = aSource.frameBuffer[3 * size_t(pixel) + a];
            }
            distance[l] = rows[size_t(6) * n + pixel];
            if (!(distance[l] < kBlocked)) {
                // No surface: the pixel's samples take the background or the first pass's value.
                for (int a = 0; a < 9; ++a) corners[a][l] = 0.f;
                for (int a = 0; a < 4; ++a) ks[a][l] = 0.f;
                for (int a = 0; a < 3; ++a) kd[a][l] = ke[a][l] = 0.f;
                continue;
            }
            const unsigned hitRef = static_cast<unsigned>(bitsAsIndex(rows[size_t(7) * n + pixel]));
            const float* face = gatherCorners(aGrid, static_cast<int>(aGrid.references[hitRef]), l, corners);
            const long m = bitsAsIndex(face[3]);
            for (int a = 0; a < 3; ++a) {
                kd[a][l] = aSource.diffuse[4 * m + a];
                ke[a][l] = aSource.emission[4 * m + a];
            }
            for (int a = 0; a < 4; ++a) ks[a][l] = aSource.specular[4 * m + a];
        }
        vfloat D[3], p[9], ng[3], diffuse[3], specular[4], emission[3], previous[3];
        for (int a = 0; a < 3; ++a) {
            D[a] = loadv(direction[a]);
            diffuse[a] = loadv(kd[a]);
            emission[a] = loadv(ke[a]);
            previous[a] = loadv(frame[a]);
        }
        for (int a = 0; a < 4; ++a) specular[a] = loadv(ks[a]);
        for (int a = 0; a < 9; ++a) p[a] = loadv(corners[a]);
        laneGeometricNormal<RegisterLanes>(p, p + 3, p + 6, ng);
        const vint hit = loadv(distance) < kBlocked;
        vfloat missed[3], acc[3];
        for (int a = 0; a < 3; ++a) {
            missed[a] = aSource.firstPass ? splat(aSource.background[a]) : previous[a] * 2.f;
            acc[a] = aSource.firstPass ? splat(0.f) : previous[a];
        }
        vint anyDark = vint{}, anyLit = vint{};
        vuint groups;
        for (unsigned l = 0; l < W; ++l) groups[l] = first + (l < lanes ? l : 0);
        for (unsigned s = 0; s < samples; ++s) {
            const vuint ids = groups * samples + s;
            // A sample past the last ray counts as black, as the kernel's idle thread does.
            const vint inRange = ids < aSource.numRays;
            alignas(64) float occlusion[3][W];
            for (unsigned l = 0; l < W; ++l) {
                const size_t id = inRange[l] != 0 ? ids[l] : 0u;
                for (int a = 0; a < 3; ++a) occlusion[a][l] = inRange[l] != 0 ? aSource.occlusion[3 * id + a] : 0.f;
            }
            vfloat L[3], light[3];
            for (int a = 0; a < 3; ++a) L[a] = loadv(occlusion[a]);
            laneDirectLightSample<RegisterLanes>(L, D, ng, aSource.lightArea, diffuse, specular, emission,
                                                 aSource.lightNormal, aSource.lightIntensity, light);
            const vint visible = L[0] < kBlocked;
            vfloat v[3];
            for (int a = 0; a < 3; ++a) {
                v[a] = hit ? (visible ? light[a] : splat(0.f)) : missed[a];
                v[a] = inRange ? v[a] : splat(0.f);
                acc[a] += (v[a] * 0.5f) * inverseSamples;
            }
            anyDark |= v[0] == 0.f;
            anyLit |= v[0] != 0.f;
        }
        alignas(64) float out[3][W];
        alignas(64) int mixed[W];
        for (int a = 0; a < 3; ++a) storev(out[a], acc[a]);
        const vint mix = anyDark & anyLit;
        memcpy(mixed, &mix, sizeof(mix));
        for (unsigned l = 0; l < lanes; ++l) {
            const unsigned pixel = pixelOf[l];
            if (aSource.firstPass) {
                for (int a = 0; a < 3; ++a) aSource.frameBuffer[3 * size_t(pixel) + a] = out[a][l];
                if (mixed[l] != 0) rows[size_t(6) * n + pixel] = kBlocked;
            } else {
                const float w = aSource.blendWeight;
                for (int a = 0; a < 3; ++a) {
                    float& f = aSource.finalImage[3 * size_t(pixel) + a];
                    f = f * (1.f - w) + out[a][l] * w;
                }
            }
        }
    }
}

}  // namespace
}  // namespace native_trace
