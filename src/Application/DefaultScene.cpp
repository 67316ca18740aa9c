#include "Application/DefaultScene.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Application/AppState.h"

#if !defined(VELKOR_DATA_FROM_PROGRAM)
#  error "VELKOR_DATA_FROM_PROGRAM names the installed data folder relative to the program's folder"
#endif

namespace fs = std::filesystem;

DefaultScene chooseDefaultScene(const std::string& program, const std::string& dataFromProgram) {
    DefaultScene scene;
    std::error_code ec;
    // A folder named animation.cfg is not a scene either, but the loader says so, as before.
    if (fs::exists(scene.config, ec) || program.empty()) return scene;
    // Absolute, so that the notice names the file wherever the program was started from.
    fs::path folder = fs::path(program).parent_path() / dataFromProgram;
    if (const fs::path absolute = fs::absolute(folder, ec); !ec) folder = absolute;
    folder = folder.lexically_normal();
    const fs::path config = folder / "animation.cfg";
    if (!fs::is_regular_file(config, ec)) return scene;
    scene.config = config.string();
    scene.pathsFrom = folder.string();
    scene.bundled = true;
    return scene;
}

DefaultScene chooseDefaultScene(const char* argv0) {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) program = argv0 != nullptr ? fs::path(argv0) : fs::path();
    return chooseDefaultScene(program.string(), VELKOR_DATA_FROM_PROGRAM);
}

std::string bundledSceneNotice(const DefaultScene& scene) {
    return "No animation.cfg in this folder: playing the bundled scene " + scene.config;
}

void useDefaultScene(const char* argv0) {
    // The settings live for the whole process; the configuration name must outlive the run.
    static DefaultScene scene;
    scene = chooseDefaultScene(argv0);
    appState.configFileName = scene.config.c_str();
    appState.sceneFolder = scene.pathsFrom;
    if (scene.bundled) {
        std::printf("%s\n", bundledSceneNotice(scene).c_str());
        std::fflush(stdout);
    }
}
