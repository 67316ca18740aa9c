#pragma once
// A small static scene the end-to-end tests write for themselves: an open room (white floor,
// ceiling and back wall, red left and green right wall) with a box inside and an area light under
// the ceiling, seen from the front. Around the room the background shows in the image's corners.

#include <filesystem>
#include <fstream>
#include <string>

namespace small_room {

// Faces wind counter-clockwise seen from the lit side.
inline constexpr const char* kObj =
    "mtllib room.mtl\n"
    "v -1 0 1\nv 1 0 1\nv 1 0 -1\nv -1 0 -1\n"
    "v -1 2 1\nv 1 2 1\nv 1 2 -1\nv -1 2 -1\n"
    "v -0.6 0 0\nv 0 0 0\nv 0 0 -0.6\nv -0.6 0 -0.6\n"
    "v -0.6 1.2 0\nv 0 1.2 0\nv 0 1.2 -0.6\nv -0.6 1.2 -0.6\n"
    "usemtl white\n"
    "f 1 2 3 4\nf 5 8 7 6\nf 4 3 7 8\n"
    "f 13 14 15 16\nf 9 10 14 13\nf 10 11 15 14\nf 12 9 13 16\nf 11 12 16 15\n"
    "usemtl red\nf 1 4 8 5\n"
    "usemtl green\nf 2 6 7 3\n";

inline constexpr const char* kMtl =
    "newmtl white\nKd 0.75 0.75 0.75\n"
    "newmtl red\nKd 0.65 0.06 0.05\n"
    "newmtl green\nKd 0.12 0.45 0.15\nKs 0.2 0.2 0.2\nNs 20\n";

// Position 0 1 3.4 looking along -z with up +y, 512 x 512, FOV 40.
inline constexpr const char* kCamera =
    "position 0 1 3.4\norientation 0 0 -1\nup 0 1 0\nrotation 0 0 0\nresX 512\nresY 512\nFOV 40\n";

inline constexpr const char* kLight =
    "position -0.25 1.98 -0.25\nnormal 0 -1 0\nintensity 12 12 12\nedge1 0.5 0 0\nedge2 0 0 0.5\n";

inline constexpr const char* kConfig =
    "frame prefix = room\nframe suffix = .obj\nframe number = 1\nframe step = 0.0\n"
    "camera = camera.txt\nlight sources = light.txt\n";

// Writes room0.obj, room.mtl, camera.txt, light.txt and animation.cfg into `dir`.
inline void write(const std::filesystem::path& dir) {
    const std::pair<const char*, const char*> files[] = {{"room0.obj", kObj},    {"room.mtl", kMtl},
                                                         {"camera.txt", kCamera}, {"light.txt", kLight},
                                                         {"animation.cfg", kConfig}};
    for (const auto& [name, content] : files) std::ofstream(dir / name, std::ios::binary) << content;
}

}  // namespace small_room
