/*
 * Formats one frame's timings and sample count into the window title.
 */
#include "Application/Caption.h"

#include <cstdio>

namespace {
void appendFixed1(std::string& out, float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    out += text;
}
}  // namespace

std::string buildCaption(const std::string& prefix, float renderMs, float buildMs, int imageId) {
    // Both times are in milliseconds: 12 + 8 gives 1000 / 20 = 50.0.
    const float fps = 1000.f / (renderMs + buildMs);
    std::string caption = prefix;
    if (fps < 10.f) caption += ' ';
    appendFixed1(caption, fps);
    caption += " (render: ";
    // Two tests make two blanks below 10: 5.0 gets two, 50.0 one, 150.0 none.
    if (renderMs < 100.f) caption += ' ';
    if (renderMs < 10.f) caption += ' ';
    appendFixed1(caption, renderMs);
    caption += " build: ";
    if (buildMs < 10.f) caption += ' ';
    appendFixed1(caption, buildMs);
    caption += ") spp: ";
    caption += std::to_string(imageId);
    return caption;
}
