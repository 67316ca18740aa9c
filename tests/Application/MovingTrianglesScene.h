#pragma once
// An animated scene the sequence tests write for themselves: a lit floor with a red triangle
// that moves to the right over the key frames, and a blue one that stands still; the light
// lies outside the view.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace moving_triangles {

// Key frame k: the red triangle k x 0.5 to the right.
inline std::string keyFrameObj(int k) {
    const float s = 0.5f * static_cast<float>(k);
    std::ostringstream obj;
    obj << "mtllib scene.mtl\n"
           "v -2 0 -2\nv -2 0 2\nv 2 0 2\nv 2 0 -2\n"
        << "v " << -0.8f + s << " 0.1 0\nv " << 0.2f + s << " 0.1 0.3\nv " << -0.3f + s << " 1.2 0.1\n"
        << "v 0.6 0.05 0.8\nv 1.2 0.05 1.0\nv 0.9 0.7 0.9\n"
           "usemtl floor\nf 1 2 3\nf 1 3 4\nusemtl red\nf 5 6 7\nusemtl blue\nf 8 9 10\n";
    return obj.str();
}

inline constexpr const char* kMtl =
    "newmtl floor\nKd 0.6 0.5 0.4\nKs 0.2 0.2 0.2\nNs 10\n"
    "newmtl red\nKd 0.9 0.1 0.1\nKs 0.3 0.3 0.3\nNs 20\n"
    "newmtl blue\nKd 0.1 0.2 0.9\n";
inline constexpr const char* kCamera = "position 0.2 1.5 -3.5\norientation 0 -1.5 4\nup 0 -1 0\nFOV 50\n";
inline constexpr const char* kLight =
    "position -0.5 3 -0.5\nnormal 0 -1 0\nintensity 17 12 4\nedge1 1 0 0\nedge2 0 0 1\n";

// The scene in `dir` with the given key frames of keyFrameObj; step 0.5 puts every second
// image of a run exactly on a key frame.
inline void writeScene(const std::filesystem::path& dir, const std::vector<int>& keyFrames) {
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < keyFrames.size(); ++i)
        std::ofstream(dir / ("frame" + std::to_string(i) + ".obj")) << keyFrameObj(keyFrames[i]);
    std::ofstream(dir / "scene.mtl") << kMtl;
    std::ofstream(dir / "camera.txt") << kCamera;
    std::ofstream(dir / "light.txt") << kLight;
    std::ofstream(dir / "animation.cfg") << "frame prefix = frame\nframe suffix = .obj\nframe number = "
                                         << keyFrames.size()
                                         << "\nframe step = 0.5\ncamera = camera.txt\nlight source = light.txt\n";
}

}  // namespace moving_triangles
