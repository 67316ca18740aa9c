// scripts/run without a display: it renders the bundled scene headless and says where the
// image went. Uses this build folder, so the script's build step finds nothing to do.

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

bool readPng(const fs::path& path, Image& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.string().c_str())) return false;
    png.format = PNG_FORMAT_RGB;
    image.width = png.width;
    image.height = png.height;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    const bool ok = png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

std::string capture(const std::string& command, int& status) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    status = ::pclose(pipe);
    return out;
}

}  // namespace

// A headless run of several frames redraws a progress line on a terminal (here a pseudo
// terminal made by script(1)), and prints none into a pipe.
TEST(HeadlessProgress, ShownOnATerminalOnly) {
    const std::string run = "cd '" + std::string(VELKOR_SOURCE_DIR) + "' && ";
    const std::string velkor =
        std::string(VELKOR_BINARY_DIR) + "/velkor --headless --frames 2 --size 128x128 --mode 0 animation.cfg";
    int status = 0;
    const std::string terminal = capture(run + "script -qec '" + velkor + "' /dev/null", status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << terminal;
    // The first frame done is always drawn; later ones at most four times a second.
    EXPECT_NE(terminal.find("\r\033[K1 of 2 frames, "), std::string::npos) << terminal;
    const std::string piped = capture(run + velkor + " 2>&1", status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << piped;
    EXPECT_EQ(piped.find("of 2 frames"), std::string::npos) << piped;
    EXPECT_EQ(piped.find('\r'), std::string::npos) << piped;
}

TEST(RunScript, RendersTheBundledSceneHeadlessWithoutADisplay) {
    const fs::path dir = fs::temp_directory_path() / ("velkor_run_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path output = dir / "shots" / "output.png";
    const std::string command = "cd '" + std::string(VELKOR_SOURCE_DIR) + "' && env -u DISPLAY VELKOR_BUILD_DIR='" +
                                VELKOR_BINARY_DIR + "' VELKOR_BUILD_JOBS=1 VELKOR_OUTPUT='" + output.string() +
                                "' scripts/run 2>&1";
    int status = 0;
    const std::string log = capture(command, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;

    EXPECT_NE(log.find("Wrote the image to " + output.string()), std::string::npos) << log;
    // Not a terminal: no progress line redrawn with carriage returns.
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;

    Image image;
    ASSERT_TRUE(readPng(output, image)) << output;
    EXPECT_EQ(image.width, 800u);
    EXPECT_EQ(image.height, 480u);
    // A picture of the room, not a flat background: many colours and a wide range of brightness.
    std::set<unsigned> colours;
    int darkest = 255 * 3, brightest = 0;
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
        colours.insert(image.rgb[i] << 16 | image.rgb[i + 1] << 8 | image.rgb[i + 2]);
        const int sum = image.rgb[i] + image.rgb[i + 1] + image.rgb[i + 2];
        darkest = std::min(darkest, sum);
        brightest = std::max(brightest, sum);
    }
    EXPECT_GT(colours.size(), 1000u);
    EXPECT_GT(brightest - darkest, 300);
    fs::remove_all(dir);
}

// A scene named on the command line runs from the calling folder, as velkor itself reads it:
// from a generated scene's own folder, `scripts/run animation.cfg` renders that scene (the
// image a direct headless run there gives), not the bundled one, and a relative
// VELKOR_OUTPUT lands in that folder.
TEST(RunScript, ASceneRunsFromTheCallingFolder) {
    const fs::path dir = fs::temp_directory_path() / ("velkor_run_scene_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    int status = 0;
    const std::string made = capture("'" + std::string(VELKOR_BINARY_DIR) +
                                         "/velkor-scenegen' --triangles 1000 --frames 2 --output '" +
                                         dir.string() + "' 2>&1",
                                     status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << made;

    const std::string viaScript = capture("cd '" + dir.string() + "' && env -u DISPLAY VELKOR_BUILD_DIR='" +
                                              VELKOR_BINARY_DIR + "' VELKOR_BUILD_JOBS=1 VELKOR_OUTPUT=shot.png '" +
                                              VELKOR_SOURCE_DIR + "/scripts/run' animation.cfg 2>&1",
                                          status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << viaScript;
    EXPECT_NE(viaScript.find("Wrote the image to " + (dir / "shot.png").string()), std::string::npos) << viaScript;

    const std::string direct = capture("cd '" + dir.string() + "' && '" + std::string(VELKOR_BINARY_DIR) +
                                           "/velkor' --headless --output direct.png animation.cfg 2>&1",
                                       status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << direct;
    Image script, reference;
    ASSERT_TRUE(readPng(dir / "shot.png", script));
    ASSERT_TRUE(readPng(dir / "direct.png", reference));
    EXPECT_EQ(script.width, reference.width);
    EXPECT_EQ(script.height, reference.height);
    EXPECT_TRUE(script.rgb == reference.rgb) << "scripts/run rendered another scene";
    fs::remove_all(dir);
}

// The README's commands run programs out of scripts/run's build folder (build/run/...): each
// must be where a build puts it. This build folder is laid out the same way.
TEST(RunScript, ProgramsTheReadmeRunsAreInTheBuildFolder) {
    std::ifstream readme(fs::path(VELKOR_SOURCE_DIR) / "README.md");
    std::set<std::string> programs;
    std::string line;
    const std::string folder = "build/run/";
    while (std::getline(readme, line)) {
        if (line.rfind("    ", 0) != 0) continue;  // commands are indented blocks
        for (size_t at = line.find(folder); at != std::string::npos; at = line.find(folder, at + 1)) {
            const size_t end = line.find_first_of(" \t", at);
            programs.insert(line.substr(at + folder.size(), end == std::string::npos ? end : end - at - folder.size()));
        }
    }
    EXPECT_TRUE(programs.count("velkor-scenegen")) << "the README no longer runs the scene generator";
    for (const std::string& program : programs) {
        const fs::path built = fs::path(VELKOR_BINARY_DIR) / program;
        EXPECT_TRUE(fs::is_regular_file(built) && ::access(built.c_str(), X_OK) == 0) << built;
    }
}
