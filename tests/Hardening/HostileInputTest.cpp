// Hostile and huge inputs through the whole program: every case runs `velkor --headless` in a
// child process, which must end in time with the expected exit code and message, bounded peak
// memory and (when it renders) an image of finite values. Huge inputs are streamed through a
// named pipe, so that nothing large touches the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Child {
    int exitCode = -1;
    int signal = 0;
    bool timedOut = false;
    long peakKb = 0;  // peak resident set of the child
    double seconds = 0.;
    std::string out, err;
};

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs velkor with `args`; kills it after `timeoutSeconds`.
Child runVelkor(const std::vector<std::string>& args, const fs::path& dir, int timeoutSeconds) {
    const fs::path outFile = dir / "stdout.txt", errFile = dir / "stderr.txt";
    std::vector<std::string> all = {VELKOR_EXECUTABLE};
    all.insert(all.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        dup2(in, 0);
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Child child;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(timeoutSeconds)) {
            child.timedOut = true;
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status)) child.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) child.signal = WTERMSIG(status);
    child.peakKb = usage.ru_maxrss;
    child.out = slurp(outFile);
    child.err = slurp(errFile);
    return child;
}

// Pixels of a PFM written by the program; empty when there is none.
std::vector<float> readPfm(const fs::path& file, int* width, int* height) {
    std::ifstream in(file, std::ios::binary);
    std::string magic, scale;
    if (!(in >> magic >> *width >> *height >> scale)) return {};
    in.get();
    std::vector<float> values(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    if (!in) return {};
    return values;
}

// A named pipe fed by a thread: the program reads `total` bytes of a repeated pattern, after
// `head`, without the bytes ever being stored. The writer gives up when nobody reads.
class StreamedFile {
public:
    StreamedFile(const fs::path& path, std::string head, std::string pattern, std::string tail, size_t total)
        : path_(path) {
        fs::remove(path);
        // A reader that stops early (or is killed) must not end the test with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        if (mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path << ": " << std::strerror(errno);
        writer_ = std::thread([this, head = std::move(head), pattern = std::move(pattern), tail = std::move(tail),
                               total] { feed(head, pattern, tail, total); });
    }
    ~StreamedFile() {
        stop_ = true;
        writer_.join();
        fs::remove(path_);
    }
    size_t written() const { return written_; }

private:
    void feed(const std::string& head, const std::string& pattern, const std::string& tail, size_t total) {
        // Wait for the reader without blocking forever.
        int fd = -1;
        while (!stop_ && (fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (fd < 0) return;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::string chunk;
        while (chunk.size() < (1u << 20)) chunk += pattern;
        auto put = [&](const char* data, size_t n) {
            while (n > 0) {
                const ssize_t w = write(fd, data, n);
                if (w <= 0) return false;  // the reader closed: EPIPE
                data += w;
                n -= static_cast<size_t>(w);
                written_ += static_cast<size_t>(w);
            }
            return true;
        };
        bool ok = put(head.data(), head.size());
        size_t body = total - head.size() - tail.size();
        while (ok && body > 0 && !stop_) {
            const size_t n = std::min(body, chunk.size());
            ok = put(chunk.data(), n);
            body -= n;
        }
        if (ok) put(tail.data(), tail.size());
        close(fd);
    }

    fs::path path_;
    std::thread writer_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> written_{0};
};

// ---- the scene every case starts from ----------------------------------------------------

const char* const kFloorObj =
    "mtllib scene.mtl\n"
    "v -2 0 -2\nv -2 0 2\nv 2 0 2\nv 2 0 -2\n"
    "v -2 0 2\nv 2 0 2\nv 2 2 2\nv -2 2 2\n"
    "usemtl grey\nf 1 2 3\nf 1 3 4\nf 5 6 7\nf 5 7 8\n";

struct Scene {
    std::map<std::string, std::string> files;  // name in the scene folder -> content
    std::vector<std::string> configLines;      // {dir} stands for the scene folder

    static Scene base() {
        Scene s;
        s.files["frame0.obj"] = kFloorObj;
        s.files["scene.mtl"] = "newmtl grey\nKd 0.6 0.6 0.6\nKs 0.1 0.1 0.1\nNs 10\n";
        s.files["camera.txt"] = "position 0 1.5 -3.5\norientation 0 -1.5 4\nup 0 -1 0\nFOV 60\n";
        s.files["light.txt"] = "position -0.5 3 -0.5\nnormal 0 -1 0\nintensity 10 10 10\nedge1 1 0 0\nedge2 0 0 1\n";
        s.configLines = {"frame prefix = {dir}/frame", "frame suffix = .obj", "frame number = 1",
                         "frame step = 0.25",          "camera = {dir}/camera.txt", "light source = {dir}/light.txt"};
        return s;
    }

    std::string write(const fs::path& dir) const {
        for (const auto& [name, content] : files) {
            std::ofstream out(dir / name, std::ios::binary);
            out << content;
        }
        std::ofstream cfg(dir / "scene.cfg", std::ios::binary);
        for (std::string line : configLines) {
            for (size_t at; (at = line.find("{dir}")) != std::string::npos;) line.replace(at, 5, dir.string());
            cfg << line << "\n";
        }
        return (dir / "scene.cfg").string();
    }
};

std::string garbage(size_t bytes, unsigned seed) {
    std::string s(bytes, '\0');
    unsigned x = seed;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("velkor-hostile-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

struct Case {
    const char* name;
    std::function<void(Scene&)> edit;
    int exitCode;         // expected
    const char* message;  // expected in standard output or error; nullptr = no check
    long maxPeakMb;       // bound on the child's peak resident set
};

// Runs one case in both render modes (mode 1 only when the scene loads).
void runCase(const Case& c, const std::string& mode = "1") {
    SCOPED_TRACE(std::string(c.name) + ", mode " + mode);
    const fs::path dir = scratch(c.name);
    Scene scene = Scene::base();
    c.edit(scene);
    const std::string cfg = scene.write(dir);
    const fs::path pfm = dir / "out.pfm";
    const Child child =
        runVelkor({"--headless", "--frames", "3", "--size", "40x30", "--mode", mode, "--output-pfm", pfm.string(), cfg},
                  dir, 50);
    ASSERT_FALSE(child.timedOut) << "hung";
    ASSERT_EQ(child.signal, 0) << "killed by signal " << child.signal << "\n" << child.err;
    EXPECT_EQ(child.exitCode, c.exitCode) << child.out << child.err.substr(0, 2000);
    if (c.message != nullptr)
        EXPECT_NE((child.out + child.err).find(c.message), std::string::npos)
            << "want \"" << c.message << "\" in\n" << child.out << child.err.substr(0, 2000);
    EXPECT_LT(child.peakKb / 1024, c.maxPeakMb);
    if (child.exitCode == 0) {
        int w = 0, h = 0;
        const std::vector<float> pixels = readPfm(pfm, &w, &h);
        ASSERT_EQ(pixels.size(), 40u * 30u * 3u);
        for (float v : pixels) ASSERT_TRUE(std::isfinite(v)) << "image value " << v;
    }
}

// Peak memory bounds: the program with its small scene stays far below them; a reader that
// kept a huge line or inflated an index would not. Sanitizer builds carry a larger baseline.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSmallMb = 700;
#else
constexpr long kSmallMb = 300;
#endif

// The library ends the process with 666 on an unusable file; a process exit status keeps
// its low eight bits.
constexpr int kQuillonExit = 666 & 0xFF;

void replaceFile(Scene& s, const std::string& name, std::string content) { s.files[name] = std::move(content); }

const Case kCases[] = {
    // Empty files.
    {"empty configuration", [](Scene& s) { s.configLines.clear(); }, 1, "No valid key frame animation", kSmallMb},
    {"empty key frame", [](Scene& s) { replaceFile(s, "frame0.obj", ""); }, 0, nullptr, kSmallMb},
    {"empty material library", [](Scene& s) { replaceFile(s, "scene.mtl", ""); }, 0, nullptr, kSmallMb},
    {"empty camera file", [](Scene& s) { replaceFile(s, "camera.txt", ""); }, 0, nullptr, kSmallMb},
    {"empty light file", [](Scene& s) { replaceFile(s, "light.txt", ""); }, 0, nullptr, kSmallMb},
    {"empty camera path",
     [](Scene& s) {
         replaceFile(s, "path.ma", "");
         s.configLines.push_back("camera path = {dir}/path.ma");
     },
     0, nullptr, kSmallMb},
    {"empty Quillon model",
     [](Scene& s) {
         replaceFile(s, "frame0.qlnx", "");
         s.configLines[1] = "frame suffix = .qlnx";
     },
     kQuillonExit, "Invalid Quillon file", kSmallMb},
    // Binary garbage.
    {"garbage configuration", [](Scene& s) { s.configLines = {garbage(50000, 1)}; }, 1,
     "No valid key frame animation", kSmallMb},
    {"garbage key frame", [](Scene& s) { replaceFile(s, "frame0.obj", garbage(200000, 2)); }, 0, nullptr, kSmallMb},
    {"garbage material library", [](Scene& s) { replaceFile(s, "scene.mtl", garbage(100000, 3)); }, 0, nullptr,
     kSmallMb},
    {"garbage camera file", [](Scene& s) { replaceFile(s, "camera.txt", garbage(100000, 4)); }, 0, nullptr, kSmallMb},
    {"garbage light file", [](Scene& s) { replaceFile(s, "light.txt", garbage(100000, 5)); }, 0, nullptr, kSmallMb},
    {"garbage camera path",
     [](Scene& s) {
         replaceFile(s, "path.ma", garbage(100000, 6));
         s.configLines.push_back("camera path = {dir}/path.ma");
     },
     0, nullptr, kSmallMb},
    {"garbage Quillon model",
     [](Scene& s) {
         replaceFile(s, "frame0.qlnx", garbage(100000, 7));
         s.configLines[1] = "frame suffix = .qlnx";
     },
     kQuillonExit, "Invalid Quillon file", kSmallMb},
    // Indices at the limits of their types, relative ones reaching before the first vertex.
    {"face indices at the limits",
     [](Scene& s) {
         s.files["frame0.obj"] += "f 2147483647 1 2\nf -2147483648 1 2\nf 2147483648 1 2\nf 0 1 2\n"
                                  "f -1 -2 -9\nf 1/4294967296/1 2 3\nf 1//-2147483648 2 3\nf 99999999999999999999 1 2\n";
     },
     0, "Error at line", kSmallMb},
    // Key frames that disagree with the first one.
    {"second key frame with fewer vertices than its faces use",
     [](Scene& s) {
         s.files["frame1.obj"] = "mtllib scene.mtl\nv -2 0 -2\nv -2 0 2\nv 2 0 2\nusemtl grey\n"
                                 "f 1 2 3\nf 1 3 2\nf 2 3 1\nf 3 2 1\n";
         s.configLines[2] = "frame number = 2";
     },
     0, nullptr, kSmallMb},
    {"second key frame with more vertices",
     [](Scene& s) {
         s.files["frame1.obj"] = std::string(kFloorObj) + "v 0 1 0\nv 1 1 0\nv 0 1 1\n";
         s.configLines[2] = "frame number = 2";
     },
     0, nullptr, kSmallMb},
    {"second key frame with more faces",
     [](Scene& s) {
         s.files["frame1.obj"] = std::string(kFloorObj) + "v 0 1 0\nv 1 1 0\nv 0 1 1\nf 9 10 11\nf 9 11 10\n";
         s.configLines[2] = "frame number = 2";
     },
     1, "frame1.obj has 6 faces, but key frame 0", kSmallMb},
    {"second key frame empty",
     [](Scene& s) {
         s.files["frame1.obj"] = "";
         s.configLines[2] = "frame number = 2";
     },
     1, "frame1.obj has 0 faces, but key frame 0", kSmallMb},
    // A light that spans nothing.
    {"light with zero edges",
     [](Scene& s) { replaceFile(s, "light.txt", "position 0 3 0\nintensity 10 10 10\nedge1 0 0 0\nedge2 0 0 0\n"); },
     0, nullptr, kSmallMb},
    {"light with parallel edges",
     [](Scene& s) { replaceFile(s, "light.txt", "position 0 3 0\nintensity 10 10 10\nedge1 1 0 0\nedge2 2 0 0\n"); },
     0, nullptr, kSmallMb},
    // Cameras that cannot span a view as written.
    {"camera up parallel to the view",
     [](Scene& s) { replaceFile(s, "camera.txt", "position 0 3 0\norientation 0 -1 0\nup 0 -1 0\nFOV 60\n"); }, 0,
     nullptr, kSmallMb},
    {"camera with zero vectors",
     [](Scene& s) { replaceFile(s, "camera.txt", "position 0 3 0\norientation 0 0 0\nup 0 0 0\nFOV 60\n"); }, 0,
     nullptr, kSmallMb},
    {"camera with huge values",
     [](Scene& s) {
         replaceFile(s, "camera.txt", "position 0 1 -3\norientation 3e38 -3e38 3e38\nup 1e-40 1e-40 0\nFOV 179.9\n"
                                      "resX -5\nresY 99999999999\n");
     },
     0, nullptr, kSmallMb},
    // A file the configuration names but that cannot be read ends the run before rendering.
    {"missing camera file", [](Scene& s) { s.files.erase("camera.txt"); }, 1,
     "Could not open file", kSmallMb},
    {"missing light file", [](Scene& s) { s.files.erase("light.txt"); }, 1, "light.txt for reading", kSmallMb},
    {"light file that is a folder", [](Scene& s) { s.configLines.back() = "light source = {dir}"; }, 1,
     "for reading", kSmallMb},
    {"camera file that is a folder", [](Scene& s) { s.configLines[4] = "camera = {dir}"; }, 1, "for reading",
     kSmallMb},
    {"missing camera path",
     [](Scene& s) { s.configLines.push_back("camera path = {dir}/path.ma"); }, 1,
     "Failed to Load CameraPath File.", kSmallMb},
    // Misspelt keys still load, with a warning naming the file, the line and the key.
    {"camera file with a misspelt key",
     [](Scene& s) { replaceFile(s, "camera.txt", "position 0 1.5 -3.5\norientaton 0 -1.5 4\nup 0 -1 0\n"); }, 0,
     "camera.txt:2: warning: unknown key 'orientaton' ignored", kSmallMb},
    {"light file with a misspelt key",
     [](Scene& s) { replaceFile(s, "light.txt", "position -0.5 3 -0.5\nnormal 0 -1 0\nintesity 10 10 10\n"); }, 0,
     "light.txt:3: warning: unknown key 'intesity' ignored", kSmallMb},
    // Values no camera or light can have are refused at load, with the file and line.
    {"camera with a field of view of 180 degrees",
     [](Scene& s) { replaceFile(s, "camera.txt", "position 0 1 -3\norientation 0 0 1\nup 0 1 0\nFOV 180\n"); }, 1,
     "camera.txt:4: FOV must lie between 0 and 180 degrees", kSmallMb},
    {"camera with a field of view of 1e30 degrees",
     [](Scene& s) { replaceFile(s, "camera.txt", "position 0 1 -3\norientation 0 0 1\nFOV 1e30\n"); }, 1,
     "camera.txt:3: FOV must lie between", kSmallMb},
    {"camera at an undefined position",
     [](Scene& s) { replaceFile(s, "camera.txt", "# made by hand\nposition nan 1 -3\norientation 0 0 1\n"); }, 1,
     "camera.txt:2: position has a value that is not a finite number", kSmallMb},
    {"light of infinite intensity",
     [](Scene& s) { replaceFile(s, "light.txt", "position 0 3 0\nintensity inf 1 1\n"); }, 1,
     "light.txt:2: intensity has a value that is not a finite number", kSmallMb},
    // Runaway numbers in the configuration.
    {"a billion key frames",
     [](Scene& s) { s.configLines[2] = "frame number = 1000000000"; }, 1, "No valid key frame animation", kSmallMb},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HostileInput : public testing::TestWithParam<Case> {};

TEST_P(HostileInput, EndsWithItsDocumentedOutcome) {
    runCase(GetParam(), "1");
    if (GetParam().exitCode == 0) runCase(GetParam(), "0");
}

// A scene without a light file and without an emitting material renders black in the
// direct-illumination mode: that mode says so at start-up, the simple mode has no need to.
TEST(SceneWithoutLight, WarnsInDirectIlluminationOnly) {
    const fs::path dir = scratch("no light");
    Scene scene = Scene::base();
    scene.files.erase("light.txt");
    scene.configLines.pop_back();
    const std::string cfg = scene.write(dir);
    for (const char* mode : {"1", "0"}) {
        const Child child = runVelkor({"--headless", "--size", "16x16", "--mode", mode, cfg}, dir, 50);
        EXPECT_EQ(child.exitCode, 0) << child.err;
        EXPECT_EQ(child.err.find("warning: the scene has no light") != std::string::npos, std::string(mode) == "1")
            << "mode " << mode << ": " << child.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, testing::ValuesIn(kCases), [](const testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Lines of 2 GB (beyond any buffer the readers keep), streamed through a pipe into each text
// reader in turn; 10^7 vertices without a face. Each reader must read past them in bounded memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kHugeMb = 1200;
#else
constexpr long kHugeMb = 600;
#endif
constexpr size_t kTwoGb = size_t(2) << 30;
// The camera path reader keeps no line at all (only tokens of at most 4 KB), so its memory does
// not depend on the length; it reads byte by byte, which a sanitizer build makes a hundred times
// slower, so there it gets 128 MB to stay within a minute.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kCameraPathBytes = size_t(128) << 20;
#else
constexpr size_t kCameraPathBytes = kTwoGb;
#endif

struct Huge {
    const char* name;
    const char* file;  // the streamed file of the scene
    const char* head;
    const char* pattern;  // repeated up to `total` bytes
    const char* tail;
    size_t total;
    const char* configLine;  // added to the configuration, if any
    long maxPeakMb;
};

const std::string kFloorThenFace = std::string(kFloorObj) + "f 1 2 3";

const Huge kHuge[] = {
    {"OBJ face line of 2 GB", "frame0.obj", kFloorThenFace.c_str(), " 1 2 3 4", "\nf 1 3 4\n", kTwoGb, nullptr, kHugeMb},
    {"MTL line of 2 GB", "scene.mtl", "newmtl grey\nKd", " 0.5", "\nNs 10\n", kTwoGb, nullptr, kHugeMb},
    {"camera line of 2 GB", "camera.txt", "position 0 1.5 -3.5\norientation", " 0", "\nFOV 60\n", kTwoGb, nullptr,
     kHugeMb},
    {"light line of 2 GB", "light.txt", "position -0.5 3 -0.5\nintensity", " 10", "\nedge1 1 0 0\n", kTwoGb, nullptr,
     kHugeMb},
    {"camera path key list of 2 GB (128 MB with sanitizers)", "path.ma", "createNode animCurveTL -n \"cam_translateX\";\nsetAttr \".ktv[0:3]\"",
     " 999999 2.5", " ;\n", kCameraPathBytes, "camera path = {dir}/path.ma", kHugeMb},
    {"configuration line of 2 GB", "scene.cfg", "", "frame prefix = ", "\n", kTwoGb, nullptr, kHugeMb},
    // 10^7 vertices in 10^7 lines ("v 1 2 3\n" is 8 bytes) and no face.
    {"ten million vertices without faces", "frame0.obj", "mtllib scene.mtl\n", "v 1 2 3\n", "", 80000017, nullptr,
     kHugeMb * 2},
};

void PrintTo(const Huge& h, std::ostream* os) { *os << h.name; }

class HugeInput : public testing::TestWithParam<Huge> {};

TEST_P(HugeInput, IsReadInBoundedMemory) {
    const Huge& h = GetParam();
    const fs::path dir = scratch("huge");
    Scene scene = Scene::base();
    if (h.configLine != nullptr) scene.configLines.push_back(h.configLine);
    const std::string cfg = scene.write(dir);
    const auto start = std::chrono::steady_clock::now();
    Child child;
    size_t streamed = 0;
    {
        StreamedFile stream(dir / h.file, h.head, h.pattern, h.tail, h.total);
        child = runVelkor({"--headless", "--frames", "2", "--size", "32x24", "--mode", "0", cfg}, dir, 55);
        streamed = stream.written();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ %s ] %.1f MB streamed in %.1f s, peak RSS %ld MB\n", h.name, static_cast<double>(streamed) / 1e6,
                seconds, child.peakKb / 1024);
    ASSERT_FALSE(child.timedOut) << "hung";
    ASSERT_EQ(child.signal, 0) << child.err.substr(0, 2000);
    EXPECT_EQ(streamed, h.total) << "the reader stopped early";
    EXPECT_LT(child.peakKb / 1024, h.maxPeakMb);
    const bool configStreamed = std::strcmp(h.file, "scene.cfg") == 0;
    EXPECT_EQ(child.exitCode, configStreamed ? 1 : 0) << child.out << child.err.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Cases, HugeInput, testing::ValuesIn(kHuge), [](const testing::TestParamInfo<Huge>& info) {
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

}  // namespace
