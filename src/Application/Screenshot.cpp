#include "Application/Screenshot.h"

#include <cmath>

namespace {
std::uint8_t toByte(float v) {
    if (!(v > 0.f)) return 0;  // also NaN
    if (v > 1.f) return 255;
    return static_cast<std::uint8_t>(v * 255.f);
}
}  // namespace

void FloatImage::create(int w, int h) {
    width = w;
    height = h;
    pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
}

void FloatImage::copyFrom(const float* rgb) {
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = vec3f(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

void FloatImage::applyGamma() {
    const double exponent = 1.f / 2.2f;
    for (vec3f& p : pixels)
        for (int c = 0; c < 3; ++c) {
            // pow would make -inf bright; every negative value is black.
            const double v = p[c] < 0.f ? 0.0 : static_cast<double>(p[c]);
            p[c] = static_cast<float>(std::pow(v, exponent));
        }
}

std::vector<std::uint8_t> FloatImage::toBytes() const {
    std::vector<std::uint8_t> bytes(pixels.size() * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        for (int c = 0; c < 3; ++c) bytes[3 * i + c] = toByte(pixels[i][c]);
    return bytes;
}

std::vector<std::uint8_t> screenshotBytes(const float* rgb, int width, int height) {
    // One array for the whole run, as every screenshot has the window's size anyway.
    static FloatImage image;
    image.create(width, height);
    image.copyFrom(rgb);
    image.applyGamma();
    return image.toBytes();
}

void printCamera(std::ostream& out, const Camera& camera) {
    const auto triple = [&out](const vec3f& v) { out << v.x << "\t" << v.y << "\t" << v.z << "\n"; };
    out << "position\t\t";
    triple(camera.position);
    out << "orientation\t";
    triple(camera.orientation);
    out << "up\t\t\t";
    triple(camera.up);
    out << "rotation\t\t";
    triple(camera.rotation);
    out << "resX\t\t\t" << camera.resX << "\n";
    out << "resY\t\t\t" << camera.resY << "\n";
    out << "FOV\t\t\t" << camera.FOV << "\n";
    out << std::flush;
}
