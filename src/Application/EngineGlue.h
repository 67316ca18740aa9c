#pragma once
// The engine steps that the window program and the headless runner both call, in the
// order: chooseDevice, allocateHostImage, initEngine, then engineFrame per frame,
// resizeEngine after a size change, releaseEngine at exit. No window code in here.
// They read and write appState (Application/AppState.h).

// Page-locked host image of appState.windowWidth x windowHeight x 3 floats (not mapped).
void allocateHostImage();
void releaseHostImage();

// Copies appState.backgroundColor to the device background constants. Called by
// initEngine and after the background colour changes.
void uploadBackground();

// Loads the scene (appState.configFileName), uploads materials, light and pixel sampler,
// allocates the frame buffers and builds both grids from the middle key frame.
// A failed scene load sets appState.quit and leaves everything else undone.
void initEngine();

// Headless runs: the first frame shows the animation at its current time (not the start-up
// build of the middle key frame), and every later image the time of the frame before it, so a
// paused run accumulates images of one geometry. Call once after initEngine.
void showCurrentTimeFirst();

// A run that starts later in its sequence: the engine as it stands after `framesBefore` engine
// frames whose last one blended the animation's current time (set the clock first). The two
// triangle storages alternate, so the storage the next frame shades follows the count; only
// that storage and its grid are made, since nothing else a frame leaves is read by the next
// one once its running mean restarts (restartImage). With 0 it is showCurrentTimeFirst.
void showCurrentTimeAfter(long long framesBefore);

// Clears the running mean before an image whose imageId is 0: its first sample then replaces
// zeros, not the last image (a non-finite pixel there would outlive the restart).
void restartImage();

// The animation clock, in key frames.
float animationTime();

// Moves the animation clock one step without rendering. A paused engineFrame after it blends
// the new time while it still shades the one before: the headless runner holds the clock
// still over several samples of one image this way, without restarting their mean.
void advanceAnimationClock();

// One frame: camera upload, animation clock, blend/shade/rebuild, imageId + 1, and the
// copy of the running mean into appState.hostImage. The two GPU times in milliseconds.
void engineFrame(float& renderTime, float& buildTime);

// After appState.windowWidth/windowHeight changed (hostImage is reallocated by the
// caller): new pixel sampler record and frame buffers; animation time and grids stay.
void resizeEngine();

// At exit: the grid's cell arrays and texture bindings, both frame buffers, hostImage.
void releaseEngine();

// The engine's objects, for tests and tools that inspect a run (one set per process).
class DynamicRTEngine;
class KeyFrameAnimation;
class TwoLevelGrid;
class FrameBuffer;
struct EngineObjects {
    DynamicRTEngine* engine;
    KeyFrameAnimation* animation;
    TwoLevelGrid* grid;
    FrameBuffer* frameBuffer;
    FrameBuffer* finalImageBuffer;
};
EngineObjects engineObjects();
