/*
 * Checks the arithmetic behind the interactive controls without opening a window. Input is fed by
 * hand into a ControlState: applyHeldKey and applyMouseMotion record flags and turn angles there,
 * and updateCamera then applies them to a Camera and returns whether there was input to act on.
 * The functions for wheel steps, window sizes, key commands and the help text hold no state here
 * and are checked by their results alone. The camera tests start from lookingAlongZ, so their
 * expected axes can be written out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "Application/Controls.h"
#include "SDL_keysym.h"

namespace {

// The tolerance is absolute and applies to each component, so it suits the values near 1 used
// here; much larger coordinates would need a wider one.
void expectNear(const vec3f& actual, const vec3f& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A camera looking along +z with up +y, as loaded.
Camera lookingAlongZ() {
    Camera c;
    c.position = vec3f(1.f, 2.f, 3.f);
    c.orientation = vec3f(0.f, 0.f, 1.f);
    c.up = vec3f(0.f, 1.f, 0.f);
    // The order of the factors sets the handedness: (0,0,1) x (0,1,0) is (-1,0,0), so right is -x
    // here. The signs expected for yaw and roll below depend on it.
    c.right = cross(c.orientation, c.up);
    return c;
}

// Three unit lengths and three pairwise right angles; a dot product near 0 covers errors of either
// sign.
void expectOrthonormal(const Camera& c) {
    EXPECT_NEAR(c.orientation.len(), 1.f, 1e-5f);
    EXPECT_NEAR(c.up.len(), 1.f, 1e-5f);
    EXPECT_NEAR(c.right.len(), 1.f, 1e-5f);
    EXPECT_NEAR(dot(c.orientation, c.up), 0.f, 1e-5f);
    EXPECT_NEAR(dot(c.orientation, c.right), 0.f, 1e-5f);
    EXPECT_NEAR(dot(c.up, c.right), 0.f, 1e-5f);
}

// Against an independent double-precision rotation matrix about a unit axis.
TEST(Controls, RotateAroundAxisMatchesTheRotationMatrix) {
    // The fixed seed repeats the same cases on every run, so the case number in a failure message
    // can be looked up again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 200; ++i) {
        double a[3] = {u(rng), u(rng), u(rng)};
        const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        // The matrix below holds only for a unit axis, so the random one is divided by its length
        // first.
        for (double& c : a) c /= n;
        const double v[3] = {u(rng) * 5, u(rng) * 5, u(rng) * 5};
        const double t = u(rng) * 3.0;
        const double c = std::cos(t), s = std::sin(t), k = 1 - c;
        const double m[3][3] = {
            {c + a[0] * a[0] * k, a[0] * a[1] * k - a[2] * s, a[0] * a[2] * k + a[1] * s},
            {a[1] * a[0] * k + a[2] * s, c + a[1] * a[1] * k, a[1] * a[2] * k - a[0] * s},
            {a[2] * a[0] * k - a[1] * s, a[2] * a[1] * k + a[0] * s, c + a[2] * a[2] * k}};
        // The inputs are narrowed to float only here; the expected value stays in double, so the
        // difference measured is that of the float routine and its rounded inputs.
        const vec3f r = rotateAroundAxis(vec3f(float(v[0]), float(v[1]), float(v[2])),
                                         vec3f(float(a[0]), float(a[1]), float(a[2])), float(t));
        for (int row = 0; row < 3; ++row) {
            const double expected = m[row][0] * v[0] + m[row][1] * v[1] + m[row][2] * v[2];
            // Looser than the 1e-5 used elsewhere, because the components of v reach 5 and the
            // float rounding error grows with them.
            EXPECT_NEAR(r[row], expected, 1e-4) << "case " << i << " row " << row;
        }
    }
}

// A wheel step doubles or halves the size and then clamps it to 0.01 to 200: 150 doubles to 300
// and becomes 200, 0.015 halves to 0.0075 and becomes 0.01. At a limit the size stays put.
TEST(Controls, WheelStepsStayWithinTheLimits) {
    EXPECT_FLOAT_EQ(stepSizeAfterWheelUp(150.f), 200.f);
    EXPECT_FLOAT_EQ(stepSizeAfterWheelUp(200.f), 200.f);
    EXPECT_FLOAT_EQ(stepSizeAfterWheelUp(2.f), 4.f);
    EXPECT_FLOAT_EQ(stepSizeAfterWheelDown(0.015f), 0.01f);
    EXPECT_FLOAT_EQ(stepSizeAfterWheelDown(0.01f), 0.01f);
    EXPECT_FLOAT_EQ(stepSizeAfterWheelDown(2.f), 1.f);
}

TEST(Controls, WindowSizeHasAMinimumOf128) {
    // Pairs of requested and resulting size. Both sides of the lower limit are covered (127 rises
    // to 128, 128 stays), as are a negative request and one far above kMaxWindowSize.
    const int cases[][2] = {{100, 128}, {50, 128}, {-5, 128}, {127, 128}, {128, 128},
                            {1024, 1024}, {kMaxWindowSize, kMaxWindowSize},
                            {1 << 30, kMaxWindowSize}};
    for (const auto& c : cases) EXPECT_EQ(clampWindowSize(c[0]), c[1]) << c[0];
}

TEST(Controls, MouseMotionTurnsOnlyWhileRotating) {
    ControlState s;
    // The arguments are the absolute position followed by the relative motion. Since rotating is
    // not set, only the last mouse position changes.
    applyMouseMotion(s, 10, 20, 100, 40);
    EXPECT_EQ(s.yawDelta, 0.f);
    EXPECT_EQ(s.pitchDelta, 0.f);
    EXPECT_EQ(s.lastMouseX, 100);  // no re-seed asked for: relative bookkeeping
    EXPECT_EQ(s.lastMouseY, 40);

    s.rotating = true;
    s.firstMotion = true;
    applyMouseMotion(s, 10, 20, 100, 40);
    EXPECT_EQ(s.lastMouseX, 10);  // re-seeded from the absolute position
    EXPECT_EQ(s.lastMouseY, 20);
    EXPECT_FALSE(s.firstMotion);
    // Yaw and pitch take 0.003 radians per pixel: 100 pixels across give 0.3 and 40 down give
    // 0.12.
    EXPECT_NEAR(s.yawDelta, 0.3f, 1e-6f);
    EXPECT_NEAR(s.pitchDelta, 0.12f, 1e-6f);
    EXPECT_EQ(s.rollDelta, 0.f);

    ControlState rolling;
    rolling.rotating = true;
    rolling.ctrlHeld = true;
    applyMouseMotion(rolling, 0, 0, 100, 55);
    // With ctrl held the horizontal motion becomes roll at 0.01 radians per pixel, so 100 pixels
    // give 1.0.
    EXPECT_NEAR(rolling.rollDelta, 1.0f, 1e-6f);
    EXPECT_EQ(rolling.yawDelta, 0.f);
    EXPECT_EQ(rolling.pitchDelta, 0.f);  // vertical motion is ignored while rolling
}

// The return value follows the keys held, not the distance moved: the two steps of 3 add up to
// zero, yet every update returns true.
TEST(Controls, ForwardAndBackTogetherCancelButRestartTheImage) {
    ControlState s;
    s.moveForward = s.moveBack = true;
    s.stepSize = 3.f;
    Camera camera = lookingAlongZ();
    const Camera initial = camera;
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(updateCamera(s, camera, initial));
        expectNear(camera.position, initial.position);
    }
}

TEST(Controls, HeldKeysMoveAlongThePreviousAxesByTheStepSize) {
    const Camera initial = lookingAlongZ();
    struct Case {
        // A pointer to member lets one loop set a different flag for each case.
        bool ControlState::*flag;
        vec3f offset;  // in steps, along the axes of lookingAlongZ
    } cases[] = {
        {&ControlState::moveForward, initial.orientation},
        {&ControlState::moveBack, -initial.orientation},
        {&ControlState::moveRight, initial.right},
        {&ControlState::moveLeft, -initial.right},
        {&ControlState::moveUp, initial.up},
        {&ControlState::moveDown, -initial.up},
    };
    for (const Case& c : cases) {
        // A fresh state for each case keeps the directions from adding up. For moveRight the
        // camera goes from (1,2,3) by half of (-1,0,0) to (0.5,2,3).
        ControlState s;
        s.stepSize = 0.5f;
        s.*c.flag = true;
        Camera camera = initial;
        EXPECT_TRUE(updateCamera(s, camera, initial));
        expectNear(camera.position, initial.position + c.offset * 0.5f);
        expectNear(camera.orientation, initial.orientation);
    }
}

TEST(Controls, PitchYawAndRollTurnTheAxes) {
    const Camera initial = lookingAlongZ();
    {
        ControlState s;
        s.pitchDelta = 0.1f;
        Camera camera = initial;
        EXPECT_TRUE(updateCamera(s, camera, initial));
        // A positive pitch, which is mouse motion down the window, tips the view towards -up, and
        // up tips forward by the same angle.
        expectNear(camera.orientation, vec3f(0.f, -std::sin(0.1f), std::cos(0.1f)));
        expectNear(camera.up, vec3f(0.f, std::cos(0.1f), std::sin(0.1f)));
        expectOrthonormal(camera);
        // The update uses the angle up; if it stayed, the camera would go on turning without
        // further mouse motion.
        EXPECT_EQ(s.pitchDelta, 0.f);
    }
    {
        ControlState s;
        s.yawDelta = 0.3f;
        Camera camera = initial;
        EXPECT_TRUE(updateCamera(s, camera, initial));
        // A positive yaw turns the view towards right, which is -x for this camera.
        expectNear(camera.orientation, vec3f(-std::sin(0.3f), 0.f, std::cos(0.3f)));
        expectNear(camera.up, initial.up);
        expectOrthonormal(camera);
    }
    {
        ControlState s;
        s.rollDelta = 1.0f;
        Camera camera = initial;
        EXPECT_TRUE(updateCamera(s, camera, initial));
        expectNear(camera.orientation, initial.orientation);
        // A positive roll leans up towards right and leaves the view direction alone.
        expectNear(camera.up, vec3f(-std::sin(1.f), std::cos(1.f), 0.f));
        expectNear(camera.right, cross(camera.orientation, camera.up));
        EXPECT_EQ(s.rollDelta, 0.f);
    }
}

// Yaw turns about the loaded camera's up, so after a roll the view still sweeps the horizon of
// the loaded camera: the angle between the view and the loaded up does not change.
TEST(Controls, YawTurnsAboutTheLoadedUpAfterARoll) {
    const Camera initial = lookingAlongZ();
    Camera camera = initial;
    ControlState s;
    s.pitchDelta = 0.2f;
    s.rollDelta = 0.7f;
    updateCamera(s, camera, initial);
    // A rotation keeps a vector's component along its axis, so this dot product survives the yaw
    // only if the axis is the loaded up and not the camera's own, by now tilted, up.
    const float heightBefore = dot(camera.orientation, initial.up);
    s.yawDelta = 0.9f;
    updateCamera(s, camera, initial);
    EXPECT_NEAR(dot(camera.orientation, initial.up), heightBefore, 1e-5f);
    expectOrthonormal(camera);
}

// A movement key pressed and released between two updates moves the camera once; a held key
// moves it at every update until its release, and not after.
TEST(Controls, TappedKeysMoveOnceHeldKeysUntilReleased) {
    const Camera initial = lookingAlongZ();
    ControlState s;
    Camera camera = initial;
    // The release comes before any update and clears the flag, so the press has to be remembered
    // apart from the flag or the tap would be lost.
    applyHeldKey(s, SDLK_w, true);
    applyHeldKey(s, SDLK_w, false);
    applyHeldKey(s, SDLK_q, true);
    applyHeldKey(s, SDLK_q, false);
    EXPECT_TRUE(updateCamera(s, camera, initial));
    expectNear(camera.position, initial.position + initial.orientation * s.stepSize + initial.up * s.stepSize);
    const vec3f afterTap = camera.position;
    // The first update has used up both taps, so this one finds nothing to do.
    EXPECT_FALSE(updateCamera(s, camera, initial));
    expectNear(camera.position, afterTap);

    applyHeldKey(s, SDLK_d, true);
    EXPECT_TRUE(updateCamera(s, camera, initial));
    EXPECT_TRUE(updateCamera(s, camera, initial));
    // The press was already served by the two updates, so its release must not count as a tap and
    // add a third step.
    applyHeldKey(s, SDLK_d, false);
    EXPECT_FALSE(updateCamera(s, camera, initial));
    expectNear(camera.position, afterTap + camera.right * (2.f * s.stepSize));
}

// Without input the update reports no change but still straightens skewed axes.
TEST(Controls, IdleUpdateKeepsTheImageAndReorthonormalises) {
    const Camera initial = lookingAlongZ();
    Camera camera = initial;
    // The view is only too long, while up leans 0.5 along it. Keeping the view direction and
    // removing that part from up gives (0,1,0); correcting the view to fit up instead would fail
    // the checks below.
    camera.orientation = vec3f(0.f, 0.f, 2.f);
    camera.up = vec3f(0.f, 1.f, 0.5f);
    ControlState s;
    EXPECT_FALSE(updateCamera(s, camera, initial));
    expectNear(camera.position, initial.position);
    expectNear(camera.orientation, vec3f(0.f, 0.f, 1.f));
    expectNear(camera.up, vec3f(0.f, 1.f, 0.f));
    expectOrthonormal(camera);
}

TEST(Controls, KeyTables) {
    struct Held {
        int key;
        bool ControlState::*flag;
    } held[] = {
        {SDLK_a, &ControlState::moveLeft},     {SDLK_LEFT, &ControlState::moveLeft},
        {SDLK_d, &ControlState::moveRight},    {SDLK_RIGHT, &ControlState::moveRight},
        {SDLK_w, &ControlState::moveForward},  {SDLK_UP, &ControlState::moveForward},
        {SDLK_s, &ControlState::moveBack},     {SDLK_DOWN, &ControlState::moveBack},
        {SDLK_q, &ControlState::moveUp},       {SDLK_z, &ControlState::moveDown},
        {SDLK_LCTRL, &ControlState::ctrlHeld}, {SDLK_RCTRL, &ControlState::ctrlHeld},
    };
    for (const Held& h : held) {
        ControlState s;
        EXPECT_TRUE(applyHeldKey(s, h.key, true));
        EXPECT_TRUE(s.*h.flag) << h.key;
        // A key that is held for movement or ctrl must not also trigger a command when it is
        // released.
        EXPECT_EQ(keyUpCommand(h.key), KeyCommand::none);
        EXPECT_TRUE(applyHeldKey(s, h.key, false));
        EXPECT_FALSE(s.*h.flag) << h.key;
    }
    ControlState s;
    // A command key is not a held key, and the false result tells the two kinds apart.
    EXPECT_FALSE(applyHeldKey(s, SDLK_t, true));

    const std::pair<int, KeyCommand> commands[] = {
        {SDLK_SPACE, KeyCommand::resetCamera},     {SDLK_b, KeyCommand::backgroundPrompt},
        {SDLK_c, KeyCommand::printCamera},         {SDLK_m, KeyCommand::toggleRenderMode},
        {SDLK_p, KeyCommand::togglePause},         {SDLK_r, KeyCommand::windowSizePrompt},
        {SDLK_t, KeyCommand::screenshot},          {SDLK_F1, KeyCommand::help},
        {SDLK_F2, KeyCommand::toggleFullScreen},   {SDLK_x, KeyCommand::none},
        {SDLK_ESCAPE, KeyCommand::none},
    };
    for (const auto& [key, command] : commands) EXPECT_EQ(keyUpCommand(key), command) << key;
}

TEST(Controls, HelpTextLayout) {
    std::istringstream text(helpText());
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(text, line)) lines.push_back(line);
    // Stops here on a wrong count, since the indexing below relies on these lines being there.
    ASSERT_EQ(lines.size(), 26u);
    const std::string dashes(58, '-');
    EXPECT_EQ(lines[0], dashes);
    EXPECT_EQ(lines[1].size(), 58u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines[1].rfind("Controls", 0), 0u);
    EXPECT_EQ(lines[2], dashes);
    EXPECT_EQ(lines[3], "Start Camera Rotation:");
    EXPECT_EQ(lines.back(), "Write screen-shot in output/output.png: t");
    // getline gives the same lines with or without a final newline, so it is checked on the text
    // itself.
    EXPECT_EQ(std::string(helpText()).back(), '\n');
}

}  // namespace
