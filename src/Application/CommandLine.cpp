/*
 * Turns the argument list into one CommandLine in three passes, one per level of precedence, each
 * returning as soon as it has its answer. Only the last pass reads window options, so a bad option
 * never hides a request for help or headless mode. The usage text puts the window part before the
 * text supplied by the headless runner.
 */
#include "Application/CommandLine.h"

#include <string_view>

#include "Application/Headless.h"

// The first pass sees every argument, even one standing as the value of another option:
// "--animation --help" asks for help.
CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine command;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            command.action = ProgramAction::help;
            return command;
        }
        if (arg == "--version") {
            command.action = ProgramAction::version;
            return command;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--headless") {
            command.action = ProgramAction::headless;
            return command;
        }
    }
    // Errors stop at the first bad argument; values stored before it stay in the result, so
    // callers have to check action first.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--animation") {
            if (i + 1 >= argc) {
                command.action = ProgramAction::badOption;
                command.error = "missing value after --animation";
                return command;
            }
            // The increment consumes the value, so it is neither tested as an option nor taken as
            // the model, even if it starts with '-'. A repeated --animation replaces the earlier
            // value.
            command.animation = argv[++i];
            continue;
        }
        if (arg == "--no-stage") {
            command.noStage = true;
            continue;
        }
        // A lone "-" is a file name, as in headless mode.
        if (arg.size() > 1 && arg[0] == '-') {
            command.action = ProgramAction::badOption;
            command.error = "unknown option " + std::string(arg);
            return command;
        }
        // Keeps the pointer into argv without copying, so argv has to outlive the result.
        if (command.config == nullptr) command.config = argv[i];
    }
    return command;
}

std::string programUsage() {
    return std::string(
               "Usage: velkor [config]                        the scene in an interactive window\n"
               "       velkor [--animation A] [--no-stage] model  an animated model in the window\n"
               "       velkor --headless [options] [config]   the same frames without a window\n"
               "       velkor -h | --help                     this text\n"
               "       velkor --version                       version, backend and instruction set\n"
               "\n"
               "Window program\n"
               "  config is the scene configuration file (default animation.cfg; without one in\n"
               "  this folder an installed velkor plays its bundled scene). The window needs\n"
               "  a display that can show OpenGL. Press F1 in the window to print the controls;\n"
               "  README.md describes them and the scene files. A model file (.glb, .gltf, .fbx,\n"
               "  .dae and the other formats of the import library) is played on its own, on a\n"
               "  stage made for it (ground, light, camera); --animation picks one of its\n"
               "  animations (default the first), --no-stage leaves the ground out and frames it\n"
               "  from the front under a light above.\n"
               "\n"
               "Headless mode\n") +
           headlessUsage();
}
