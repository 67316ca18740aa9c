#pragma once
// The interactive program: one SDL window with an OpenGL context showing the engine's image,
// the frame loop's two steps (events, frame) and the start-up and shutdown around them.
// The settings shared with the engine (camera, imageId, paused, quit, ...) live in appState.

#include <cstdint>
#include <string>

#include "Application/Caption.h"
#include "Application/Controls.h"

class SDLGLApplication {
public:
    SDLGLApplication();

    // Device, host image, engine, process priority, video mode, OpenGL, display objects.
    // False when the window or the OpenGL context could not be set up (already reported).
    bool initialize(int argc, char** argv);
    // Drains the pending events, then applies movement and rotation to the camera once.
    void handleEvents();
    // One engine frame, the caption and the display; while iconified only a pause.
    void drawFrame();
    // Rebuilds what depends on the window size or mode. False (and quit set) when the new video
    // mode or context is unusable.
    bool resetVideo();
    void cleanup();

    // The window or context failed after start-up; the run ends with an error.
    bool videoFailed() const { return videoFailed_; }

private:
    bool openVideoMode();
    bool checkOpenGL();
    void createDisplay();
    void setCaption(const std::string& caption);
    void handleKeyUp(int key);
    void handleMouseButtonUp(int button);
    void handleActiveEvent(bool gained);
    void backgroundPrompt();
    void windowSizePrompt();

    ControlState controls;  // mouse bookkeeping, held keys, step size, pending angles
    bool inactive = false;
    std::uint32_t videoFlags = 0;
    std::string idleCaption = kIdleCaption;
    std::string captionPrefix = kCaptionPrefix;
    bool displayCreated_ = false;
    bool videoFailed_ = false;
};

// Raises the process priority; prints "Failed to set process priority." when not allowed.
void raiseProcessPriority();
