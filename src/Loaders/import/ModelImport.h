#pragma once
// A model file read in the importer process: the import library and the key-frame sampling run
// there, and what comes back is checked before the key frames are made of it.

#include <string>

#include "Loaders/KeyFrameAnimation.h"
#include "Loaders/import/ImportedModel.h"
#include "Loaders/model/ModelAnimation.h"

// Reads `fileName` in the importer process. False, with one line naming the file in `error`,
// when the file is refused, the importer fails in any way or its answer is not valid. The
// importer's warnings (textures it cannot use) go to the standard error stream, a line each.
bool importModel(const std::string& fileName, const ModelRequest& request, ImportedModel& model,
                 std::string* error);

// The key frames of `model`: its materials finalised, its faces and every key frame's vertices;
// with texture coordinates, key frame 0 holds them (the same index as each corner's vertex)
// and the animation the images.
void fillKeyFrames(const ImportedModel& model, KeyFrameAnimation& animation);

// importModel, then fillKeyFrames. False after the message on the standard error stream; the
// animation is then empty.
bool loadModelAnimation(const std::string& fileName, const ModelRequest& request, KeyFrameAnimation& animation);
