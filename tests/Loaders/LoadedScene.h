#pragma once
// A whole scene loaded through loadScene, with what the loading printed, for the tests that
// check scenes end to end.

#include <string>

#include "Loaders/LoaderTestSupport.h"
#include "Loaders/SceneLoader.h"

struct LoadedScene {
    KeyFrameAnimation animation;
    CameraPath path;
    Camera camera;
    LightSource light;
    bool ok = false;
    std::string out, err;
};

// Loads the scene configuration or model `name` into `s`, capturing standard output and error.
inline void loadSceneCapturing(const std::string& name, LoadedScene& s) {
    s.err = stderrOf([&] { s.out = stdoutOf([&] { s.ok = loadScene(name, s.animation, s.path, s.camera, s.light); }); });
}
