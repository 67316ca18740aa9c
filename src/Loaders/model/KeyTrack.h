#pragma once
// One animated property as a file gives it: key times, key values and the rule that fills the
// time between keys.

#include <vector>

enum class KeyInterpolation {
    Linear,       // straight between keys; rotations along the shorter great arc (slerp)
    Step,         // the earlier key holds until the next
    CubicSpline,  // Hermite curve through the keys with the file's tangents
};

struct KeyTrack {
    KeyInterpolation interpolation = KeyInterpolation::Linear;
    unsigned width = 0;         // floats per value: 3 (translation, scale), 4 (rotation x y z w), n (n morph weights)
    std::vector<double> times;  // ascending
    // Linear and Step: `width` floats per key. CubicSpline: in-tangent, value, out-tangent per key.
    std::vector<float> values;

    bool empty() const { return times.empty() || width == 0; }
    // The value list fits the times; a track that does not is never sampled.
    bool consistent() const;
};

// The value at `time`, `width` floats into `out`. Before the first key the first value, after the
// last key the last value. A cubic-spline segment of length d between keys k and k + 1 at
// s = (time - t_k) / d is (2s³ - 3s² + 1) v_k + d (s³ - 2s² + s) b_k + (-2s³ + 3s²) v_k+1
// + d (s³ - s²) a_k+1, with b_k the out-tangent of key k and a_k+1 the in-tangent of key k + 1.
// `rotation` marks quaternions (x, y, z, w): linear keys are joined by slerp along the shorter
// arc, and every result is normalised.
void sampleTrack(const KeyTrack& track, double time, bool rotation, float* out);
