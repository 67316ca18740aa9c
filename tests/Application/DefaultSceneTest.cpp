// The scene of a run without a configuration argument: animation.cfg of the working folder
// when there is one, otherwise the bundled scene installed next to the program
// (<prefix>/bin/velkor finds <prefix>/share/velkor/animation.cfg), played with its paths
// starting in its own folder. A copy of the program in a scratch prefix stands for an
// installed one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Application/DefaultScene.h"
#include "ProgramRun.h"
#include "SmallRoomScene.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch folder with a fake installed prefix, an empty working folder and a working
// folder with a scene of its own.
class DefaultSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velkor-default-scene-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        prefix = root / "prefix";
        data = (prefix / "bin" / VELKOR_DATA_FROM_PROGRAM).lexically_normal();
        empty = root / "empty";
        fs::create_directories(prefix / "bin");
        fs::create_directories(empty);
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root);
    }

    // The small room in a subfolder of the data folder, named from there as the bundled
    // animation.cfg names scenes/default.
    void installScene() {
        fs::create_directories(data / "scenes" / "room");
        small_room::write(data / "scenes" / "room");
        fs::remove(data / "scenes" / "room" / "animation.cfg");
        std::ofstream(data / "animation.cfg") << "frame prefix = scenes/room/room\nframe suffix = .obj\n"
                                                 "frame number = 1\nframe step = 0.0\n"
                                                 "camera = scenes/room/camera.txt\n"
                                                 "light sources = scenes/room/light.txt\n";
    }
    // A copy, not a link: the program finds its data from its own file.
    fs::path installProgram() {
        const fs::path program = prefix / "bin" / "velkor";
        fs::copy_file(VELKOR_BINARY, program);
        return program;
    }

    fs::path root, prefix, data, empty;
};

class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& dir) : previous(fs::current_path()) { fs::current_path(dir); }
    ~WorkingFolder() { fs::current_path(previous); }

private:
    fs::path previous;
};

}  // namespace

TEST_F(DefaultSceneTest, ChoiceFollowsTheWorkingFolderThenTheInstalledData) {
    const std::string program = (prefix / "bin" / "velkor").string();
    const std::string installed = (data / "animation.cfg").string();
    fs::create_directories(root / "own");
    std::ofstream(root / "own" / "animation.cfg") << "frame number = 0\n";
    fs::create_directories(root / "folder-named-cfg" / "animation.cfg");

    struct Case {
        const char* what;
        fs::path workDir;
        std::string program;
        bool dataInstalled;
        bool bundled;
    };
    const Case cases[] = {
        {"working folder has animation.cfg", root / "own", program, true, false},
        {"empty folder, data installed", empty, program, true, true},
        {"empty folder, nothing installed", empty, program, false, false},
        {"program named through ..", empty, (prefix / "bin" / ".." / "bin" / "velkor").string(), true, true},
        {"program unknown", empty, "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix / "share");
        if (c.dataInstalled) installScene();
        const WorkingFolder in(c.workDir);
        const DefaultScene scene = chooseDefaultScene(c.program, VELKOR_DATA_FROM_PROGRAM);
        EXPECT_EQ(scene.bundled, c.bundled);
        EXPECT_EQ(scene.config, c.bundled ? installed : "animation.cfg");
        EXPECT_EQ(scene.pathsFrom, c.bundled ? data.string() : "");
        if (c.bundled)
            EXPECT_EQ(bundledSceneNotice(scene), "No animation.cfg in this folder: playing the bundled scene " + installed);
    }

    // Something that is not a file where the installed configuration belongs is no scene.
    fs::remove_all(prefix / "share");
    fs::create_directories(data / "animation.cfg");
    const WorkingFolder in(empty);
    EXPECT_FALSE(chooseDefaultScene(program, VELKOR_DATA_FROM_PROGRAM).bundled);
}

TEST_F(DefaultSceneTest, InstalledProgramPlaysTheBundledSceneFromAnEmptyFolder) {
    installScene();
    const fs::path program = installProgram();
    const std::vector<EnvChange> env = {{"DISPLAY", std::nullopt}};

    const ProgramRun run =
        runWithPipes(program.string(), {"--headless", "--size", "64x48", "--output", "out.png"}, empty.string(), env);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string notice =
        "No animation.cfg in this folder: playing the bundled scene " + (data / "animation.cfg").string() + "\n";
    EXPECT_EQ(run.out.rfind(notice, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");

    // The same picture as the scene run the old way, from its own folder by name.
    const ProgramRun reference = runWithPipes(
        program.string(), {"--headless", "--size", "64x48", "--output", (root / "ref.png").string(), "animation.cfg"},
        data.string(), env);
    ASSERT_EQ(reference.exitCode, 0) << reference.out << reference.err;
    EXPECT_EQ(reference.out.find("bundled"), std::string::npos) << reference.out;
    const std::string image = readAll(empty / "out.png");
    EXPECT_FALSE(image.empty());
    EXPECT_EQ(image, readAll(root / "ref.png"));
}

TEST_F(DefaultSceneTest, ASceneOfTheFolderOrOnTheCommandLineIsNeverReplaced) {
    installScene();
    const fs::path program = installProgram();
    // This folder's animation.cfg has no key frames: the run fails on it, as it always has.
    fs::create_directories(root / "own");
    std::ofstream(root / "own" / "animation.cfg") << "frame number = 0\n";

    struct Case {
        const char* what;
        std::string program;
        fs::path workDir;
        std::vector<std::string> args;
        std::string said;  // on standard output or error
    };
    const Case cases[] = {
        {"folder with its own animation.cfg", program.string(), root / "own", {"--headless"},
         "No valid key frame animation specified in file animation.cfg"},
        {"configuration named", program.string(), empty, {"--headless", "missing.cfg"},
         "Could not open file missing.cfg for reading."},
        {"default named explicitly", program.string(), empty, {"--headless", "animation.cfg"},
         "Could not open file animation.cfg for reading."},
        // The program in the build tree has no installed data next to it.
        {"program in the build tree", VELKOR_BINARY, empty, {"--headless"},
         "Could not open file animation.cfg for reading."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = runWithPipes(c.program, c.args, c.workDir.string(), {{"DISPLAY", std::nullopt}});
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
        EXPECT_EQ(run.out.find("bundled"), std::string::npos) << run.out;
    }
}

TEST_F(DefaultSceneTest, WindowProgramLoadsTheBundledSceneToo) {
    // The dummy video driver lets start-up run to the video mode, which it cannot open.
    installScene();
    const fs::path program = installProgram();
    const ProgramRun run =
        runWithPipes(program.string(), {}, empty.string(), {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", "dummy"}});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.out.rfind("No animation.cfg in this folder: playing the bundled scene " +
                                (data / "animation.cfg").string() + "\n",
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("Initializing...\n"), std::string::npos) << run.out << run.err;
}
