#pragma once
// The window caption of one frame: frame rate from the GPU times, the two times, the sample count.

#include <string>

inline constexpr const char* kCaptionPrefix = "Fps: ";
inline constexpr const char* kIdleCaption = "Velkor";

// prefix, fps, " (render: ", render, " build: ", build, ") spp: ", imageId. Each number has one
// decimal and is padded with leading blanks so the caption keeps its width as the values vary.
std::string buildCaption(const std::string& prefix, float renderMs, float buildMs, int imageId);
