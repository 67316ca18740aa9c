#pragma once
// Progress of a long load on the console log: a line about every `interval` seconds and a last
// one when done; loads that finish within the first interval print nothing.

#include <chrono>
#include <cstdio>

#include "Utils/CUDAUtil.h"

class LoadProgress {
public:
    // `verb` starts the line: "Loaded 3 of 16 key frames (2.5 per second)".
    LoadProgress(const char* verb, double interval) : verb_(verb), interval_(interval) {}

    void operator()(unsigned done, unsigned count) {
        const Clock::time_point now = Clock::now();
        const bool due = std::chrono::duration<double>(now - last_).count() >= interval_;
        if (!due && !(reported_ && done == count)) return;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        char line[128];
        std::snprintf(line, sizeof line, "%s %u of %u key frames (%.1f per second)\n", verb_, done, count,
                      seconds > 0.0 ? done / seconds : 0.0);
        consoleLog().print(line);
        last_ = now;
        reported_ = true;
    }

private:
    using Clock = std::chrono::steady_clock;
    const char* verb_;
    double interval_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_ = start_;
    bool reported_ = false;
};
