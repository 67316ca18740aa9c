#pragma once
// The animations of a glTF 2.0 file read from the file itself. The import library keeps only
// the key values of each channel: it plays STEP channels as linear ones and drops the tangents
// of CUBICSPLINE channels (and misreads their morph weights). What it drops is read here.

#include <string>

#include "Loaders/model/AnimationTracks.h"

// The tracks of animation `index` of the glTF 2.0 file in `bytes` (.gltf text or .glb),
// by the node names the import library gives (a node's name, or "nodes_" and its index when it
// has none); key times in seconds. External buffers are read relative to `directory` (none when
// it is empty). False when the file is not glTF 2.0 or an accessor of the animation cannot be
// read as the format says; `tracks` is then unspecified.
bool readGltfTracks(const std::string& bytes, const std::string& directory, unsigned index, AnimationTracks& tracks);
