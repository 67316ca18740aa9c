#pragma once
// Builds the two-level grid on the device from scratch: (top cell, triangle) pairs are
// counted, written, sorted and turned into cell ranges; every top cell then gets a leaf
// resolution from its triangle count, (leaf cell, triangle) pairs are written and sorted the
// same way, and the leaf ranges and the reference array are extracted. One builder per
// FaceSoup instance; the grid and its scratch storage are shared.
//
// The generic kernels (GridBuildKernels.h) are the build on every backend. The cpu backend
// runs the same formulas as multi-threaded host loops instead (cpu/HostGridBuild.h), with the
// same results: fibers per GPU thread cost more there than the work they do.

#include "Control/Structure/FaceSoup.h"
#include "Control/Structure/TwoLevelGrid.h"
#include "Device/api/Device.h"
#include "Device/api/ParallelFor.h"
#include "Loaders/KeyFrameAnimation.h"
#include "Utils/Scan.h"
#include "Utils/Sort.h"

#if VELKOR_NATIVE_KERNELS
#include "Control/Algorithm/cpu/HostGridBuild.h"
#endif

// How a build runs: the generic kernels, or multi-threaded host loops (the native path,
// chosen by the device layer's one switch as for every kernel family).
enum class GridBuildPath { kernels, hostLoops };
#if VELKOR_NATIVE_KERNELS
constexpr GridBuildPath kDefaultGridBuildPath = GridBuildPath::hostLoops;
#else
constexpr GridBuildPath kDefaultGridBuildPath = GridBuildPath::kernels;
#endif

// Phase times of one build in milliseconds (event times), filled when a builder profiles.
struct GridBuildTimes {
    float topLevel = 0.f;   // top-level build, including its sort
    float topSort = 0.f;
    float leafLevel = 0.f;  // leaf-level build, including its sort and the texture binding
    float leafSort = 0.f;
};

class FastTwoLevelGridBuilder {
public:
    FastTwoLevelGridBuilder() = default;
    // Destroys the builder's events (builders of tests and tools come and go).
    ~FastTwoLevelGridBuilder();
    FastTwoLevelGridBuilder(const FastTwoLevelGridBuilder&) = delete;
    FastTwoLevelGridBuilder& operator=(const FastTwoLevelGridBuilder&) = delete;

    unsigned numTriangles = 0;
    device::Event setupEvents[2] = {};
    device::Event phaseEvents[7] = {};
    device::PitchedPtr topLevelCells{};

    // Totals of the last build: top-level pairs P, leaf-level pairs Q, leaf cells L.
    unsigned numTopLevelPairs = 0;
    unsigned numLeafLevelPairs = 0;
    unsigned numLeafCells = 0;

    // When set, every build records its phase times here (costs a wait per phase).
    GridBuildTimes* profile = nullptr;

    // The cuda backend always runs the kernels; tests on the cpu backend choose either path.
    GridBuildPath path = kDefaultGridBuildPath;

    // Bounds and triangle count from the faces [begin, end) of `frame`, first upload of the
    // storage, the grid resolution and a cleared top-level buffer.
    template <int N>
    void setup(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, const Face* begin, const Face* end, const KeyFrame& frame);
    // The first full build, right after setup, on the default stream.
    template <int N> void build(TwoLevelGrid& grid, FaceSoup<N>& faceSoup);
    // The per-frame build on the instance's stream.
    template <int N> void rebuild(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, device::Stream stream);

    // Leaves the sorted top-level pairs in the grid's scratch and the ranges in the top cells;
    // returns the number of top-level pairs.
    template <int N> unsigned buildTopLevel(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, device::Stream stream);
    template <int N>
    void buildLeafLevel(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, unsigned numTopLevelRefs, device::Stream stream);

private:
    void waitPhase(int phase);
    void mark(int index, device::Stream stream);
    void finishTiming();

    template <int N> unsigned buildTopLevelWithKernels(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, device::Stream stream);
    template <int N>
    void buildLeafLevelWithKernels(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, unsigned numTopLevelRefs,
                                   device::Stream stream);
#if VELKOR_NATIVE_KERNELS
    template <int N> unsigned buildTopLevelOnHost(TwoLevelGrid& grid);
    template <int N> void buildLeafLevelOnHost(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, unsigned numTopLevelRefs);
    // The host loops' storage: one set for all builders, like the device scratch, since builds
    // never overlap (a builder's top and leaf level run back to back).
    static HostGridBuild& hostBuild();
    bool hostTopLevel_ = false;  // the top level of the build in hand ran on the host loops

public:
    // Host memory the host loops keep between builds (shared by all builders).
    static size_t hostBytes() { return hostBuild().hostBytes(); }

private:
#endif

    Scan scan_;
    Sort sort_;
    bool firstBuild_ = false;
    device::Event timing_[7] = {};
};
