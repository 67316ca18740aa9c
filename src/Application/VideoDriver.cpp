#include "Application/VideoDriver.h"

#include "SDL.h"

namespace {

std::string noDisplayMessage() {
    const char* display = SDL_getenv("DISPLAY");
    const std::string hint = "; velkor --headless renders without a window (see velkor --help)";
    if (display == nullptr || *display == '\0')
        return "velkor: no display to open a window on (DISPLAY is not set)" + hint;
    return std::string("velkor: cannot open a window on display ") + display + hint;
}

}  // namespace

bool chooseOpenGLVideoDriver(std::string* message) {
    const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
    if (chosen != nullptr && *chosen != '\0') return true;
#if defined(__unix__) && !defined(__APPLE__)
    // Of SDL 1.2's drivers on these systems only X11 creates OpenGL contexts. putenv keeps the
    // string itself, so it must live as long as the process.
    static char x11[] = "SDL_VIDEODRIVER=x11";
    SDL_putenv(x11);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    *message = noDisplayMessage();
    return false;
#else
    // Elsewhere SDL's default driver shows OpenGL and has no text-mode fallback.
    (void)message;
    return true;
#endif
}
