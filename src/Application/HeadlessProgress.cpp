#include "Application/HeadlessProgress.h"

#include <cmath>

namespace {

constexpr double redrawSeconds = 0.25;

std::string clock(double seconds) {
    const long long total = std::isfinite(seconds) && seconds > 0.0 ? static_cast<long long>(seconds + 0.5) : 0;
    char buffer[32];
    if (total >= 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
    return buffer;
}

}  // namespace

HeadlessProgress::HeadlessProgress(bool enabled, int framesToDo, long long pixelSamples, std::FILE* out)
    : enabled_(enabled), framesToDo_(framesToDo), samplesToDo_(pixelSamples), out_(out),
      start_(std::chrono::steady_clock::now()), lastDrawn_(start_) {}

std::string HeadlessProgress::text(int framesDone, int framesToDo, long long samplesDone, long long samplesToDo,
                                   double seconds) {
    const double rate = seconds > 0.0 ? static_cast<double>(samplesDone) / seconds : 0.0;
    const std::string left =
        rate > 0.0 ? clock(static_cast<double>(samplesToDo - samplesDone) / rate) : std::string("--:--");
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "frame %d of %d, %.2f M samples/s, %s elapsed, %s left", framesDone,
                  framesToDo, rate / 1e6, clock(seconds).c_str(), left.c_str());
    return buffer;
}

void HeadlessProgress::update(int framesDone, long long pixelSamplesDone) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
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
    shown_ = false;
}
