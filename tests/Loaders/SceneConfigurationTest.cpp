/*
 * Runs the configuration reader and the scene loader on small files written into a temporary
 * folder, and compares the records they fill and the exact text they print. The reader tests go
 * through readText, which takes the content of a configuration and hands back the parsed record
 * with the messages; a test that must know the file's path writes the file itself. The loader
 * tests write key frames, cameras and lights beside the configuration and let loadScene fill
 * caller-owned records, mostly through runLoadScene. Results come back through captured
 * references, because the helpers that capture a stream return its text.
 */
#include "Loaders/SceneConfigurationReader.h"
#include "Loaders/SceneLoader.h"

#include "LoaderTestSupport.h"

namespace {

// The path of the file is not handed back, so this suits tests that check fields or only part of a
// message. `errors` is assigned and not appended to: a string reused over several calls holds the
// messages of the last one alone.
SceneConfiguration readText(const std::string& content, std::string* errors = nullptr) {
    TempDir dir;
    const std::string file = dir.write("scene.cfg", content);
    SceneConfiguration config;
    const std::string err = stderrOf([&] { config = SceneConfigurationReader::read(file); });
    if (errors) *errors = err;
    return config;
}

// What a configuration holds when no line has set anything. The names and their have flags are
// separate fields, so both are checked. The two switches are left out here; the first row of
// TexturesAndStageSwitches holds their defaults.
void expectDefault(const SceneConfiguration& c) {
    EXPECT_TRUE(c.objFileName.empty() && c.cameraFileName.empty() && c.cameraPathFileName.empty() &&
                c.lightSourceFileName.empty() && c.framePrefix.empty() && c.frameSuffix.empty());
    EXPECT_EQ(c.numFrames, 0);
    EXPECT_EQ(c.frameStep, 0.f);
    EXPECT_FALSE(c.haveObjFile || c.haveCameraFile || c.haveCameraPathFile || c.haveLightSourceFile ||
                 c.haveFramePrefix || c.haveFrameSuffix);
}

}  // namespace

TEST(SceneConfiguration, ReadsTheExampleFile) {
    std::string errors;
    const SceneConfiguration c = readText(
        "# walking figure\n"
        "frame prefix = data/walk/frame\n"
        "frame suffix = .obj\n"
        "frame number = 24\n"
        "frame step = 0.25\n"
        "camera = data/walk/camera.txt\n"
        "light sources = data/walk/light.txt\n",
        &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(c.framePrefix, "data/walk/frame");
    EXPECT_EQ(c.frameSuffix, ".obj");
    EXPECT_EQ(c.numFrames, 24);
    // Exact comparison of floats is sound here because 0.25, like the other steps in these tests
    // (0.5, 1.5), has an exact binary form.
    EXPECT_EQ(c.frameStep, 0.25f);
    EXPECT_EQ(c.cameraFileName, "data/walk/camera.txt");
    EXPECT_EQ(c.lightSourceFileName, "data/walk/light.txt");
    EXPECT_TRUE(c.haveFramePrefix && c.haveFrameSuffix && c.haveCameraFile && c.haveLightSourceFile);
    EXPECT_FALSE(c.haveObjFile || c.haveCameraPathFile);
}

// Every key of the table reaches its field, with blanks around the key and value.
TEST(SceneConfiguration, EveryKeySetsItsField) {
    struct Case {
        const char* key;
        // A pointer to member lets a row say which string its key must fill; `c.*k.field` reads it
        // back below. The numeric fields have another type and get loops of their own.
        std::string SceneConfiguration::*field;
    };
    const Case cases[] = {
        {"obj", &SceneConfiguration::objFileName},           {"scene", &SceneConfiguration::objFileName},
        {"camera", &SceneConfiguration::cameraFileName},     {"view", &SceneConfiguration::cameraFileName},
        {"cam", &SceneConfiguration::cameraFileName},        {"camera path", &SceneConfiguration::cameraPathFileName},
        {"camerapath", &SceneConfiguration::cameraPathFileName},
        {"camera_path", &SceneConfiguration::cameraPathFileName},
        {"light sources", &SceneConfiguration::lightSourceFileName},
        {"light source", &SceneConfiguration::lightSourceFileName},
        {"light", &SceneConfiguration::lightSourceFileName}, {"lights", &SceneConfiguration::lightSourceFileName},
        {"frame prefix", &SceneConfiguration::framePrefix},  {"frameprefix", &SceneConfiguration::framePrefix},
        {"framename", &SceneConfiguration::framePrefix},     {"frame suffix", &SceneConfiguration::frameSuffix},
        {"framesuffix", &SceneConfiguration::frameSuffix},
    };
    // Each key gets a file of its own, so a field cannot have been filled by another spelling of
    // the same key. For "camera path" the line is blank, tab, "camera path", blank, tab, "=", tab,
    // blank, "value x": the outer blanks must go, while those inside the key and the value stay.
    for (const Case& k : cases) {
        std::string errors;
        const SceneConfiguration c = readText(std::string(" \t") + k.key + " \t=\t value x\n", &errors);
        EXPECT_EQ(errors, "") << k.key;
        EXPECT_EQ(c.*k.field, "value x") << k.key;
    }
    for (const char* key : {"frame number", "number", "framenumber", "number of frames"})
        EXPECT_EQ(readText(std::string(key) + " = 7\n").numFrames, 7) << key;
    for (const char* key : {"frame step", "framestep", "step size"})
        EXPECT_EQ(readText(std::string(key) + " = 1.5\n").frameStep, 1.5f) << key;
    // The loop above looks at the fields only. The flags of these four are checked here, those of
    // the camera and the light in ReadsTheExampleFile.
    const SceneConfiguration c = readText("obj = a.obj\ncamera path = p.ma\nframe prefix = f\nframe suffix = .obj\n");
    EXPECT_TRUE(c.haveObjFile && c.haveCameraPathFile && c.haveFramePrefix && c.haveFrameSuffix);
}

TEST(SceneConfiguration, UnknownKeysAreReportedWithCountedLineNumbers) {
    TempDir dir;
    const std::string file = dir.write(
        "scene.cfg", "# comment\n\n   \nFrame Prefix = x\nframe  prefix = y\nframe prefix = z   # note\r\nbogus\n");
    SceneConfiguration c;
    const std::string errors = stderrOf([&] { c = SceneConfigurationReader::read(file); });
    EXPECT_EQ(errors, "Skipping unrecognized token: Frame Prefix at line 4 in file " + file + "\n" +
                          "Skipping unrecognized token: frame  prefix at line 5 in file " + file + "\n" +
                          "Skipping unrecognized token: bogus at line 7 in file " + file + "\n");
    // Blanks before a comment stay part of a text value; the carriage return does not.
    EXPECT_EQ(c.framePrefix, "z   ");
}

TEST(SceneConfiguration, NumericValues) {
    // The later line wins, whichever key of the field it uses.
    EXPECT_EQ(readText("number of frames = 5\nframe number = 9\n").numFrames, 9);
    // A value that does not parse leaves the field alone.
    EXPECT_EQ(readText("frame step = fast\n").frameStep, 0.f);
    // C's number parsers accept the words nan and inf, so a successful parse is not enough: a step
    // has to be finite, and the 0.5 read before them stays.
    EXPECT_EQ(readText("frame step = 0.5\nframe step = nan\nframe step = inf\n").frameStep, 0.5f);
    EXPECT_EQ(readText("frame number = 3\nframe number = many\n").numFrames, 3);
    // Beyond the 2147483647 of a 32-bit int: the count must come out neither wrapped nor clamped,
    // but stay 0.
    EXPECT_EQ(readText("frame number = 99999999999\n").numFrames, 0);
    // The value is the token after the free-standing "="; one written against the key or the
    // number is read after the first "=".
    EXPECT_EQ(readText("frame number = 12 = 4\n").numFrames, 12);
    EXPECT_EQ(readText("frame number=12\n").numFrames, 12);
    EXPECT_EQ(readText("frame number =12\n").numFrames, 12);
    EXPECT_EQ(readText("frame step = 0.25 # quarter\n").frameStep, 0.25f);
    // A negative count means no animation, with a message naming the line.
    std::string errors;
    EXPECT_EQ(readText("\nframe number = -4\n", &errors).numFrames, 0);
    EXPECT_NE(errors.find("at line 2"), std::string::npos) << errors;
    EXPECT_EQ(readText("frame number = 5000000\n", &errors).numFrames, 0);
    EXPECT_NE(errors.find("at line 1"), std::string::npos) << errors;
}

// The on/off switches: what each value gives, and a value that is none leaves the switch as
// it was with a line naming the place.
TEST(SceneConfiguration, TexturesAndStageSwitches) {
    struct Case {
        const char* lines;
        bool textures;
        bool stage;
        // Only the start can stand in the table, since the text goes on with the path of the
        // temporary file.
        const char* message;  // the start of standard error, "" for none
    };
    const Case cases[] = {
        {"", false, true, ""},
        {"textures = on\n", true, true, ""},
        {"textures = yes\n", true, true, ""},
        {"textures=1\n", true, true, ""},
        {"textures = on\ntextures = off\n", false, true, ""},
        {"textures = on\ntextures = no\n", false, true, ""},
        {"textures = on\ntextures = 0 # plain\n", false, true, ""},
        {"textures = on\nstage = off\n", true, false, ""},
        {"textures = maybe\n", false, true, "Textures must be on or off at line 1 in file "},
        {"textures = on\n\ntextures = ON\n", true, true, "Textures must be on or off at line 3 in file "},
        {"textures =\n", false, true, "Textures must be on or off at line 1 in file "},
        {"textures = on off\n", false, true, "Textures must be on or off at line 1 in file "},
        {"stage = 2\n", false, true, "Stage must be on or off at line 1 in file "},
    };
    for (const Case& c : cases) {
        std::string errors;
        const SceneConfiguration config = readText(c.lines, &errors);
        EXPECT_EQ(config.textures, c.textures) << c.lines;
        EXPECT_EQ(config.stage, c.stage) << c.lines;
        // rfind from position 0 tests for a prefix. An empty message is a prefix of any text, so
        // the next line asks for silence in those rows.
        EXPECT_EQ(errors.rfind(c.message, 0), 0u) << c.lines << errors;
        if (*c.message == '\0') EXPECT_EQ(errors, "") << c.lines;
    }
    std::string errors;
    readText("textures = on\ntextures = sometimes\n", &errors);
    // The message also tells which state is kept, here the "on" of the first line and not the
    // default.
    EXPECT_NE(errors.find("; they stay on.\n"), std::string::npos) << errors;
}

TEST(SceneConfiguration, EmptyCommentOnlyAndMissingFiles) {
    std::string errors;
    expectDefault(readText("", &errors));
    EXPECT_EQ(errors, "");
    expectDefault(readText("# only\n   # comments\n\n", &errors));
    EXPECT_EQ(errors, "");
    // An "obj" entry is recorded silently and loads nothing.
    EXPECT_EQ(readText("obj = model.obj\n", &errors).objFileName, "model.obj");
    EXPECT_EQ(errors, "");

    SceneConfiguration c;
    // Called directly, as readText would create the file. The record must come back with its
    // defaults, and the message is followed by the name of the source file that reports it.
    errors = stderrOf([&] { c = SceneConfigurationReader::read("/nonexistent/scene.cfg"); });
    expectDefault(c);
    EXPECT_EQ(errors.rfind("Could not open file /nonexistent/scene.cfg for reading.\n", 0), 0u) << errors;
    EXPECT_NE(errors.find("SceneConfigurationReader.cpp"), std::string::npos) << errors;
}

TEST(SceneConfiguration, PathsResolvedFromAFolder) {
    // Relative names and the frame prefix move into the folder; absolute ones stay; absent
    // ones stay absent (an empty camera path must not turn into the folder itself).
    SceneConfiguration c = readText(
        "frame prefix = scenes/room/frame\n"
        "frame suffix = .obj\n"
        "camera = /abs/camera.txt\n"
        "light sources = light.txt\n"
        "obj = ../up/model.obj\n");
    // Changes the record in place. The suffix is no path and must stay ".obj", and the have flags
    // stay as the reader set them.
    resolvePathsFrom(c, "/opt/data/velkor");
    EXPECT_EQ(c.framePrefix, "/opt/data/velkor/scenes/room/frame");
    EXPECT_EQ(c.frameSuffix, ".obj");
    EXPECT_EQ(c.cameraFileName, "/abs/camera.txt");
    EXPECT_EQ(c.lightSourceFileName, "/opt/data/velkor/light.txt");
    // The folder is put in front as text; ".." is not folded away.
    EXPECT_EQ(c.objFileName, "/opt/data/velkor/../up/model.obj");
    EXPECT_EQ(c.cameraPathFileName, "");
    EXPECT_TRUE(c.haveFramePrefix && c.haveCameraFile && c.haveLightSourceFile && !c.haveCameraPathFile);

    // A folder written with its trailing slash gives the same names.
    SceneConfiguration d = readText("frame prefix = frame\ncamera path = path.ma\n");
    resolvePathsFrom(d, "/opt/data/velkor/");
    EXPECT_EQ(d.framePrefix, "/opt/data/velkor/frame");
    EXPECT_EQ(d.cameraPathFileName, "/opt/data/velkor/path.ma");
}

TEST(LoadScene, PathsFromTheSceneFolderWhateverTheWorkingFolder) {
    // The same scene loads from its own folder by name and, from elsewhere, through pathsFrom.
    TempDir dir;
    // Key frame files are named prefix, number, suffix, counted from 0: "scenes/box/frame" with
    // ".obj" gives frame0.obj.
    dir.write("scenes/box/frame0.obj", "v 0 0 1\nv 1 0 1\nv 0 1 1\nf 1 2 3\n");
    dir.write("scenes/box/camera.txt", "position 0 0 -3\norientation 0 0 1\nup 0 1 0\nFOV 50\n");
    const std::string config = dir.write("animation.cfg",
        "frame prefix = scenes/box/frame\nframe suffix = .obj\nframe number = 1\ncamera = scenes/box/camera.txt\n");
    KeyFrameAnimation animation;
    CameraPath path;
    Camera camera;
    LightSource light;
    bool ok = false;
    // The last argument is the folder that the relative names in the configuration start from. The
    // test leaves the working folder alone, so without that argument they would not be found in
    // `dir`.
    stderrOf([&] { stdoutOf([&] { ok = loadScene(config, animation, path, camera, light, dir.path()); }); });
    ASSERT_TRUE(ok);
    ASSERT_EQ(animation.frameCount, 1u);
    // The one triangle of the file: no light is named, so no light faces are added.
    EXPECT_EQ(animation.frames[0].faceCount, 1u);
    EXPECT_EQ(camera.position.z, -3.f);
    EXPECT_EQ(camera.FOV, 50.f);
}

namespace {

// All that one loadScene call fills, with its result and what it printed on each stream. A test
// can set a field beforehand to see whether the call leaves it alone.
struct SceneRecords {
    KeyFrameAnimation animation;
    CameraPath path;
    Camera camera;
    LightSource light;
    bool result = false;
    std::string out, err;
};

// Passes no folder for relative names, so the configurations used with it spell out full paths
// from dir.path().
void runLoadScene(const std::string& config, SceneRecords& r) {
    r.err = stderrOf([&] { r.out = stdoutOf([&] { r.result = loadScene(config, r.animation, r.path, r.camera, r.light); }); });
}

}  // namespace

TEST(LoadScene, WithoutKeyFramesReturnsFalseButLoadsTheRest) {
    TempDir dir;
    dir.write("camera.txt", "position 1 2 3\n");
    // Three ways to have no key frames: no frame keys, a prefix and suffix without a count, and a
    // count of 0. All must print the same and still read the camera, so a false result does not
    // mean that nothing was loaded.
    for (const std::string& body : {std::string(""), std::string("frame prefix = f\nframe suffix = .obj\n"),
                                    std::string("frame prefix = f\nframe suffix = .obj\nframe number = 0\n")}) {
        const std::string config = dir.write("scene.cfg", body + "camera = " + dir.path() + "/camera.txt\n");
        SceneRecords r;
        runLoadScene(config, r);
        EXPECT_FALSE(r.result) << body;
        EXPECT_EQ(r.out, "Reading configuration file...\nNo valid key frame animation specified in file " + config +
                             "\nLoading camera configuration...\n");
        expectVec(r.camera.position, 1, 2, 3);
        EXPECT_EQ(r.animation.frameCount, 0u);
    }
    const std::string config = dir.write("none.cfg", "# nothing\n");
    SceneRecords r;
    // A value no file gives: finding it again after the call shows that the camera is left
    // untouched when none is configured.
    r.camera.FOV = 12.f;
    runLoadScene(config, r);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.out, "Reading configuration file...\nNo valid key frame animation specified in file " + config +
                         "\nNo camera configuration specified in file " + config + "\n");
    EXPECT_EQ(r.camera.FOV, 12.f);
}

TEST(LoadScene, LoadsFramesCameraPathAndLightFile) {
    TempDir dir;
    // The four-cornered face is split into two triangles, which is the "Number of primitives: 2"
    // printed below; the light's quad adds two more to each key frame, giving a faceCount of 4.
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";
    dir.write("anim/f0.obj", quad);
    dir.write("anim/f1.obj", quad + "v 0 0 1\n");  // one vertex more, the same faces
    dir.write("camera.txt", "position 0 0 -5\nFOV 30\n");
    // The list holds pairs of time and value: 5 at time 1 and 6 at time 3. Times 1 to 3 make the 3
    // frames of the path.
    dir.write("path.ma", "createNode animCurveTL -n \"cam_translateX\";\nsetAttr -s 2 \".ktv[0:3]\" 1 5 3 6;\n");
    dir.write("light.txt", "position 0 2 0\nedge1 1 0 0\nedge2 0 0 1\nintensity 5 5 5\n");
    const std::string config = dir.write(
        "scene.cfg", "frame prefix = " + dir.path() + "/anim/f\nframe suffix = .obj\nframe number = 2\n"
                     "frame step = 0.5\ncamera = " + dir.path() + "/camera.txt\ncamera path = " + dir.path() +
                     "/path.ma\nlight = " + dir.path() + "/light.txt\n");
    SceneRecords r;
    runLoadScene(config, r);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Reading configuration file...\nLoading animation...\nNumber of primitives: 2\n"
                     "Loading camera configuration...\n");
    ASSERT_EQ(r.animation.frameCount, 2u);
    EXPECT_EQ(r.animation.step, 0.5f);
    EXPECT_EQ(r.animation.frames[0].faceCount, 4u);  // the quad and the light quad
    EXPECT_EQ(r.animation.frames[1].faceCount, 4u);
    // Five vertices of its own, the fifth used by no face, and four of the light's quad.
    EXPECT_EQ(r.animation.frames[1].vertexCount, 9u);
    EXPECT_EQ(r.camera.FOV, 30.f);
    EXPECT_EQ(r.path.frameCount, 3u);
    // The cross product edge1 x edge2: (1, 0, 0) x (0, 0, 1) = (0, -1, 0), so the order of the
    // edges makes this light face down.
    expectVec(r.light.normal, 0, -1, 0);
    for (unsigned i = 0; i < 2; ++i) {
        const KeyFrame& f = r.animation.frames[i];
        // The light's material comes last in each key frame, after those of the model.
        EXPECT_EQ(f.materials[f.materialCount - 1].name, "lightsource");
    }
    // Without a frame step the animation stands still.
    const std::string still = dir.write(
        "still.cfg", "frame prefix = " + dir.path() + "/anim/f\nframe suffix = .obj\nframe number = 1\n");
    SceneRecords s;
    runLoadScene(still, s);
    // No camera, path or light is named here, and the result is still true: it depends on the key
    // frames.
    EXPECT_TRUE(s.result);
    EXPECT_EQ(s.animation.step, 0.f);
}

// A key frame that fails ends the loading: its message is the last output, and neither the
// camera nor the light is read.
TEST(LoadScene, FailedKeyFrameEndsTheLoading) {
    TempDir dir;
    dir.write("f0.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    dir.write("camera.txt", "position 1 2 3\n");
    // Two key frames are announced but only f0.obj exists, so the loading fails after one good
    // frame.
    const std::string config = dir.write(
        "scene.cfg", "frame prefix = " + dir.path() + "/f\nframe suffix = .obj\nframe number = 2\ncamera = " +
                         dir.path() + "/camera.txt\n");
    SceneRecords r;
    runLoadScene(config, r);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.out, "Reading configuration file...\nLoading animation...\n");
    EXPECT_EQ(r.err, "Error opening .obj file\nCannot read key frame " + dir.path() +
                         "/f1.obj: No such file or directory.\n");
    // The key frame that was read is not kept either; a caller never sees half an animation.
    EXPECT_EQ(r.animation.frameCount, 0u);
    // The camera file says 1 2 3, so zeros show that it was not read.
    expectVec(r.camera.position, 0, 0, 0);
}

// A missing MTL file ends the program with its message as the last output, and exit code 1.
TEST(LoadSceneDeathTest, MissingMtlEndsTheProgram) {
    TempDir dir;
    // Apart from the mtllib line this is a valid key frame, so the missing material file alone can
    // end the program.
    dir.write("f0.obj", "mtllib gone.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string config =
        dir.write("scene.cfg", "frame prefix = " + dir.path() + "/f\nframe suffix = .obj\nframe number = 1\n");
    // The statement runs in a child process, so the exit does not end the test program. The
    // pattern is anchored at both ends: if loadScene came back, "returned" would follow on
    // standard error and the match would fail.
    EXPECT_EXIT(
        {
            SceneRecords r;
            r.result = loadScene(config, r.animation, r.path, r.camera, r.light);
            std::fprintf(stderr, "returned\n");
        },
        testing::ExitedWithCode(1), "^Error opening \\.mtl file\n$");
}
