#pragma once
// Camera flying and key tables of the interactive program, free of any window-system call so
// the rules can be exercised without a display. SDLGLApplication feeds SDL events into them.

#include "Core/Algebra.h"
#include "Primitive/Camera.h"

inline constexpr float kTurnPerPixel = 0.003f;   // pitch and yaw, radians per pixel of motion
inline constexpr float kRollPerPixel = 0.01f;    // roll with Ctrl held, radians per pixel
inline constexpr float kInitialStepSize = 2.0f;
inline constexpr float kMaxStepSize = 200.f;
inline constexpr float kMinStepSize = 0.01f;
inline constexpr int kMinWindowSize = 128;
// Larger sizes would overflow the pixel counts of the image buffers; no display gets near it.
inline constexpr int kMaxWindowSize = 16384;

// Input state between camera updates: held movement keys and mouse angles not yet applied.
struct ControlState {
    int lastMouseX = 0;
    int lastMouseY = 0;
    bool firstMotion = false;
    bool rotating = false;
    bool ctrlHeld = false;
    float stepSize = kInitialStepSize;
    bool moveLeft = false;
    bool moveRight = false;
    bool moveForward = false;
    bool moveBack = false;
    bool moveUp = false;
    bool moveDown = false;
    // Movement keys pressed since the last camera update, in the order of the six flags
    // above: a key tapped between two updates (pressed and released) still moves once.
    unsigned pressedSinceUpdate = 0;
    float pitchDelta = 0.f;
    float yawDelta = 0.f;
    float rollDelta = 0.f;
};

// v turned by angle about axis (the axis is used as given, not normalised).
vec3f rotateAroundAxis(const vec3f& v, const vec3f& axis, float angle);

void moveAlongRight(Camera& camera, float distance);
void moveAlongOrientation(Camera& camera, float distance);
void moveAlongUp(Camera& camera, float distance);

float stepSizeAfterWheelUp(float stepSize);
float stepSizeAfterWheelDown(float stepSize);

// Window sizes from the resize event or the size prompt: never below 128, never absurdly large.
int clampWindowSize(int size);

// Mouse motion: position bookkeeping, and while rotating the angle deltas.
void applyMouseMotion(ControlState& state, int x, int y, int xrel, int yrel);

// Applies held keys and mouse angles to the camera once; yaw turns about the loaded camera's up.
// Returns true when anything moved or turned, which restarts the image accumulation.
bool updateCamera(ControlState& state, Camera& camera, const Camera& initialCamera);

// Held-key table: sets or clears the flag of an SDL key symbol (a press is also latched until
// the next camera update). False when the key holds nothing.
bool applyHeldKey(ControlState& state, int sdlKey, bool pressed);

// Commands that fire when their key is released.
enum class KeyCommand {
    none,
    resetCamera,
    backgroundPrompt,
    printCamera,
    toggleRenderMode,
    togglePause,
    windowSizePrompt,
    screenshot,
    help,
    toggleFullScreen,
};
KeyCommand keyUpCommand(int sdlKey);

// The F1 help text, written to the error stream as one block.
const char* helpText();
