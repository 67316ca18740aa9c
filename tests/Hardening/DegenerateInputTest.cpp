// In-process hostile values: camera axes that cannot span a view, window-size answers that
// are not sizes. Each must end in a finite camera or a documented size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "Application/Controls.h"
#include "Application/Prompts.h"
#include "Loaders/CameraManager.h"
#include "Primitive/Camera.h"
#include "Primitive/CameraRecord.h"

namespace {

bool finite(const vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct AxesCase {
    const char* name;
    vec3f orientation, up;
    bool upKept;           // an ordinary pair stays as it is
    bool orientationKept;
};

const AxesCase kAxes[] = {
    {"ordinary", {0, 0, 1}, {0, -1, 0}, true, true},
    {"ordinary, not orthogonal, not unit", {0, -1.5f, 4}, {0, -2, 0}, true, true},
    {"up parallel", {0, -1, 0}, {0, -1, 0}, false, true},
    {"up antiparallel, other lengths", {0, 0, 3}, {0, 0, -0.5f}, false, true},
    {"up parallel off the axes", {1, 2, 3}, {2, 4, 6}, false, true},
    {"up parallel within rounding", {0.6f, 0.8f, 0}, {0.6f, 0.8f, 1e-8f}, false, true},
    {"zero up", {0, 0, 1}, {0, 0, 0}, false, true},
    {"not finite up", {0, 0, 1}, {kNaN, 1, 0}, false, true},
    {"infinite up", {1, 0, 0}, {0, kInf, 0}, false, true},
    {"zero orientation", {0, 0, 0}, {0, -1, 0}, true, false},
    {"zero orientation and up", {0, 0, 0}, {0, 0, 0}, false, false},
    {"not finite orientation", {kNaN, 0, 1}, {0, 1, 0}, true, false},
    {"orientation beyond float range in length", {3e38f, 3e38f, 0}, {0, 1, 0}, true, false},
};

TEST(DegenerateCamera, UsableAxesAreFiniteAndSpanAView) {
    for (const AxesCase& c : kAxes) {
        SCOPED_TRACE(c.name);
        const ViewAxes a = usableViewAxes(c.orientation, c.up);
        ASSERT_TRUE(finite(a.orientation));
        ASSERT_TRUE(finite(a.up));
        const vec3f view = a.orientation / a.orientation.len();
        // The two span a view: their cross product has a direction.
        EXPECT_GT((view ^ (a.up / a.up.len())).len(), 1e-3f);
        if (c.orientationKept) {
            EXPECT_EQ(a.orientation.x, c.orientation.x);
            EXPECT_EQ(a.orientation.y, c.orientation.y);
            EXPECT_EQ(a.orientation.z, c.orientation.z);
        } else {
            EXPECT_EQ(a.orientation.z, 1.f);
        }
        if (c.upKept) {
            EXPECT_EQ(a.up.x, c.up.x);
            EXPECT_EQ(a.up.y, c.up.y);
            EXPECT_EQ(a.up.z, c.up.z);
        } else {  // a replaced up is a unit vector perpendicular to the view
            EXPECT_NEAR(a.up.len(), 1.f, 1e-5f);
            EXPECT_NEAR(a.up % view, 0.f, 1e-5f);
        }
    }
}

TEST(DegenerateCamera, RecordFileAndControlsStayFinite) {
    for (const AxesCase& c : kAxes) {
        SCOPED_TRACE(c.name);
        const CameraRecord r = buildCameraRecord(vec3f(1, 2, 3), c.orientation, c.up, 60.f, 64, 48);
        EXPECT_TRUE(finite(r.cornerDirection) && finite(r.pixelStepX) && finite(r.pixelStepY));
        EXPECT_GT(r.pixelStepX.len(), 0.f);
        EXPECT_GT(r.pixelStepY.len(), 0.f);

        // The same axes from a camera file (only where they can be written as text).
        if (finite(c.orientation) && finite(c.up)) {
            std::ostringstream text;
            text.precision(9);
            text << "orientation " << c.orientation.x << ' ' << c.orientation.y << ' ' << c.orientation.z << "\nup "
                 << c.up.x << ' ' << c.up.y << ' ' << c.up.z << "\n";
            const std::string content = text.str();
            LineReader lines = LineReader::fromText(content);
            Camera camera;
            CameraManager::read(camera, lines);
            EXPECT_TRUE(finite(camera.orientation) && finite(camera.up) && finite(camera.right));
            EXPECT_NEAR(camera.right.len(), 1.f, 1e-4f);
        }

        // The controls, turning and moving a camera that starts with these axes.
        Camera camera;
        camera.orientation = c.orientation;
        camera.up = c.up;
        const Camera initial = camera;
        ControlState state;
        state.pitchDelta = 0.3f;
        state.yawDelta = -0.2f;
        state.rollDelta = 0.1f;
        state.moveForward = true;
        updateCamera(state, camera, initial);
        updateCamera(state, camera, initial);
        EXPECT_TRUE(finite(camera.orientation) && finite(camera.up) && finite(camera.right) && finite(camera.position));
        EXPECT_NEAR(camera.right.len(), 1.f, 1e-4f);
    }
}

TEST(DegenerateWindowSize, AnswersThatAreNotSizes) {
    const struct {
        const char* answers;
        int width, height;  // from 800 x 480
    } cases[] = {
        {"-5 -5", kMinWindowSize, kMinWindowSize},     // clamped to the smallest window
        {"abc abc", 800, 480},                          // not a number: kept
        {"-5 abc", kMinWindowSize, 480},
        {"99999999999 0", 800, kMinWindowSize},         // beyond int: kept; zero: clamped
        {"1e3 0x40", 800, 480},                         // not decimal integers
        {"2147483647 -2147483648", kMaxWindowSize, kMinWindowSize},
        {"", 800, 480},                                 // input ended
        {"640", 640, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        std::istringstream in(c.answers);
        std::ostringstream out;
        int width = 800, height = 480;
        promptWindowSize(in, out, width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

}  // namespace
