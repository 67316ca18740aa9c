// The velkor program on key frames it cannot use: a key frame that cannot be read (or whose
// name no loader reads), or one with another face count than key frame 0, ends the run with exit status 1 after a message
// naming the file, before anything is rendered; headless in both render modes and in the
// window. Key frames whose vertex counts differ still run.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "SmallRoomScene.h"
#include "VelkorProcess.h"
#include "XvfbServer.h"

namespace fs = std::filesystem;

namespace {

constexpr double kTimeout = 300.0;
const std::string kSameFaces = ": every key frame must have the faces of key frame 0.\n";

// Three key frames of the small room: the second has two vertices more, the third has its box
// moved; all have the 20 triangles of the first.
void writeAnimatedRoom(const fs::path& dir) {
    small_room::write(dir);
    std::string moved = small_room::kObj;
    moved.replace(moved.find("v -0.6 0 0\n"), 11, "v -0.5 0 0.1\n");
    std::ofstream(dir / "room1.obj") << small_room::kObj << "v 0 5 0\nv 0 6 0\n";
    std::ofstream(dir / "room2.obj") << moved;
    std::ofstream(dir / "animation.cfg")
        << "frame prefix = room\nframe suffix = .obj\nframe number = 3\nframe step = 0.5\n"
           "camera = camera.txt\nlight sources = light.txt\n";
}

struct Broken {
    const char* name;
    std::function<void(const fs::path&)> edit;  // breaks the animated room
    std::string message;                        // the end of the standard error stream
    bool asUnprivileged = false;                // file permissions must apply to the run
};

const Broken kBroken[] = {
    {"missing_key_frame", [](const fs::path& d) { fs::remove(d / "room1.obj"); },
     "Error opening .obj file\nCannot read key frame room1.obj: No such file or directory.\n"},
    {"key_frame_is_a_directory",
     [](const fs::path& d) {
         fs::remove(d / "room2.obj");
         fs::create_directory(d / "room2.obj");
     },
     "Error opening .obj file\nCannot read key frame room2.obj: Is a directory.\n"},
    {"unreadable_key_frame",
     [](const fs::path& d) {
         fs::permissions(d, fs::perms::all);  // the unprivileged run reads the scene and writes its image here
         fs::permissions(d / "room1.obj", fs::perms::none);
     },
     "Error opening .obj file\nCannot read key frame room1.obj: Permission denied.\n", true},
    // The Quillon library would end the process with its own code: the file is refused first.
    {"missing_quillon_key_frame",
     [](const fs::path& d) {
         std::ofstream(d / "animation.cfg") << "frame prefix = room\nframe suffix = .qlnx\nframe number = 1\n";
     },
     "Cannot read key frame room0.qlnx: No such file or directory.\n"},
    {"key_frame_with_more_faces",
     [](const fs::path& d) { std::ofstream(d / "room2.obj", std::ios::app) << "f 1 2 3\n"; },
     "Key frame room2.obj has 21 faces, but key frame 0 (room0.obj) has 20" + kSameFaces},
    {"empty_key_frame", [](const fs::path& d) { std::ofstream(d / "room1.obj", std::ios::trunc); },
     "Key frame room1.obj has 0 faces, but key frame 0 (room0.obj) has 20" + kSameFaces},
    // Extensions are matched exactly: capitals name no loader, and nothing is played.
    {"key_frame_no_loader_reads",
     [](const fs::path& d) {
         for (const char* k : {"room0", "room1", "room2"}) fs::rename(d / (std::string(k) + ".obj"), d / (std::string(k) + ".OBJ"));
         std::ofstream(d / "animation.cfg") << "frame prefix = room\nframe suffix = .OBJ\nframe number = 3\n"
                                               "camera = camera.txt\nlight sources = light.txt\n";
     },
     "Cannot read key frame room0.OBJ: no loader reads the extension \".OBJ\" (only \".obj\" and \".qlnx\").\n"},
};

void PrintTo(const Broken& broken, std::ostream* os) { *os << broken.name; }

enum class Launch { headlessMode0, headlessMode1, window };

class KeyFrameLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new XvfbServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velkor-keyframes-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        writeAnimatedRoom(dir);
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Starts velkor on the room; false when the run needs a display that is not there.
    bool start(Launch run, bool asUnprivileged = false) {
        std::vector<std::string> args;
        std::string display;
        if (run == Launch::window) {
            if (!server->available()) return false;
            display = server->display();
        } else {
            args = {"--headless", "--frames", "3", "--size", "64x48", "--mode", run == Launch::headlessMode0 ? "0" : "1",
                    "--output", "out.png", "animation.cfg"};
        }
        app = std::make_unique<VelkorProcess>(VELKOR_BINARY, args, dir, display, asUnprivileged);
        return app->started();
    }

    static XvfbServer* server;
    fs::path dir;
    std::unique_ptr<VelkorProcess> app;
};

XvfbServer* KeyFrameLoad::server = nullptr;

const char* const kRunNames[] = {"headless_mode_0", "headless_mode_1", "window"};
void PrintTo(Launch launch, std::ostream* os) { *os << kRunNames[static_cast<int>(launch)]; }

class UnusableKeyFrame : public KeyFrameLoad, public ::testing::WithParamInterface<std::tuple<Broken, Launch>> {};

TEST_P(UnusableKeyFrame, EndsTheRunBeforeAnythingIsRendered) {
    const auto& [broken, run] = GetParam();
    broken.edit(dir);
    if (!start(run, broken.asUnprivileged)) GTEST_SKIP() << "Xvfb is not available";
    const auto code = app->waitExit(kTimeout);
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, 1) << app->out() << app->err();
    const std::string err = app->err();
    EXPECT_TRUE(err.size() >= broken.message.size() &&
                err.compare(err.size() - broken.message.size(), std::string::npos, broken.message) == 0)
        << "want the standard error to end with\n" << broken.message << "but it is\n" << err;
    // Loading stopped at the key frame: no engine start-up, no image.
    EXPECT_NE(app->out().find("Loading animation...\n"), std::string::npos) << app->out();
    EXPECT_EQ(app->out().find("Initializing..."), std::string::npos) << app->out();
    EXPECT_FALSE(fs::exists(dir / "out.png"));
    EXPECT_FALSE(fs::exists(dir / "output"));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnusableKeyFrame,
    ::testing::Combine(::testing::ValuesIn(kBroken),
                       ::testing::Values(Launch::headlessMode0, Launch::headlessMode1, Launch::window)),
    [](const ::testing::TestParamInfo<std::tuple<Broken, Launch>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + kRunNames[static_cast<int>(std::get<1>(info.param))];
    });

// A model whose importer process dies (its test-only switch makes it crash) ends the run with
// one line naming the file and status 1, before the engine starts and so before any window.
TEST_F(KeyFrameLoad, ModelImporterThatDiesEndsTheRunBeforeAnything) {
    const std::string message = "Cannot read model room0.obj: the importer stopped on signal 11 (segmentation fault).\n";
    for (Launch run : {Launch::headlessMode1, Launch::window}) {
        SCOPED_TRACE(kRunNames[static_cast<int>(run)]);
        if (run == Launch::window && !server->available()) GTEST_SKIP() << "Xvfb is not available";
        const std::vector<std::string> args =
            run == Launch::window ? std::vector<std::string>{"room0.obj"}
                                  : std::vector<std::string>{"--headless", "--size", "64x48", "--output", "out.png", "room0.obj"};
        setenv("VELKOR_IMPORTER_FAULT", "segv", 1);
        app = std::make_unique<VelkorProcess>(VELKOR_BINARY, args, dir, run == Launch::window ? server->display() : "");
        unsetenv("VELKOR_IMPORTER_FAULT");
        ASSERT_TRUE(app->started());
        const auto code = app->waitExit(kTimeout);
        ASSERT_TRUE(code.has_value()) << "still running";
        EXPECT_EQ(*code, 1) << app->out() << app->err();
        EXPECT_EQ(app->err(), message);
        EXPECT_NE(app->out().find("Loading model...\n"), std::string::npos) << app->out();
        EXPECT_EQ(app->out().find("Initializing..."), std::string::npos) << app->out();
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

// The three key frames differ in vertex count and positions, not in faces: they load and
// render, and the window quits with status 0 on Escape.
TEST_F(KeyFrameLoad, KeyFramesWithOtherVertexCountsRun) {
    for (Launch run : {Launch::headlessMode0, Launch::headlessMode1}) {
        SCOPED_TRACE(kRunNames[static_cast<int>(run)]);
        app.reset();
        fs::remove(dir / "out.png");
        ASSERT_TRUE(start(run));
        const auto code = app->waitExit(kTimeout);
        ASSERT_TRUE(code.has_value()) << "still running";
        EXPECT_EQ(*code, 0) << app->out() << app->err();
        EXPECT_NE(app->out().find("Number of primitives: 20\n"), std::string::npos) << app->out();
        EXPECT_TRUE(fs::exists(dir / "out.png"));
    }

    if (commandOutput("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not available";
    if (!start(Launch::window)) GTEST_SKIP() << "Xvfb is not available";
    const std::string xdotool = "DISPLAY=" + server->display() + " xdotool ";
    std::string window;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kTimeout);
    // A caption with a sample count shows that frames are drawn.
    while (window.empty() && app->running() && std::chrono::steady_clock::now() < end) {
        window = commandOutput(xdotool + "search --name 'spp: [0-9]' 2>/dev/null");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(window.empty()) << "no frame drawn\n" << app->out() << app->err();
    window = window.substr(0, window.find('\n'));
    commandOutput(xdotool + "key --window " + window + " Escape");
    const auto code = app->waitExit(kTimeout);
    ASSERT_TRUE(code.has_value()) << "Escape did not end the program";
    EXPECT_EQ(*code, 0) << app->err();
}

}  // namespace
