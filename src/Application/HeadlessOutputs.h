#pragma once
// The image files of a headless run, checked before anything is rendered: a long run must not
// end in an image it cannot write.

#include <string>
#include <vector>

#include "Application/FrameFileName.h"
#include "Application/Headless.h"

struct HeadlessOutput {
    ImageFormat format;
    std::string text;    // as given
    FrameFileName name;  // parsed; a sequence writes the frames of the run's range
};

// The outputs the options name, PNG first, then OpenEXR, then PFM. Call after the checks.
std::vector<HeadlessOutput> headlessOutputs(const HeadlessOptions& options);

// False with a one-line reason when an output file cannot be written: its folder is missing
// or not writable, the path is a folder, or two outputs name the same file. For a sequence
// this holds for every file of the range (and the name must parse, FrameFileName.h).
bool checkHeadlessOutputs(const HeadlessOptions& options, std::string* error);
