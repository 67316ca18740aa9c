#include "Loaders/SceneLoader.h"

#include "Loaders/CameraManager.h"
#include "Loaders/LightSourceLoader.h"
#include "Loaders/SceneConfigurationReader.h"
#include "Loaders/import/ModelImport.h"
#include "Loaders/model/ModelFile.h"
#include "Loaders/model/ModelStage.h"
#include "Loaders/model/SceneFraming.h"
#include "Loaders/texture/SceneTextures.h"
#include "Utils/CUDAUtil.h"

bool loadScene(const std::string& configFileName, KeyFrameAnimation& animation, CameraPath& cameraPath,
               Camera& camera, LightSource& light, const std::string& pathsFrom) {
    ConsoleLog& log = consoleLog();
    SceneConfiguration config;
    if (isModelFileName(configFileName)) {
        // A model on its own: its key frames, a camera that frames it and a light above it.
        config.modelFileName = configFileName;
        config.haveModelFile = true;
    } else {
        log.print("Reading configuration file...\n");
        config = SceneConfigurationReader::read(configFileName);
        if (!pathsFrom.empty()) resolvePathsFrom(config, pathsFrom);
    }
    bool result = true;

    if (config.haveModelFile) {
        log.print("Loading model...\n");
        ModelRequest request;
        request.keyFrames = static_cast<unsigned>(config.numFrames);
        request.animation = animationChoice().empty() ? config.animationName : animationChoice();
        if (!loadModelAnimation(config.modelFileName, request, animation)) return false;
        // One key frame per rendered frame unless the configuration says otherwise.
        animation.step = config.haveFrameStep ? config.frameStep : 1.f;
        log.print("Number of primitives: ");
        log.print(static_cast<int>(animation.frames[0].faceCount));
        log.print("\n");
    } else if (config.haveFramePrefix && config.haveFrameSuffix && config.numFrames != 0) {
        log.print("Loading animation...\n");
        // A key frame that failed has said why; nothing after it would be of use.
        if (!animation.loadKeyFrames(config.framePrefix, config.frameSuffix, static_cast<unsigned>(config.numFrames)))
            return false;
        // Before the light and ground materials join the key frames; without the key the maps
        // stay names only and the scene renders as it always did.
        if (config.textures) attachDiffuseTextures(animation);
        animation.step = config.frameStep;
        log.print("Number of primitives: ");
        log.print(animation.frameCount > 0 ? static_cast<int>(animation.frames[0].faceCount) : 0);
        log.print("\n");
    } else {
        log.print("No valid key frame animation specified in file ");
        log.print(configFileName.c_str());
        log.print("\n");
        result = false;
    }

    // Taken before the light quad is added to the key frames.
    const Bounds modelBounds = config.haveModelFile ? animationBounds(animation) : Bounds();
    const bool staged = config.haveModelFile && config.stage && !stageRefused() && !config.haveCameraFile &&
                        !config.haveLightSourceFile;
    const Stage stage = staged ? stageFor(modelBounds, 800.f / 480.f) : Stage();
    if (config.haveCameraFile) {
        log.print("Loading camera configuration...\n");
        if (!CameraManager::read(camera, config.cameraFileName)) result = false;
    } else if (staged) {
        camera = stage.camera;
    } else if (config.haveModelFile) {
        camera = framingCamera(modelBounds);
    } else {
        log.print("No camera configuration specified in file ");
        log.print(configFileName.c_str());
        log.print("\n");
    }

    // Every file the configuration names must be read: a missing one ends the run (the
    // loaders name it), rather than rendering a different scene.
    if (config.haveCameraPathFile && cameraPath.load(config.cameraPathFileName) != 0) result = false;

    if (config.haveLightSourceFile) {
        bool usable = true;
        light = LightSourceLoader::load(config.lightSourceFileName, &usable);
        if (!usable) result = false;
        for (unsigned i = 0; i < animation.frameCount; ++i) addLightGeometry(light, animation.frames[i]);
    } else {
        for (unsigned i = 0; i < animation.frameCount; ++i) deriveLightFromEmitters(light, animation.frames[i]);
        const vec3f& emitted = light.intensity;
        if (config.haveModelFile && !(emitted.x + emitted.y + emitted.z > 0.f)) {
            light = staged ? stage.light : lightAbove(modelBounds);
            for (unsigned i = 0; i < animation.frameCount; ++i) addLightGeometry(light, animation.frames[i]);
        }
    }
    if (staged)
        for (unsigned i = 0; i < animation.frameCount; ++i) addGround(stage, animation.frames[i]);
    animation.compact();
    return result;
}

// The one string lives in the function and is handed out by reference; a choice has to be assigned
// before loadScene runs to have an effect.
std::string& animationChoice() {
    static std::string choice;
    return choice;
}

bool& stageRefused() {
    static bool refused = false;
    return refused;
}
