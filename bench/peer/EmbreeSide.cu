// Embree's side of the peer benchmark: the frames Velkor's engine renders, done with Embree 3.
// Like the engine it keeps two scenes that alternate: each frame blends the two key frames of
// the clock into one scene's vertices, traces the other scene (blended and built the frame
// before) and then rebuilds the first one's BVH from scratch (quality LOW, dynamic scene).
// The rays are Velkor's: its camera record and regular pixel sample for the primary rays, its
// light sample and seeds for the shadow rays; the shading is Velkor's shading functions with
// the integrators' accumulation. Rays go in packets of 16 (4 x 4 pixels; for shadow rays one
// light sample index over the same 4 x 4 pixels), tiles of 16 x 16 pixels spread over a pool.
// Compiled as C++ on the cpu backend only: it reads the pixel sampler's constant.

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Engine/AreaLightShadowRayGenerator.h"
#include "Integrator/Shading.h"
#include "Intersector/TriangleTest.h"
#include "PeerScene.h"
#include "Primitive/PixelSampler.h"
#include "TilePool.h"

namespace {

constexpr unsigned kTile = 16;                // tile side in pixels
constexpr unsigned kSamplesPerPixel = 4;      // shadow rays per pixel and pass (2 x 2 strata)
constexpr float kShadowFar = 0.9999f;         // the light sample lies at parameter 1
constexpr unsigned kFirstSeed = 1u;           // seeds of the two shadow passes (image 0)
constexpr unsigned kSecondSeed = 9640811u;

using Clock = std::chrono::steady_clock;

// Bytes Embree holds (BVHs, its geometry buffers, build scratch), and their peak, from its
// memory monitor.
std::atomic<long long> embreeBytes{0}, embreePeakBytes{0};
bool monitorMemory(void*, ssize_t bytes, bool post) {
    if (post && bytes > 0) return true;  // an allocation is counted before it happens
    const long long now = embreeBytes.fetch_add(bytes) + bytes;
    long long peak = embreePeakBytes.load();
    while (now > peak && !embreePeakBytes.compare_exchange_weak(peak, now)) {
    }
    return true;
}
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : 0.5 * (values[m - 1] + values[m]);
}

void reportEmbreeError(void*, RTCError code, const char* message) {
    std::fprintf(stderr, "embree error %d: %s\n", static_cast<int>(code), message ? message : "");
    std::exit(4);
}

// One of the two alternating scenes: a triangle geometry over our own vertex array.
struct Slot {
    RTCScene scene = nullptr;
    RTCGeometry geometry = nullptr;
    std::vector<float4> vertices;  // blended positions, w = 0; sized for the largest key frame
    unsigned vertexCount = 0;
};

class EmbreeRenderer {
public:
    EmbreeRenderer(PeerScene& scene, unsigned threads, bool refit) : s_(scene), pool_(threads), refit_(refit) {
        const std::string config = "threads=" + std::to_string(threads);
        device_ = rtcNewDevice(config.c_str());
        if (device_ == nullptr) reportEmbreeError(nullptr, rtcGetDeviceError(nullptr), "rtcNewDevice failed");
        rtcSetDeviceErrorFunction(device_, reportEmbreeError, nullptr);
        rtcSetDeviceMemoryMonitorFunction(device_, monitorMemory, nullptr);

        const KeyFrameAnimation& animation = *s_.animation;
        unsigned maxVertices = 1;
        for (unsigned f = 0; f < animation.frameCount; ++f)
            maxVertices = std::max(maxVertices, animation.frames[f].vertexCount);
        const KeyFrame& faces = *s_.faceFrame;
        faceCount_ = faces.faceCount;
        for (Slot& slot : slots_) {
            slot.vertices.assign(maxVertices + 1, make_float4(0.f, 0.f, 0.f, 0.f));
            slot.scene = rtcNewScene(device_);
            rtcSetSceneFlags(slot.scene, RTC_SCENE_FLAG_DYNAMIC);
            rtcSetSceneBuildQuality(slot.scene, RTC_BUILD_QUALITY_LOW);
            slot.geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
            // Refit: the key frames share their faces, so a frame's BVH may keep its topology and
            // only move its boxes to the new vertices.
            rtcSetGeometryBuildQuality(slot.geometry, refit ? RTC_BUILD_QUALITY_REFIT : RTC_BUILD_QUALITY_LOW);
            unsigned* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
                slot.geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), faceCount_));
            if (indices_.empty()) {
                // Indices outside every key frame's vertices read vertex 0 (there are none in
                // the scenes this runs on).
                indices_.resize(3ull * faceCount_);
                for (unsigned i = 0; i < faceCount_; ++i)
                    for (int c = 0; c < 3; ++c) {
                        const int v = faces.faces[i].corners[c].vertex;
                        indices_[3ull * i + c] =
                            v >= 0 && static_cast<unsigned>(v) < maxVertices ? static_cast<unsigned>(v) : 0u;
                    }
            }
            std::copy(indices_.begin(), indices_.end(), indices);
            // Both scenes start as the engine's storages do: the middle key frame as loaded.
            std::copy(faces.vertices, faces.vertices + faces.vertexCount, slot.vertices.begin());
            setVertexCount(slot, faces.vertexCount);
            rtcCommitGeometry(slot.geometry);
            rtcAttachGeometry(slot.scene, slot.geometry);
            rtcCommitScene(slot.scene);
        }
        materialOf_.resize(faceCount_);
        const unsigned materials = static_cast<unsigned>(s_.diffuse.size());
        for (unsigned i = 0; i < faceCount_; ++i) {
            const int m = faces.faces[i].material;
            materialOf_[i] = m >= 0 && static_cast<unsigned>(m) < materials ? static_cast<unsigned>(m) : 0u;
        }

        const size_t n = static_cast<size_t>(s_.width) * s_.height;
        frameBuffer_.assign(n, vec3f(0.f, 0.f, 0.f));
        finalImage_.assign(n, vec3f(0.f, 0.f, 0.f));
        hitPoint_.resize(n);
        direction_.resize(n);
        distance_.resize(n);
        triangle_.resize(n);
        occlusion_.resize(n * kSamplesPerPixel);
        tilesX_ = (static_cast<unsigned>(s_.width) + kTile - 1) / kTile;
        tilesY_ = (static_cast<unsigned>(s_.height) + kTile - 1) / kTile;
        light_ = ShadingLight{s_.light.normal, s_.light.intensity, s_.light.edge1, s_.light.edge2};
    }

    size_t vertexBytes() const { return (slots_[0].vertices.capacity() + slots_[1].vertices.capacity()) * sizeof(float4); }

    ~EmbreeRenderer() {
        for (Slot& slot : slots_) {
            rtcReleaseGeometry(slot.geometry);
            rtcReleaseScene(slot.scene);
        }
        rtcReleaseDevice(device_);
    }

    void run(int frames, RendererFigures& figures) {
        KeyFrameAnimation& animation = *s_.animation;
        animation.time = s_.startTime;
        std::vector<double> primary, shadow;
        std::vector<double> shadowCounts;
        int buildSlot = 0;
        for (int i = 0; i < frames; ++i) {
            const auto start = Clock::now();
            animation.advance();
            const KeyFrame& current = animation.frames[static_cast<unsigned>(animation.time)];
            const KeyFrame& next = animation.frames[animation.nextFrameIndex()];
            const float weight = animation.interpolationWeight();
            buildSlot = 1 - buildSlot;
            blend(slots_[buildSlot], current, next, weight);

            // The image shows the scene blended and built in the previous frame.
            const RTCScene shown = slots_[1 - buildSlot].scene;
            const float4* vertices = slots_[1 - buildSlot].vertices.data();
            double primaryMs = 0.0, shadowMs = 0.0;
            shadowRays_.store(0, std::memory_order_relaxed);
            if (s_.mode == 0) {
                const auto t = Clock::now();
                pool_.run(tilesX_ * tilesY_, [&](unsigned tile) { simpleTile(tile, shown, vertices); });
                primaryMs = millisecondsSince(t);
            } else {
                auto t = Clock::now();
                pool_.run(tilesX_ * tilesY_, [&](unsigned tile) { primaryTile(tile, shown); });
                primaryMs = millisecondsSince(t);
                for (int pass = 0; pass < 2; ++pass) {
                    const bool firstPass = pass == 0;
                    t = Clock::now();
                    pool_.run(tilesX_ * tilesY_,
                              [&](unsigned tile) { shadowTile(tile, shown, firstPass ? kFirstSeed : kSecondSeed); });
                    shadowMs += millisecondsSince(t);
                    pool_.run(tilesX_ * tilesY_, [&](unsigned tile) { shadeTile(tile, vertices, firstPass); });
                }
            }
            const float renderMs = static_cast<float>(millisecondsSince(start));

            const auto buildStart = Clock::now();
            rtcCommitScene(slots_[buildSlot].scene);
            const float buildMs = static_cast<float>(millisecondsSince(buildStart));
            figures.frames.push_back(FrameTimes{buildMs, renderMs});
            primary.push_back(primaryMs);
            shadow.push_back(shadowMs);
            shadowCounts.push_back(shadowRays_.load(std::memory_order_relaxed));
        }
        // The same frames as the time medians: 3-12, or all when there are no more than three.
        const size_t begin = primary.size() > 3 ? 3 : 0;
        const size_t end = std::min<size_t>(primary.size(), 13);
        figures.primaryMs = median(std::vector<double>(primary.begin() + begin, primary.begin() + end));
        figures.shadowMs = median(std::vector<double>(shadow.begin() + begin, shadow.begin() + end));
        figures.primaryRays = static_cast<double>(s_.width) * s_.height;
        figures.shadowRays = median(std::vector<double>(shadowCounts.begin() + begin, shadowCounts.begin() + end));
        figures.image.resize(finalImage_.size() * 3);
        for (size_t p = 0; p < finalImage_.size(); ++p) {
            figures.image[3 * p + 0] = finalImage_[p].x;
            figures.image[3 * p + 1] = finalImage_[p].y;
            figures.image[3 * p + 2] = finalImage_[p].z;
        }
    }

    // Version, packet support and tasking system of the library in use.
    std::string describe() const {
        const long version = static_cast<long>(rtcGetDeviceProperty(device_, RTC_DEVICE_PROPERTY_VERSION));
        const bool native16 = rtcGetDeviceProperty(device_, RTC_DEVICE_PROPERTY_NATIVE_RAY16_SUPPORTED) != 0;
        const long tasking = static_cast<long>(rtcGetDeviceProperty(device_, RTC_DEVICE_PROPERTY_TASKING_SYSTEM));
        const char* taskingName = tasking == 0 ? "internal" : tasking == 1 ? "TBB" : tasking == 2 ? "PPL" : "?";
        char text[200];
        std::snprintf(text, sizeof(text), "Embree %ld.%ld.%ld, native 16-ray packets: %s, tasking: %s, BVH %s every frame",
                      version / 10000, version / 100 % 100, version % 100, native16 ? "yes" : "no", taskingName,
                      refit_ ? "refitted" : "rebuilt");
        return text;
    }

private:
    void setVertexCount(Slot& slot, unsigned count) {
        if (count == slot.vertexCount) return;
        rtcSetSharedGeometryBuffer(slot.geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, slot.vertices.data(), 0,
                                   sizeof(float4), count);
        slot.vertexCount = count;
    }

    // The engine's blend: vertices both frames have are mixed, those only B has are copied.
    void blend(Slot& slot, const KeyFrame& a, const KeyFrame& b, float t) {
        const unsigned common = std::min(a.vertexCount, b.vertexCount);
        const float s = 1.f - t;
        float4* out = slot.vertices.data();
        for (unsigned i = 0; i < b.vertexCount; ++i) {
            const float4 vb = b.vertices[i];
            if (i < common) {
                const float4 va = a.vertices[i];
                out[i] = make_float4(va.x * s + vb.x * t, va.y * s + vb.y * t, va.z * s + vb.z * t, 0.f);
            } else {
                out[i] = make_float4(vb.x, vb.y, vb.z, 0.f);
            }
        }
        setVertexCount(slot, b.vertexCount);
        rtcUpdateGeometryBuffer(slot.geometry, RTC_BUFFER_TYPE_VERTEX, 0);
        rtcCommitGeometry(slot.geometry);
    }

    // The pixel of lane l of the 4 x 4 packet at (x0, y0), or false outside the image.
    bool lanePixel(unsigned x0, unsigned y0, unsigned l, unsigned& pixel) const {
        const unsigned x = x0 + (l & 3u), y = y0 + (l >> 2);
        if (x >= static_cast<unsigned>(s_.width) || y >= static_cast<unsigned>(s_.height)) return false;
        pixel = y * static_cast<unsigned>(s_.width) + x;
        return true;
    }

    template <class tPacket>
    void forEachPacket(unsigned tile, tPacket&& packet) const {
        const unsigned tx = (tile % tilesX_) * kTile, ty = (tile / tilesX_) * kTile;
        for (unsigned y0 = ty; y0 < ty + kTile && y0 < static_cast<unsigned>(s_.height); y0 += 4)
            for (unsigned x0 = tx; x0 < tx + kTile && x0 < static_cast<unsigned>(s_.width); x0 += 4) packet(x0, y0);
    }

    // Camera rays of one packet, closest hit; valid[l] tells which lanes hold a pixel.
    void tracePrimaryPacket(RTCScene scene, unsigned x0, unsigned y0, int* valid, unsigned* pixels,
                            RTCRayHit16& rays) const {
        for (unsigned l = 0; l < 16; ++l) {
            unsigned pixel = 0;
            valid[l] = lanePixel(x0, y0, l, pixel) ? -1 : 0;
            pixels[l] = pixel;
            const float2 sample = regularSample(pixel, 0);
            const vec3f d = s_.camera.direction(sample.x, sample.y);
            rays.ray.org_x[l] = s_.camera.position.x;
            rays.ray.org_y[l] = s_.camera.position.y;
            rays.ray.org_z[l] = s_.camera.position.z;
            rays.ray.dir_x[l] = d.x;
            rays.ray.dir_y[l] = d.y;
            rays.ray.dir_z[l] = d.z;
            rays.ray.tnear[l] = kMinHitDistance;
            rays.ray.tfar[l] = kNoHit;
            rays.ray.time[l] = 0.f;
            rays.ray.mask[l] = 0xFFFFFFFFu;
            rays.ray.id[l] = l;
            rays.ray.flags[l] = 0;
            rays.hit.geomID[l] = RTC_INVALID_GEOMETRY_ID;
            rays.hit.instID[0][l] = RTC_INVALID_GEOMETRY_ID;
        }
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
        rtcIntersect16(valid, scene, &context, &rays);
    }

    void fetchTriangle(const float4* vertices, unsigned triangle, vec3f& v0, vec3f& v1, vec3f& v2) const {
        const unsigned* corners = &indices_[3ull * triangle];
        const float4 a = vertices[corners[0]];
        const float4 b = vertices[corners[1]];
        const float4 d = vertices[corners[2]];
        v0 = vec3f(a.x, a.y, a.z);
        v1 = vec3f(b.x, b.y, b.z);
        v2 = vec3f(d.x, d.y, d.z);
    }

    // Mode 0: trace and shade |D . Ng| x kd in one go, as the simple render kernel does.
    void simpleTile(unsigned tile, RTCScene scene, const float4* vertices) {
        forEachPacket(tile, [&](unsigned x0, unsigned y0) {
            alignas(64) int valid[16];
            unsigned pixels[16];
            alignas(64) RTCRayHit16 rays;
            tracePrimaryPacket(scene, x0, y0, valid, pixels, rays);
            for (unsigned l = 0; l < 16; ++l) {
                if (!valid[l]) continue;
                const unsigned p = pixels[l];
                const vec3f d(rays.ray.dir_x[l], rays.ray.dir_y[l], rays.ray.dir_z[l]);
                vec3f color;
                if (rays.hit.geomID[l] != RTC_INVALID_GEOMETRY_ID) {
                    const unsigned triangle = rays.hit.primID[l];
                    vec3f v0, v1, v2;
                    fetchTriangle(vertices, triangle, v0, v1, v2);
                    color = simpleShading(d, v0, v1, v2, s_.diffuse[materialOf_[triangle]]);
                } else {
                    color = s_.background;
                }
                frameBuffer_[p] = color;
                const float w = 1.f;  // image 0 of a running animation
                finalImage_[p] = finalImage_[p] * (1.f - w) + color * w;
            }
        });
    }

    // Mode 1, primary rays: the hit point moved back by 0.00001 along the ray, the direction,
    // the distance (kNoHit for a miss) and the triangle, per pixel.
    void primaryTile(unsigned tile, RTCScene scene) {
        forEachPacket(tile, [&](unsigned x0, unsigned y0) {
            alignas(64) int valid[16];
            unsigned pixels[16];
            alignas(64) RTCRayHit16 rays;
            tracePrimaryPacket(scene, x0, y0, valid, pixels, rays);
            for (unsigned l = 0; l < 16; ++l) {
                if (!valid[l]) continue;
                const unsigned p = pixels[l];
                const vec3f o(rays.ray.org_x[l], rays.ray.org_y[l], rays.ray.org_z[l]);
                const vec3f d(rays.ray.dir_x[l], rays.ray.dir_y[l], rays.ray.dir_z[l]);
                const bool hit = rays.hit.geomID[l] != RTC_INVALID_GEOMETRY_ID;
                const float t = hit ? rays.ray.tfar[l] : kNoHit;
                hitPoint_[p] = o + (t - kMinHitDistance) * d;
                direction_[p] = d;
                distance_[p] = t;
                triangle_[p] = hit ? rays.hit.primID[l] : 0u;
            }
        });
    }

    // Mode 1, one shadow pass: per packet of pixels, one packet per light sample index. Pixels
    // that missed, or (second pass) whose first samples disagreed, trace nothing.
    void shadowTile(unsigned tile, RTCScene scene, unsigned seed) {
        unsigned traced = 0;
        forEachPacket(tile, [&](unsigned x0, unsigned y0) {
            for (unsigned sample = 0; sample < kSamplesPerPixel; ++sample) {
                alignas(64) int valid[16];
                unsigned pixels[16];
                alignas(64) RTCRay16 rays;
                unsigned live = 0;
                for (unsigned l = 0; l < 16; ++l) {
                    unsigned pixel = 0;
                    const bool inside = lanePixel(x0, y0, l, pixel);
                    pixels[l] = pixel;
                    const bool traces = inside && distance_[pixel] < kNoHit;
                    valid[l] = traces ? -1 : 0;
                    if (inside && !traces) occlusion_[pixel * kSamplesPerPixel + sample] = vec3f::rep(kNoHit);
                    vec3f o(0.f, 0.f, 0.f), d(1.f, 1.f, 1.f);
                    if (traces) {
                        ++live;
                        o = hitPoint_[pixel];
                        const vec3f target = areaLightSample<2, 2>(pixel * kSamplesPerPixel + sample, seed,
                                                                   s_.light.position, s_.light.edge1, s_.light.edge2);
                        d = target - o;
                    }
                    rays.org_x[l] = o.x;
                    rays.org_y[l] = o.y;
                    rays.org_z[l] = o.z;
                    rays.dir_x[l] = d.x;
                    rays.dir_y[l] = d.y;
                    rays.dir_z[l] = d.z;
                    rays.tnear[l] = kMinHitDistance;
                    rays.tfar[l] = kShadowFar;
                    rays.time[l] = 0.f;
                    rays.mask[l] = 0xFFFFFFFFu;
                    rays.id[l] = l;
                    rays.flags[l] = 0;
                }
                if (live == 0) continue;
                traced += live;
                RTCIntersectContext context;
                rtcInitIntersectContext(&context);
                context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
                rtcOccluded16(valid, scene, &context, &rays);
                for (unsigned l = 0; l < 16; ++l) {
                    if (!valid[l]) continue;
                    // Velkor's trace hands back the direction as restored from its inverse.
                    const vec3f d(1.f / (1.f / rays.dir_x[l]), 1.f / (1.f / rays.dir_y[l]), 1.f / (1.f / rays.dir_z[l]));
                    const bool blocked = rays.tfar[l] < 0.f;  // -inf marks an occluded ray
                    occlusion_[pixels[l] * kSamplesPerPixel + sample] = blocked ? vec3f::rep(kNoHit) : d;
                }
            }
        });
        shadowRays_.fetch_add(traced, std::memory_order_relaxed);
    }

    // Mode 1, the shading after a shadow pass, with the direct-illumination kernel's reduction:
    // the first pass keeps half the mean of its samples and marks pixels with mixed
    // visibility; the second adds half the mean of its own and writes the final image.
    void shadeTile(unsigned tile, const float4* vertices, bool firstPass) {
        const unsigned tx = (tile % tilesX_) * kTile, ty = (tile / tilesX_) * kTile;
        const unsigned width = static_cast<unsigned>(s_.width), height = static_cast<unsigned>(s_.height);
        // As Velkor's pass does: the light's area once, a pixel's surface once for its samples.
        const float area = lightArea(light_);
        for (unsigned y = ty; y < ty + kTile && y < height; ++y)
            for (unsigned x = tx; x < tx + kTile && x < width; ++x) {
                const unsigned p = y * width + x;
                const float t = distance_[p];
                vec3f values[kSamplesPerPixel];
                vec3f ng;
                float4 kd{}, ks{}, ke{};
                if (t < kNoHit) {
                    const unsigned triangle = triangle_[p];
                    vec3f v0, v1, v2;
                    fetchTriangle(vertices, triangle, v0, v1, v2);
                    ng = geometricNormal(v0, v1, v2);
                    const unsigned m = materialOf_[triangle];
                    kd = s_.diffuse[m];
                    ks = s_.specular[m];
                    ke = s_.emission[m];
                }
                for (unsigned s = 0; s < kSamplesPerPixel; ++s) {
                    vec3f value(0.f, 0.f, 0.f);
                    if (t < kNoHit) {
                        const vec3f L = occlusion_[p * kSamplesPerPixel + s];
                        if (L.x < kNoHit) value = directLightSampleOn(L, direction_[p], ng, area, kd, ks, ke, light_);
                    } else {
                        value = firstPass ? s_.background : frameBuffer_[p] * 2.f;
                    }
                    values[s] = value;
                }
                const float inverseSamples = 1.f / static_cast<float>(kSamplesPerPixel);
                vec3f acc = firstPass ? vec3f(0.f, 0.f, 0.f) : frameBuffer_[p];
                bool anyDark = false, anyLit = false;
                for (unsigned s = 0; s < kSamplesPerPixel; ++s) {
                    const vec3f v = values[s];
                    acc += (v * 0.5f) * inverseSamples;
                    anyDark = anyDark || v.x == 0.f;
                    anyLit = anyLit || v.x != 0.f;
                }
                if (firstPass) {
                    frameBuffer_[p] = acc;
                    if (anyDark && anyLit) distance_[p] = kNoHit;
                } else {
                    const float w = 1.f;  // image 0 of a running animation
                    finalImage_[p] = finalImage_[p] * (1.f - w) + acc * w;
                }
            }
    }

    PeerScene& s_;
    TilePool pool_;
    bool refit_ = false;
    RTCDevice device_ = nullptr;
    Slot slots_[2];
    unsigned faceCount_ = 0;
    std::vector<unsigned> indices_;     // three vertex indices per triangle
    std::vector<unsigned> materialOf_;
    std::vector<vec3f> frameBuffer_, finalImage_, hitPoint_, direction_, occlusion_;
    std::vector<float> distance_;
    std::vector<unsigned> triangle_;
    unsigned tilesX_ = 0, tilesY_ = 0;
    ShadingLight light_{};
    std::atomic<unsigned> shadowRays_{0};
};

}  // namespace

void runEmbree(PeerScene& scene, int frames, unsigned threads, bool refit, RendererFigures& figures) {
    embreeBytes = 0;
    embreePeakBytes = 0;
    EmbreeRenderer renderer(scene, threads, refit);
    renderer.run(frames, figures);
    figures.note = renderer.describe();
    // Embree's own peak and the two blended vertex tables it shares with the application.
    figures.structureMB = (double(embreePeakBytes.load()) + double(renderer.vertexBytes())) / (1024.0 * 1024.0);
}
