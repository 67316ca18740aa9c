// Random numbers, light samples and the shading formulas, against the worked values and
// against direct evaluations of the formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "Engine/AreaLightShadowRayGenerator.h"
#include "Integrator/CombinedRandom.h"
#include "Integrator/ReferenceShading.h"
#include "Integrator/Shading.h"

namespace {

// For a specular colour, w carries the exponent; the other uses leave it 0.
float4 f4(float x, float y, float z, float w = 0.f) { return float4{x, y, z, w}; }

void expectNear(const vec3f& a, const vec3f& b, float tolerance = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(CombinedRandom, WorkedValuesOfRayZeroSeedOne) {
    CombinedRandom random;
    random.seed(0, 1);
    const unsigned highBefore = random.high;
    EXPECT_EQ(random.nextBits(), 1566824494u);
    // The high word's low 16 bits are 0 after the first draw, so its update reproduces it.
    const unsigned highAfterFirst = random.high;
    EXPECT_EQ(random.nextBits(), 94043008u);
    EXPECT_EQ(random.high, highAfterFirst);
    EXPECT_NE(random.high, highBefore);
    EXPECT_EQ(random.congruential, 963507477u);
    EXPECT_EQ(random.low, 32512u);

    // A fresh generator with the same seed repeats the two draws as floats: 1566824494 x
    // 2.3283060e-10 = 0.3648047 and 94043008 x 2.3283060e-10 = 0.0218961.
    CombinedRandom floats;
    floats.seed(0, 1);
    EXPECT_NEAR(floats.next(), 0.3648047f, 1e-7f);
    EXPECT_NEAR(floats.next(), 0.0218961f, 1e-7f);
}

TEST(CombinedRandom, LargestDrawStaysBelowOne) {
    // The cast rounds 0xFFFFFFFF up to 4294967296, so a factor of exactly 2^-32 would give 1. The
    // slightly smaller factor gives about 0.9999998.
    EXPECT_LT(static_cast<float>(0xFFFFFFFFu) * 2.3283060e-10f, 1.f);
    CombinedRandom random;
    for (unsigned r = 0; r < 2000; ++r) {
        random.seed(r, 12345u);
        for (int k = 0; k < 4; ++k) {
            const float u = random.next();
            ASSERT_GE(u, 0.f);
            ASSERT_LT(u, 1.f);
        }
    }
}

TEST(AreaLightSample, WorkedSampleAndReproducibility) {
    const vec3f origin(0, 0, 0), e1(1, 0, 0), e2(0, 0, 1);
    // Ray 0 takes the first of 2 x 2 strata, so its two draws with seed 1 are halved: 0.3648047 /
    // 2 = 0.1824023 along e1 and 0.0218961 / 2 = 0.0109480 along e2.
    expectNear(areaLightSample<2, 2>(0, 1, origin, e1, e2), vec3f(0.1824023f, 0.f, 0.0109480f));
    // Same ray and seed: same sample; another seed moves every sample.
    for (unsigned r = 0; r < 64; ++r) {
        const vec3f a = areaLightSample<2, 2>(r, 7, origin, e1, e2);
        const vec3f b = areaLightSample<2, 2>(r, 7, origin, e1, e2);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.z, b.z);
        const vec3f c = areaLightSample<2, 2>(r, 8, origin, e1, e2);
        EXPECT_TRUE(a.x != c.x || a.z != c.z) << r;
    }
}

TEST(AreaLightSample, FourSamplesOfAPixelCoverTheFourQuarters) {
    const vec3f origin(2, 3, 4), e1(2, 0, 0), e2(0, 0, 4);
    for (unsigned pixel = 0; pixel < 500; ++pixel) {
        int seen[2][2] = {{0, 0}, {0, 0}};
        for (unsigned s = 0; s < 4; ++s) {
            // The lowest two bits of the ray number pick the stratum, and pixel * 4 leaves them to
            // s: ray 6 is sample 2 of pixel 1, with a below 0.5 and b at or above it.
            const unsigned r = pixel * 4 + s;
            const vec3f q = areaLightSample<2, 2>(r, 9640812u, origin, e1, e2);
            const float a = (q.x - origin.x) / 2.f, b = (q.z - origin.z) / 4.f;
            ASSERT_GE(a, 0.f);
            ASSERT_LT(a, 1.f);
            ASSERT_GE(b, 0.f);
            ASSERT_LT(b, 1.f);
            // Samples 0, 1, 2, 3 fall into strata (0,0), (1,0), (0,1), (1,1).
            EXPECT_EQ(a >= 0.5f, (s & 1u) != 0) << r;
            EXPECT_EQ(b >= 0.5f, (s & 2u) != 0) << r;
            ++seen[a >= 0.5f][b >= 0.5f];
        }
        EXPECT_EQ(seen[0][0] + seen[0][1] + seen[1][0] + seen[1][1], 4);
        EXPECT_TRUE(seen[0][0] == 1 && seen[0][1] == 1 && seen[1][0] == 1 && seen[1][1] == 1);
    }
}

// The worked configuration: a unit light straight above a floor triangle.
struct WorkedScene {
    // The order of the corners matters: (p1 - p0) x (p2 - p0) = (0, 1, 0), facing the light. The
    // light's edges span an area of 1 and L has length 1, so the incoming light is exactly 1 per
    // channel.
    vec3f p0{0, 0, 0}, p1{0, 0, 1}, p2{1, 0, 0};
    ShadingLight light{vec3f(0, -1, 0), vec3f(1, 1, 1), vec3f(1, 0, 0), vec3f(0, 0, 1)};
    vec3f L{0, 1, 0};
    vec3f D{0, -1, 0};
};

TEST(DirectLightSample, WorkedSampleGivesDiffusePlusSpecularForAnyExponent) {
    const WorkedScene w;
    for (float ns : {0.f, 1.f, 10.f, 1000.f}) {
        // The direction to the light and the reversed D are both (0, 1, 0), so the half vector is
        // too and s = 1. Since 1^ns = 1, the result is kd + ks, in red 0.1 + 0.05 = 0.15.
        const vec3f v = directLightSample(w.L, w.D, w.p0, w.p1, w.p2, f4(0.1f, 0.2f, 0.3f), f4(0.05f, 0.04f, 0.03f, ns),
                                          f4(0, 0, 0), w.light);
        expectNear(v, vec3f(0.15f, 0.24f, 0.33f));
    }
}

TEST(DirectLightSample, DarkCases) {
    const float4 kd = f4(0.3f, 0.3f, 0.3f), ks = f4(0.2f, 0.2f, 0.2f, 5.f), none = f4(0, 0, 0);
    WorkedScene w;
    // Each case spoils a single part of the worked scene, which is otherwise lit, so the dark
    // result has one cause. With p1 at (0, 0, -1) the triangle's normal becomes (0, -1, 0); the
    // edges (1, 0, 0) and (2, 0, 0) are parallel, so their cross product is zero.
    struct Case {
        const char* name;
        vec3f L, D;
        ShadingLight light;
        vec3f p1;
    } cases[] = {
        // The light faces away from the shaded point: cosLight = 0, also when visible.
        {"light normal away", w.L, w.D, {vec3f(0, 1, 0), w.light.intensity, w.light.edge1, w.light.edge2}, w.p1},
        // The point lies behind its triangle as seen from the light: no two-sided shading.
        {"back face to the light", w.L, w.D, w.light, vec3f(0, 0, -1)},
        // A zero-area light emits nothing.
        {"zero-area light", w.L, w.D, {w.light.normal, w.light.intensity, vec3f(1, 0, 0), vec3f(2, 0, 0)}, w.p1},
        // A light sample on the shaded point itself has no direction.
        {"zero occlusion vector", vec3f(0, 0, 0), w.D, w.light, w.p1},
    };
    for (const Case& c : cases) {
        const vec3f v = directLightSample(c.L, c.D, w.p0, c.p1, w.p2, kd, ks, none, c.light);
        // Comparing with 0 also fails on NaN, which dividing by a zero distance could yield.
        EXPECT_EQ(v.x, 0.f) << c.name;
        EXPECT_EQ(v.y, 0.f) << c.name;
        EXPECT_EQ(v.z, 0.f) << c.name;
    }
}

TEST(DirectLightSample, EmitterShowsItsEmissionOnlyFromTheFront) {
    const WorkedScene w;
    const float4 ke = f4(17.f, 12.f, 4.f);
    // The eye looks along D; the light's normal points down: D . normal < 0 is the front.
    const vec3f up(0, 1, 0);
    // A non-zero emission takes the place of shading: L and the reflectances are arbitrary here
    // and the result is still exactly ke. D . normal is 3 x -1 = -3, the front.
    const vec3f front = directLightSample(vec3f(5, 5, 5), up * 3.f, w.p0, w.p1, w.p2, f4(1, 1, 1), f4(1, 1, 1, 1), ke,
                                          w.light);
    expectNear(front, vec3f(17.f, 12.f, 4.f), 0.f);
    // The worked D points along the light's normal, giving +1: the emitter is black from behind,
    // although the same setup without emission is lit.
    const vec3f back = directLightSample(w.L, w.D, w.p0, w.p1, w.p2, f4(1, 1, 1), f4(1, 1, 1, 1), ke, w.light);
    expectNear(back, vec3f(0, 0, 0), 0.f);
    // Grazing within the threshold counts as the back.
    const vec3f grazing = directLightSample(w.L, vec3f(1, 0.000001f, 0), w.p0, w.p1, w.p2, f4(1, 1, 1),
                                            f4(1, 1, 1, 1), ke, w.light);
    // D . normal is -0.000001 here: negative, yet too close to 0 to count as the front.
    expectNear(grazing, vec3f(0, 0, 0), 0.f);
}

TEST(DirectLightSample, MatchesAnIndependentEvaluationOnGeneralSetups) {
    const ShadingLight light{normalize(vec3f(0.2f, -1.f, 0.1f)), vec3f(17.f, 12.f, 4.f), vec3f(1.3f, 0, 0.2f),
                             vec3f(0, 0.1f, 1.1f)};
    const vec3f p0(-1, 0, -1), p1(-1, 0.3f, 2), p2(2, 0.1f, -1);
    const float exponents[] = {0.f, 1.f, 7.5f, 80.f};
    int compared = 0;
    for (int k = 0; k < 40; ++k) {
        const vec3f point(-0.5f + 0.05f * k, 0.1f, 0.3f - 0.02f * k);
        const vec3f lightPoint(0.1f * (k % 7), 4.f + 0.1f * (k % 3), 0.2f * (k % 5));
        const vec3f L = lightPoint - point;
        // D keeps its full length. The half vector comes from the unit direction to the light
        // minus D as given, so normalising D on one side only would change the specular part.
        const vec3f D = point - vec3f(0.3f * (k % 4), 3.f, -5.f + 0.1f * k);
        const float4 kd = f4(0.1f + 0.01f * k, 0.2f, 0.05f);
        const float4 ks = f4(0.05f, 0.1f, 0.02f * (k % 3), exponents[k % 4]);
        const vec3f got = directLightSample(L, D, p0, p1, p2, kd, ks, f4(0, 0, 0), light);
        // The reference never reads the light's position, so zero serves; the direction comes from
        // L.
        const reference::Light ref{vec3f(0, 0, 0), light.normal, light.intensity, light.edge1, light.edge2};
        const vec3f want = reference::lightSample(L, D, p0, p1, p2, vec3f(kd.x, kd.y, kd.z), vec3f(ks.x, ks.y, ks.z),
                                                  ks.w, ref);
        // The tolerance is relative above 1 and absolute below: an expected 5 allows 0.001, an
        // expected 0.1 allows 0.0002.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 2e-4f * std::max(1.f, std::fabs(want[c]))) << k;
        compared += want.x > 0.f;
    }
    EXPECT_GT(compared, 10);  // the setups must actually light the surface
}

TEST(DirectLightSample, ExponentZeroGivesSpecularTimesCosine) {
    // s < 1 here: the specular term is ks x s x E, with g = 1.
    const ShadingLight light{vec3f(0, -1, 0), vec3f(1, 1, 1), vec3f(1, 0, 0), vec3f(0, 0, 1)};
    const vec3f p0(0, 0, 0), p1(0, 0, 1), p2(1, 0, 0);
    const vec3f L(0, 2, 0), D(1, -1, 0);
    const vec3f v = directLightSample(L, D, p0, p1, p2, f4(0, 0, 0), f4(0.5f, 0.5f, 0.5f, 0.f), f4(0, 0, 0), light);
    const float e = 1.f / 4.f;  // area 1, d2inv 1/4, both cosines 1
    const vec3f h = normalize(vec3f(0, 1, 0) - D);
    // The half vector is (-1, 2, 0) normalised, so s = 2 / sqrt(5) = 0.894 and v.x should be 0.5 x
    // 0.894 x 0.25 = 0.112. With s near 1 a missing cosine factor would go unnoticed, hence the
    // check below.
    const float s = h.y;
    EXPECT_LT(s, 0.99f);
    EXPECT_NEAR(v.x, 0.5f * s * e, 1e-6f);
}

// A material without a specular colour skips the specular power; the result must be the
// general formula's bit for bit (signed zeros, negative and huge intensities included).
TEST(DirectLightSample, WithoutSpecularColourEqualsTheGeneralFormulaBitForBit) {
    // The grouping of the float operations matters, since another order could change the last
    // bits. The ks terms stay in even when zero, because adding +0 or -0 can decide the sign of a
    // zero result.
    const auto general = [](const vec3f& L, const vec3f& D, const vec3f& ng, float area, const float4& kd,
                            const float4& ks, const ShadingLight& light) {
        const float d2inv = 1.f / dot(L, L);
        const vec3f wi = L * sqrtf(d2inv);
        const float cosLight = shadingMax(-dot(wi, light.normal), 0.f);
        const float cosSurface = shadingMax(dot(wi, ng), 0.f);
        const vec3f e = light.intensity * (area * d2inv * cosLight * cosSurface);
        const vec3f h = normalize(wi - D);
        const float s = shadingMax(dot(wi, h), 0.f);
        const float gs = specularPower(s, ks.w) * s;
        return vec3f(e.x * kd.x + ks.x * gs * e.x, e.y * kd.y + ks.y * gs * e.y, e.z * kd.z + ks.z * gs * e.z);
    };
    const auto bits = [](float f) {
        unsigned u;
        // == takes +0 and -0 as equal, so the raw bits are compared.
        std::memcpy(&u, &f, 4);
        return u;
    };
    const vec3f ng(0, 1, 0);
    const float intensities[] = {17.f, -3.f, 0.f, -0.f, 3e38f};
    const float4 materials[] = {f4(0, 0, 0, 0.f),        f4(-0.f, 0, -0.f, 60.f), f4(0, 0, 0, 1e6f),
                                f4(0.f, -0.f, 0.f, 8.f), f4(-0.f, -0.f, -0.f, 0.5f)};
    const float4 kds[] = {f4(0.3f, 0.f, -0.f), f4(-0.f, 1e-30f, 0.2f)};
    int compared = 0;
    for (float intensity : intensities)
        for (const float4& ks : materials)
            for (const float4& kd : kds)
                for (int k = 0; k < 6; ++k) {
                    const ShadingLight light{vec3f(0, -1, 0), vec3f(intensity, 0.5f * intensity, -intensity),
                                             vec3f(1, 0, 0), vec3f(0, 0, 1)};
                    // k = 5 puts the light almost in the surface's plane: both cosines are about
                    // 7e-20 and their product falls below the smallest normal float, about
                    // 1.2e-38.
                    const vec3f L(0.3f * k - 0.5f, k == 5 ? 1e-19f : 1.f + 0.4f * k, 0.2f * k);
                    const vec3f D(0.5f - 0.1f * k, -1.f, 0.3f);
                    const vec3f got = directLightSampleOn(L, D, ng, 1.f, kd, ks, f4(0, 0, 0), light);
                    const vec3f want = general(L, D, ng, 1.f, kd, ks, light);
                    for (int c = 0; c < 3; ++c) {
                        // Only NaN differs from itself, so two NaNs match whatever their bits.
                        const bool same = bits(got[c]) == bits(want[c]) || (got[c] != got[c] && want[c] != want[c]);
                        EXPECT_TRUE(same) << got[c] << " vs " << want[c] << ", case " << compared;
                    }
                    ++compared;
                }
}

TEST(SpecularPower, ClampsTheUndefinedCasesToZero) {
    EXPECT_EQ(specularPower(0.f, 5.f), 0.f);
    // Through log2 this is 0 x -infinity = NaN, so it needs a case of its own.
    EXPECT_EQ(specularPower(0.f, 0.f), 0.f);  // 0^0 through log2 is undefined
    EXPECT_EQ(specularPower(0.5f, 0.f), 1.f);
    EXPECT_NEAR(specularPower(0.5f, 2.f), 0.25f, 1e-7f);
}

TEST(SimpleShading, CosineOfTheUnnormalisedDirection) {
    const vec3f p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);  // Ng = (0, 0, 1)
    const float4 kd = f4(0.2f, 0.4f, 0.6f);
    // The factor is the size of D . Ng: here |-1| = 1, so the colour comes back unchanged. In the
    // last case it is |-2| = 2, doubling kd to (0.4, 0.8, 1.2), where a normalised direction would
    // give a factor of about 0.94.
    expectNear(simpleShading(vec3f(0, 0, -1), p0, p1, p2, kd), vec3f(0.2f, 0.4f, 0.6f), 0.f);
    // Seen from the back: the same colour.
    expectNear(simpleShading(vec3f(0, 0, 1), p0, p1, p2, kd), vec3f(0.2f, 0.4f, 0.6f), 0.f);
    // Edge-on: black.
    expectNear(simpleShading(vec3f(1, 1, 0), p0, p1, p2, kd), vec3f(0, 0, 0), 0.f);
    // A longer direction (towards the image border) is brighter.
    expectNear(simpleShading(vec3f(0.5f, 0.5f, -2.f), p0, p1, p2, kd), vec3f(0.4f, 0.8f, 1.2f), 1e-6f);
}

}  // namespace
