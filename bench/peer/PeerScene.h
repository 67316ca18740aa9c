#pragma once
// What the two renderers of the peer benchmark share: the scene exactly as Velkor loaded it
// (key frames, clock, camera record, light, materials, background) and the figures each run
// hands back. Both sides run in the same child process, one scene and render mode at a time.

#include <string>
#include <vector>

#include "Core/Algebra.h"
#include "Device/api/VectorTypes.h"
#include "Loaders/KeyFrameAnimation.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/LightSource.h"

struct PeerScene {
    KeyFrameAnimation* animation = nullptr;  // Velkor's key frames and clock
    float startTime = 0.f;                   // the clock before the first frame
    const KeyFrame* faceFrame = nullptr;     // the key frame whose face table both storages hold
    CameraRecord camera{};                   // the record Velkor uploads every frame
    LightSource light{};
    vec3f background;
    // Per material, as the shading kernels read them (already finalised by the loader).
    std::vector<float4> diffuse, specular, emission;
    int width = 0;
    int height = 0;
    int mode = 0;  // 0 simple shading, 1 direct illumination
};

struct FrameTimes {
    float buildMs = 0.f;
    float renderMs = 0.f;
};

struct RendererFigures {
    std::vector<FrameTimes> frames;
    double primaryMs = 0.0;    // time spent tracing the primary rays of one frame (median)
    double shadowMs = 0.0;     // likewise the shadow rays (both passes)
    double primaryRays = 0.0;  // rays of each kind traced in one frame
    double shadowRays = 0.0;
    double structureMB = 0.0;  // the rebuilt structure with its scratch and the renderer's triangle copies
    double keyFrameMB = 0.0;   // the loaded key frames (the same for both renderers)
    std::vector<float> image;  // final image of the last frame: rows of R, G, B, top row first
    std::string note;          // what the renderer reports of itself (version, packet support)
};

// Velkor: loads the configuration named relative to the working folder, runs `frames`
// engine frames as the headless program does, keeps the last image, then times the primary
// and shadow trace launches on the storage of the last frame. False when the scene does not load.
bool runVelkor(const char* config, int width, int height, int mode, int frames, PeerScene& scene,
               RendererFigures& figures);

// Embree: the same frames over the same key frames, clock, camera and light, with the BVH
// rebuilt (or, with refit, refitted to the new vertices) every frame, on `threads` threads.
void runEmbree(PeerScene& scene, int frames, unsigned threads, bool refit, RendererFigures& figures);
