/*
 * Collects keyboard and mouse input in a ControlState and turns it into camera movement once per
 * update. applyHeldKey and applyMouseMotion only record flags, latched presses and summed angles;
 * updateCamera then consumes them, moving the camera first and turning it afterwards. Single-shot
 * keys take a separate path through keyUpCommand, which names a command and leaves carrying it out
 * to the caller.
 */
#include "Application/Controls.h"

#include <algorithm>
#include <cmath>

#include "SDL_keysym.h"

// Splits v into p along the axis and q across it, and turns only q. The split holds for a unit
// axis only; another length would scale p. With v = (1,0,0), axis (0,0,1) and a quarter turn, p is
// 0 and the result is (0,1,0).
vec3f rotateAroundAxis(const vec3f& v, const vec3f& axis, float angle) {
    const vec3f p = axis * dot(v, axis);
    const vec3f q = v - p;
    return p + q * std::cos(angle) + cross(axis, q) * std::sin(angle);
}

void moveAlongRight(Camera& camera, float distance) { camera.position += camera.right * distance; }
void moveAlongOrientation(Camera& camera, float distance) {
    camera.position += camera.orientation * distance;
}
void moveAlongUp(Camera& camera, float distance) { camera.position += camera.up * distance; }

// From 2 the steps run 4, 8, up to 128, then 200 instead of 256; halving from there gives 100, 50,
// 25.
float stepSizeAfterWheelUp(float stepSize) { return std::min(2.f * stepSize, kMaxStepSize); }
float stepSizeAfterWheelDown(float stepSize) { return std::max(stepSize / 2.f, kMinStepSize); }

int clampWindowSize(int size) { return std::clamp(size, kMinWindowSize, kMaxWindowSize); }

void applyMouseMotion(ControlState& state, int x, int y, int xrel, int yrel) {
    // The first event sets the absolute position; later ones add relative motion to it.
    if (state.firstMotion) {
        state.lastMouseX = x;
        state.lastMouseY = y;
        state.firstMotion = false;
    } else {
        state.lastMouseX += xrel;
        state.lastMouseY += yrel;
    }
    // Angles add up over all events until updateCamera clears them, so several events within one
    // frame all count.
    if (!state.rotating) return;
    // With Ctrl held only horizontal motion matters, and it rolls instead of yawing.
    if (state.ctrlHeld) {
        state.rollDelta += static_cast<float>(xrel) * kRollPerPixel;
    } else {
        // 100 pixels of motion make 0.3 radians, about 17 degrees.
        state.pitchDelta += static_cast<float>(yrel) * kTurnPerPixel;
        state.yawDelta += static_cast<float>(xrel) * kTurnPerPixel;
    }
}

namespace {

// One bit per movement flag of ControlState, stored in pressedSinceUpdate.
enum MoveBit : unsigned { kLeft = 1u, kRight = 2u, kForward = 4u, kBack = 8u, kUp = 16u, kDown = 32u };

// A movement key counts for one update when held now or pressed since the last update.
bool moving(const ControlState& s, bool held, unsigned bit) { return held || (s.pressedSinceUpdate & bit) != 0u; }

}  // namespace

bool updateCamera(ControlState& s, Camera& camera, const Camera& initialCamera) {
    const bool left = moving(s, s.moveLeft, kLeft), right = moving(s, s.moveRight, kRight);
    const bool forward = moving(s, s.moveForward, kForward), back = moving(s, s.moveBack, kBack);
    const bool up = moving(s, s.moveUp, kUp), down = moving(s, s.moveDown, kDown);
    // Cleared only after all six keys are read, so a latched press moves the camera in one update
    // and not again.
    s.pressedSinceUpdate = 0;
    // Taken before the angles are reset below. Opposite keys held together cancel out yet still
    // report a change.
    const bool changed = left || right || forward || back || up || down || s.pitchDelta != 0.f ||
                         s.yawDelta != 0.f || s.rollDelta != 0.f;

    // Axes that cannot span a view (up parallel to it, zero, not finite) are replaced first,
    // so that the camera stays finite.
    const ViewAxes axes = usableViewAxes(camera.orientation, camera.up);
    camera.orientation = axes.orientation;
    camera.up = axes.up;
    if (!std::isfinite(camera.right % camera.right)) camera.right = (axes.orientation ^ axes.up).normalized();

    // Moves use the axes from before this update's turn.
    const auto step = [&](bool held) { return held ? s.stepSize : 0.f; };
    moveAlongRight(camera, -step(left));
    moveAlongRight(camera, step(right));
    moveAlongOrientation(camera, -step(back));
    moveAlongOrientation(camera, step(forward));
    moveAlongUp(camera, -step(down));
    moveAlongUp(camera, step(up));

    // Runs also with zero angles: it keeps the three axes orthonormal.
    const vec3f yawAxis = usableViewAxes(initialCamera.orientation, initialCamera.up).up;
    // Positive pitch, from downward mouse motion, tips the view away from up. The two cross
    // products then rebuild up at right angles to the new view direction; r is not of unit length,
    // hence the division of u.
    vec3f f = camera.orientation * std::cos(s.pitchDelta) - camera.up * std::sin(s.pitchDelta);
    f = f / f.len();
    const vec3f r = cross(camera.up, f);
    vec3f u = cross(f, r);
    u = u / u.len();
    // Yaw uses the loaded camera's up instead of the current one, so turning sideways after a
    // pitch does not tilt the horizon. The minus sign makes rightward motion turn the view right.
    const vec3f turnedF = rotateAroundAxis(f, yawAxis, -s.yawDelta);
    const vec3f turnedU = rotateAroundAxis(u, yawAxis, -s.yawDelta);
    // Rolling about the view direction already yawed changes up but leaves the direction itself
    // alone.
    const vec3f rolledU = rotateAroundAxis(turnedU, turnedF, s.rollDelta);
    camera.orientation = turnedF;
    camera.up = rolledU;
    const vec3f across = cross(turnedF, rolledU);
    camera.right = across / across.len();

    s.pitchDelta = s.yawDelta = s.rollDelta = 0.f;
    return changed;
}

bool applyHeldKey(ControlState& state, int sdlKey, bool pressed) {
    const auto hold = [&](bool& flag, unsigned bit) {
        flag = pressed;
        if (pressed) state.pressedSinceUpdate |= bit;
        return true;
    };
    switch (sdlKey) {
        case SDLK_a: case SDLK_LEFT: return hold(state.moveLeft, kLeft);
        case SDLK_d: case SDLK_RIGHT: return hold(state.moveRight, kRight);
        case SDLK_w: case SDLK_UP: return hold(state.moveForward, kForward);
        case SDLK_s: case SDLK_DOWN: return hold(state.moveBack, kBack);
        case SDLK_q: return hold(state.moveUp, kUp);
        case SDLK_z: return hold(state.moveDown, kDown);
        // Not latched: Ctrl moves nothing and only selects roll in applyMouseMotion.
        case SDLK_LCTRL: case SDLK_RCTRL: state.ctrlHeld = pressed; return true;
        default: return false;
    }
}

// These keys are disjoint from those in applyHeldKey, so no key both moves the camera and fires a
// command.
KeyCommand keyUpCommand(int sdlKey) {
    switch (sdlKey) {
        case SDLK_SPACE: return KeyCommand::resetCamera;
        case SDLK_b: return KeyCommand::backgroundPrompt;
        case SDLK_c: return KeyCommand::printCamera;
        case SDLK_m: return KeyCommand::toggleRenderMode;
        case SDLK_p: return KeyCommand::togglePause;
        case SDLK_r: return KeyCommand::windowSizePrompt;
        case SDLK_t: return KeyCommand::screenshot;
        case SDLK_F1: return KeyCommand::help;
        case SDLK_F2: return KeyCommand::toggleFullScreen;
        default: return KeyCommand::none;
    }
}

// Written by hand, so a key changed in the tables above has to be changed here too.
const char* helpText() {
    return "----------------------------------------------------------\n"
           "Controls                                                  \n"
           "----------------------------------------------------------\n"
           "Start Camera Rotation:\n"
           "    Left click with the mouse inside the window.\n\n"
           "Move left/right/forward/back: a/d/w/s\n"
           "Move up/down: q/z\n\n"
           "Adjust movement step size: Mouse scroll\n\n"
           "Reset Camera: Space\n\n"
           "Pause Animation: p\n\n"
           "Output camera parameters: c\n\n"
           "Set window width and height: r\n\n"
           "Set background color: b\n\n"
           "Change render mode: m\n\n"
           "Toggle full-screen mode: F2\n\n"
           "Write screen-shot in output/output.png: t\n";
}
