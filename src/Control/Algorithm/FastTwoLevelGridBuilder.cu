#include "Control/Algorithm/FastTwoLevelGridBuilder.h"

#include "Control/Algorithm/GridBuildFormulas.h"
#include "Control/Algorithm/GridBuildKernels.h"
#include "Device/api/Launch.h"
#include "Utils/CUDAUtil.h"

#if VELKOR_NATIVE_KERNELS
#include "Control/Algorithm/cpu/BuildBoxes.h"
#endif

using namespace gridbuild;

// ---- host side ----------------------------------------------------------------------------

namespace {

vec3f floatResolution(const TwoLevelGrid& grid) {
    return vec3f(static_cast<float>(grid.res[0]), static_cast<float>(grid.res[1]), static_cast<float>(grid.res[2]));
}

void createEvents(device::Event* events, int count) {
    for (int i = 0; i < count; ++i)
        if (events[i] == nullptr) checkCudaCall(device::eventCreate(&events[i]));
}

void destroyEvents(device::Event* events, int count) {
    for (int i = 0; i < count; ++i)
        if (events[i] != nullptr) (void)device::eventDestroy(events[i]);
}

}  // namespace

FastTwoLevelGridBuilder::~FastTwoLevelGridBuilder() {
    // No error check: the renderer's builders end with the process, when the runtime may
    // already be shutting down.
    destroyEvents(setupEvents, 2);
    destroyEvents(phaseEvents, 7);
    destroyEvents(timing_, 7);
}

void FastTwoLevelGridBuilder::waitPhase(int phase) {
    if (!firstBuild_) return;
    createEvents(phaseEvents, 7);
    checkCudaCall(device::eventRecord(phaseEvents[phase], 0));
    checkCudaCall(device::eventSynchronize(phaseEvents[phase]));
}

void FastTwoLevelGridBuilder::mark(int index, device::Stream stream) {
    if (profile == nullptr) return;
    createEvents(timing_, 7);
    checkCudaCall(device::eventRecord(timing_[index], stream));
}

void FastTwoLevelGridBuilder::finishTiming() {
    if (profile == nullptr) return;
    checkCudaCall(device::eventSynchronize(timing_[6]));
    checkCudaCall(device::eventElapsedTime(&profile->topLevel, timing_[0], timing_[3]));
    checkCudaCall(device::eventElapsedTime(&profile->topSort, timing_[1], timing_[2]));
    checkCudaCall(device::eventElapsedTime(&profile->leafLevel, timing_[3], timing_[6]));
    checkCudaCall(device::eventElapsedTime(&profile->leafSort, timing_[4], timing_[5]));
}

template <int N>
void FastTwoLevelGridBuilder::setup(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, const Face* begin, const Face* end,
                                    const KeyFrame& frame) {
    createEvents(setupEvents, 2);
    checkCudaCall(device::eventRecord(setupEvents[0], 0));

    numTriangles = 0;
    for (const Face* f = begin; f != end; ++f) {
        for (int c = 0; c < 3; ++c) {
            // The loaders reject out-of-range indices; the host still never reads past the table.
            const int v = f->corners[c].vertex;
            if (v < 0 || static_cast<unsigned>(v) >= frame.vertexCount) continue;
            const float4 p = frame.vertices[v];
            grid.bounds.extend(vec3f(p.x, p.y, p.z));
        }
        ++numTriangles;
    }
    grid.bounds.widenFlatAxes();
    faceSoup.upload(begin, end, frame);
    grid.chooseResolution(numTriangles);
    topLevelCells = grid.allocateTopLevelBuffer();
    grid.clearTopLevelBuffer(topLevelCells);

    checkCudaCall(device::eventRecord(setupEvents[1], 0));
    checkCudaCall(device::eventSynchronize(setupEvents[1]));
}

template <int N> void FastTwoLevelGridBuilder::build(TwoLevelGrid& grid, FaceSoup<N>& faceSoup) {
    firstBuild_ = true;
    mark(0, 0);
    const unsigned pairs = buildTopLevel(grid, faceSoup, 0);
    buildLeafLevel(grid, faceSoup, pairs, 0);
    firstBuild_ = false;
    finishTiming();
}

template <int N> void FastTwoLevelGridBuilder::rebuild(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, device::Stream stream) {
    firstBuild_ = false;
    mark(0, stream);
    grid.unbindTextures();
    grid.bounds.widenFlatAxes();
    topLevelCells = grid.allocateTopLevelBuffer();
    // The host loops write every top cell; the kernels only those with pairs.
    if (path == GridBuildPath::kernels) grid.clearTopLevelBuffer(topLevelCells);
    const unsigned pairs = buildTopLevel(grid, faceSoup, stream);
    buildLeafLevel(grid, faceSoup, pairs, stream);
    finishTiming();
}

template <int N>
unsigned FastTwoLevelGridBuilder::buildTopLevel(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, device::Stream stream) {
#if VELKOR_NATIVE_KERNELS
    // Every device operation of the cpu backend has completed when it returns: the host loops
    // need no wait for the stream.
    hostTopLevel_ = path == GridBuildPath::hostLoops;
    if (hostTopLevel_) return buildTopLevelOnHost<N>(grid);
#endif
    return buildTopLevelWithKernels(grid, faceSoup, stream);
}

template <int N>
void FastTwoLevelGridBuilder::buildLeafLevel(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, unsigned numTopLevelRefs,
                                             device::Stream stream) {
#if VELKOR_NATIVE_KERNELS
    if (path == GridBuildPath::hostLoops) {
        buildLeafLevelOnHost(grid, faceSoup, numTopLevelRefs);
        return;
    }
#endif
    buildLeafLevelWithKernels(grid, faceSoup, numTopLevelRefs, stream);
}

template <int N>
unsigned FastTwoLevelGridBuilder::buildTopLevelWithKernels(TwoLevelGrid& grid, FaceSoup<N>& faceSoup,
                                                           device::Stream stream) {
    const vec3f gridRes = floatResolution(grid);
    const vec3f cellSize = (grid.bounds.max - grid.bounds.min) / gridRes;
    const vec3f cellSizeRCP(1.f / cellSize.x, 1.f / cellSize.y, 1.f / cellSize.z);
    GridBuildScratch& scratch = grid.scratch;

    unsigned* blockCounts = scratch.requestBlockCounts(kPairBlocks + 1);
    device::launch(countPairs<N>, dim3(kPairBlocks), dim3(kPairThreads), kCountSharedBytes, stream, faceSoup,
                   numTriangles, gridRes, grid.bounds.min, cellSize, cellSizeRCP, blockCounts);
    checkKernelLaunch();
    scan_(blockCounts, kPairBlocks + 1, stream);
    checkCudaCall(device::streamSynchronize(stream));
    const unsigned numPairs = scratch.blockCountsHost[kPairBlocks];
    waitPhase(0);

    scratch.requestTopLevelPairs(numPairs);
    device::launch(writePairs<N>, dim3(kPairBlocks), dim3(kPairThreads), kWriteSharedBytes, stream, faceSoup,
                   scratch.topLevelPairs, numTriangles, blockCounts, gridRes, grid.bounds.min, cellSize, cellSizeRCP);
    checkKernelLaunch();

    mark(1, stream);
    if (numPairs > 0)
        sort_(scratch.topLevelPairs, scratch.topLevelPairsScratch, numPairs, sortKeyBits(grid.cellCount()), stream);
    mark(2, stream);

    device::launch(prepareCellRanges<N>, dim3(kRangeBlocks), dim3(kRangeThreads), kRangeSharedBytes, stream, faceSoup,
                   scratch.topLevelPairs, numPairs, topLevelCells, unsigned(grid.res[0]), unsigned(grid.res[1]),
                   unsigned(grid.res[2]));
    checkKernelLaunch();
    waitPhase(1);
    mark(3, stream);
    numTopLevelPairs = numPairs;
    return numPairs;
}

template <int N>
void FastTwoLevelGridBuilder::buildLeafLevelWithKernels(TwoLevelGrid& grid, FaceSoup<N>& faceSoup,
                                                        unsigned numTopLevelRefs, device::Stream stream) {
    GridBuildScratch& scratch = grid.scratch;
    const vec3f gridRes = floatResolution(grid);
    const vec3f cellSize = (grid.bounds.max - grid.bounds.min) / gridRes;
    const unsigned resX = unsigned(grid.res[0]), resY = unsigned(grid.res[1]), resZ = unsigned(grid.res[2]);
    const unsigned cellCount = grid.cellCount();

    unsigned* leafCounts = scratch.requestLeafCounts(size_t(cellCount) + 1);
    const unsigned cellBlocks = (cellCount + kCellThreads - 1) / kCellThreads;
    const dim3 cellGrid(cellBlocks < kMaxCellBlocks ? cellBlocks : kMaxCellBlocks);
    device::launch(countLeafLevelCells, cellGrid, dim3(kCellThreads), 0, stream, cellSize, topLevelCells, leafCounts,
                   resX, resY, resZ);
    checkKernelLaunch();
    scan_(leafCounts, size_t(cellCount) + 1, stream);
    device::launch(prepareTopLevelCellRanges, cellGrid, dim3(kCellThreads), 0, stream, leafCounts, topLevelCells, resX,
                   resY, resZ);
    checkKernelLaunch();
    unsigned numLeaves = 0;
    if (firstBuild_) {
        checkCudaCall(device::deviceSynchronize());
        numLeaves = scratch.leafCountsHost[cellCount];
        waitPhase(2);
    }

    unsigned* blockCounts = scratch.requestBlockCounts(kPairBlocks + 1);
    device::launch(countLeafLevelPairs<N>, dim3(kPairBlocks), dim3(kPairThreads), kCountSharedBytes, stream, faceSoup,
                   numTopLevelRefs, scratch.topLevelPairs, topLevelCells, resX, resY, resZ, grid.bounds.min, cellSize,
                   blockCounts);
    checkKernelLaunch();
    scan_(blockCounts, kPairBlocks + 1, stream);
    if (firstBuild_)
        waitPhase(3);
    else
        checkCudaCall(device::streamSynchronize(stream));
    if (!firstBuild_) numLeaves = scratch.leafCountsHost[cellCount];
    const unsigned numPairs = scratch.blockCountsHost[kPairBlocks];

    scratch.requestLeafLevelPairs(numPairs);
    device::launch(writeLeafLevelPairs<N>, dim3(kPairBlocks), dim3(kPairThreads), kWriteSharedBytes, stream, faceSoup,
                   numTopLevelRefs, scratch.topLevelPairs, topLevelCells, numLeaves, blockCounts, resX, resY, resZ,
                   grid.bounds.min, cellSize, scratch.leafLevelPairs);
    checkKernelLaunch();
    waitPhase(4);

    mark(4, stream);
    if (numPairs > 0) sort_(scratch.leafLevelPairs, scratch.leafLevelPairsScratch, numPairs, sortKeyBits(numLeaves), stream);
    mark(5, stream);
    waitPhase(5);

    faceSoup.references = scratch.requestReferences(numPairs);
    grid.reserveLeafCells(numLeaves);
    grid.clearLeafCells();
    device::launch(prepareLeafCellRanges<N>, dim3(kRangeBlocks), dim3(kRangeThreads), kRangeSharedBytes, stream,
                   faceSoup, scratch.leafLevelPairs, numPairs, numLeaves, grid.leafCells);
    checkKernelLaunch();
    waitPhase(6);
    grid.bindTextures(topLevelCells);
    mark(6, stream);

    numLeafLevelPairs = numPairs;
    numLeafCells = numLeaves;
}

#if VELKOR_NATIVE_KERNELS

HostGridBuild& FastTwoLevelGridBuilder::hostBuild() {
    static HostGridBuild shared;
    return shared;
}

// The phase marks of the host loops: the "sort" of each level is the pass that puts the
// pairs at their sorted positions (top level) or the references at theirs (leaf level).
template <int N> unsigned FastTwoLevelGridBuilder::buildTopLevelOnHost(TwoLevelGrid& grid) {
    const vec3f gridRes = floatResolution(grid);
    const vec3f cellSize = (grid.bounds.max - grid.bounds.min) / gridRes;
    const vec3f cellSizeRCP(1.f / cellSize.x, 1.f / cellSize.y, 1.f / cellSize.z);
    const TopLevelFrame frame = topLevelFrame(gridRes, grid.bounds.min, cellSize, cellSizeRCP);
    GridBuildScratch& scratch = grid.scratch;

    const unsigned numPairs = hostBuild().countTopLevelPairs<N>(frame, numTriangles);
    scratch.requestTopLevelPairs(numPairs, false);
    mark(1, 0);
    hostBuild().placeTopLevelPairs(frame, scratch.topLevelPairs, topLevelCells);
    mark(2, 0);
    mark(3, 0);
    numTopLevelPairs = numPairs;
    return numPairs;
}

template <int N>
void FastTwoLevelGridBuilder::buildLeafLevelOnHost(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, unsigned numTopLevelRefs) {
    GridBuildScratch& scratch = grid.scratch;
    const vec3f cellSize = (grid.bounds.max - grid.bounds.min) / floatResolution(grid);
    unsigned* leafCounts = scratch.requestLeafCounts(size_t(grid.cellCount()) + 1);
    if (!hostTopLevel_) hostBuild().gatherRecords<N>(numTriangles);
    const unsigned numLeaves = hostBuild().prepareLeafGrids(topLevelCells, grid.res, cellSize, leafCounts);
    grid.reserveLeafCells(numLeaves);
    grid.clearLeafCellsFrom(numLeaves);  // the host loops write every leaf cell below L
    const unsigned numPairs = hostBuild().buildLeafCells(scratch.topLevelPairs, numTopLevelRefs, grid.res, grid.bounds.min,
                                                   cellSize, grid.leafCells);
    mark(4, 0);
    faceSoup.references = scratch.requestReferences(numPairs);
    hostBuild().writeReferences(faceSoup.references, grid.leafCells);
    mark(5, 0);
    grid.bindTextures(topLevelCells);
    publishBuildBoxes<N>(BuildBoxes{hostBuild().triangleRecords(), hostBuild().topCellBoxes()});
    mark(6, 0);
    numLeafLevelPairs = numPairs;
    numLeafCells = numLeaves;
}

#endif

#define VELKOR_INSTANTIATE_BUILDER(N)                                                                                  \
    template void FastTwoLevelGridBuilder::setup<N>(TwoLevelGrid&, FaceSoup<N>&, const Face*, const Face*,             \
                                                    const KeyFrame&);                                                  \
    template void FastTwoLevelGridBuilder::build<N>(TwoLevelGrid&, FaceSoup<N>&);                                      \
    template void FastTwoLevelGridBuilder::rebuild<N>(TwoLevelGrid&, FaceSoup<N>&, device::Stream);                    \
    template unsigned FastTwoLevelGridBuilder::buildTopLevel<N>(TwoLevelGrid&, FaceSoup<N>&, device::Stream);          \
    template void FastTwoLevelGridBuilder::buildLeafLevel<N>(TwoLevelGrid&, FaceSoup<N>&, unsigned, device::Stream);   \
    template unsigned FastTwoLevelGridBuilder::buildTopLevelWithKernels<N>(TwoLevelGrid&, FaceSoup<N>&, device::Stream); \
    template void FastTwoLevelGridBuilder::buildLeafLevelWithKernels<N>(TwoLevelGrid&, FaceSoup<N>&, unsigned,          \
                                                                        device::Stream);

VELKOR_INSTANTIATE_BUILDER(0)
VELKOR_INSTANTIATE_BUILDER(1)
