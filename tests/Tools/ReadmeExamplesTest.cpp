// The example files of README.md, cut out of it and read by the real readers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

#include "Loaders/CameraManager.h"
#include "Loaders/CameraPath.h"
#include "Loaders/LightSourceLoader.h"
#include "Loaders/SceneConfigurationReader.h"
#include "Loaders/SceneLoader.h"
#include "Models/TestModels.h"

namespace fs = std::filesystem;

namespace {

// Reads a whole file in binary mode, so line endings stay as stored and the exact comparisons with
// the bundled files see every byte. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every fenced block that follows a line "<!-- example: NAME -->", by name, without the
// indentation of its fence.
std::map<std::string, std::string> readmeExamples() {
    std::map<std::string, std::string> examples;
    std::istringstream in(slurp(fs::path(VELKOR_SOURCE_DIR) / "README.md"));
    const std::string marker = "<!-- example: ";
    std::string line, name;
    while (std::getline(in, line)) {
        // Taken anew for each line: when a block opens, this is the indentation of its opening
        // fence, which is then cut from every line of the body.
        const size_t start = line.find_first_not_of(' ');
        // Blank lines leave a pending name alone, so the marker and its fence may be separated by
        // them.
        if (start == std::string::npos) continue;
        const std::string text = line.substr(start);
        if (text.rfind(marker, 0) == 0) {
            // For "<!-- example: camera -->" the marker is 14 characters long and " -->" is found
            // at 20, so 6 characters from position 14 are taken: "camera".
            name = text.substr(marker.size(), text.find(" -->") - marker.size());
            continue;
        }
        // Only a bare fence after a marker opens an example. A fence with a language tag does not
        // match and leaves the name pending.
        if (!name.empty() && text == "```") {
            std::string body;
            while (std::getline(in, line)) {
                // The closing fence may have another indentation than the opening one. This loop
                // reads from the same stream, so the outer loop goes on after the block.
                if (line.find_first_not_of(' ') != std::string::npos && line.substr(line.find_first_not_of(' ')) == "```")
                    break;
                // With a fence indented by 4, "    a b" becomes "a b". A line shorter than the
                // indentation, such as a blank one, becomes an empty line, because substr would
                // throw on a start past the end.
                body += (line.size() >= start ? line.substr(start) : std::string()) + "\n";
            }
            // A repeated name replaces the earlier block. Clearing the name makes the next block
            // need a marker of its own.
            examples[name] = body;
            name.clear();
        }
    }
    return examples;
}

// Loads the scene configuration `config` as velkor does when started in `folder` (its paths
// start there); the working folder is restored afterwards.
bool loadSceneIn(const fs::path& folder, const std::string& config, KeyFrameAnimation& oAnimation) {
    // The working folder belongs to the whole process, so it must be put back before other code
    // uses relative paths.
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    CameraPath cameraPath;
    Camera camera;
    LightSource light{};
    const bool ok = loadScene(config, oAnimation, cameraPath, camera, light);
    fs::current_path(previous);
    return ok;
}

class ReadmeExamples : public ::testing::Test {
protected:
    void SetUp() override {
        examples = readmeExamples();
        // The process id keeps test programs that run at the same time out of each other's folder.
        dir = fs::temp_directory_path() / ("velkor_readme_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the named example to a file and returns its path.
    std::string file(const std::string& name) {
        // A missing example fails the test without stopping it: the lookup below then adds an
        // empty entry, and the caller gets the path of an empty file.
        EXPECT_EQ(examples.count(name), 1u) << "README.md has no example " << name;
        const fs::path p = dir / (name + ".txt");
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before a reader opens the path.
        std::ofstream(p, std::ios::binary) << examples[name];
        return p.string();
    }

    std::map<std::string, std::string> examples;
    fs::path dir;
};

// The lines of a file that are neither empty nor comments.
std::string entries(const std::string& text) {
    // Only a '#' in the first column marks a comment here; an indented one counts as an entry.
    // Each kept line gets a newline, so a missing one at the end of the text makes no difference.
    std::istringstream in(text);
    std::string out;
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#') out += l + "\n";
    return out;
}

}  // namespace

TEST_F(ReadmeExamples, SceneConfigurationIsTheBundledOneAndLoads) {
    const std::string path = file("scene-configuration");
    const SceneConfiguration c = SceneConfigurationReader::read(path);
    EXPECT_EQ(c.framePrefix, "scenes/default/frame");
    EXPECT_EQ(c.frameSuffix, ".obj");
    EXPECT_EQ(c.numFrames, 16);
    EXPECT_FLOAT_EQ(c.frameStep, 0.25f);
    EXPECT_EQ(c.cameraFileName, "scenes/default/camera.txt");
    EXPECT_EQ(c.lightSourceFileName, "scenes/default/light.txt");
    // Comments and empty lines may differ between the two, but the entries must agree in text and
    // order.
    EXPECT_EQ(entries(examples["scene-configuration"]), entries(slurp(fs::path(VELKOR_SOURCE_DIR) / "animation.cfg")));

    KeyFrameAnimation animation;
    ASSERT_TRUE(loadSceneIn(VELKOR_SOURCE_DIR, path, animation));
    EXPECT_EQ(animation.frameCount, 16u);
}

TEST_F(ReadmeExamples, OwnSceneConfiguration) {
    // This one is only parsed, not loaded, so the key frames it names need not exist.
    const SceneConfiguration c = SceneConfigurationReader::read(file("own-scene-configuration"));
    EXPECT_EQ(c.framePrefix, "walk");
    EXPECT_EQ(c.frameSuffix, ".obj");
    EXPECT_EQ(c.numFrames, 24);
    EXPECT_FLOAT_EQ(c.frameStep, 0.25f);
    EXPECT_EQ(c.cameraFileName, "camera.txt");
    EXPECT_EQ(c.lightSourceFileName, "light.txt");
}

TEST_F(ReadmeExamples, ModelConfigurationLoadsTheNamedAnimation) {
    const std::string path = file("model-configuration");
    // The model has to be in place before the load, which runs with this folder as its working
    // folder.
    gltf::write(test_models::walkingFigure(2), (dir / "figure.glb").string());
    KeyFrameAnimation animation;
    ASSERT_TRUE(loadSceneIn(dir, path, animation));
    EXPECT_EQ(animation.frameCount, 48u);
    EXPECT_FLOAT_EQ(animation.step, 0.5f);
}

TEST_F(ReadmeExamples, CameraIsTheBundledOne) {
    Camera camera;
    CameraManager::read(camera, file("camera"));
    EXPECT_FLOAT_EQ(camera.position.y, 2.3f);
    EXPECT_FLOAT_EQ(camera.position.z, 4.1f);
    EXPECT_FLOAT_EQ(camera.orientation.y, -0.17f);
    EXPECT_FLOAT_EQ(camera.orientation.z, -1.f);
    EXPECT_FLOAT_EQ(camera.up.y, 1.f);
    EXPECT_EQ(camera.resX, 800);
    EXPECT_EQ(camera.resY, 480);
    EXPECT_FLOAT_EQ(camera.FOV, 55.f);
    EXPECT_GT(camera.right.x, 0.99f);  // looking down -z with y up: right is +x
    // Unlike the scene configuration, this example must equal the bundled file completely,
    // comments included.
    EXPECT_EQ(examples["camera"], slurp(fs::path(VELKOR_SOURCE_DIR) / "scenes/default/camera.txt"));
}

TEST_F(ReadmeExamples, CameraPathTracks) {
    CameraPath path;
    ASSERT_EQ(path.load(file("camera-path")), 0);
    // These stop the test on a wrong size, since the loop below indexes up to 149.
    ASSERT_EQ(path.frameCount, 150u);
    ASSERT_EQ(path.pathPositions.size(), 150u);
    struct Key { int frame; float x, y, z; };
    // Frames count from 1 and the vector from 0, so frame 150 is read at index 149. Frame 2 lies
    // between the keys at 1 and 50 and is expected to be zero: pathPositions holds no interpolated
    // values.
    for (const Key& k : {Key{1, 0.f, 2.3f, 4.1f}, Key{50, 1.5f, 2.3f, 3.f}, Key{100, 3.f, 2.5f, 2.f},
                         Key{150, 1.5f, 2.3f, 4.1f}, Key{2, 0.f, 0.f, 0.f}}) {
        const vec3f& p = path.pathPositions[size_t(k.frame - 1)];
        EXPECT_FLOAT_EQ(p.x, k.x) << k.frame;
        EXPECT_FLOAT_EQ(p.y, k.y) << k.frame;
        EXPECT_FLOAT_EQ(p.z, k.z) << k.frame;
    }
}

TEST_F(ReadmeExamples, LightIsTheBundledOne) {
    const LightSource light = LightSourceLoader::load(file("light"));
    EXPECT_FLOAT_EQ(light.position.x, -0.8f);
    EXPECT_FLOAT_EQ(light.position.y, 4.49f);
    EXPECT_FLOAT_EQ(light.normal.y, -1.f);
    EXPECT_FLOAT_EQ(light.intensity.y, 28.f);
    EXPECT_FLOAT_EQ(light.edge1.x, 1.6f);
    EXPECT_FLOAT_EQ(light.edge2.z, 1.6f);
    // The stated normal is the one the edges give.
    const vec3f derived = normalize(cross(light.edge1, light.edge2));
    // With edges of 1.6 along x and z alone, the y of the cross product is 0 * 0 - 1.6 * 1.6 =
    // -2.56, which normalises to -1. Swapping the edges would turn the normal upwards.
    EXPECT_FLOAT_EQ(derived.y, light.normal.y);
    EXPECT_EQ(examples["light"], slurp(fs::path(VELKOR_SOURCE_DIR) / "scenes/default/light.txt"));
}
