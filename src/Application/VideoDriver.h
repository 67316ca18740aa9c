#pragma once
// The window program's video driver, settled before start-up prints anything. Left to itself,
// SDL 1.2 falls back from X11 to text-mode drivers that take over the terminal and then
// cannot show OpenGL anyway.

#include <string>

// A driver named in SDL_VIDEODRIVER is the user's choice: it is kept, untried, and this
// returns true. Otherwise the drivers that can show OpenGL are tried in order; the first that
// starts stays initialised and named in SDL_VIDEODRIVER, so every later SDL_Init gets it too.
// False, with a one-line message suggesting headless mode, when none starts.
bool chooseOpenGLVideoDriver(std::string* message);
