#include "Application/EngineGlue.h"

#include <cstdio>

#include "Application/AppState.h"
#include "Control/Structure/TwoLevelGrid.h"
#include "Engine/DynamicRTEngine.h"
#include "Integrator/Background.h"
#include "Loaders/CameraPath.h"
#include "Loaders/KeyFrameAnimation.h"
#include "Loaders/SceneLoader.h"
#include "Primitive/CameraRecord.h"
#include "Primitive/FrameBuffer.h"
#include "Primitive/LightSource.h"
#include "Primitive/LightSourceDevice.h"
#include "Primitive/MaterialContainer.h"
#include "Primitive/PixelSampler.h"
#include "Utils/CUDAUtil.h"

AppState appState;

namespace {

// Engine state: one instance each for the whole process.
KeyFrameAnimation animation;
CameraPath cameraPath;
LightSource lightSource;
MaterialContainer materials;
TwoLevelGrid grid;
DynamicRTEngine engine;
FrameBuffer frameBuffer;
FrameBuffer finalImageBuffer;

size_t hostImageBytes() {
    return static_cast<size_t>(appState.windowWidth) * static_cast<size_t>(appState.windowHeight) * 3 * sizeof(float);
}

void allocateFrameBuffers() {
    frameBuffer.allocate(appState.windowWidth, appState.windowHeight);
    frameBuffer.clear();
    finalImageBuffer.allocate(appState.windowWidth, appState.windowHeight);
    finalImageBuffer.clear();
}

}  // namespace

EngineObjects engineObjects() { return EngineObjects{&engine, &animation, &grid, &frameBuffer, &finalImageBuffer}; }

void allocateHostImage() {
    appState.hostImage = nullptr;
    checkCudaCall(device::hostAlloc(&appState.hostImage, hostImageBytes(), device::hostAllocDefault));
}

void releaseHostImage() {
    if (appState.hostImage != nullptr) checkCudaCall(device::freeHost(appState.hostImage));
    appState.hostImage = nullptr;
}

void uploadBackground() { uploadBackgroundColor(appState.backgroundColor); }

void initEngine() {
    uploadBackground();
    if (!loadScene(appState.configFileName, animation, cameraPath, appState.initialCamera, lightSource,
                   appState.sceneFolder)) {
        appState.quit = true;
        return;
    }
    appState.camera = appState.initialCamera;
    const vec3f& emitted = lightSource.intensity;
    if (appState.renderMode == 1 && !(emitted.x > 0.f || emitted.y > 0.f || emitted.z > 0.f))
        std::fprintf(stderr, "warning: the scene has no light (no light file, no emitting material): direct "
                             "illumination shows it black; m switches to simple shading\n");
    consoleLog().print("Initializing...\n");

    // Materials once, from the key frame current at start; they do not follow the key frames.
    const KeyFrame& first = animation.frames[static_cast<unsigned>(animation.time)];
    materials.uploadMaterials(first.materials, first.materialCount);
    // Texture coordinates are key frame 0's; its faces are in the face table's order.
    const KeyFrame& keyFrame0 = animation.frames[0];
    materials.textures.upload(animation.textures, first.materials, first.materialCount, keyFrame0, keyFrame0.faces,
                              keyFrame0.faces + keyFrame0.faceCount);
    uploadLightSource(lightSource);
    uploadRegularPixelSampler(appState.windowWidth, appState.windowHeight);
    allocateFrameBuffers();

    const KeyFrame& middle = animation.frames[animation.frameCount / 2];
    engine.setupBuild(grid, middle.faces, middle.faces + middle.faceCount, middle);
}

void showCurrentTimeFirst() { showCurrentTimeAfter(0); }

void showCurrentTimeAfter(long long framesBefore) {
    if (animation.frameCount == 0) return;
    // Every frame turns the slot over and fills the new one (DynamicRTEngine::renderFrame).
    engine.buildSlot = static_cast<int>(framesBefore % 2);
    // The start-up build leaves its bounds for the first blend to extend; every later blend
    // starts from the empty bounds its preceding rebuild left.
    if (framesBefore > 0) grid.bounds = BBox::empty();
    const KeyFrame& current = animation.frames[static_cast<unsigned>(animation.time)];
    const KeyFrame& next = animation.frames[animation.nextFrameIndex()];
    engine.prepareNextImage(grid, current, next, animation.interpolationWeight());
}

void restartImage() { finalImageBuffer.clear(); }

float animationTime() { return animation.time; }

void advanceAnimationClock() { animation.advance(); }

void engineFrame(float& renderTime, float& buildTime) {
    renderTime = buildTime = 0.f;
    if (animation.frameCount == 0) return;  // no scene: nothing was set up

    const Camera& camera = appState.camera;
    const CameraRecord record = buildCameraRecord(camera.position, camera.orientation, camera.up, camera.FOV,
                                                  appState.windowWidth, appState.windowHeight);
    checkCudaCall(device::copyToSymbol(dcCamera, &record, sizeof(CameraRecord)));

    if (!appState.paused) {
        animation.advance();
        appState.imageId = 0;
    }
    const KeyFrame& current = animation.frames[static_cast<unsigned>(animation.time)];
    const KeyFrame& next = animation.frames[animation.nextFrameIndex()];
    const float weight = animation.interpolationWeight();

    if (appState.renderMode == 0)
        engine.renderFrameSimple(grid, current, next, weight, materials, frameBuffer, finalImageBuffer,
                                 appState.imageId, renderTime, buildTime);
    else if (appState.renderMode == 1)
        engine.renderFrameDirectIllumination(grid, current, next, weight, materials, frameBuffer, finalImageBuffer,
                                             appState.imageId, renderTime, buildTime);
    ++appState.imageId;

    finalImageBuffer.download(appState.hostImage, appState.windowWidth, appState.windowHeight);
}

void resizeEngine() {
    uploadRegularPixelSampler(appState.windowWidth, appState.windowHeight);
    frameBuffer.release();
    frameBuffer.allocate(appState.windowWidth, appState.windowHeight);
    frameBuffer.clear();
    finalImageBuffer.release();
    finalImageBuffer.allocate(appState.windowWidth, appState.windowHeight);
    finalImageBuffer.clear();
}

void releaseEngine() {
    grid.unbindTextures();
    grid.releaseTopLevelBuffer();
    finalImageBuffer.release();
    frameBuffer.release();
    releaseHostImage();
}
