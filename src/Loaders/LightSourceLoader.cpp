#include "Loaders/LightSourceLoader.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Loaders/TextScanning.h"

namespace {

float emissionSum(const Material& m) { return m.emission.x + m.emission.y + m.emission.z; }

vec3f positionOf(const KeyFrame& frame, int index) {
    const float4& v = frame.vertices[index];
    return vec3f(v.x, v.y, v.z);
}

bool validTriangle(const Face& face, unsigned vertexCount) {
    for (const FaceCorner& corner : face.corners)
        if (corner.vertex < 0 || static_cast<unsigned>(corner.vertex) >= vertexCount) return false;
    return true;
}

bool contains(const int (&t)[3], int v) { return t[0] == v || t[1] == v || t[2] == v; }

}  // namespace

LightSource LightSourceLoader::load(const std::string& fileName, bool* usable) {
    // A folder opens like a file but holds no lines: it cannot be read either.
    std::error_code ec;
    LineReader lines = std::filesystem::is_directory(fileName, ec) ? LineReader(std::string()) : LineReader(fileName);
    if (!lines.isOpen()) {
        std::fprintf(stderr, "Could not open file %s for reading.\n%s%d\n", fileName.c_str(), __FILE__, __LINE__);
        std::fflush(stderr);
        if (usable != nullptr) *usable = false;
    }
    return load(lines, usable, fileName);
}

LightSource LightSourceLoader::load(LineReader& lines, bool* usable, const std::string& name) {
    LightSource light;
    std::string_view line;
    unsigned number = 0;  // of the line in hand, for the messages
    unsigned unknownKeys = 0;
    const auto nextLine = [&] {
        if (!lines.next(line)) return false;
        ++number;
        return true;
    };
    while (nextLine()) {
        // A line with "#" is a comment, unless it is the last line and has no newline.
        bool haveLine = true;
        while (line.find('#') != std::string_view::npos) {
            const bool hadNewline = lines.endedWithNewline();
            if (!nextLine()) {
                haveLine = !hadNewline;
                break;
            }
        }
        if (!haveLine) break;
        if (lines.truncated()) continue;
        text::Tokens tokens(line);
        std::string_view key;
        if (!tokens.next(key)) continue;
        vec3f* field = nullptr;
        if (key == "position") field = &light.position;
        else if (key == "normal") field = &light.normal;
        else if (key == "intensity") field = &light.intensity;
        else if (key == "edge1") field = &light.edge1;
        else if (key == "edge2") field = &light.edge2;
        if (!field) {
            // A file of garbage would otherwise print a warning for every line.
            constexpr unsigned kReported = 10;
            if (++unknownKeys <= kReported)
                std::fprintf(stderr, "%s:%u: warning: unknown key '%.*s' ignored%s\n", name.c_str(), number,
                             static_cast<int>(key.size()), key.data(),
                             unknownKeys == kReported ? " (further unknown keys are not reported)" : "");
            continue;
        }
        float v[3];
        std::string_view token;
        bool complete = true;
        for (float& value : v)
            if (!tokens.next(token) || !text::tokenFloat(token, value)) complete = false;
        if (!complete) continue;
        if (v[0] - v[0] == 0.f && v[1] - v[1] == 0.f && v[2] - v[2] == 0.f) {
            *field = vec3f(v[0], v[1], v[2]);
        } else {
            std::fprintf(stderr, "%s:%u: %.*s has a value that is not a finite number\n", name.c_str(), number,
                         static_cast<int>(key.size()), key.data());
            if (usable != nullptr) *usable = false;
        }
    }
    std::fflush(stderr);
    // Parallel or zero edges give no normal: the light then stays zero there and emits nothing.
    if (light.normal.x == 0.f && light.normal.y == 0.f && light.normal.z == 0.f)
        light.normal = (light.edge1 ^ light.edge2).normalized();
    return light;
}

void addLightGeometry(const LightSource& light, KeyFrame& frame) {
    // With a light file, the configured light is the only emitter.
    for (unsigned i = 0; i < frame.materialCount; ++i)
        if (emissionSum(frame.materials[i]) > 0.f) frame.materials[i].emission = vec3f(0.f, 0.f, 0.f);

    Material lightMaterial;
    lightMaterial.name = "lightsource";
    lightMaterial.emission = light.intensity;
    const int m = static_cast<int>(frame.appendMaterial(lightMaterial));
    const int n = static_cast<int>(frame.appendNormal(light.normal.x, light.normal.y, light.normal.z));

    const vec3f p = light.position;
    const vec3f a = p + light.edge1;
    const vec3f c = p + light.edge1 + light.edge2;
    const vec3f b = p + light.edge2;
    const int ip = static_cast<int>(frame.appendVertex(p.x, p.y, p.z));
    const int ia = static_cast<int>(frame.appendVertex(a.x, a.y, a.z));
    const int ic = static_cast<int>(frame.appendVertex(c.x, c.y, c.z));
    const int ib = static_cast<int>(frame.appendVertex(b.x, b.y, b.z));

    // No texture coordinates: the light has no image, and its faces stay the same in every key
    // frame (a model's texture coordinates are in key frame 0 alone).
    frame.appendFace(Face{m, {{ip, -1, n}, {ia, -1, n}, {ic, -1, n}}});
    frame.appendFace(Face{m, {{ip, -1, n}, {ic, -1, n}, {ib, -1, n}}});
}

void deriveLightFromEmitters(LightSource& light, const KeyFrame& frame) {
    if (frame.materialCount == 0) return;
    // The most emitting material; among equal sums the later one.
    unsigned chosen = 0;
    float best = 0.f;
    for (unsigned i = 0; i < frame.materialCount; ++i) {
        const float sum = emissionSum(frame.materials[i]);
        if (sum >= best) {
            best = sum;
            chosen = i;
        }
    }

    int t[3] = {0, 0, 0};
    bool haveFirst = false;
    for (unsigned f = 0; f < frame.faceCount; ++f) {
        const Face& face = frame.faces[f];
        if (face.material != static_cast<int>(chosen) || !validTriangle(face, frame.vertexCount)) continue;
        if (!haveFirst) {
            for (int k = 0; k < 3; ++k) t[k] = face.corners[k].vertex;
            haveFirst = true;
            continue;
        }
        // The partner shares exactly two vertices with T: one of its corners is new, and
        // exactly one of T's corners is not among the partner's.
        const int q[3] = {face.corners[0].vertex, face.corners[1].vertex, face.corners[2].vertex};
        int partnerOwn = -1, ownCount = 0;
        for (int k = 0; k < 3; ++k)
            if (!contains(t, q[k])) {
                partnerOwn = q[k];
                ++ownCount;
            }
        int unshared = -1, unsharedCount = 0;
        for (int k = 0; k < 3; ++k)
            if (!contains(q, t[k])) {
                unshared = k;
                ++unsharedCount;
            }
        if (ownCount != 1 || unsharedCount != 1) continue;

        // Put T's vertex that the partner lacks first.
        int r[3] = {t[0], t[1], t[2]};
        if (unshared == 1) {
            r[0] = t[1]; r[1] = t[2]; r[2] = t[0];
        } else if (unshared == 2) {
            r[0] = t[2]; r[1] = t[1]; r[2] = t[0];
        }
        (void)partnerOwn;
        const vec3f v0 = positionOf(frame, r[0]);
        const vec3f v1 = positionOf(frame, r[1]);
        const vec3f v2 = positionOf(frame, r[2]);
        light.position = v0;
        light.edge1 = v1 - v0;
        // The second side that meets at the corner: the light is the emitting quad itself.
        light.edge2 = v2 - v0;
        light.normal = (light.edge1 ^ light.edge2).normalized();
        light.intensity = frame.materials[chosen].emission;
        return;
    }
}
