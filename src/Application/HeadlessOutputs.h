#pragma once
// The image files of a headless run, checked before anything is rendered: a long run must not
// end in an image it cannot write.

#include <string>

#include "Application/Headless.h"

// False with a one-line reason when an output file cannot be written: its folder is missing
// or not writable, the path is a folder, or the PNG and the PFM name the same file. For a
// PNG sequence this holds for every frame's file (and the name must parse, FrameFileName.h).
bool checkHeadlessOutputs(const HeadlessOptions& options, std::string* error);
