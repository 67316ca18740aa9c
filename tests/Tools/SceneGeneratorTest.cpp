// The scene generator on its own: exact triangle counts, the command line, and the bundled
// default scene staying what the generator writes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "SceneGenerator.h"

namespace fs = std::filesystem;

namespace {

// Returns an empty folder of this process under the temporary folder. Anything left there under
// the same name is deleted first, because a stale file could satisfy an existence check or upset a
// file count.
fs::path freshDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("velkor_scenegen_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at newlines and drops them. A final newline adds no empty element: "a\nb\n" and "a\nb"
// both give two lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Runs the command through the shell with its output discarded and returns its exit code, or -1
// when it did not exit normally, for instance when a signal ended it. A crash is thus never
// mistaken for a refusal with code 2.
int run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Plans without writing any files, so even two million triangles are cheap to check. The odd
// counts show that the remainder left by dividing the budget among the parts is made up exactly.
// The limit for the rug grows with the square root of the count: at 10000 it is 16 + 2 * 100 =
// 216.
TEST(SceneGenerator, PlansExactlyTheTrianglesAskedFor) {
    for (unsigned n : {1000u, 1001u, 1999u, 4099u, 10000u, 123457u, 2000000u}) {
        scenegen::SceneOptions options;
        options.triangles = n;
        const scenegen::SceneSummary s = scenegen::plan(options);
        EXPECT_EQ(s.triangles, n) << n;
        unsigned sum = 0;
        for (const auto& part : s.parts) {
            EXPECT_GT(part.triangles, 0u) << part.material << " at " << n;
            sum += part.triangles;
        }
        EXPECT_EQ(sum, n);
        // The budget goes to the objects, not to a filler: the rug stays small.
        for (const auto& part : s.parts)
            if (part.material == "rug") EXPECT_LT(part.triangles, 16 + 2 * std::sqrt(double(n))) << n;
    }
}

TEST(SceneGenerator, RejectsUnusableOptions) {
    // Changes one thing in otherwise default options and returns the complaint, which is empty
    // when the options are usable.
    const auto problem = [](auto change) {
        scenegen::SceneOptions o;
        change(o);
        return scenegen::validate(o);
    };
    // The defaults must pass, or the refusals below would not show that the changed field caused
    // them.
    EXPECT_EQ(problem([](auto&) {}), "");
    // 999 and maxTriangles + 1 lie just outside the two ends of the accepted range.
    EXPECT_NE(problem([](auto& o) { o.triangles = 999; }), "");
    EXPECT_NE(problem([](auto& o) { o.triangles = scenegen::maxTriangles + 1; }), "");
    EXPECT_NE(problem([](auto& o) { o.frames = 0; }), "");
    EXPECT_NE(problem([](auto& o) { o.decimals = 0; }), "");
    EXPECT_NE(problem([](auto& o) { o.frameStep = -1.f; }), "");
    // NaN needs its own case: every ordering comparison with it is false, so a plain check for a
    // negative step would let it through.
    EXPECT_NE(problem([](auto& o) { o.frameStep = NAN; }), "");
    // The configuration would cut these names at the '#' or keep the trailing blank.
    EXPECT_NE(problem([](auto& o) { o.outputDir = "scenes/#1"; }), "");
    EXPECT_NE(problem([](auto& o) { o.outputDir = "scenes "; }), "");
    EXPECT_NE(problem([](auto& o) { o.framePrefix = "sub/frame"; }), "");
}

TEST(SceneGenerator, KeyFrameNamesArePaddedToTheLastIndex) {
    // The width comes from the last index, count - 1, and not from the count. Ten frames end at 9
    // and need one digit, eleven end at 10 and need two, 100 end at 99 and still need two, and 101
    // need three.
    struct Case { unsigned index, count; const char* name; };
    for (const Case& c : {Case{0, 1, "f0.obj"}, Case{9, 10, "f9.obj"}, Case{0, 11, "f00.obj"}, Case{10, 11, "f10.obj"},
                          Case{7, 100, "f07.obj"}, Case{0, 101, "f000.obj"}, Case{100, 101, "f100.obj"}})
        EXPECT_EQ(scenegen::keyFrameName("f", c.index, c.count, ".obj"), c.name) << c.index << " of " << c.count;
}

TEST(SceneGenerator, CommandLineWritesTheFilesAndRefusesBadOptions) {
    const fs::path dir = freshDir("cli");
    const std::string tool = VELKOR_SCENEGEN;
    // The suffix k multiplies by a thousand, so this asks for 2000 triangles, the number of faces
    // counted below. Eleven frames give two-digit names, frame00 to frame10.
    ASSERT_EQ(run(tool + " --triangles 2k --frames 11 --output " + (dir / "out").string()), 0);
    for (unsigned k = 0; k < 11; ++k)
        EXPECT_TRUE(fs::exists(dir / "out" / scenegen::keyFrameName("frame", k, 11, ".obj"))) << k;
    EXPECT_FALSE(fs::exists(dir / "out" / "frame11.obj"));
    for (const char* f : {"materials.mtl", "camera.txt", "light.txt", "animation.cfg"})
        EXPECT_TRUE(fs::exists(dir / "out" / f)) << f;
    // Every key frame has 2000 faces; the files differ only in their vertices and first comment.
    const auto a = lines(slurp(dir / "out" / "frame00.obj")), b = lines(slurp(dir / "out" / "frame07.obj"));
    // The loop below indexes both files with one counter, so a difference in length has to stop
    // the test here.
    ASSERT_EQ(a.size(), b.size());
    unsigned faces = 0, differing = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].rfind("f ", 0) == 0) ++faces;
        if (a[i] != b[i]) {
            ++differing;
            // Face and material lines must be identical in both files, since only lines starting
            // with 'v' or '#' may differ.
            EXPECT_TRUE(a[i][0] == 'v' || a[i][0] == '#') << a[i];
        }
    }
    EXPECT_EQ(faces, 2000u);
    EXPECT_GT(differing, 100u);  // the objects move

    // Exit code 2 stands for a refused command line: a malformed number, a count that is too
    // small, a missing value and an unknown option.
    EXPECT_EQ(run(tool + " --triangles 12x"), 2);
    EXPECT_EQ(run(tool + " --triangles 500"), 2);
    EXPECT_EQ(run(tool + " --frames"), 2);
    EXPECT_EQ(run(tool + " --colour red"), 2);
    // A subdivision needs its source, and takes none of the room's options.
    EXPECT_EQ(run(tool + " --subdivide 2"), 2);
    EXPECT_EQ(run(tool + " --from " + (dir / "out" / "animation.cfg").string()), 2);
    EXPECT_EQ(run(tool + " --subdivide 2 --triangles 2k --from " + (dir / "out" / "animation.cfg").string()), 2);
    // The source is the scene written above. Two frames end at index 1, so the names have a single
    // digit again.
    EXPECT_EQ(run(tool + " --subdivide 1 --frames 2 --from " + (dir / "out" / "animation.cfg").string() + " --output " +
                  (dir / "dense").string()),
              0);
    EXPECT_TRUE(fs::exists(dir / "dense" / "frame1.obj"));
    EXPECT_FALSE(fs::exists(dir / "dense" / "frame2.obj"));
    // An output folder that cannot be made is a failure, not a success.
    std::ofstream(dir / "blocker") << "x";
    // A regular file stands where a parent folder is needed, so creating the folder fails whatever
    // the user's permissions. The code is 1 here because the options themselves are valid.
    EXPECT_EQ(run(tool + " --output " + (dir / "blocker" / "sub").string()), 1);
    fs::remove_all(dir);
}

// The committed scene is what the generator writes with the recorded parameters (up to the
// last digit of a coordinate, where another maths library may round differently).
TEST(DefaultScene, MatchesTheGenerator) {
    const fs::path root = VELKOR_SOURCE_DIR;
    const fs::path dir = freshDir("default");
    // The output repeats the layout of the repository below a temporary root, with the
    // configuration two levels above the scene's files.
    ASSERT_EQ(run(std::string(VELKOR_SCENEGEN) + " " + VELKOR_DEFAULT_SCENE_ARGS + " --output " +
                  (dir / "scenes" / "default").string() + " --config " + (dir / "animation.cfg").string()),
              0);
    // An exact match also means that no path of the temporary folder ends up in the configuration.
    EXPECT_EQ(slurp(dir / "animation.cfg"), slurp(root / "animation.cfg"));
    unsigned files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "scenes" / "default")) {
        ++files;
        const fs::path committed = root / "scenes" / "default" / entry.path().filename();
        ASSERT_TRUE(fs::exists(committed)) << committed;
        const auto want = lines(slurp(entry.path())), have = lines(slurp(committed));
        ASSERT_EQ(want.size(), have.size()) << committed;
        for (size_t i = 0; i < want.size(); ++i) {
            if (want[i] == have[i]) continue;
            // Only vertex lines may differ in their text. A change in a face, a material, the
            // camera or the light stops the test.
            ASSERT_TRUE(want[i].rfind("v ", 0) == 0 && have[i].rfind("v ", 0) == 0) << committed << ":" << i + 1;
            std::istringstream w(want[i].substr(2)), h(have[i].substr(2));
            for (int c = 0; c < 3; ++c) {
                double x = 0, y = 0;
                w >> x;
                h >> y;
                // The tolerance is a little above one step in the third decimal: 1.234 against
                // 1.235 passes in spite of binary rounding, while 1.234 against 1.236 fails.
                EXPECT_NEAR(x, y, 0.0011) << committed << ":" << i + 1;
            }
        }
    }
    // The loop above finds generated files that are not committed. Comparing the counts finds the
    // opposite, committed files that are no longer generated.
    unsigned committedFiles = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root / "scenes" / "default")) ++committedFiles;
    EXPECT_EQ(files, committedFiles) << "scenes/default holds files the generator does not write";
    fs::remove_all(dir);
}
