#pragma once
// The scene of a run without a configuration argument: animation.cfg in the working folder,
// as always; when the folder has none, the bundled scene installed with the program,
// <prefix>/share/velkor/animation.cfg, found from the program's own folder so that an
// installed tree works wherever it is put.

#include <string>

struct DefaultScene {
    std::string config = "animation.cfg";  // the configuration file to read
    std::string pathsFrom;                 // set for the bundled scene: its paths start in its folder
    bool bundled = false;
};

// `program` is the running program's file, `dataFromProgram` the installed data folder
// relative to the program's folder ("../share/velkor").
DefaultScene chooseDefaultScene(const std::string& program, const std::string& dataFromProgram);

// The same for this process: the program from /proc/self/exe (argv0 when that is unreadable)
// and the data folder of the install rules.
DefaultScene chooseDefaultScene(const char* argv0);

// The line that says which scene plays, printed when the bundled one does.
std::string bundledSceneNotice(const DefaultScene& scene);

// Points appState at the scene: its configuration file and the folder its paths start from.
// Prints the notice for the bundled scene.
void useDefaultScene(const char* argv0);
