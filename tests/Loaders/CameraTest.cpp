/*
 * Checks a camera's default values and rotation, the reader that fills a camera from text lines,
 * and the parser that turns animation curves into position and rotation tracks. Most cases pass
 * short texts straight to the reader or parser and compare the resulting fields, while the
 * missing-file cases also capture standard error. The random rotation test compares against a
 * matrix product worked out separately in this code. Each test builds its own objects, so the
 * tests can run in any order.
 */
#include <cmath>
#include <random>

#include "Loaders/CameraManager.h"
#include "Loaders/CameraPath.h"
#include "LoaderTestSupport.h"

namespace {

// The camera is taken by value, so one starting record can serve several reads, and values that
// the text does not set keep what the caller passed in.
Camera readCamera(const std::string& content, Camera camera = Camera()) {
    LineReader lines = LineReader::fromText(content);
    CameraManager::read(camera, lines);
    return camera;
}

// Independent reference: v times Rz(c)·Ry(b)·Rx(a) as a row vector (the transpose applied), in double.
void rotateReference(double a, double b, double c, const double v[3], double out[3]) {
    // Angles arrive in degrees. Working in double keeps the reference's own rounding far below the
    // float tolerance it is used with.
    const double d = 3.14159265358979 / 180.0;
    a *= d; b *= d; c *= d;
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
    const double ry[3][3] = {{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}};
    const double rz[3][3] = {{std::cos(c), -std::sin(c), 0}, {std::sin(c), std::cos(c), 0}, {0, 0, 1}};
    double zy[3][3] = {}, m[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) zy[i][j] += rz[i][k] * ry[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[i][j] += zy[i][k] * rx[k][j];
    // The sum runs down column j of m, which multiplies by the transpose. With b = 90 and v = (0,
    // 0, 1) it picks the last row of Ry, (-1, 0, 0); the untransposed product would give (1, 0,
    // 0).
    for (int j = 0; j < 3; ++j) out[j] = m[0][j] * v[0] + m[1][j] * v[1] + m[2][j] * v[2];
}

}  // namespace

TEST(Camera, DefaultRecord) {
    const Camera c;
    expectVec(c.position, 0, 0, 0);
    expectVec(c.orientation, 0, 0, 1);
    expectVec(c.up, 0, -1, 0);
    expectVec(c.rotation, 0, 0, 0);
    // Agrees with orientation x up: (0, 0, 1) x (0, -1, 0) = (1, 0, 0).
    expectVec(c.right, 1, 0, 0);
    EXPECT_EQ(c.resX, 512);
    EXPECT_EQ(c.resY, 512);
    EXPECT_EQ(c.FOV, 66.f);
}

TEST(Camera, ApplyRotationMatchesMatrixProduct) {
    Camera c;
    c.orientation = vec3f(0, 0, 1);
    c.up = vec3f(0, 1, 0);
    c.applyRotation(0, 90, 0);
    // The sign settles the direction of the turn: +z goes to -x. The up vector lies on the
    // rotation axis and stays put.
    expectVec(c.orientation, -1, 0, 0);
    expectVec(c.up, 0, 1, 0);

    std::mt19937 random(3);
    std::uniform_real_distribution<float> angle(-360.f, 360.f), coord(-2.f, 2.f);
    for (int i = 0; i < 200; ++i) {
        const float a = angle(random), b = angle(random), g = angle(random);
        // The floats are widened to double without loss, so casting them back below gives the
        // camera exactly the vector the reference uses.
        const double v[3] = {coord(random), coord(random), coord(random)};
        Camera r;
        r.orientation = vec3f(float(v[0]), float(v[1]), float(v[2]));
        r.applyRotation(a, b, g);
        double want[3];
        rotateReference(a, b, g, v, want);
        // Components reach 2 in size and pass through several float products, so the tolerance is
        // wider than the default 1e-6.
        expectVec(r.orientation, float(want[0]), float(want[1]), float(want[2]), 2e-5f);
    }
}

TEST(CameraManager, ReadsKeysAndAppliesTheRotation) {
    // These values differ from the defaults, so a field that was reset instead of kept would show.
    // With up at +y the expected right is also the opposite of the default (1, 0, 0).
    Camera start;
    start.orientation = vec3f(0, 0, 1);
    start.up = vec3f(0, 1, 0);
    start.resX = 320;
    start.FOV = 50.f;
    // A single position line keeps everything else and recomputes right.
    Camera c = readCamera("position 1 2 3\n", start);
    expectVec(c.position, 1, 2, 3);
    expectVec(c.orientation, 0, 0, 1);
    EXPECT_EQ(c.resX, 320);
    EXPECT_EQ(c.FOV, 50.f);
    expectVec(c.right, -1, 0, 0);  // (0, 0, 1) x (0, 1, 0)

    c = readCamera("rotation\t0 90 0\n", start);
    expectVec(c.orientation, -1, 0, 0);
    expectVec(c.up, 0, 1, 0);
    // The turn ends up in orientation and up, and the record's own rotation reads zero afterwards,
    // not 90.
    expectVec(c.rotation, 0, 0, 0);

    // Mixes tabs, spaces and a CRLF ending, and starts from a default camera.
    c = readCamera("position\t0\t1\t3.4\r\norientation 0 0 -1\nup 0 1 0\nresX 800\nresY 480\nFOV 40\n");
    expectVec(c.position, 0, 1, 3.4f);
    EXPECT_EQ(c.resX, 800);
    EXPECT_EQ(c.resY, 480);
    EXPECT_EQ(c.FOV, 40.f);
    // right is orientation x up divided by its length; orientation and up stay as given.
    c = readCamera("orientation 0 0 -3\nup 0 2 0\n");
    expectVec(c.orientation, 0, 0, -3);
    // (0, 0, -3) x (0, 2, 0) = (6, 0, 0), which divided by its length 6 gives (1, 0, 0).
    expectVec(c.right, 1, 0, 0);
}

TEST(CameraManager, CommentsCaseAndBadValues) {
    const Camera start;
    // A line with "#" anywhere is ignored, also after a valid key.
    EXPECT_EQ(readCamera("FOV 20 # narrow\n").FOV, 66.f);
    // ... except the last line when no newline ends it.
    EXPECT_EQ(readCamera("resX 10\nFOV 20 # narrow").FOV, 20.f);
    EXPECT_EQ(readCamera("resX 10\n# a\nFOV 20 # narrow").FOV, 20.f);
    // Keys are case-sensitive; unknown keys do nothing.
    EXPECT_EQ(readCamera("fov 20\nFov 20\nzoom 3\n").FOV, 66.f);
    // A line that lacks values changes nothing.
    Camera c = readCamera("position 1 2\nFOV wide\nresX\n");
    // The two numbers that were present must not be stored either: a vector is set whole or not at
    // all.
    expectVec(c.position, 0, 0, 0);
    EXPECT_EQ(c.FOV, 66.f);
    EXPECT_EQ(c.resX, 512);

    Camera missing;
    missing.orientation = vec3f(0, 0, 2);
    missing.up = vec3f(0, 3, 0);
    const std::string errors = stderrOf([&] { CameraManager::read(missing, "/nonexistent/camera.txt"); });
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and more output may follow the message.
    EXPECT_EQ(errors.rfind("Could not open file /nonexistent/camera.txt for reading.\n", 0), 0u);
    // Right is computed even when the file cannot be opened: (0, 0, 2) x (0, 3, 0) = (-6, 0, 0),
    // normalised to (-1, 0, 0).
    expectVec(missing.right, -1, 0, 0);
}

TEST(CameraPath, TracksGrowToTheLastKey) {
    CameraPath path;
    path.parse(
        "createNode transform -n \"camera1\";\n"
        "createNode animCurveTL -n \"camera1_translateY\";\n"
        "\tsetAttr -s 4 \".ktv[0:3]\"  1 0.5 50 1.5\n"
        "\t\t100 2.5 150 3.5;\n"
        "createNode animCurveTL -n \"camera1_rotateZ\";\n"
        "\tsetAttr -s 2 \".ktv[0:3]\" 2 45 0 9;\n");
    // Keys are pairs of frame and value, and the list runs over the line break up to the
    // semicolon. The highest frame, 150, sets the length.
    ASSERT_EQ(path.frameCount, 150u);
    ASSERT_EQ(path.pathPositions.size(), 150u);
    int zeros = 0;
    for (const vec3f& p : path.pathPositions) zeros += p.x == 0 && p.y == 0 && p.z == 0;
    // Frame f is stored at index f - 1. The 4 keyed frames are nonzero and the other 146 stay
    // zero, as nothing is interpolated between keys.
    EXPECT_EQ(zeros, 146);
    expectVec(path.pathPositions[0], 0, 0.5f, 0);
    expectVec(path.pathPositions[49], 0, 1.5f, 0);
    expectVec(path.pathPositions[99], 0, 2.5f, 0);
    expectVec(path.pathPositions[149], 0, 3.5f, 0);
    // Frame 0 has no entry and is skipped.
    ASSERT_EQ(path.pathRotations.size(), 2u);
    expectVec(path.pathRotations[1], 0, 0, 45);
}

TEST(CameraPath, SkipsOtherListsNodesAndNoChannel) {
    CameraPath path;
    path.parse(
        "setAttr \".ktv[0:3]\" 1 7;\n"  // no channel yet
        "createNode animCurveTL -n \"cam_translateX\";\n"
        "setAttr -s 10 \".ktv[0:9]\" 1 1 2 2;\n"  // another key list
        "setAttr \".ktv[0:3]\" 1 3;\n"
        "createNode animCurveTA -n \"cam_rotateX\";\n"
        "setAttr \".ktv[0:3]\" 4 90;\n"  // an angle curve is not read
        "createNode animCurveTL -n \"cam_focal\";\n"
        "setAttr \".ktv[0:3]\" 5 1;\n");  // nor a curve of no channel
    // Only the key "1 3" may count. Had the angle curve or the focal curve been written to the
    // earlier translateX channel, the count would be 4 or 5.
    ASSERT_EQ(path.frameCount, 1u);
    expectVec(path.pathPositions[0], 3, 0, 0);
    EXPECT_TRUE(path.pathRotations.empty());
}

TEST(CameraPath, LongLinesAndMissingFile) {
    TempDir dir;
    std::string keys;
    // Puts all 3000 pairs on one line, tens of thousands of characters long, with frame f holding
    // f / 2.
    for (int f = 1; f <= 3000; ++f) keys += " " + std::to_string(f) + " " + std::to_string(f * 0.5f);
    std::string padding(100000, 'x');
    const std::string file = dir.write(
        "path.ma", "// " + padding + "\ncreateNode animCurveTL -n \"c_translateZ\" " + padding +
                       "\nsetAttr -s 3000 \".ktv[0:3]\"" + keys + "; " + padding + "\n");
    CameraPath path;
    EXPECT_EQ(path.load(file), 0);
    ASSERT_EQ(path.frameCount, 3000u);
    // Frame 3000 holds 3000 * 0.5 = 1500, so the last key was read and the padding after the
    // semicolon did no harm.
    expectVec(path.pathPositions[2999], 0, 0, 1500.f);

    CameraPath missing;
    std::string errors = stderrOf([&] { EXPECT_EQ(missing.load("/nonexistent/path.ma"), 1); });
    EXPECT_EQ(errors, "Failed to Load CameraPath File. /nonexistent/path.ma\n");
    EXPECT_EQ(missing.frameCount, 0u);
    // Keys far beyond any real animation are refused instead of allocating a huge track.
    CameraPath huge;
    errors = stderrOf([&] { huge.parse("createNode animCurveTL -n \"c_translateX\";\nsetAttr \".ktv[0:3]\" 2000000000 1;\n"); });
    // Frame 2000000000 would need a track of two billion entries. The path stays empty and
    // something is printed, whose wording is left open.
    EXPECT_EQ(huge.frameCount, 0u);
    EXPECT_NE(errors, "");
}
