/*
 * Runs the interactive window: it starts the engine and an SDL OpenGL window, shows the engine's
 * image frame by frame, and turns window, key and mouse events into changes of the shared appState
 * and controls. Start-up and every later change of size or full-screen mode go through
 * openVideoMode, checkOpenGL and createDisplay, in that order, because the OpenGL calls need the
 * context that setting the video mode creates. Changes to the camera, background, render mode,
 * pause state or window size put appState.imageId back to 0. When the video mode or the OpenGL
 * check fails, videoFailed_ stops further drawing and appState.quit asks for the end of the run.
 */
#include "Application/SDLGLApplication.h"

#include <GL/glew.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "Application/AppState.h"
#include "Application/Display.h"
#include "Application/EngineGlue.h"
#include "Application/Prompts.h"
#include "Application/Screenshot.h"
#include "SDL.h"
#include "Utils/CUDAUtil.h"

#if defined(__linux__)
#include <sys/resource.h>
#endif

void raiseProcessPriority() {
    bool raised = false;
#if defined(__linux__)
    // Ten nice steps above where the process started; needs the right to lower niceness.
    errno = 0;
    // getpriority may return -1 as a real niceness, so only errno, cleared beforehand, tells an
    // error from a value. A start at niceness 0 asks for -10.
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) raised = setpriority(PRIO_PROCESS, 0, current - 10) == 0;
#endif
    // Failure is only reported and the run goes on at its old priority. Where the Linux branch is
    // not compiled, this message is printed every time.
    if (!raised) consoleLog().print("Failed to set process priority.\n");
}

SDLGLApplication::SDLGLApplication() = default;

bool SDLGLApplication::initialize(int argc, char** argv) {
    chooseDevice(argc, argv);
    allocateHostImage();
    initEngine();  // a scene that fails to load sets appState.quit; start-up still completes
    raiseProcessPriority();
    // Must be set before openVideoMode, which reads it; the full-screen key later flips one more
    // bit in it.
    videoFlags = SDL_OPENGL | SDL_RESIZABLE;
    if (!openVideoMode() || !checkOpenGL()) {
        videoFailed_ = true;
        appState.quit = true;
        return false;
    }
    createDisplay();
    return true;
}

bool SDLGLApplication::openVideoMode() {
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::fprintf(stderr, "Unable to initialize SDL: %s\n", SDL_GetError());
        return false;
    }
    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    if (info == nullptr) {
        std::fprintf(stderr, "Video query failed: %s\n", SDL_GetError());
        return false;
    }
    const int bitsPerPixel = info->vfmt->BitsPerPixel;
    // SDL applies these attributes when the video mode is set, so they have to come before
    // SDL_SetVideoMode.
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (SDL_SetVideoMode(appState.windowWidth, appState.windowHeight, bitsPerPixel, videoFlags) ==
        nullptr) {
        std::fprintf(stderr, "Unable to set video mode: %s\n", SDL_GetError());
        return false;
    }
    setCaption(captionPrefix);
    return true;
}

bool SDLGLApplication::checkOpenGL() {
    // GLEW loads its function pointers from the current context, so this works only after
    // openVideoMode has succeeded, and it runs again after each video reset.
    const GLenum status = glewInit();
    if (status != GLEW_OK) {
        std::cerr << "\n" << reinterpret_cast<const char*>(glewGetErrorString(status)) << "\n"
                  << std::flush;
        return false;
    }
    if (!glewIsSupported("GL_VERSION_2_0")) {
        std::cerr << "\nOpenGL 2.0 not supported\n" << std::flush;
        return false;
    }
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    if (maxTextureSize < appState.windowWidth || maxTextureSize < appState.windowHeight) {
        // A warning only: the driver may still cope.
        std::cerr << "GL_MAX_TEXTURE_SIZE " << " is " << maxTextureSize << "\n"
                  << "Required sizes in X and Y are " << appState.windowWidth << " "
                  << appState.windowHeight << "\n";
    }
    return true;
}

void SDLGLApplication::createDisplay() {
    createGammaProgram();
    createDisplayTexture(appState.windowWidth, appState.windowHeight);
    setupProjection(appState.windowWidth, appState.windowHeight);
    // Records that there are OpenGL objects to delete, so that resetVideo and cleanup delete them
    // once and skip them when the display was never created.
    displayCreated_ = true;
}

void SDLGLApplication::setCaption(const std::string& caption) {
    SDL_WM_SetCaption(caption.c_str(), "");
}

void SDLGLApplication::drawFrame() {
    if (videoFailed_) return;  // nothing to draw into
    if (inactive) {
        // An inactive window renders nothing; the sleep blocks the calling thread for 1.5 s rather
        // than letting it spin.
        SDL_Delay(1500);
        return;
    }
    float renderMs = 0.f;
    float buildMs = 0.f;
    engineFrame(renderMs, buildMs);
    setCaption(buildCaption(captionPrefix, renderMs, buildMs, appState.imageId));
    displayImage(appState.hostImage, appState.windowWidth, appState.windowHeight);
}

// Rebuilds everything that depends on the window size or video flags; callers store the new values
// first. The display objects are deleted before the new mode is set, while their context still
// exists, and the host image and engine are resized before the window opens. Callers here ignore
// the result, since a failure is also kept in videoFailed_.
bool SDLGLApplication::resetVideo() {
    releaseHostImage();
    if (displayCreated_) deleteDisplayObjects();
    displayCreated_ = false;
    allocateHostImage();
    resizeEngine();
    appState.imageId = 0;
    if (!openVideoMode() || !checkOpenGL()) {
        // No usable window or context any more: end the run instead of drawing into it.
        videoFailed_ = true;
        appState.quit = true;
        return false;
    }
    createDisplay();
    return true;
}

// Display objects go first because SDL_Quit takes the OpenGL context with it. After a failed reset
// displayCreated_ is already false, so no OpenGL call is made without a context.
void SDLGLApplication::cleanup() {
    if (displayCreated_) deleteDisplayObjects();
    displayCreated_ = false;
    releaseEngine();
    SDL_Quit();
}

void SDLGLApplication::handleActiveEvent(bool gained) {
    if (gained) {
        inactive = false;
        setCaption(captionPrefix);
    } else {
        inactive = true;
        setCaption(idleCaption);
    }
}

void SDLGLApplication::handleMouseButtonUp(int button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            // Each release of the left button toggles rotation: one click hides the cursor and
            // grabs the input, the next gives both back. firstMotion is set again either way.
            if (controls.rotating) {
                controls.rotating = false;
                SDL_WM_GrabInput(SDL_GRAB_OFF);
                SDL_ShowCursor(SDL_ENABLE);
            } else {
                controls.rotating = true;
                SDL_ShowCursor(SDL_DISABLE);
                SDL_WM_GrabInput(SDL_GRAB_ON);
            }
            controls.firstMotion = true;
            break;
        case SDL_BUTTON_WHEELUP:
            controls.stepSize = stepSizeAfterWheelUp(controls.stepSize);
            break;
        case SDL_BUTTON_WHEELDOWN:
            controls.stepSize = stepSizeAfterWheelDown(controls.stepSize);
            break;
        default:
            break;
    }
}

// Waits on the console, so the window stands still until three answers are read. A rejected answer
// leaves its channel as it was, and the colour is uploaded in any case.
void SDLGLApplication::backgroundPrompt() {
    promptBackgroundColor(std::cin, std::cout, appState.backgroundColor.x, appState.backgroundColor.y,
                          appState.backgroundColor.z);
    appState.imageId = 0;
    uploadBackground();
}

void SDLGLApplication::windowSizePrompt() {
    promptWindowSize(std::cin, std::cout, appState.windowWidth, appState.windowHeight);
    resetVideo();
}

void SDLGLApplication::handleKeyUp(int key) {
    // Keys that steer while held are used up here; the rest act as commands, on release, so a key
    // held down does not repeat its command.
    if (applyHeldKey(controls, key, false)) return;
    switch (keyUpCommand(key)) {
        case KeyCommand::resetCamera:
            appState.camera = appState.initialCamera;
            appState.imageId = 0;
            break;
        case KeyCommand::backgroundPrompt:
            backgroundPrompt();
            break;
        case KeyCommand::printCamera:
            printCamera(std::cerr, appState.camera);
            break;
        case KeyCommand::toggleRenderMode:
            // 1 - mode swaps 0 and 1; another mode is left alone, though imageId still restarts.
            if (appState.renderMode == 0 || appState.renderMode == 1) appState.renderMode = 1 - appState.renderMode;
            appState.imageId = 0;
            break;
        case KeyCommand::togglePause:
            appState.paused = !appState.paused;
            appState.imageId = 0;
            break;
        case KeyCommand::windowSizePrompt:
            windowSizePrompt();
            break;
        case KeyCommand::screenshot:
            writeScreenshot(appState.hostImage, appState.windowWidth, appState.windowHeight,
                            kScreenshotFile, std::cout, std::cerr);
            break;
        case KeyCommand::help:
            std::cerr << helpText() << std::flush;
            break;
        case KeyCommand::toggleFullScreen:
            // Flips only the full-screen bit; it takes effect when resetVideo sets the mode again.
            videoFlags ^= SDL_FULLSCREEN;
            resetVideo();
            break;
        case KeyCommand::none:
            break;
    }
}

void SDLGLApplication::handleEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        switch (event.type) {
            case SDL_ACTIVEEVENT:
                // Only changes of SDL_APPACTIVE (minimised or restored) count; losing mouse or
                // keyboard focus does not stop rendering.
                if (event.active.state & SDL_APPACTIVE) handleActiveEvent(event.active.gain != 0);
                break;
            case SDL_KEYDOWN:
                if (event.key.keysym.sym == SDLK_ESCAPE)
                    appState.quit = true;
                else
                    applyHeldKey(controls, event.key.keysym.sym, true);
                break;
            case SDL_KEYUP:
                handleKeyUp(event.key.keysym.sym);
                break;
            case SDL_MOUSEMOTION:
                applyMouseMotion(controls, event.motion.x, event.motion.y, event.motion.xrel,
                                 event.motion.yrel);
                break;
            case SDL_MOUSEBUTTONUP:
                handleMouseButtonUp(event.button.button);
                break;
            case SDL_QUIT:
                appState.quit = true;
                break;
            case SDL_VIDEORESIZE:
                // The clamped size may differ from the one requested, and resetVideo then opens
                // the window with the clamped one.
                appState.windowWidth = clampWindowSize(event.resize.w);
                appState.windowHeight = clampWindowSize(event.resize.h);
                resetVideo();
                appState.imageId = 0;
                break;
            default:
                break;
        }
        // A failed video reset leaves no window to take events from.
        if (videoFailed_) return;
    }
    // Runs once per call, after the queue is empty, so the keys held and the mouse motion gathered
    // above move the camera in one step. imageId restarts only if updateCamera returns true.
    if (updateCamera(controls, appState.camera, appState.initialCamera)) appState.imageId = 0;
}
