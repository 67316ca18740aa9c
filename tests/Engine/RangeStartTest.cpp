// The engine at the first frame of a frame range: what showCurrentTimeAfter leaves equals what
// the frames before it leave in a whole run: the clock, the storage the next frame shades
// (its blended vertices), the grid built over it (the parameters the kernels read, the leaf
// cells and the triangle references) and the slot order. Each run is a child process, since
// the engine exists once per process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Application/AppState.h"
#include "Application/EngineGlue.h"
#include "Application/MovingTrianglesScene.h"
#include "Control/Structure/TwoLevelGrid.h"
#include "Engine/DynamicRTEngine.h"
#include "Loaders/KeyFrameAnimation.h"
#include "Utils/CUDAUtil.h"

namespace fs = std::filesystem;

namespace {

template <class T> void append(std::string& out, const T* data, size_t count) {
    out.append(reinterpret_cast<const char*>(data), count * sizeof(T));
}

// The state the next engine frame starts from, as bytes.
std::string engineState() {
    const EngineObjects e = engineObjects();
    std::string state;
    append(state, &e.animation->time, 1);
    append(state, &e.engine->buildSlot, 1);
    append(state, &dcGridParameters, 1);
    const int slot = e.engine->buildSlot;  // shaded next
    const FastTwoLevelGridBuilder& builder = e.engine->builders[slot];
    const unsigned vertexBytes = slot == 0 ? e.engine->faceSoup0.vertexBytes : e.engine->faceSoup1.vertexBytes;
    const float4* vertices = slot == 0 ? e.engine->faceSoup0.deviceVertices : e.engine->faceSoup1.deviceVertices;
    const unsigned* references = slot == 0 ? e.engine->faceSoup0.references : e.engine->faceSoup1.references;
    append(state, reinterpret_cast<const char*>(vertices), vertexBytes);
    append(state, references, builder.numLeafLevelPairs);
    append(state, e.grid->leafCells, builder.numLeafCells);
    return state;
}

// In a child: the scene, then `frames` engine frames of a whole run at one sample each, or
// the range start after them; the state comes back through a pipe.
std::string stateAfter(const fs::path& config, int frames, bool rangeStart) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        consoleLog().setSilent(true);
        if (chdir(config.parent_path().c_str()) != 0) _exit(4);  // the scene names its files from there
        static std::string name = config.filename().string();
        appState.configFileName = name.c_str();
        appState.windowWidth = 40;
        appState.windowHeight = 30;
        appState.renderMode = 0;
        chooseDevice(0, nullptr);
        allocateHostImage();
        initEngine();
        if (rangeStart) {
            for (int i = 0; i < frames; ++i) advanceAnimationClock();
            showCurrentTimeAfter(frames);
        } else {
            showCurrentTimeFirst();
            float render = 0.f, build = 0.f;
            for (int i = 0; i < frames; ++i) engineFrame(render, build);
        }
        const std::string state = engineState();
        const bool sent = write(channel[1], state.data(), state.size()) == static_cast<ssize_t>(state.size());
        _exit(sent && !appState.quit ? 0 : 3);
    }
    close(channel[1]);
    std::string state;
    char buffer[65536];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) state.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return state;
}

TEST(RangeStart, EngineStandsAsAfterTheFramesBefore) {
    std::string pattern = (fs::temp_directory_path() / "velkor-range-start-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // The middle key frame reaches past the floor, beyond the early frames' bounds: the start-up
    // build's bounds must not leak into the range start's grid.
    moving_triangles::writeScene(dir, {0, 6, 1});
    std::string previous;
    for (const int frames : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(frames) + " frames before");
        const std::string whole = stateAfter(dir / "animation.cfg", frames, false);
        const std::string start = stateAfter(dir / "animation.cfg", frames, true);
        EXPECT_GT(whole.size(), 100u);
        EXPECT_TRUE(whole == start) << "the range start differs from the whole run";
        EXPECT_TRUE(whole != previous);  // the animation moves, so the state does
        previous = whole;
    }
    fs::remove_all(dir);
}

}  // namespace
