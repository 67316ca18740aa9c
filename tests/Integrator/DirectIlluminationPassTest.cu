// The two shading passes of direct illumination on handcrafted primary results and
// occlusion vectors, against a host evaluation of the pass rules: per-pixel means, the
// marks of mixed pixels, the doubling of missed and marked pixels, the running mean.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
#include "TexturedSurfaces.h"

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

// kd of the hit surface, when not the material's own (a textured surface).
vec3f hostSample(const PassScene& scene, const Pixel& p, int pass, int s, const vec3f* kd = nullptr) {
    const vec3f L = p.occlusion[pass][s];
    if (L.x >= kBlocked) return vec3f(0, 0, 0);
    const Face& face = scene.frame.faces[p.hitRef];
    auto vertex = [&](int c) {
        const float4 v = scene.frame.vertices[face.corners[c].vertex];
        return vec3f(v.x, v.y, v.z);
    };
    const Material& m = scene.frame.materials[face.material];
    const ShadingLight light{scene.light.normal, scene.light.intensity, scene.light.edge1, scene.light.edge2};
    const vec3f diffuse = kd != nullptr ? *kd : m.diffuse;
    return directLightSample(L, p.direction, vertex(0), vertex(1), vertex(2),
                             float4{diffuse.x, diffuse.y, diffuse.z, m.refractionIndex},
                             float4{m.specular.x, m.specular.y, m.specular.z, m.specularExponent},
                             float4{m.emission.x, m.emission.y, m.emission.z, 0.f}, light);
}

// The pixel's value before blending, from the rules of the two passes.
vec3f hostPixel(const PassScene& scene, const Pixel& p, bool* marked, const vec3f* kd = nullptr) {
    *marked = false;
    if (p.t >= kBlocked) return scene.background;
    vec3f first[4], second[4];
    bool anyDark = false, anyLit = false;
    for (int s = 0; s < 4; ++s) {
        first[s] = hostSample(scene, p, 0, s, kd);
        second[s] = hostSample(scene, p, 1, s, kd);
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

// Pixels of every kind: missed; the grey floor, the green floor, the emitter from the front
// and from the back; with first-pass samples all lit, all blocked, half and half, or random.
std::vector<Pixel> randomPixels(unsigned numPixels, unsigned seed) {
    std::mt19937 rng(seed);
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
    return pixels;
}

// The primary results of the pixels, 8 rows (the hit point rows unused by the passes).
std::vector<float> primaryRows(const std::vector<Pixel>& pixels) {
    const size_t n = pixels.size();
    std::vector<float> rows(8 * n);
    for (size_t i = 0; i < n; ++i) {
        rows[3 * n + i] = pixels[i].direction.x;
        rows[4 * n + i] = pixels[i].direction.y;
        rows[5 * n + i] = pixels[i].direction.z;
        rows[6 * n + i] = pixels[i].t;
        std::memcpy(&rows[7 * n + i], &pixels[i].hitRef, 4);
    }
    return rows;
}

// The occlusion vectors of one pass, four per pixel.
std::vector<vec3f> occlusionOf(const std::vector<Pixel>& pixels, int pass) {
    std::vector<vec3f> occlusion(4 * pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
        for (int s = 0; s < 4; ++s) occlusion[4 * i + s] = pixels[i].occlusion[pass][s];
    return occlusion;
}

void expectClose(const vec3f& got, const vec3f& want, const char* what, size_t pixel) {
    for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(got[c], want[c], 2e-6f * std::max(1.f, std::fabs(want[c]))) << what << " pixel " << pixel;
}

TEST(DirectIlluminationPasses, MatchHostRulesOverManyBlocks) {
    PassScene scene;
    // More samples than one sweep of 120 blocks of 192 threads, and not a multiple of 192.
    const unsigned numPixels = 6007;
    const std::vector<Pixel> pixels = randomPixels(numPixels, 1234);

    DirectIlluminationIntegrator integrator;
    integrator.ensureBuffers(static_cast<int>(numPixels), 1);
    const std::vector<float> rows = primaryRows(pixels);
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
            toDevice(integrator.occlusion.memory, occlusionOf(pixels, pass));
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

// Both passes as shadeSamples runs them (on the cpu backend the native pixel loop, without
// fibers or barriers) against the kernel, the reference: this image's buffer, the running mean
// and the marks in row 6 equal bit for bit. Pixel counts of one sweep of the kernel's blocks
// and more, one pixel, and a few; running means restarted and continued.
// Both passes over the pixels' primary rows and occlusion vectors, the frame buffer holding
// staleFrame and the running mean `previous` before; through the cpu path or the generic kernel.
struct PassResult {
    std::vector<vec3f> frame, final;
    std::vector<float> rows;
};
PassResult bothPasses(PassScene& scene, const std::vector<Pixel>& pixels, const std::vector<float>& rows,
                      const std::vector<vec3f>& staleFrame, const std::vector<vec3f>& previous, int imageId,
                      bool generic) {
    const unsigned n = static_cast<unsigned>(pixels.size());
    DirectIlluminationIntegrator integrator;
    integrator.ensureBuffers(static_cast<int>(n), 1);
    toDevice(integrator.primaryRays.memory, rows);
    FrameBuffer frameBuffer, finalImage;
    frameBuffer.allocate(static_cast<int>(n), 1);
    finalImage.allocate(static_cast<int>(n), 1);
    toDevice(frameBuffer.deviceData, staleFrame);
    toDevice(finalImage.deviceData, previous);
    const unsigned numRays = 4 * n;
    EXPECT_EQ(device::copyToSymbol(dcNumRays, &numRays, sizeof(unsigned)), device::success);
    EXPECT_EQ(device::copyToSymbol(dcImageId, &imageId, sizeof(int)), device::success);
    uploadShadowRayConstants(4, n, static_cast<unsigned>(imageId) + 1);
    for (int pass = 0; pass < 2; ++pass) {
        toDevice(integrator.occlusion.memory, occlusionOf(pixels, pass));
        if (generic)
            integrator.shadeSamplesGeneric(scene.soup, scene.materials, frameBuffer, finalImage, pass == 0, 0);
        else
            integrator.shadeSamples(scene.soup, scene.materials, frameBuffer, finalImage, pass == 0, 0);
    }
    PassResult result{fromDevice(frameBuffer.deviceData, n), fromDevice(finalImage.deviceData, n),
                      fromDevice(integrator.primaryRays.memory, 8 * size_t(n))};
    frameBuffer.release();
    finalImage.release();
    EXPECT_EQ(device::free(integrator.memory), device::success);
    return result;
}

TEST(DirectIlluminationPasses, NativePassesEqualTheKernel) {
    PassScene scene;
    const struct {
        unsigned numPixels;
        int imageId;
    } cases[] = {{6007, 0}, {6007, 3}, {1, 0}, {23, 5}, {5760, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.numPixels << " pixels, image " << c.imageId);
        const unsigned n = c.numPixels;
        const std::vector<Pixel> pixels = randomPixels(n, 77 + n);
        const std::vector<float> rows = primaryRows(pixels);
        std::mt19937 rng(n);
        std::uniform_real_distribution<float> uni(-1.f, 3.f);
        std::vector<vec3f> previous(n), staleFrame(n);
        for (size_t i = 0; i < n; ++i) {
            previous[i] = vec3f(uni(rng), uni(rng), uni(rng));
            staleFrame[i] = vec3f(uni(rng), uni(rng), uni(rng));
        }

        const PassResult got = bothPasses(scene, pixels, rows, staleFrame, previous, c.imageId, false);
        const PassResult want = bothPasses(scene, pixels, rows, staleFrame, previous, c.imageId, true);
        unsigned failures = 0, marked = 0;
        for (size_t i = 0; i < n && failures < 10; ++i) {
            const bool same = std::memcmp(&got.frame[i], &want.frame[i], sizeof(vec3f)) == 0 &&
                              std::memcmp(&got.final[i], &want.final[i], sizeof(vec3f)) == 0 &&
                              std::memcmp(&got.rows[6 * n + i], &want.rows[6 * n + i], 4) == 0;
            if (!same) {
                ++failures;
                ADD_FAILURE() << "pixel " << i << ": native " << got.final[i].x << " " << got.final[i].y << " "
                              << got.final[i].z << " mark " << got.rows[6 * n + i] << ", kernel " << want.final[i].x
                              << " " << want.final[i].y << " " << want.final[i].z << " mark " << want.rows[6 * n + i];
            }
            marked += want.rows[6 * n + i] != rows[6 * n + i];
        }
        if (n > 1000) EXPECT_GT(marked, n / 20) << "too few marked pixels to compare";
    }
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

namespace {

// Textured floors: kd at each pixel's hit point (in rows 0-2, at random weights in its
// triangle) is the material's kd times the image's colour there. The native passes equal the
// kernel bit for bit, and the kernel the host rules with an independent lookup.
TEST(DirectIlluminationPasses, TexturedSurfacesTakeTheImageAtTheHitPoint) {
    PassScene scene;
    std::vector<Material> table(scene.frame.materials, scene.frame.materials + scene.frame.materialCount);
    table[0].diffuseTexture = 0;
    table[1].diffuseTexture = 1;
    const std::vector<TextureImage> images = {
        textured::randomImage(7, 5, 3, TextureWrap::repeat, TextureWrap::mirroredRepeat),
        textured::randomImage(4, 9, 4, TextureWrap::clampToEdge, TextureWrap::repeat)};
    const std::vector<float> uv = textured::randomCoordinates(3, 11);
    textured::upload(scene.materials, table, images, uv, 3);

    const unsigned n = 3001;
    const std::vector<Pixel> pixels = randomPixels(n, 99);
    std::vector<float> rows = primaryRows(pixels);
    std::vector<vec3f> kd(n);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uni(0.f, 1.f);
    unsigned texturedHits = 0;
    for (size_t i = 0; i < n; ++i) {
        const Pixel& p = pixels[i];
        if (p.t >= kBlocked) continue;
        float w1 = uni(rng), w2 = uni(rng);
        if (w1 + w2 > 1.f) w1 = 1.f - w1, w2 = 1.f - w2;
        const Face& face = scene.frame.faces[p.hitRef];
        const float w[3] = {1.f - w1 - w2, w1, w2};
        double u = 0, v = 0;
        for (int c = 0; c < 3; ++c) {
            const float4 corner = scene.frame.vertices[face.corners[c].vertex];
            for (int a = 0; a < 3; ++a) rows[a * n + i] += w[c] * (&corner.x)[a];
            u += double(w[c]) * uv[6 * p.hitRef + 2 * c];
            v += double(w[c]) * uv[6 * p.hitRef + 2 * c + 1];
        }
        const Material& m = table[face.material];
        kd[i] = m.diffuse;
        if (m.diffuseTexture < 0) continue;
        double colour[3];
        textured::colourAt(images[m.diffuseTexture], u, v, colour);
        kd[i] = vec3f(float(m.diffuse.x * colour[0]), float(m.diffuse.y * colour[1]), float(m.diffuse.z * colour[2]));
        ++texturedHits;
    }
    ASSERT_GT(texturedHits, n / 3);

    const std::vector<vec3f> zeros(n, vec3f(0, 0, 0));
    const std::vector<vec3f> result[2] = {bothPasses(scene, pixels, rows, zeros, zeros, 0, false).final,
                                          bothPasses(scene, pixels, rows, zeros, zeros, 0, true).final};
    unsigned failures = 0;
    for (size_t i = 0; i < n && failures < 10; ++i) {
        if (std::memcmp(&result[0][i], &result[1][i], sizeof(vec3f)) != 0) {
            ++failures;
            ADD_FAILURE() << "pixel " << i << ": native " << result[0][i].x << ", kernel " << result[1][i].x;
        }
        bool marked = false;
        const vec3f want = hostPixel(scene, pixels[i], &marked, &kd[i]);
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(result[1][i][c], want[c], 2e-5f * std::max(1.f, std::fabs(want[c]))) << "pixel " << i;
    }
}

}  // namespace
