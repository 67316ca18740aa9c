#pragma once
// Process-wide settings shared by the window program, the headless runner and the engine.
// One instance for the process (appState); everything runs on the main host thread.

#include <string>

#include "Core/Algebra.h"
#include "Primitive/Camera.h"

struct AppState {
    int windowWidth = 800;   // width of the window and of every image buffer
    int windowHeight = 480;  // height likewise
    const char* configFileName = "animation.cfg";
    std::string sceneFolder;  // non-empty: the configuration's relative paths start here
    vec3f backgroundColor = vec3f(0.15f, 0.2f, 0.3f);
    // windowWidth x windowHeight pixels of three floats R, G, B, row 0 at the top;
    // page-locked, allocated by allocateHostImage (Application/EngineGlue.h).
    float* hostImage = nullptr;
    int imageId = 0;         // samples in the current image; 0 restarts the running mean
    Camera initialCamera;    // as loaded from the scene; target of the camera reset
    Camera camera;           // rendered every frame
    bool paused = false;     // animation time frozen
    int renderMode = 1;      // 0 = simple shading, 1 = direct illumination
    bool quit = false;       // leave the frame loop (also set by a failed scene load)
};

extern AppState appState;
