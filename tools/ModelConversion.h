#pragma once
// Writes an animated model's key frames as a scene the OBJ loader reads: one OBJ file per key
// frame (one face list, vertex positions per key frame), their MTL file, a camera, a light and
// the scene configuration, so that the poses can be edited, reused and read by other tools.
// With the stage, every key frame also holds the ground, and the camera and light are the
// stage's: the scene renders as velkor plays the model.

#include <string>
#include <vector>

#include "Loaders/import/ModelImport.h"

namespace modelconvert {

struct ConversionOptions {
    std::string model;            // the model file
    std::string outputDir;        // created when missing
    std::string prefix = "frame";  // key frames are <outputDir>/<prefix>NN.obj
    ModelRequest request;         // key frames (0: 30 per second) and animation
    bool stage = true;            // the ground, light and camera velkor gives the model on its own
};

struct ConversionSummary {
    unsigned keyFrames = 0;
    unsigned triangles = 0;
    std::vector<std::string> files;  // every file written, in order
};

// Empty on success, otherwise one line saying what went wrong (naming the file).
std::string convertModel(const ConversionOptions& options, ConversionSummary& summary);

// The writing step of convertModel, for a model already read (options.model only names it in
// the files). A model whose materials show images also gets each image as a PNG file beside
// the MTL file (named from the prefix and the image's index), texture coordinates in every key
// frame, map_Kd lines and "textures = on" in the configuration.
std::string writeModelScene(const ImportedModel& model, const ConversionOptions& options, ConversionSummary& summary);

}  // namespace modelconvert
