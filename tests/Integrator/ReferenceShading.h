#pragma once
// Independent host evaluations for tests: the direct-light sample in double precision and
// the material finalisation of the loaders, written from the formulas.

#include <algorithm>
#include <array>
#include <cmath>

#include "Core/Algebra.h"

namespace reference {

using D3 = std::array<double, 3>;

inline D3 d3(const vec3f& v) { return {v.x, v.y, v.z}; }
inline double dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline D3 cross(const D3& a, const D3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline D3 sub(const D3& a, const D3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline D3 unit(const D3& a) {
    const double l = std::sqrt(dot(a, a));
    return l > 0 ? D3{a[0] / l, a[1] / l, a[2] / l} : D3{0, 0, 0};
}

struct Light {
    vec3f position, normal, intensity, edge1, edge2;
};

// One visible light sample of a non-emitting surface: E x kd + ks x s^Ns x s x E.
inline vec3f lightSample(const vec3f& L, const vec3f& D, const vec3f& p0, const vec3f& p1, const vec3f& p2,
                         const vec3f& kd, const vec3f& ks, float ns, const Light& light) {
    const D3 l = d3(L), d = d3(D), n = d3(light.normal);
    const double dist2 = dot(l, l);
    const D3 wi = unit(l);
    const double cosLight = std::max(-dot(wi, n), 0.0);
    const D3 ng = unit(cross(sub(d3(p1), d3(p0)), sub(d3(p2), d3(p0))));
    const double cosSurface = std::max(dot(wi, ng), 0.0);
    const D3 le = cross(d3(light.edge1), d3(light.edge2));
    const double scale = std::sqrt(dot(le, le)) / dist2 * cosLight * cosSurface;
    const D3 h = unit(sub(wi, d));
    const double s = std::max(dot(wi, h), 0.0);
    const double g = s > 0 ? std::pow(s, static_cast<double>(ns)) : 0.0;
    const double kdv[3] = {kd.x, kd.y, kd.z}, ksv[3] = {ks.x, ks.y, ks.z};
    const double iv[3] = {light.intensity.x, light.intensity.y, light.intensity.z};
    double out[3];
    for (int c = 0; c < 3; ++c) {
        const double e = iv[c] * scale;
        out[c] = e * kdv[c] + ksv[c] * g * s * e;
    }
    return vec3f(static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2]));
}

// Diffuse and specular reflectance as the loaders leave them (divided by pi, the specular
// part normalised for its exponent and kept below 0.99 together with the diffuse part).
inline void finalize(const vec3f& Kd, const vec3f& Ks, float ns, vec3f* kd, vec3f* ks) {
    const float pi = 3.1415927f;
    for (int c = 0; c < 3; ++c) {
        const float d = std::min(Kd[c], 0.99f);
        (*ks)[c] = std::min(Ks[c], 0.99f - d) * (ns + 2.f) * 0.5f / pi;
        (*kd)[c] = d / pi;
    }
}

}  // namespace reference
