#pragma once
// The progress line of a long headless run on a terminal: frames done of frames to do,
// samples per second, elapsed time and time left, redrawn in place at most four times a
// second and erased at the end, so that nothing of it stays in the terminal's text.

#include <chrono>
#include <cstdio>
#include <string>

class HeadlessProgress {
public:
    // Silent unless `enabled`; `pixelSamples` is what the whole run renders (pixels x samples).
    HeadlessProgress(bool enabled, int framesToDo, double pixelSamples, std::FILE* out = stderr);

    // After every sample: redraws when the last drawing is old enough (the first frame done
    // is always shown).
    void update(int framesDone, double pixelSamplesDone);
    // Takes the line off the terminal (before a message, and at the end).
    void erase();

    // The line for the figures given, without terminal controls.
    static std::string text(int framesDone, int framesToDo, double samplesDone, double samplesToDo,
                            double seconds);

private:
    bool enabled_;
    int framesToDo_;
    double samplesToDo_;
    std::FILE* out_;
    bool shown_ = false;
    bool everShown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_;
};
