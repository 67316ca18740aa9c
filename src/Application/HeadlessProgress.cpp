/*
 * Turns running totals of frames and samples into one status line that overwrites itself on a
 * stream. Time counts from construction, so the elapsed time and the average rate do too; update
 * limits how often the line is drawn, and erase clears it only while it is showing.
 */
#include "Application/HeadlessProgress.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double redrawSeconds = 0.25;

std::string clock(double seconds) {
    // Capped at a million hours: a first sample's estimate may be absurd.
    const double capped = std::isfinite(seconds) && seconds > 0.0 ? std::min(seconds, 3.6e9) : 0.0;
    // Adding 0.5 rounds to the nearest second: 3725.4 becomes 3725, shown as 1:02:05, and 59.6
    // becomes 60, shown as 1:00.
    const long long total = static_cast<long long>(capped + 0.5);
    char buffer[32];
    if (total >= 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
    return buffer;
}

}  // namespace

HeadlessProgress::HeadlessProgress(bool enabled, int framesToDo, double pixelSamples, std::FILE* out)
    : enabled_(enabled), framesToDo_(framesToDo), samplesToDo_(pixelSamples), out_(out),
      start_(std::chrono::steady_clock::now()), lastDrawn_(start_) {}

std::string HeadlessProgress::text(int framesDone, int framesToDo, double samplesDone, double samplesToDo,
                                   double seconds) {
    // Without elapsed time or finished samples the rate is 0 and the time left shows dashes, which
    // avoids dividing by zero. With 5e6 of 20e6 samples done in 2 s: 2.50 M samples/s and 0:06
    // left.
    const double rate = seconds > 0.0 ? samplesDone / seconds : 0.0;
    const std::string left =
        rate > 0.0 ? clock((samplesToDo - samplesDone) / rate) : std::string("--:--");
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%d of %d frames, %.2f M samples/s, %s elapsed, %s left", framesDone,
                  framesToDo, rate / 1e6, clock(seconds).c_str(), left.c_str());
    return buffer;
}

void HeadlessProgress::update(int framesDone, double pixelSamplesDone) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first finished frame skips the interval test; before it, nothing is drawn.
    const bool first = !everShown_ && framesDone > 0;
    if (!first && std::chrono::duration<double>(now - lastDrawn_).count() < redrawSeconds) return;
    if (!everShown_ && !first) return;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Carriage return and erase-to-end-of-line: the new line replaces the old one in place.
    std::fprintf(out_, "\r\033[K%s", text(framesDone, framesToDo_, pixelSamplesDone, samplesToDo_, seconds).c_str());
    std::fflush(out_);
    shown_ = everShown_ = true;
    lastDrawn_ = now;
}

void HeadlessProgress::erase() {
    if (!shown_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    // everShown_ stays set, so a later update can draw the line again.
    shown_ = false;
}
