#pragma once
// The command line, read before anything starts: the window program, headless mode, the help
// text or the version. Every argument is looked at, so an option is recognised wherever it stands.

#include <string>

enum class ProgramAction { window, headless, help, version, badOption };

struct CommandLine {
    ProgramAction action = ProgramAction::window;
    const char* config = nullptr;  // window: the configuration file; null keeps the default
    std::string error;             // badOption: one line, without the program name
    std::string animation;         // window: --animation NAME|INDEX of a model; empty: the first
    bool noStage = false;          // window: --no-stage, a model without its stage
};

// -h/--help and --version win over everything (the first of them counts), then --headless
// (whose own options are parsed by the headless runner). In window mode an argument starting
// with '-' is an unknown option (except --animation and its value, and --no-stage); the first other argument
// is the configuration or model file and further ones are ignored.
CommandLine parseCommandLine(int argc, char** argv);

// Both forms of the program with the controls pointer (F1, README.md) and the headless
// options; printed for --help and, after the reason, for a bad option.
std::string programUsage();
