#pragma once
// Writes a dense version of an animated key-frame scene: every triangle of every key frame is
// split into 4^levels triangles the same way (a lattice of n = 2^levels steps per edge), so the
// key frames still share one face list and the surface keeps its motion. Points on an edge are
// computed from the edge's lower-numbered end, so neighbouring triangles share them bit for
// bit and the dense surface has no cracks. Camera, camera path and light files are copied.

#include <string>

namespace scenegen {

struct SubdivisionOptions {
    std::string sourceConfig;   // the scene configuration of the key frames to subdivide
    unsigned levels = 2;        // each triangle becomes 4^levels
    unsigned frames = 0;        // key frames to take from the source (0: all of them)
    std::string outputDir = ".";
    std::string framePrefix = "frame";  // key frames are <outputDir>/<framePrefix>NN.obj, beside animation.cfg
};

struct SubdivisionSummary {
    unsigned frames = 0;
    unsigned triangles = 0;  // per key frame
    unsigned vertices = 0;   // per key frame
    std::string configFile;
};

constexpr unsigned maxSubdivisionLevels = 6;

// Empty on success, otherwise what went wrong.
std::string writeSubdividedScene(const SubdivisionOptions& options, SubdivisionSummary& summary);

}  // namespace scenegen
