#pragma once
// The shading of the two render modes a register of pixels at a time, with the kernels'
// arithmetic written once over lanes (Shading.h): the simple mode's colours of a traced
// packet, and a pass of direct illumination with its per-pixel reduction. Part of
// PacketTraversalBody.h: included only by the per-instruction-set units, after RegisterLanes.

#include "Engine/cpu/PacketLanes.h"
#include "Engine/cpu/PacketTraversal.h"
#include "Integrator/Shading.h"
#include "Integrator/SimplePixel.h"
#include "Integrator/TextureSampling.h"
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

// Whether the tables' word indices fit an int, as the gathers take them.
inline bool gatherable(const GridView& g) {
    return g.faceCount >= 1 && g.vertexCount >= 1 && g.faceCount < (1u << 29) && g.vertexCount < (1u << 29);
}

// The triangles at reference positions hitRef[r], in the lanes of hit[r], for aRegisters
// registers: their corners (x, y, z of each of three) and material indices, fetched as
// fetchTriangle and fetchMaterialIndex fetch them (clamp addressing); the other lanes hold
// zeros. With the processor's gathers where gatherable, in steps over all registers
// (references, faces, corners) so that the registers' gathers overlap instead of each waiting
// for the one before; else lane by lane.
inline void fetchHitTriangles(const GridView& g, unsigned aRegisters, const vint* hit, const vint* hitRef,
                              vfloat (*oCorners)[9], vint* oMaterial) {
    if (gatherable(g)) {
        // Registers without a hit (background) hold zeros without a fetch.
        vint face[kVectors], vertex[kVectors][3];
        unsigned some = 0;
        for (unsigned r = 0; r < aRegisters; ++r) {
            if (!any(hit[r])) {
                oMaterial[r] = vint{};
                for (int a = 0; a < 9; ++a) oCorners[r][a] = splat(0.f);
                continue;
            }
            some |= 1u << r;
            face[r] = clampIndex(gatherWords(g.references, hitRef[r], hit[r]), g.faceCount) * 4;
        }
        for (unsigned r = 0; r < aRegisters; ++r) {
            if ((some >> r & 1u) == 0u) continue;
            vfloat words[4];
            gatherQuads<4>(g.faces, face[r], hit[r], words);
            for (int c = 0; c < 3; ++c) vertex[r][c] = clampIndex(floatBits(words[c]), g.vertexCount) * 4;
            oMaterial[r] = floatBits(words[3]);
        }
        for (unsigned r = 0; r < aRegisters; ++r)
            for (int c = 0; c < 3 && (some >> r & 1u) != 0u; ++c) {
                vfloat corner[4];
                gatherQuads<3>(g.vertices, vertex[r][c], hit[r], corner);
                for (int a = 0; a < 3; ++a) oCorners[r][3 * c + a] = corner[a];
            }
        return;
    }
    for (unsigned r = 0; r < aRegisters; ++r) {
        alignas(64) float corners[9][W];
        oMaterial[r] = vint{};
        for (unsigned l = 0; l < W; ++l) {
            for (int a = 0; a < 9; ++a) corners[a][l] = 0.f;
            if (hit[r][l] == 0) continue;
            const int triangle = static_cast<int>(g.references[static_cast<unsigned>(hitRef[r][l])]);
            oMaterial[r][l] = static_cast<int>(bitsAsIndex(gatherCorners(g, triangle, l, corners)[3]));
        }
        for (int a = 0; a < 9; ++a) oCorners[r][a] = loadv(corners[a]);
    }
}

// Lanes of hit[] whose material has an image take kd at their hit point (lane by lane, as the
// kernels' own step computes it): the rest keep the table's kd unchanged.
inline void texturedSimpleDiffuse(const GridView& aGrid, const SurfaceTextures& aTextures, const RayPacket& aPacket,
                                  unsigned aFirst, const vint& aHit, const vint& aHitRef, const vint& aMaterial,
                                  const vfloat* aCorners, vfloat* ioKd) {
    for (unsigned l = 0; l < W; ++l) {
        if (aHit[l] == 0 || aTextures.materialImage[aMaterial[l]] < 0) continue;
        const unsigned k = aFirst + l;
        const int triangle = static_cast<int>(aGrid.references[static_cast<unsigned>(aHitRef[l])]);
        const float o[3] = {aPacket.ox[k], aPacket.oy[k], aPacket.oz[k]};
        const float d[3] = {aPacket.dx[k], aPacket.dy[k], aPacket.dz[k]};
        float corner[9];
        for (int a = 0; a < 9; ++a) corner[a] = aCorners[a][l];
        const float4 kd = simpleHitDiffuse<RegisterLanes>(aTextures, aMaterial[l], triangle, o, d, aPacket.best[k],
                                                          corner, corner + 3, corner + 6,
                                                          make_float4(ioKd[0][l], ioKd[1][l], ioKd[2][l], 0.f));
        ioKd[0][l] = kd.x;
        ioKd[1][l] = kd.y;
        ioKd[2][l] = kd.z;
    }
}

void simpleColors(const GridView& aGrid, const SimpleShadingSource& aSource, const RayPacket& aPacket,
                  float* oColors) {
    const unsigned registers = (aPacket.count + W - 1) / W;
    vint hit[kVectors], hitRef[kVectors], material[kVectors];
    vfloat corners[kVectors][9];
    for (unsigned r = 0; r < registers; ++r) {
        // Lanes of misses and past the count are not fetched: their colour is not used.
        const unsigned first = r * W;
        const vint inPacket = laneIndices() + static_cast<int>(first) < static_cast<int>(aPacket.count);
        hit[r] = inPacket & (loadv(aPacket.best + first) < kNoHit);
        memcpy(&hitRef[r], aPacket.hitRef + first, sizeof(hitRef[r]));
    }
    fetchHitTriangles(aGrid, registers, hit, hitRef, corners, material);
    for (unsigned r = 0; r < registers; ++r) {
        const unsigned first = r * W;
        if (!any(hit[r])) {
            for (int a = 0; a < 3; ++a) storev(oColors + a * kPacketRays + first, splat(aSource.background[a]));
            continue;
        }
        const vfloat* p = corners[r];
        vfloat k[3], D[3], color[3];
        gatherQuads<3>(aSource.diffuse, material[r] * 4, hit[r], k);
        if (aSource.textures != nullptr)
            texturedSimpleDiffuse(aGrid, *aSource.textures, aPacket, first, hit[r], hitRef[r], material[r], p, k);
        D[0] = loadv(aPacket.dx + first);
        D[1] = loadv(aPacket.dy + first);
        D[2] = loadv(aPacket.dz + first);
        laneSimpleShading<RegisterLanes>(D, p, p + 3, p + 6, k, color);
        for (int a = 0; a < 3; ++a)
            storev(oColors + a * kPacketRays + first, hit[r] ? color[a] : splat(aSource.background[a]));
    }
}

// A pixel per lane; shadePixels (NativeDirectIllumination.h) hands out the runs of pixels. The
// steps are those of the kernel's threads, readSample, hitSurface, shadeSampleOn and
// reducePixel, with their arithmetic in their order.
void shadeDirect(const GridView& aGrid, const DirectShadingSource& aSource, unsigned aBegin, unsigned aEnd) {
    constexpr float kBlocked = 3.4028235e38f;
    const unsigned n = aSource.numPixels, samples = aSource.samples;
    const float inverseSamples = 1.f / static_cast<float>(samples);
    float* rows = aSource.primaryRows;
    const vint all = vint{} == vint{};
    for (unsigned first = aBegin; first < aEnd; first += W) {
        // Lanes past the end repeat the first pixel and are never written back. Indices are
        // taken from the register's first pixel (and its first sample), so they stay small.
        const vint active = laneIndices() < static_cast<int>(aEnd - first);
        const vint lane = active ? laneIndices() : vint{};
        const vint group = lane + static_cast<int>(first);
        const vint pixel = group < static_cast<int>(n) ? group : vint{} + static_cast<int>(n - 1);
        const vint offset = pixel - static_cast<int>(first);  // from the first pixel
        const float* const at = rows + first;                 // the first pixel's column
        // A whole register of pixels, not the image's last: its rows are read as they lie, and
        // its pixels' colours (three floats each) four floats at a time.
        const bool whole = first + W < n && aEnd - first >= W;
        vfloat D[3], previous[3], distance;
        vint hit, hitRef;
        if (whole) {
            for (int a = 0; a < 3; ++a) D[a] = loadv(at + size_t(3 + a) * n);
            // (The first pass does not read the frame buffer: it writes it.)
            if (aSource.firstPass) {
                for (int a = 0; a < 3; ++a) previous[a] = splat(0.f);
            } else {
                gatherQuads<3>(aSource.frameBuffer + 3 * size_t(first), offset * 3, all, previous);
            }
            distance = loadv(at + size_t(6) * n);
            hit = distance < kBlocked;
            memcpy(&hitRef, at + size_t(7) * n, sizeof(hitRef));
            hitRef = hit ? hitRef : vint{};
        } else {
            for (int a = 0; a < 3; ++a) {
                D[a] = gatherFloats(at + size_t(3 + a) * n, offset, all);
                previous[a] = gatherFloats(aSource.frameBuffer + 3 * size_t(first) + a, offset * 3, all);
            }
            distance = gatherFloats(at + size_t(6) * n, offset, all);
            hit = distance < kBlocked;
            hitRef = gatherWords(at + size_t(7) * n, offset, hit);
        }
        // A register of background pixels takes the missed colour in every lane: its
        // surfaces, samples and lights are not needed.
        const bool anyHit = any(hit);
        vfloat p[1][9], ng[3], diffuse[3], specular[4], emission[3];
        if (anyHit) {
            vint material;
            fetchHitTriangles(aGrid, 1, &hit, &hitRef, p, &material);
            gatherQuads<3>(aSource.diffuse, material * 4, hit, diffuse);
            if (aSource.textures != nullptr) {
                // kd at each textured lane's hit point, read from the primary rows as hitSurface reads it.
                const SurfaceTextures& textures = *aSource.textures;
                for (unsigned l = 0; l < W; ++l) {
                    if (hit[l] == 0 || textures.materialImage[material[l]] < 0) continue;
                    const size_t px = static_cast<unsigned>(pixel[l]);
                    const int triangle = static_cast<int>(aGrid.references[static_cast<unsigned>(hitRef[l])]);
                    const float point[3] = {rows[px], rows[size_t(n) + px], rows[size_t(2) * n + px]};
                    float corner[9];
                    for (int a = 0; a < 9; ++a) corner[a] = p[0][a][l];
                    const float4 kd = TextureSampling<RegisterLanes>::diffuseAt(
                        textures, material[l], triangle, point, corner, corner + 3, corner + 6,
                        make_float4(diffuse[0][l], diffuse[1][l], diffuse[2][l], 0.f));
                    diffuse[0][l] = kd.x;
                    diffuse[1][l] = kd.y;
                    diffuse[2][l] = kd.z;
                }
            }
            gatherQuads<3>(aSource.emission, material * 4, hit, emission);
            gatherQuads<4>(aSource.specular, material * 4, hit, specular);
            laneGeometricNormal<RegisterLanes>(p[0], p[0] + 3, p[0] + 6, ng);
        }
        vfloat missed[3], acc[3];
        for (int a = 0; a < 3; ++a) {
            missed[a] = aSource.firstPass ? splat(aSource.background[a]) : previous[a] * 2.f;
            acc[a] = aSource.firstPass ? splat(0.f) : previous[a];
        }
        vint anyDark = vint{}, anyLit = vint{};
        const float* const occlusion = aSource.occlusion + 3 * size_t(first) * samples;
        // Each sample's vector four floats at a time where a ray follows the register's last.
        const bool quads = whole && (size_t(first) + W) * samples < aSource.numRays;
        for (unsigned s = 0; s < samples; ++s) {
            // A sample past the last ray counts as black, as the kernel's idle thread does.
            const vint inRange = (__builtin_convertvector(group, vuint) * samples + s) < aSource.numRays;
            const vint sample = (lane * static_cast<int>(samples) + static_cast<int>(s)) * 3;
            vfloat light[3] = {splat(0.f), splat(0.f), splat(0.f)};
            vint visible = vint{};
            if (anyHit) {
                vfloat L[3];
                if (quads) {
                    gatherQuads<3>(occlusion, sample, inRange, L);
                } else {
                    for (int a = 0; a < 3; ++a) L[a] = gatherFloats(occlusion + a, sample, inRange);
                }
                laneDirectLightSample<RegisterLanes>(L, D, ng, aSource.lightArea, diffuse, specular, emission,
                                                     aSource.lightNormal, aSource.lightIntensity, light);
                visible = L[0] < kBlocked;
            }
            vfloat v[3];
            for (int a = 0; a < 3; ++a) {
                v[a] = hit ? (visible ? light[a] : splat(0.f)) : missed[a];
                v[a] = inRange ? v[a] : splat(0.f);
                acc[a] += (v[a] * 0.5f) * inverseSamples;
            }
            anyDark |= v[0] == 0.f;
            anyLit |= v[0] != 0.f;
        }
        const vint mixed = anyDark & anyLit;
        for (unsigned l = 0; l < W && active[l] != 0; ++l) {
            const size_t px = static_cast<unsigned>(pixel[l]);
            if (aSource.firstPass) {
                for (int a = 0; a < 3; ++a) aSource.frameBuffer[3 * px + a] = acc[a][l];
                if (mixed[l] != 0) rows[size_t(6) * n + px] = kBlocked;
            } else {
                const float w = aSource.blendWeight;
                for (int a = 0; a < 3; ++a) {
                    float& f = aSource.finalImage[3 * px + a];
                    f = f * (1.f - w) + acc[a][l] * w;
                }
            }
        }
    }
}

}  // namespace
}  // namespace native_trace
