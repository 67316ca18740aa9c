#pragma once
// The scene configuration file: "key = value" lines naming the key-frame files, the camera,
// the camera path and the light source, or an animated model to take the key frames from.

#include <string>

#include "Loaders/LineReader.h"

struct SceneConfiguration {
    std::string objFileName;
    std::string cameraFileName;
    std::string cameraPathFileName;
    std::string lightSourceFileName;
    std::string framePrefix;
    std::string frameSuffix;
    int numFrames = 0;  // number of key frames
    float frameStep = 0.f;
    std::string modelFileName;  // an animated model: its key frames replace the numbered files
    std::string animationName;  // the model's animation, by name or index; empty: the first
    bool stage = true;          // "stage = off": a model on its own without ground, stage light and stage camera
    bool textures = false;      // "textures = on": the diffuse maps of the key frames' MTL libraries are read
    bool haveObjFile = false;
    bool haveCameraFile = false;
    bool haveCameraPathFile = false;
    bool haveLightSourceFile = false;
    bool haveFramePrefix = false;
    bool haveFrameSuffix = false;
    bool haveModelFile = false;
    bool haveFrameStep = false;
};

// Makes the relative file names and the frame prefix start in `folder`; absolute ones and
// absent ones stay as they are.
void resolvePathsFrom(SceneConfiguration& config, const std::string& folder);

class SceneConfigurationReader {
public:
    // More key frames than this is not a scene but a runaway number: it is refused.
    static constexpr int maxFrames = 1000000;

    // Never fails: a missing file gives the default record after its message.
    static SceneConfiguration read(const std::string& fileName);
    // The same for lines from any source; `fileName` names it in messages.
    static SceneConfiguration parse(LineReader& lines, const std::string& fileName);
};
