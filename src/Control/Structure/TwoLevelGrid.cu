#include "Control/Structure/TwoLevelGrid.h"

#include <cmath>

#include "Utils/CUDAUtil.h"

namespace {

// res_a = trunc(r) when r > 2, else 2; an infinite or undefined r (a scene with zero extent
// along an axis) counts as not above 2. Finite values beyond int saturate instead of being
// undefined behaviour.
int truncatedResolution(float r) {
    if (!(r > 2.f) || std::isinf(r)) return 2;
    if (r >= 2147483520.f) return 2147483520;
    return static_cast<int>(r);
}

}  // namespace

static bool sameResolution(const int a[3], const int b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// ---- build scratch --------------------------------------------------------------------

static void growMapped(unsigned** host, unsigned** dev, size_t* capacity, size_t n) {
    if (*capacity >= n || n == 0) return;
    if (*host != nullptr) checkCudaCall(device::freeHost(*host));
    *host = nullptr;
    *dev = nullptr;
    *capacity = 0;
    checkCudaCall(device::hostAlloc(host, n * sizeof(unsigned), device::hostAllocMapped));
    checkCudaCall(device::hostGetDevicePointer(dev, *host, 0));
    *capacity = n;
}

unsigned* GridBuildScratch::requestBlockCounts(size_t n) {
    growMapped(&blockCountsHost, &blockCounts, &blockCountsCapacity, n);
    return blockCounts;
}

unsigned* GridBuildScratch::requestLeafCounts(size_t n) {
    growMapped(&leafCountsHost, &leafCounts, &leafCountsCapacity, n);
    return leafCounts;
}

static void growPairs(uint2** pairs, uint2** scratch, size_t* capacity, size_t n) {
    if (*capacity >= n || n == 0) return;
    checkCudaCall(device::free(*pairs));
    checkCudaCall(device::free(*scratch));
    *pairs = *scratch = nullptr;
    *capacity = 0;
    checkCudaCall(device::malloc(pairs, n * sizeof(uint2)));
    checkCudaCall(device::malloc(scratch, n * sizeof(uint2)));
    *capacity = n;
}

static void growBuffer(uint2** buffer, size_t* capacity, size_t n) {
    if (*capacity >= n || n == 0) return;
    checkCudaCall(device::free(*buffer));
    *buffer = nullptr;
    *capacity = 0;
    checkCudaCall(device::malloc(buffer, n * sizeof(uint2)));
    *capacity = n;
}

void GridBuildScratch::requestTopLevelPairs(size_t n, bool withSortScratch) {
    growBuffer(&topLevelPairs, &topLevelPairsCapacity, n);
    if (withSortScratch) growBuffer(&topLevelPairsScratch, &topLevelPairsScratchCapacity, n);
}

void GridBuildScratch::requestLeafLevelPairs(size_t n) {
    growPairs(&leafLevelPairs, &leafLevelPairsScratch, &leafLevelPairsCapacity, n);
}

unsigned* GridBuildScratch::requestReferences(size_t n) {
    if (referencesCapacity < n) {
        checkCudaCall(device::free(references));
        references = nullptr;
        referencesCapacity = 0;
        checkCudaCall(device::malloc(&references, n * sizeof(unsigned)));
        referencesCapacity = n;
    }
    return references;
}

size_t GridBuildScratch::deviceBytes() const {
    return (topLevelPairsCapacity + topLevelPairsScratchCapacity) * sizeof(uint2) + 2 * leafLevelPairsCapacity * sizeof(uint2) +
           referencesCapacity * sizeof(unsigned);
}

size_t GridBuildScratch::mappedBytes() const { return (blockCountsCapacity + leafCountsCapacity) * sizeof(unsigned); }

// ---- grid -----------------------------------------------------------------------------

void TwoLevelGrid::resolutionFor(unsigned numTriangles, const vec3f& d, int out[3]) {
    // Every step rounds to single precision, as the resolution must not depend on the compiler.
    const float volume = d.y * d.x * d.z;
    const float density = (static_cast<float>(numTriangles) * 0.0625f) / volume;
    const float k = static_cast<float>(std::pow(static_cast<double>(density), 0.3333333134651184));
    for (int a = 0; a < 3; ++a) {
        const float r = k * d[a];
        out[a] = truncatedResolution(r);
    }
}

void TwoLevelGrid::chooseResolution(unsigned numTriangles) { resolutionFor(numTriangles, bounds.diagonal(), res); }

GridParameters TwoLevelGrid::getParameters() const {
    GridParameters p;
    const vec3f d = bounds.max - bounds.min;
    const vec3f r(static_cast<float>(res[0]), static_cast<float>(res[1]), static_cast<float>(res[2]));
    for (int a = 0; a < 3; ++a) p.res[a] = res[a];
    p.cellSize = d / r;
    p.cellSizeRCP = r / d;
    p.boundsMin = bounds.min;
    p.boundsMax = bounds.max;
    return p;
}

device::PitchedPtr TwoLevelGrid::allocateTopLevelBuffer() {
    if (res[0] <= 0 || res[1] <= 0 || res[2] <= 0) {
        consoleLog().print("Invalid grid resolution!");
        consoleLog().print(" Setting grid resolution to 32 x 32 x 32\n");
        res[0] = res[1] = res[2] = 32;
    }
    // The resolution is fixed after setup: every rebuild keeps the buffer instead of freeing
    // and allocating it again (fresh pages would be faulted in and zeroed every frame).
    if (topLevelBuffer.ptr != nullptr && sameResolution(res, bufferExtent)) return topLevelBuffer;
    if (topLevelBuffer.ptr != nullptr) checkCudaCall(device::free(topLevelBuffer.ptr));
    topLevelBuffer = device::PitchedPtr{};
    checkCudaCall(device::malloc3D(&topLevelBuffer,
                                   device::makeExtent(size_t(res[0]) * sizeof(uint2), size_t(res[1]), size_t(res[2]))));
    for (int a = 0; a < 3; ++a) bufferExtent[a] = res[a];
    return topLevelBuffer;
}

void TwoLevelGrid::clearTopLevelBuffer(const device::PitchedPtr& cells) {
    checkCudaCall(device::memset(cells.ptr, 0, cells.pitch * size_t(res[1]) * size_t(res[2])));
}

void TwoLevelGrid::reserveLeafCells(unsigned count) {
    if (leafCapacity >= count) return;
    checkCudaCall(device::free(leafCells));
    leafCells = nullptr;
    leafCapacity = 0;
    checkCudaCall(device::malloc(&leafCells, size_t(count) * sizeof(uint2)));
    leafCapacity = count;
}

void TwoLevelGrid::clearLeafCells() { checkCudaCall(device::memset(leafCells, 0, size_t(leafCapacity) * sizeof(uint2))); }

void TwoLevelGrid::clearLeafCellsFrom(unsigned first) {
    if (first < leafCapacity)
        checkCudaCall(device::memset(leafCells + first, 0, size_t(leafCapacity - first) * sizeof(uint2)));
}

void TwoLevelGrid::bindTextures(const device::PitchedPtr& cells) {
    const device::Extent extent = device::makeExtent(size_t(res[0]), size_t(res[1]), size_t(res[2]));
    if (!sameResolution(res, arrayExtent) || topLevelArray == nullptr) {
        if (topLevelArray != nullptr) checkCudaCall(device::freeArray(topLevelArray));
        topLevelArray = nullptr;
        checkCudaCall(device::malloc3DArray(&topLevelArray, device::ChannelFormat::uint2, extent));
        for (int a = 0; a < 3; ++a) arrayExtent[a] = res[a];
    }
    checkCudaCall(device::copyPitchedToArray(topLevelArray, cells, extent));
    checkCudaCall(device::bindTextureToArray(texTopLevelCells, topLevelArray));
    checkCudaCall(device::bindTexture(texLeafCells, leafCells, size_t(leafCapacity) * sizeof(uint2)));
}

void TwoLevelGrid::unbindTextures() {
    if (!sameResolution(res, arrayExtent) && topLevelArray != nullptr) {
        checkCudaCall(device::freeArray(topLevelArray));
        topLevelArray = nullptr;
    }
    checkCudaCall(device::unbindTexture(texLeafCells));
    checkCudaCall(device::unbindTexture(texTopLevelCells));
}

void TwoLevelGrid::releaseTopLevelBuffer() {
    if (topLevelBuffer.ptr != nullptr) checkCudaCall(device::free(topLevelBuffer.ptr));
    topLevelBuffer = device::PitchedPtr{};
    bufferExtent[0] = bufferExtent[1] = bufferExtent[2] = 0;
}

void GridBuildScratch::release() {
    checkCudaCall(device::freeHost(blockCountsHost));
    checkCudaCall(device::freeHost(leafCountsHost));
    checkCudaCall(device::free(topLevelPairs));
    checkCudaCall(device::free(topLevelPairsScratch));
    checkCudaCall(device::free(leafLevelPairs));
    checkCudaCall(device::free(leafLevelPairsScratch));
    checkCudaCall(device::free(references));
    *this = GridBuildScratch{};
}

void TwoLevelGrid::release() {
    checkCudaCall(device::unbindTexture(texLeafCells));
    checkCudaCall(device::unbindTexture(texTopLevelCells));
    if (topLevelArray != nullptr) checkCudaCall(device::freeArray(topLevelArray));
    topLevelArray = nullptr;
    arrayExtent[0] = arrayExtent[1] = arrayExtent[2] = 0;
    releaseTopLevelBuffer();
    checkCudaCall(device::free(leafCells));
    leafCells = nullptr;
    leafCapacity = 0;
    scratch.release();
}
