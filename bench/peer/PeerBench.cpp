// The peer benchmark: Velkor and Embree 3 render the same scenes, camera, key-frame blends
// and rays in one run, and one table compares their per-frame build and render times, their
// rays per second by kind and their images. Each scene and render mode runs in a child
// process of its own (Velkor's engine state is one set per process), both renderers inside
// it, one after the other. Run by hand (bench/peer/run.sh); never a test.
//
//   peer_bench [--scene path/to/animation.cfg]... [--mode 0|1]... [--frames N] [--size WxH]
//              [--threads T] [--verbose]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>

#include "Application/ImageWriter.h"
#include "PeerScene.h"

namespace {

struct Options {
    std::vector<std::string> scenes;
    std::vector<int> modes;
    int frames = 13;
    int width = 800;
    int height = 480;
    unsigned threads = 2;
    bool verbose = false;  // rays and trace times of both renderers on stderr
};

// One line of the table, passed from the child through a pipe.
struct Row {
    int ok = 0;
    unsigned triangles = 0;
    double velkorBuild = 0, velkorRender = 0, velkorTotal = 0;
    double embreeBuild = 0, embreeRender = 0, embreeTotal = 0;
    double velkorPrimary = 0, velkorShadow = 0, embreePrimary = 0, embreeShadow = 0;  // Mrays/s
    double equalPixels = 0;                                                          // fraction
    double velkorMB = 0, embreeMB = 0;          // rebuilt structure, scratch and triangle copies
    double velkorPeakMB = 0, embreePeakMB = 0;  // peak resident memory of each renderer
    int embreeRefit = 0;  // the peer's figures are those of Embree's refitted BVH (else rebuilt)
};

// A "VmHWM" / "VmRSS" line of /proc/self/status, in MB (0 when unreadable).
double statusMB(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0.0;
    char line[256];
    double kb = 0.0;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') kb = std::atof(line + n + 1);
    std::fclose(f);
    return kb / 1024.0;
}

// Starts a new peak of resident memory (VmHWM) from the current resident size.
void resetPeakMemory() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return;
    std::fputs("5", f);
    std::fclose(f);
}

const char* usage() {
    return "usage: peer_bench [--scene path/to/animation.cfg]... [--mode 0|1]... [--frames N] [--size WxH]\n"
           "                  [--threads T] [--verbose]\n"
           "Without --scene: the shared scenes horse-gallop, cat-run, cornell-box (when present) and the\n"
           "bundled scene. Defaults: both modes, 13 frames (medians over frames 3-12), 800x480, and the\n"
           "threads VELKOR_THREADS names, else 2 (both renderers use the same count). --verbose: the rays\n"
           "and trace times behind the Mrays/s columns, on stderr.\n";
}

bool parseInt(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
    if (const char* env = std::getenv("VELKOR_THREADS")) {
        int t = 0;
        if (parseInt(env, 1, 256, t)) options.threads = static_cast<unsigned>(t);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        int value = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage(), stdout);
            std::exit(0);
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--scene" && hasValue) {
            options.scenes.push_back(argv[++i]);
        } else if (arg == "--mode" && hasValue && parseInt(argv[i + 1], 0, 1, value)) {
            options.modes.push_back(value);
            ++i;
        } else if (arg == "--frames" && hasValue && parseInt(argv[i + 1], 1, 100000, value)) {
            options.frames = value;
            ++i;
        } else if (arg == "--threads" && hasValue && parseInt(argv[i + 1], 1, 256, value)) {
            options.threads = static_cast<unsigned>(value);
            ++i;
        } else if (arg == "--size" && hasValue) {
            const std::string size = argv[++i];
            const size_t x = size.find('x');
            int w = 0, h = 0;
            if (x == std::string::npos || !parseInt(size.substr(0, x).c_str(), 1, 16384, w) ||
                !parseInt(size.substr(x + 1).c_str(), 1, 16384, h)) {
                std::fprintf(stderr, "peer_bench: --size wants WxH, got \"%s\"\n", size.c_str());
                return false;
            }
            options.width = w;
            options.height = h;
        } else {
            std::fprintf(stderr, "peer_bench: unknown or incomplete option \"%s\"\n", arg.c_str());
            return false;
        }
    }
    if (options.modes.empty()) options.modes = {0, 1};
    if (options.scenes.empty()) {
        const std::string shared = VELKOR_SHARED_SCENES;
        for (const char* name : {"horse-gallop", "cat-run", "cornell-box"})
            options.scenes.push_back(shared + "/" + name + "/animation.cfg");
        options.scenes.push_back(std::string(VELKOR_SOURCE_DIR) + "/animation.cfg");
    }
    return true;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : 0.5 * (values[m - 1] + values[m]);
}

// Medians over frames 3-12 (all frames when there are no more than three).
void frameMedians(const std::vector<FrameTimes>& frames, double& build, double& render, double& total) {
    size_t begin = frames.size() > 3 ? 3 : 0;
    size_t end = std::min<size_t>(frames.size(), 13);
    std::vector<double> b, r, t;
    for (size_t i = begin; i < end; ++i) {
        b.push_back(frames[i].buildMs);
        r.push_back(frames[i].renderMs);
        t.push_back(static_cast<double>(frames[i].buildMs) + frames[i].renderMs);
    }
    build = median(b);
    render = median(r);
    total = median(t);
}

double megaraysPerSecond(double rays, double milliseconds) {
    return milliseconds > 0.0 ? rays / (milliseconds * 1000.0) : 0.0;
}

// Pixels whose three screenshot bytes agree, as a fraction of the image.
double equalPixelFraction(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    size_t equal = 0;
    for (size_t p = 0; p + 2 < a.size(); p += 3) {
        bool same = true;
        for (int c = 0; c < 3; ++c) same = same && screenshotByte(a[p + c]) == screenshotByte(b[p + c]);
        equal += same ? 1u : 0u;
    }
    return static_cast<double>(equal) / static_cast<double>(a.size() / 3);
}

// The child's work: both renderers on one scene and mode, the row into `out`.
int runChild(const std::string& folder, const std::string& config, int mode, const Options& options, int out) {
    if (::chdir(folder.c_str()) != 0) return 3;
    // The engine's progress lines go nowhere; errors still reach stderr.
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);

    PeerScene scene;
    RendererFigures velkor;
    const double startMB = statusMB("VmRSS");
    if (!runVelkor(config.c_str(), options.width, options.height, mode, options.frames, scene, velkor)) return 3;
    const double velkorPeakMB = statusMB("VmHWM");
    // Embree runs after Velkor in the same process and uses the key frames Velkor loaded: its
    // peak is the process's start, those key frames and what the process grows by while it runs.
    // It runs twice, with its BVH rebuilt and refitted every frame; the faster is the peer.
    RendererFigures embreeRuns[2];
    double embreeGrowth[2] = {0.0, 0.0};
    for (int refit = 0; refit < 2; ++refit) {
        const double beforeEmbreeMB = statusMB("VmRSS");
        resetPeakMemory();
        runEmbree(scene, options.frames, options.threads, refit == 1, embreeRuns[refit]);
        embreeGrowth[refit] = std::max(0.0, statusMB("VmHWM") - beforeEmbreeMB);
    }
    double totals[2];
    for (int refit = 0; refit < 2; ++refit) {
        double b = 0, r = 0;
        frameMedians(embreeRuns[refit].frames, b, r, totals[refit]);
    }
    const int peer = totals[1] < totals[0] ? 1 : 0;
    const RendererFigures& embree = embreeRuns[peer];
    const double embreeGrowthMB = embreeGrowth[peer];

    Row row;
    row.ok = 1;
    row.triangles = scene.faceFrame->faceCount;
    frameMedians(velkor.frames, row.velkorBuild, row.velkorRender, row.velkorTotal);
    frameMedians(embree.frames, row.embreeBuild, row.embreeRender, row.embreeTotal);
    row.velkorPrimary = megaraysPerSecond(velkor.primaryRays, velkor.primaryMs);
    row.velkorShadow = megaraysPerSecond(velkor.shadowRays, velkor.shadowMs);
    row.embreePrimary = megaraysPerSecond(embree.primaryRays, embree.primaryMs);
    row.embreeShadow = megaraysPerSecond(embree.shadowRays, embree.shadowMs);
    row.equalPixels = equalPixelFraction(velkor.image, embree.image);
    row.velkorMB = velkor.structureMB;
    row.embreeMB = embree.structureMB;
    row.velkorPeakMB = velkorPeakMB;
    row.embreePeakMB = startMB + velkor.keyFrameMB + embreeGrowthMB;
    row.embreeRefit = peer;
    if (options.verbose && !velkor.note.empty()) std::fprintf(stderr, "  %s\n", velkor.note.c_str());
    if (options.verbose)
        for (int refit = 0; refit < 2; ++refit)
            std::fprintf(stderr, "  %s: build + render %.2f ms\n", embreeRuns[refit].note.c_str(), totals[refit]);
    if (options.verbose)
        std::fprintf(stderr,
                     "  rays per frame and trace ms: Velkor primary %.0f in %.2f, shadow %.0f in %.2f; "
                     "Embree primary %.0f in %.2f, shadow %.0f in %.2f\n",
                     velkor.primaryRays, velkor.primaryMs, velkor.shadowRays, velkor.shadowMs, embree.primaryRays,
                     embree.primaryMs, embree.shadowRays, embree.shadowMs);
    return ::write(out, &row, sizeof(row)) == static_cast<ssize_t>(sizeof(row)) ? 0 : 3;
}

bool runScene(const std::string& folder, const std::string& config, int mode, const Options& options, Row& row) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(fds[0]);
        const int code = runChild(folder, config, mode, options, fds[1]);
        std::fflush(stderr);
        ::_exit(code);
    }
    ::close(fds[1]);
    size_t got = 0;
    char* bytes = reinterpret_cast<char*>(&row);
    while (got < sizeof(row)) {
        const ssize_t n = ::read(fds[0], bytes + got, sizeof(row) - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return got == sizeof(row) && row.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A short name: the scene's folder ("bundled" for the repository's own scene).
std::string sceneLabel(const std::string& folder) {
    char source[PATH_MAX];
    if (::realpath(VELKOR_SOURCE_DIR, source) != nullptr && folder == source) return "bundled";
    const size_t slash = folder.find_last_of('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// Build times: small scenes build in well under a millisecond, where one decimal hides the ratio.
std::string buildTime(double ms) { return fixed(ms, ms < 10.0 ? 2 : 1); }

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(usage(), stderr);
        return 2;
    }
    // Velkor's worker pool reads its size from the environment (in each child, on first use).
    ::setenv("VELKOR_THREADS", std::to_string(options.threads).c_str(), 1);

    const int first = options.frames > 3 ? 3 : 0;
    const int last = std::min(options.frames, 13) - 1;
    std::printf("Velkor against Embree 3: %dx%d, threads %u (each renderer), medians of frames %d-%d of %d, "
                "times in ms.\n",
                options.width, options.height, options.threads, first, last, options.frames);
    std::printf("build: the frame's BVH or grid rebuild; render: everything else of the frame, the key-frame blend\n"
                "included (as Velkor's engine counts it). ratio: (build + render) Velkor / Embree; b ratio:\n"
                "build Velkor / Embree.\n"
                "Mrays/s per ray kind, rays of the kind per frame over the time spent tracing them. Velkor: its\n"
                "primary and shadow trace launches timed in a second loop on the last frame's storage; Embree:\n"
                "the packet trace phases of the frames. Mode 0 traces and shades in one pass on both sides, so\n"
                "its primary figure includes the shading. equal: pixels whose 8-bit values agree in the last\n"
                "frame's images. MB: the rebuilt grid or BVH with its build scratch and the renderer's own\n"
                "triangle copies; peak: peak resident memory of the renderer (Velkor: the process up to the end\n"
                "of its frames; Embree: the process's start, the shared key frames and what it grows by).\n"
                "Embree runs twice, its BVH rebuilt and refitted every frame; its columns are those of the run\n"
                "with the lower per-frame time, named by BVH.\n\n");
    std::printf("%-14s %8s %4s | %8s %9s | %8s %9s %7s | %6s %7s | %7s %7s | %7s %7s | %8s | %6s %6s | %6s %6s\n",
                "scene", "tris", "mode", "V build", "V render", "E build", "E render", "E BVH", "ratio", "b ratio", "V prim",
                "V shad", "E prim", "E shad", "equal", "V MB", "E MB", "V peak", "E peak");
    std::fflush(stdout);

    int failures = 0;
    for (const std::string& scene : options.scenes) {
        char real[PATH_MAX];
        if (::realpath(scene.c_str(), real) == nullptr || ::access(real, R_OK) != 0) {
            std::fprintf(stderr, "peer_bench: %s is absent, skipped\n", scene.c_str());
            continue;
        }
        const std::string path = real;
        const size_t slash = path.find_last_of('/');
        const std::string folder = path.substr(0, slash);
        const std::string config = path.substr(slash + 1);
        const std::string label = sceneLabel(folder);
        for (int mode : options.modes) {
            Row row;
            if (!runScene(folder, config, mode, options, row)) {
                std::printf("%-14s %8s %4d | failed (see the messages above)\n", label.c_str(), "-", mode);
                std::fflush(stdout);
                ++failures;
                continue;
            }
            const bool shadows = mode == 1;
            std::printf("%-14s %8u %4d | %8s %9s | %8s %9s %7s | %5sx %6sx | %7s %7s | %7s %7s | %7s%% | %6s %6s | %6s %6s\n",
                        label.c_str(),
                        row.triangles, mode, buildTime(row.velkorBuild).c_str(), fixed(row.velkorRender, 1).c_str(),
                        buildTime(row.embreeBuild).c_str(), fixed(row.embreeRender, 1).c_str(),
                        row.embreeRefit ? "refit" : "rebuild",
                        fixed(row.embreeTotal > 0 ? row.velkorTotal / row.embreeTotal : 0.0, 2).c_str(),
                        fixed(row.embreeBuild > 0 ? row.velkorBuild / row.embreeBuild : 0.0, 2).c_str(),
                        fixed(row.velkorPrimary, 1).c_str(), shadows ? fixed(row.velkorShadow, 1).c_str() : "-",
                        fixed(row.embreePrimary, 1).c_str(), shadows ? fixed(row.embreeShadow, 1).c_str() : "-",
                        fixed(100.0 * row.equalPixels, 3).c_str(), fixed(row.velkorMB, 0).c_str(),
                        fixed(row.embreeMB, 0).c_str(), fixed(row.velkorPeakMB, 0).c_str(),
                        fixed(row.embreePeakMB, 0).c_str());
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
