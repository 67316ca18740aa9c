#pragma once
// Writes animated test scenes: a closed room lit by a ceiling quad light, with a waving
// cloth, a bouncing and squashing ball, a rotating twisted bar and a round rug. Every key
// frame is one OBJ file with the same face list; only the vertex positions move. The
// animation loops: the frame after the last one is the first one again.

#include <string>
#include <vector>

namespace scenegen {

struct SceneOptions {
    unsigned triangles = 10000;   // triangles in every key-frame file (the light adds 2 on load)
    unsigned frames = 16;         // key frames
    std::string outputDir = ".";  // folder of the key frames, materials, camera and light files
    std::string framePrefix = "frame";  // key frames are <outputDir>/<framePrefix>NN.obj
    // Scene configuration file; empty means <outputDir>/animation.cfg. The paths inside it
    // are relative to the folder that holds it.
    std::string configFile;
    int decimals = 4;             // digits after the decimal point of the coordinates
    float frameStep = 0.25f;      // key frames per rendered frame
    std::string commandLine;      // recorded in the configuration's first comment
};

constexpr unsigned minTriangles = 1000;
constexpr unsigned maxTriangles = 50000000;
constexpr unsigned maxFrames = 10000;

// Triangles of each part of the scene, in the order the faces are written.
struct PartCounts {
    std::string material;
    unsigned triangles = 0;
};

struct SceneSummary {
    unsigned triangles = 0;
    unsigned vertices = 0;
    std::vector<PartCounts> parts;
    std::vector<std::string> files;  // every file written, in order
    std::string configFile;
};

// Checks the options; an empty result means they are usable.
std::string validate(const SceneOptions& options);

// Geometry without writing anything: vertex count, parts and their triangle counts.
SceneSummary plan(const SceneOptions& options);

// The geometry of key frame `frame` of `frames` in memory, as the files would hold it before
// rounding: x, y, z per vertex and three vertex indices per triangle (benchmarks build on it
// without writing files).
struct KeyFrameGeometry {
    std::vector<float> positions;
    std::vector<unsigned> corners;
};
KeyFrameGeometry keyFrameGeometry(unsigned triangles, unsigned frame, unsigned frames);

// Writes the scene. Returns an empty string on success, otherwise what went wrong.
std::string writeScene(const SceneOptions& options, SceneSummary& summary);

// The key-frame file name of frame `index` of `count`: prefix, the index padded with zeros
// to the digits of count - 1, suffix.
std::string keyFrameName(const std::string& prefix, unsigned index, unsigned count,
                         const std::string& suffix);

}  // namespace scenegen
