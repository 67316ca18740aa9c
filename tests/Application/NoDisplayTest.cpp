// The window program without a display, on a terminal: one line saying so and suggesting
// headless mode, exit code 1, and nothing else written to the terminal or changed in it.
// A video driver the user names in SDL_VIDEODRIVER is used as named.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace {

// A scene that loads: start-up would print its progress if it ran.
class NoDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velkor-nodisplay-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        std::ofstream(dir / "animation.cfg") << "frame prefix = frame\nframe suffix = .obj\nframe number = 1\n"
                                                "camera = camera.txt\n";
        std::ofstream(dir / "frame0.obj") << "v -1 -1 5\nv 1 -1 5\nv 0 1 5\nf 1 2 3\n";
        std::ofstream(dir / "camera.txt") << "position 0 0 0\norientation 0 0 1\nup 0 1 0\nFOV 60\n";
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    fs::path dir;
};

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST_F(NoDisplay, OneLineSuggestingHeadlessAndTerminalUntouched) {
    struct Case {
        std::optional<std::string> display;
        std::string named;  // what the line points at
    };
    const Case cases[] = {
        {std::nullopt, "DISPLAY"},
        {"", "DISPLAY"},
        {":4711", ":4711"},  // no server there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("DISPLAY=" + c.display.value_or("(unset)"));
        const ProgramRun run = runOnTerminal(VELKOR_BINARY, {"animation.cfg"}, dir.string(),
                                             {{"DISPLAY", c.display}, {"SDL_VIDEODRIVER", std::nullopt}});
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 1);
        // Exactly one line, as the terminal shows it (its output processing adds the \r).
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
        EXPECT_TRUE(run.out.size() > 2 && run.out.compare(run.out.size() - 2, 2, "\r\n") == 0) << run.out;
        EXPECT_EQ(run.out.rfind("velkor: ", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("--headless"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.named), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "escape sequences on the terminal";
        EXPECT_TRUE(sameSettings(run.terminalBefore, run.terminalAfter)) << "terminal settings changed";
    }
}

TEST_F(NoDisplay, DriverNamedByTheUserIsUsed) {
    // The dummy driver starts without a display but cannot show OpenGL: start-up runs and the
    // video mode fails with SDL's own reason.
    const ProgramRun run = runWithPipes(VELKOR_BINARY, {"animation.cfg"}, dir.string(),
                                        {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", "dummy"}});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("Initializing...\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Unable to set video mode: OpenGL not available\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("--headless"), std::string::npos) << run.err;
}

}  // namespace
