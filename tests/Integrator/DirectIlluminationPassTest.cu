// The two shading passes of direct illumination on handcrafted primary results and
// occlusion vectors, against a host evaluation of the pass rules: per-pixel means, the
// marks of mixed pixels, the doubling of missed and marked pixels, the running mean.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Control/Structure/FaceSoup.h"
#include "Engine/AreaLightShadowRayGenerator.h"
#include "Engine/RayBuffers.h"
#include "Integrator/Background.h"
#include "Integrator/DirectIlluminationIntegrator.h"
#include "Integrator/Shading.h"
#include "Loaders/KeyFrameAnimation.h"
#include "Primitive/FrameBuffer.h"
#include "Primitive/LightSourceDevice.h"
#include "Primitive/MaterialContainer.h"
#include "Primitive/PixelSampler.h"

namespace {

constexpr float kBlocked = 3.4028235e38f;

template <class T>
void toDevice(T* destination, const std::vector<T>& source) {
    ASSERT_EQ(device::memcpy(destination, source.data(), source.size() * sizeof(T), device::CopyKind::hostToDevice),
              device::success);
}
template <class T>
std::vector<T> fromDevice(const T* source, size_t count) {
    std::vector<T> out(count);
    EXPECT_EQ(device::memcpy(out.data(), source, count * sizeof(T), device::CopyKind::deviceToHost), device::success);
    return out;
}

Material material(vec3f kd, vec3f ks, float ns, vec3f ke = vec3f(0, 0, 0)) {
    Material m;
    m.diffuse = kd;
    m.specular = ks;
    m.emission = ke;
    m.specularExponent = ns;
    return m;
}

// Three triangles: a grey floor, a pure green floor (red 0 in every sample) and an emitter.
struct PassScene {
    KeyFrame frame;
    FaceSoup<0> soup;
    MaterialContainer materials;
    unsigned* references = nullptr;
    LightSource light;
    vec3f background{0.15f, 0.2f, 0.3f};

    PassScene() {
        const vec3f corners[3][3] = {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}},
                                     {{2, 0, 0}, {2, 0, 1}, {3, 0, 0}},
                                     {{0, 3, 0}, {1, 3, 0}, {0, 3, 1}}};
        for (int t = 0; t < 3; ++t) {
            Face face{};
            face.material = t;
            for (int c = 0; c < 3; ++c) {
                face.corners[c].vertex = static_cast<int>(frame.appendVertex(corners[t][c].x, corners[t][c].y,
                                                                             corners[t][c].z));
                face.corners[c].texCoord = face.corners[c].normal = -1;
            }
            frame.appendFace(face);
        }
        frame.appendMaterial(material(vec3f(0.3f, 0.2f, 0.1f), vec3f(0.1f, 0.05f, 0.02f), 5.f));
        frame.appendMaterial(material(vec3f(0.f, 0.5f, 0.f), vec3f(0.f, 0.1f, 0.f), 12.f));
        frame.appendMaterial(material(vec3f(0, 0, 0), vec3f(0, 0, 0), 1.f, vec3f(17.f, 12.f, 4.f)));
        soup.upload(frame.faces, frame.faces + frame.faceCount, frame);
        EXPECT_EQ(device::malloc(&references, 3 * sizeof(unsigned)), device::success);
        toDevice(references, std::vector<unsigned>{0, 1, 2});
        soup.references = references;
        materials.uploadMaterials(frame.materials, frame.materialCount);

        light.position = vec3f(-1, 4, -1);
        light.normal = vec3f(0, -1, 0);
        light.intensity = vec3f(17.f, 12.f, 4.f);
        light.edge1 = vec3f(3, 0, 0);
        light.edge2 = vec3f(0, 0, 3);
        uploadLightSource(light);
        uploadBackgroundColor(background);
    }
};

struct Pixel {
    float t;  // kBlocked = the primary ray missed
    unsigned hitRef;
    vec3f direction;
    vec3f occlusion[2][4];  // per pass
};

vec3f hostSample(const PassScene& scene, const Pixel& p, int pass, int s) {
    const vec3f L = p.occlusion[pass][s];
    if (L.x >= kBlocked) return vec3f(0, 0, 0);
    const Face& face = scene.frame.faces[p.hitRef];
    auto vertex = [&](int c) {
        const float4 v = scene.frame.vertices[face.corners[c].vertex];
        return vec3f(v.x, v.y, v.z);
    };
    const Material& m = scene.frame.materials[face.material];
    const ShadingLight light{scene.light.normal, scene.light.intensity, scene.light.edge1, scene.light.edge2};
    return directLightSample(L, p.direction, vertex(0), vertex(1), vertex(2),
                             float4{m.diffuse.x, m.diffuse.y, m.diffuse.z, m.refractionIndex},
                             float4{m.specular.x, m.specular.y, m.specular.z, m.specularExponent},
                             float4{m.emission.x, m.emission.y, m.emission.z, 0.f}, light);
}

// The pixel's value before blending, from the rules of the two passes.
vec3f hostPixel(const PassScene& scene, const Pixel& p, bool* marked) {
    *marked = false;
    if (p.t >= kBlocked) return scene.background;
    vec3f first[4], second[4];
    bool anyDark = false, anyLit = false;
    for (int s = 0; s < 4; ++s) {
        first[s] = hostSample(scene, p, 0, s);
        second[s] = hostSample(scene, p, 1, s);
        anyDark = anyDark || first[s].x == 0.f;
        anyLit = anyLit || first[s].x != 0.f;
    }
    vec3f half1(0, 0, 0), half2(0, 0, 0);
    for (int s = 0; s < 4; ++s) {
        half1 += (first[s] * 0.5f) * 0.25f;
        half2 += (second[s] * 0.5f) * 0.25f;
    }
    *marked = anyDark && anyLit;
    return *marked ? half1 * 2.f : half1 + half2;
}

void expectClose(const vec3f& got, const vec3f& want, const char* what, size_t pixel) {
    for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(got[c], want[c], 2e-6f * std::max(1.f, std::fabs(want[c]))) << what << " pixel " << pixel;
}

TEST(DirectIlluminationPasses, MatchHostRulesOverManyBlocks) {
    PassScene scene;
    // More samples than one sweep of 120 blocks of 192 threads, and not a multiple of 192.
    const unsigned numPixels = 6007;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> uni(0.f, 1.f);
    std::vector<Pixel> pixels(numPixels);
    for (Pixel& p : pixels) {
        const int kind = static_cast<int>(uni(rng) * 5.f);  // miss, grey, green, emitter front, emitter back
        p.t = kind == 0 ? kBlocked : 1.f + uni(rng);
        p.hitRef = kind == 0 ? 0u : (kind >= 3 ? 2u : static_cast<unsigned>(kind - 1));
        p.direction = vec3f(uni(rng) - 0.5f, kind == 3 ? 1.f : -1.f, uni(rng) - 0.5f);
        const int pattern = static_cast<int>(uni(rng) * 4.f);  // all lit, all blocked, mixed, random
        for (int pass = 0; pass < 2; ++pass)
            for (int s = 0; s < 4; ++s) {
                bool visible = pattern == 0 || (pattern == 2 && s < 2) || (pattern == 3 && uni(rng) < 0.5f);
                p.occlusion[pass][s] = visible ? vec3f(uni(rng) - 0.5f, 2.f + uni(rng), uni(rng) - 0.5f)
                                               : vec3f::rep(kBlocked);
            }
    }

    DirectIlluminationIntegrator integrator;
    integrator.ensureBuffers(static_cast<int>(numPixels), 1);
    std::vector<float> rows(8 * numPixels);
    for (unsigned i = 0; i < numPixels; ++i) {
        rows[3 * numPixels + i] = pixels[i].direction.x;
        rows[4 * numPixels + i] = pixels[i].direction.y;
        rows[5 * numPixels + i] = pixels[i].direction.z;
        rows[6 * numPixels + i] = pixels[i].t;
        std::memcpy(&rows[7 * numPixels + i], &pixels[i].hitRef, 4);
    }
    toDevice(integrator.primaryRays.memory, rows);

    FrameBuffer frameBuffer, finalImage;
    frameBuffer.allocate(static_cast<int>(numPixels), 1);
    finalImage.allocate(static_cast<int>(numPixels), 1);
    const vec3f previous(5.f, -2.f, 0.25f);

    for (int k : {0, 3}) {
        SCOPED_TRACE(k);
        toDevice(finalImage.deviceData, std::vector<vec3f>(numPixels, previous));
        toDevice(integrator.primaryRays.memory, rows);  // marks of the previous round gone
        const unsigned numRays = 4 * numPixels;
        ASSERT_EQ(device::copyToSymbol(dcNumRays, &numRays, sizeof(unsigned)), device::success);
        ASSERT_EQ(device::copyToSymbol(dcImageId, &k, sizeof(int)), device::success);
        uploadShadowRayConstants(4, numPixels, static_cast<unsigned>(k) + 1);
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<vec3f> occlusion(numRays);
            for (unsigned i = 0; i < numPixels; ++i)
                for (int s = 0; s < 4; ++s) occlusion[4 * i + s] = pixels[i].occlusion[pass][s];
            toDevice(integrator.occlusion.memory, occlusion);
            integrator.shadeSamples(scene.soup, scene.materials, frameBuffer, finalImage, pass == 0, 0);
        }
        const std::vector<vec3f> got = fromDevice(finalImage.deviceData, numPixels);
        const std::vector<float> marks = fromDevice(integrator.primaryRays.memory + 6 * numPixels, numPixels);
        const float w = 1.f / static_cast<float>(k + 1);
        int markedCount = 0, greenMixed = 0;
        for (size_t i = 0; i < numPixels; ++i) {
            bool marked = false;
            const vec3f value = hostPixel(scene, pixels[i], &marked);
            expectClose(got[i], previous * (1.f - w) + value * w, "final image", i);
            // Only mixed pixels carry the mark; the others keep their distance.
            EXPECT_EQ(marks[i], marked ? kBlocked : pixels[i].t) << i;
            markedCount += marked;
            greenMixed += pixels[i].t < kBlocked && pixels[i].hitRef == 1 && !marked &&
                          pixels[i].occlusion[0][0].x < kBlocked && pixels[i].occlusion[0][3].x >= kBlocked;
        }
        EXPECT_GT(markedCount, 100);
        EXPECT_GT(greenMixed, 10);  // a red-free surface with mixed visibility is never marked
    }
    frameBuffer.release();
    finalImage.release();
}

TEST(DirectIlluminationPasses, MarkedPixelKeepsItsFirstPassMeanAndBlockedIsBlack) {
    PassScene scene;
    DirectIlluminationIntegrator integrator;
    integrator.ensureBuffers(2, 1);
    // Pixel 0: grey floor, two of four first-pass samples lit (marked); pixel 1: all blocked.
    const vec3f lit(0.2f, 3.f, 0.1f), blocked = vec3f::rep(kBlocked);
    std::vector<float> rows(16, 0.f);
    rows[4 * 2 + 0] = rows[4 * 2 + 1] = -1.f;  // direction y
    rows[6 * 2 + 0] = rows[6 * 2 + 1] = 1.5f;
    toDevice(integrator.primaryRays.memory, rows);
    FrameBuffer frameBuffer, finalImage;
    frameBuffer.allocate(2, 1);
    finalImage.allocate(2, 1);
    const unsigned numRays = 8;
    const int k = 0;
    ASSERT_EQ(device::copyToSymbol(dcNumRays, &numRays, sizeof(unsigned)), device::success);
    ASSERT_EQ(device::copyToSymbol(dcImageId, &k, sizeof(int)), device::success);
    uploadShadowRayConstants(4, 2, 1);
    toDevice(integrator.occlusion.memory, std::vector<vec3f>{lit, blocked, lit, blocked, blocked, blocked, blocked,
                                                             blocked});
    integrator.shadeSamples(scene.soup, scene.materials, frameBuffer, finalImage, true, 0);
    // The second pass would light everything: the marked pixel must not take it.
    toDevice(integrator.occlusion.memory, std::vector<vec3f>(8, lit));
    integrator.shadeSamples(scene.soup, scene.materials, frameBuffer, finalImage, false, 0);
    const std::vector<vec3f> got = fromDevice(finalImage.deviceData, 2);

    const vec3f one = hostSample(scene, Pixel{1.5f, 0, vec3f(0, -1, 0), {{lit, lit, lit, lit}, {lit, lit, lit, lit}}},
                                 0, 0);
    EXPECT_GT(one.x, 0.f);
    expectClose(got[0], one * 0.5f, "marked pixel", 0);  // mean of (v, 0, v, 0)
    // Pixel 1: no sample lit in the first pass, so not marked; the second pass lights all
    // four: half of the lit value.
    expectClose(got[1], one * 0.5f, "second pass only", 1);
    // All blocked in both passes: black.
    toDevice(integrator.primaryRays.memory, rows);
    toDevice(integrator.occlusion.memory, std::vector<vec3f>(8, blocked));
    integrator.shadeSamples(scene.soup, scene.materials, frameBuffer, finalImage, true, 0);
    integrator.shadeSamples(scene.soup, scene.materials, frameBuffer, finalImage, false, 0);
    const std::vector<vec3f> dark = fromDevice(finalImage.deviceData, 2);
    expectClose(dark[0], vec3f(0, 0, 0), "all blocked", 0);
    frameBuffer.release();
    finalImage.release();
}

TEST(DirectIlluminationIntegrator, BuffersFollowThePixelCount) {
    DirectIlluminationIntegrator integrator;
    EXPECT_EQ(integrator.numPixels, 0u);
    integrator.ensureBuffers(8, 6);
    EXPECT_EQ(integrator.numPixels, 48u);
    unsigned char* first = integrator.memory;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(integrator.primaryRays.memory), first + 4);
    EXPECT_EQ(integrator.shadowGenerator.primaryRays.memory, integrator.primaryRays.memory);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(integrator.occlusion.memory), first + 4 + 32 * 48);
    // The same pixel count (width and height swapped) keeps the allocation.
    integrator.ensureBuffers(6, 8);
    EXPECT_EQ(integrator.memory, first);
    // Another count reallocates: the last occlusion vector must be writable.
    integrator.ensureBuffers(130, 70);
    EXPECT_EQ(integrator.numPixels, 9100u);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(integrator.occlusion.memory), integrator.memory + 4 + 32 * 9100);
    std::vector<vec3f> all(4 * 9100, vec3f(1, 2, 3));
    toDevice(integrator.occlusion.memory, all);
}

}  // namespace
