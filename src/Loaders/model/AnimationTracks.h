#pragma once
// The keys of one animation, by the name of the node they move: what the posing evaluates.
// They come from the import library (which keeps every channel as linear keys) or, for glTF,
// from the file itself, which also says how each channel interpolates.

#include <string>
#include <unordered_map>

#include "Loaders/model/KeyTrack.h"

struct aiAnimation;

struct NodeTracks {
    KeyTrack translation;  // width 3
    KeyTrack rotation;     // width 4: x, y, z, w
    KeyTrack scale;        // width 3
};

struct AnimationTracks {
    double ticksPerSecond = 25.0;  // of the key times
    std::unordered_map<std::string, NodeTracks> nodes;
    // Morph-target weights by the name of the node that holds the mesh; width = targets.
    std::unordered_map<std::string, KeyTrack> morphs;
};

// Morph weights the import library gives for target indices at or beyond this are dropped,
// so that a hostile index cannot make every key's weight list huge.
constexpr unsigned maxMorphTargets = 1024;

// The animation's keys as the import library holds them: all linear. A key of morph weights
// sets the targets it names; the others weigh 0. The first channel of a node name wins.
AnimationTracks tracksOf(const aiAnimation& animation);
