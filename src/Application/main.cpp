// Entry point of velkor: "velkor --headless ..." renders without a window; "velkor [config]"
// is the interactive program; --help and --version print and leave.
#include <cstdio>
#include <string>

#include "Application/AppState.h"
#include "Application/CommandLine.h"
#include "Application/DefaultScene.h"
#include "Application/Headless.h"
#include "Application/SDLGLApplication.h"
#include "Application/VersionInfo.h"
#include "Application/VideoDriver.h"
#include "Loaders/SceneLoader.h"

int main(int argc, char** argv) {
    const CommandLine command = parseCommandLine(argc, argv);
    switch (command.action) {
        case ProgramAction::help:
            std::fputs(programUsage().c_str(), stdout);
            return 0;
        case ProgramAction::version:
            std::fputs(versionText().c_str(), stdout);
            return 0;
        case ProgramAction::badOption:
            std::fprintf(stderr, "velkor: %s\n%s", command.error.c_str(), programUsage().c_str());
            return 2;
        case ProgramAction::headless:
            return runHeadless(argc, argv);
        case ProgramAction::window:
            break;
    }
    animationChoice() = command.animation;
    stageRefused() = command.noStage;

    // Before start-up prints anything: without a display the message is all the user sees.
    std::string noDisplay;
    if (!chooseOpenGLVideoDriver(&noDisplay)) {
        std::fprintf(stderr, "%s\n", noDisplay.c_str());
        return 1;
    }
    // The bundled scene's notice, too, waits for the display check.
    if (command.config != nullptr)
        appState.configFileName = command.config;
    else
        useDefaultScene(argv[0]);

    SDLGLApplication application;
    if (!application.initialize(argc, argv)) {
        // No usable window or OpenGL context: the reason is already on the error stream.
        application.cleanup();
        return 1;
    }
    // A scene that failed to load has set quit during start-up: the loop never runs.
    const bool sceneLoaded = !appState.quit;
    while (!appState.quit) {
        application.handleEvents();
        application.drawFrame();
    }
    application.cleanup();
    if (!sceneLoaded || application.videoFailed()) return 1;
    return 0;
}
