// Entry point of velkor: "velkor --headless ..." renders without a window; "velkor [config]"
// is the interactive program.
#include <cstring>

#include "Application/AppState.h"
#include "Application/Headless.h"
#include "Application/SDLGLApplication.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) return runHeadless(argc, argv);

    if (argc > 1) appState.configFileName = argv[1];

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
