/*
 * Blends a track's keys into one value at a requested time. sampleTrack holds the end keys outside
 * the key range; inside it, it finds the two neighbouring keys and the fraction between them, then
 * holds, joins or curves their values by the track's interpolation rule. The blending runs in
 * double and is narrowed to float only on output.
 */
#include "Loaders/model/KeyTrack.h"

#include <algorithm>
#include <cmath>

namespace {

// Unit quaternion (x, y, z, w); the identity for one of zero or undefined length.
void normaliseRotation(double* q) {
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(length > 0.0) || !std::isfinite(length)) {
        q[0] = q[1] = q[2] = 0.0;
        q[3] = 1.0;
        return;
    }
    for (int i = 0; i < 4; ++i) q[i] /= length;
}

// Once the sign flip has made the cosine non-negative, the angle is at most 90 degrees, so the
// sine divided by below nears zero only for almost equal keys, which the threshold keeps out. At
// 90 degrees and s = 0.5 both weights are 0.707.
void slerp(const float* from, const float* to, double s, double* out) {
    double a[4], b[4];
    for (int i = 0; i < 4; ++i) {
        a[i] = from[i];
        b[i] = to[i];
    }
    normaliseRotation(a);
    normaliseRotation(b);
    double cosine = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // q and -q are one rotation: go the shorter way.
    if (cosine < 0.0) {
        cosine = -cosine;
        for (double& c : b) c = -c;
    }
    double wa = 1.0 - s, wb = s;
    // Keys this close are joined straight; the arc and its chord agree far below float precision.
    if (cosine < 1.0 - 1e-12) {
        const double angle = std::acos(std::min(cosine, 1.0));
        const double sine = std::sin(angle);
        wa = std::sin((1.0 - s) * angle) / sine;
        wb = std::sin(s * angle) / sine;
    }
    for (int i = 0; i < 4; ++i) out[i] = wa * a[i] + wb * b[i];
    normaliseRotation(out);
}

}  // namespace

bool KeyTrack::consistent() const {
    // Two cubic rotation keys need 2 * 3 * 4 = 24 floats. The width test comes first in the return
    // below because a zero width would make perKey a zero divisor.
    const std::size_t perKey = static_cast<std::size_t>(width) * (interpolation == KeyInterpolation::CubicSpline ? 3 : 1);
    return width > 0 && !times.empty() && values.size() / perKey == times.size() && values.size() % perKey == 0;
}

void sampleTrack(const KeyTrack& track, double time, bool rotation, float* out) {
    const unsigned n = track.width;
    if (!track.consistent()) return;
    const bool cubic = track.interpolation == KeyInterpolation::CubicSpline;
    const std::size_t stride = cubic ? 3u * n : n;
    // Skips the in-tangent of a cubic key: with width 4 the stride is 12, and the value of key k
    // starts at 12k + 4.
    auto value = [&](std::size_t k) { return &track.values[k * stride + (cubic ? n : 0)]; };
    const std::size_t count = track.times.size();

    std::size_t k = 0;  // the last key at or before `time`
    double s = 0.0;     // fraction of the way to key k + 1
    double span = 0.0;
    if (time >= track.times[count - 1]) {
        k = count - 1;
    } else if (time > track.times[0]) {
        // upper_bound finds the first key after `time`, so the one before it starts the segment.
        // With keys at 0, 1 and 3 and time 2, k is 1, span 2 and s 0.5.
        k = static_cast<std::size_t>(std::upper_bound(track.times.begin(), track.times.end(), time) - track.times.begin()) - 1;
        if (k + 1 >= count) k = count - 1;
        else {
            span = track.times[k + 1] - track.times[k];
            s = (time - track.times[k]) / span;
            if (!(s >= 0.0 && s <= 1.0)) s = 0.0;  // keys out of order
        }
    }

    double result[64];
    std::vector<double> large;
    double* r = result;
    if (n > 64) {
        large.resize(n);
        r = large.data();
    }
    // Also covers both ends of the track, where s stays 0: the last key has no key k + 1 to read.
    if (s == 0.0 || track.interpolation == KeyInterpolation::Step) {
        for (unsigned i = 0; i < n; ++i) r[i] = value(k)[i];
    } else if (!cubic) {
        if (rotation && n == 4) {
            slerp(value(k), value(k + 1), s, r);
        } else {
            for (unsigned i = 0; i < n; ++i) r[i] = value(k)[i] + (value(k + 1)[i] - value(k)[i]) * s;
        }
    } else {
        const double s2 = s * s, s3 = s2 * s;
        const double h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = -2 * s3 + 3 * s2, h11 = s3 - s2;
        const float* outTangent = &track.values[k * stride + 2 * n];
        const float* inTangent = &track.values[(k + 1) * stride];
        for (unsigned i = 0; i < n; ++i)
            r[i] = h00 * value(k)[i] + span * h10 * outTangent[i] + h01 * value(k + 1)[i] + span * h11 * inTangent[i];
    }
    if (rotation && n == 4) normaliseRotation(r);
    for (unsigned i = 0; i < n; ++i) out[i] = static_cast<float>(r[i]);
}
