/*
 * Rescales one material's colours in place, so a material goes through once: a second call would
 * divide its diffuse by pi again.
 */
#include "Loaders/MaterialFinalization.h"

namespace {
constexpr float pi = 3.1415927f;
constexpr float maxReflectance = 0.99f;

float minOf(float a, float b) { return a <= b ? a : b; }
}  // namespace

void finalizeMaterial(Material& m) {
    for (int c = 0; c < 3; ++c) {
        const float kd = minOf(m.diffuse[c], maxReflectance);
        m.specular[c] = minOf(m.specular[c], maxReflectance - kd) * (m.specularExponent + 2.f) * 0.5f / pi;
        m.diffuse[c] = kd / pi;
    }
}
