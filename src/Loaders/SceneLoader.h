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
bool loadScene(const std::string& configFileName, KeyFrameAnimation& animation, CameraPath& cameraPath,
               Camera& camera, LightSource& light);
