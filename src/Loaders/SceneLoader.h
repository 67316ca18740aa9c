#pragma once
// Scene start-up: reads the configuration and drives the key-frame, camera, camera path and
// light loading.

#include <string>

#include "Loaders/CameraPath.h"
#include "Loaders/KeyFrameAnimation.h"
#include "Primitive/Camera.h"
#include "Primitive/LightSource.h"

// Reads `configFileName` and fills the records. False when no key-frame animation could be
// set up. Without a key-frame animation in the configuration everything else is still loaded;
// a key frame that fails to load ends the loading at once, so its message is the last one.
// A name with a model extension (".glb", ".fbx", ".dae", ...; see isModelFileName) is a model
// on its own instead of a configuration: its key frames on a stage (ModelStage) - a ground, a
// light and a camera made for it - or, without the stage, a camera that frames them and a light.
// A configuration naming a model but neither camera nor light file gets the stage too.
// With `pathsFrom` the configuration's relative paths start in that folder instead of the
// working folder (the installed bundled scene is played from anywhere).
bool loadScene(const std::string& configFileName, KeyFrameAnimation& animation, CameraPath& cameraPath,
               Camera& camera, LightSource& light, const std::string& pathsFrom = std::string());

// The animation of a model to play (name or index), set from the command line; it wins over
// the configuration's "animation". Empty: the configuration's, else the first.
std::string& animationChoice();

// Set from the command line (--no-stage): models play without the stage, whatever the
// configuration says.
bool& stageRefused();
