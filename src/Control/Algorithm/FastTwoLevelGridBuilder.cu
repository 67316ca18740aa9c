#include "Control/Algorithm/FastTwoLevelGridBuilder.h"

#include "Device/api/DeviceFunctions.h"
#include "Device/api/Launch.h"
#include "Utils/CUDAUtil.h"

// ---- launch shapes ----------------------------------------------------------------------
// The pair kernels use a fixed 90 x 128 launch with a grid-stride loop, so that 90 block
// counts and one slot for the total are all the offsets the writes need.
namespace {
constexpr unsigned kPairBlocks = 90;
constexpr unsigned kPairThreads = 128;
constexpr size_t kCountSharedBytes = kPairThreads * 4 + kPairThreads * 12;  // counters, lower bounds
constexpr size_t kWriteSharedBytes = 4 + kPairThreads * 12;                 // cursor, per-thread slots
constexpr unsigned kRangeBlocks = 240;
constexpr unsigned kRangeThreads = 256;
constexpr size_t kRangeSharedBytes = (kRangeThreads + 2) * 4;  // keys before, of and after a chunk
constexpr unsigned kCellThreads = 128;
constexpr unsigned kMaxCellBlocks = 4096;
}  // namespace

// ---- device helpers ---------------------------------------------------------------------

namespace {

VELKOR_DEVICE VELKOR_FORCEINLINE unsigned linearThreadIndex() {
    return threadIdx.x + threadIdx.y * blockDim.x + threadIdx.z * blockDim.x * blockDim.y;
}
VELKOR_DEVICE VELKOR_FORCEINLINE unsigned linearBlockIndex() {
    return blockIdx.x + blockIdx.y * gridDim.x + blockIdx.z * gridDim.x * gridDim.y;
}
VELKOR_DEVICE VELKOR_FORCEINLINE unsigned blockSize() { return blockDim.x * blockDim.y * blockDim.z; }
VELKOR_DEVICE VELKOR_FORCEINLINE unsigned numBlocks() { return gridDim.x * gridDim.y * gridDim.z; }

VELKOR_DEVICE VELKOR_FORCEINLINE uint2* topCell(const device::PitchedPtr& cells, unsigned x, unsigned y, unsigned z,
                                                unsigned resY) {
    return reinterpret_cast<uint2*>(static_cast<char*>(cells.ptr) + (size_t(z) * resY + y) * cells.pitch) + x;
}

// Truncation towards zero that stays defined for NaN (0) and huge values (saturated).
VELKOR_DEVICE VELKOR_FORCEINLINE int truncateToInt(float v) {
    if (!(v == v)) return 0;
    v = fminf(fmaxf(v, -1.0e9f), 1.0e9f);
    return static_cast<int>(v);
}

struct TriangleBox {
    vec3f v0, v1, v2;
    vec3f lower, upper;
};

template <int N> VELKOR_DEVICE VELKOR_FORCEINLINE TriangleBox fetchTriangleBox(unsigned triangle) {
    TriangleBox t;
    fetchTriangle<N>(static_cast<int>(triangle), t.v0, t.v1, t.v2);
    t.lower = min(t.v0, min(t.v1, t.v2));
    t.upper = max(t.v0, max(t.v1, t.v2));
    return t;
}

// Top cells lo..hi (inclusive) covered by the triangle's box, a vertex within 0.00001 cell
// widths of a boundary counting on both sides. countPairs and writePairs must agree exactly.
VELKOR_DEVICE VELKOR_FORCEINLINE void topLevelRange(const TriangleBox& t, const vec3f& gridRes, const vec3f& boundsMin,
                                                    const vec3f& cellSizeRCP, unsigned lo[3], unsigned hi[3]) {
    for (int a = 0; a < 3; ++a) {
        const float last = gridRes[a] - 1.f;
        // fmaxf/fminf drop NaN (a flat axis gives 0 * inf), so the result is always finite.
        // lo is clamped to the last cell too: from 128 cells on, res - 0.00001 rounds to res,
        // which would drop a triangle lying on the upper bound.
        const float l = fminf(fmaxf((t.lower[a] - boundsMin[a]) * cellSizeRCP[a] - 0.00001f, 0.f), last);
        const float h = fmaxf(fminf(last, (t.upper[a] - boundsMin[a]) * cellSizeRCP[a] + 0.00001f), l);
        lo[a] = static_cast<unsigned>(l);
        hi[a] = static_cast<unsigned>(h);
    }
}

// The leaf resolutions of a final top cell.
VELKOR_DEVICE VELKOR_FORCEINLINE void leafResolution(unsigned packed, unsigned lr[3]) {
    lr[0] = packed & kLeafResolutionMask;
    lr[1] = (packed >> 8) & kLeafResolutionMask;
    lr[2] = (packed >> 16) & kLeafResolutionMask;
}

struct LeafRange {
    int lo[3];
    int hi[3];  // exclusive
    unsigned lr[3];
    unsigned first;  // global id of the top cell's first leaf cell
    vec3f cellMin;
};

// Leaf cells lo..hi-1 of top cell `key` covered by the triangle's box, clipped to that cell.
VELKOR_DEVICE VELKOR_FORCEINLINE LeafRange leafLevelRange(const TriangleBox& t, unsigned key,
                                                          const device::PitchedPtr& topLevelCells, unsigned resX,
                                                          unsigned resY, const vec3f& boundsMin, const vec3f& cellSize) {
    LeafRange r;
    const unsigned slice = resX * resY;
    const unsigned cx = key % resX, cy = (key % slice) / resX, cz = key / slice;
    const uint2 cell = *topCell(topLevelCells, cx, cy, cz, resY);
    r.first = cell.x;
    leafResolution(cell.y, r.lr);
    const unsigned c[3] = {cx, cy, cz};
    for (int a = 0; a < 3; ++a) {
        const float lrf = static_cast<float>(r.lr[a]);
        r.cellMin[a] = static_cast<float>(c[a]) * cellSize[a] + boundsMin[a];
        // A flat axis (zero cell size) has one leaf cell that holds everything.
        const float leafRCP = cellSize[a] > 0.f ? device::fastDivide(lrf, cellSize[a]) : 0.f;
        int lo = truncateToInt((t.lower[a] - r.cellMin[a]) * leafRCP - 0.00001f);
        int hi = truncateToInt(leafRCP * (t.upper[a] - r.cellMin[a]) + 1.00001f);
        // Clamped to the cell on both sides: with 128 or more leaves on an axis, lr - 0.00001
        // rounds to lr, which would drop a triangle lying on the cell's upper face.
        const int last = static_cast<int>(r.lr[a]) - 1;
        lo = lo > 0 ? (lo < last ? lo : last) : 0;
        hi = hi < static_cast<int>(r.lr[a]) ? hi : static_cast<int>(r.lr[a]);
        r.lo[a] = lo;
        r.hi[a] = hi > lo ? hi : lo;
    }
    return r;
}

VELKOR_DEVICE VELKOR_FORCEINLINE unsigned leafPairCount(const LeafRange& r) {
    return unsigned(r.hi[0] - r.lo[0]) * unsigned(r.hi[1] - r.lo[1]) * unsigned(r.hi[2] - r.lo[2]);
}

VELKOR_DEVICE VELKOR_FORCEINLINE vec3f unitNormal(const TriangleBox& t) {
    const vec3f n = (t.v1 - t.v0) ^ (t.v2 - t.v0);
    return n * device::fastRsqrt(n % n);  // NaN for a degenerate triangle: every cell is rejected
}

// Conservative plane/cell test: the plane n.(p - v0) = 0 meets the box centre +- half iff the
// centre's distance to it is within the box's extent along n. (Asking instead that the plane
// point nearest to the centre lies in the box rejects cells whose corners the plane cuts.)
VELKOR_DEVICE VELKOR_FORCEINLINE bool planeMeetsBox(const vec3f& n, const vec3f& v0, const vec3f& centre,
                                                    const vec3f& half) {
    const float s = n % (centre - v0);
    return fabsf(s) <= half.x * fabsf(n.x) + half.y * fabsf(n.y) + half.z * fabsf(n.z);
}

// Block reduction of 128 per-thread counters; the sum ends in counters[0]. The steps after the
// second barrier run within the first warp and rely on its lanes seeing each other's writes,
// hence a warp barrier after every step.
VELKOR_DEVICE VELKOR_FORCEINLINE void reduceCounters(unsigned* counters, unsigned tid) {
    device::syncBlock();
    if (tid < 64) counters[tid] += counters[tid + 64];
    device::syncBlock();
    if (tid < 32) {
        counters[tid] += counters[tid + 32];
        device::syncWarp();
        if (tid < 16) counters[tid] += counters[tid + 16];
        device::syncWarp();
        if (tid < 8) counters[tid] += counters[tid + 8];
        device::syncWarp();
        if (tid < 4) counters[tid] += counters[tid + 4];
        device::syncWarp();
        if (tid < 2) counters[tid] += counters[tid + 2];
        device::syncWarp();
        if (tid < 1) counters[tid] += counters[tid + 1];
    }
}

// The range extraction shared by both levels: for sorted pairs, cell k gets [first, last + 1)
// of the positions holding key k; keys >= cellCount (ignored pairs) produce nothing.
template <class CellAddress>
VELKOR_DEVICE VELKOR_FORCEINLINE void extractRanges(const uint2* pairs, unsigned numPairs, unsigned cellCount,
                                                    const CellAddress& cellOf) {
    unsigned* keys = device::sharedMemory<unsigned>();
    const unsigned tid = linearThreadIndex();
    const unsigned size = blockSize();
    for (unsigned i = tid; i < kRangeThreads + 2; i += size) keys[i] = 0;
    const unsigned stride = kRangeThreads * numBlocks();
    for (unsigned chunk = linearBlockIndex() * kRangeThreads; chunk < numPairs; chunk += stride) {
        device::syncBlock();
        if (tid == 0) {
            if (chunk != 0) keys[0] = pairs[chunk - 1].x;
            if (chunk + kRangeThreads < numPairs) keys[kRangeThreads + 1] = pairs[chunk + kRangeThreads].x;
        }
        const unsigned i = chunk + tid;
        if (i < numPairs) keys[tid + 1] = pairs[i].x;
        device::syncBlock();
        if (i < numPairs) {
            const unsigned k = keys[tid + 1];
            if (k < cellCount) {
                uint2* cell = cellOf(k);
                if (i > 0 && keys[tid] != k) cell->x = i;
                if (i == numPairs - 1 || keys[tid + 2] != k) cell->y = i + 1;
            }
        }
    }
}

struct TopCellAddress {
    device::PitchedPtr cells;
    unsigned resX, resY;
    VELKOR_DEVICE uint2* operator()(unsigned k) const {
        const unsigned slice = resX * resY;
        return topCell(cells, k % resX, (k % slice) / resX, k / slice, resY);
    }
};

struct LeafCellAddress {
    uint2* cells;
    VELKOR_DEVICE uint2* operator()(unsigned k) const { return cells + k; }
};

}  // namespace

// ---- top level ----------------------------------------------------------------------------

template <int N>
VELKOR_KERNEL void countPairs(FaceSoup<N> aFaceSoup, unsigned aNumTriangles, vec3f aGridRes, vec3f aBoundsMin,
                              vec3f aCellSize, vec3f aCellSizeRCP, unsigned* oCounts) {
    (void)aFaceSoup;
    (void)aCellSize;
    unsigned* counters = device::sharedMemory<unsigned>();
    float* lowerBounds = reinterpret_cast<float*>(counters + kPairThreads);
    const unsigned tid = linearThreadIndex();
    counters[tid] = 0;
    unsigned count = 0;
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned i = tid + linearBlockIndex() * blockSize(); i < aNumTriangles; i += stride) {
        const TriangleBox t = fetchTriangleBox<N>(i);
        lowerBounds[3 * tid + 0] = t.lower.x;
        lowerBounds[3 * tid + 1] = t.lower.y;
        lowerBounds[3 * tid + 2] = t.lower.z;
        unsigned lo[3], hi[3];
        topLevelRange(t, aGridRes, aBoundsMin, aCellSizeRCP, lo, hi);
        count += (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
    }
    counters[tid] = count;
    reduceCounters(counters, tid);
    if (tid == 0) oCounts[linearBlockIndex()] = counters[0];
}

template <int N>
VELKOR_KERNEL void writePairs(FaceSoup<N> aFaceSoup, uint2* oPairs, unsigned aNumTriangles, unsigned* aStartIds,
                              vec3f aGridRes, vec3f aBoundsMin, vec3f aCellSize, vec3f aCellSizeRCP) {
    (void)aFaceSoup;
    unsigned* cursor = device::sharedMemory<unsigned>();
    float* normals = reinterpret_cast<float*>(cursor + 1);
    const unsigned tid = linearThreadIndex();
    if (tid == 0) *cursor = aStartIds[linearBlockIndex()];
    device::syncBlock();

    const unsigned resX = static_cast<unsigned>(aGridRes.x), resY = static_cast<unsigned>(aGridRes.y),
                   resZ = static_cast<unsigned>(aGridRes.z);
    const unsigned slice = resX * resY;
    const unsigned ignoredKey = slice * resZ;
    const vec3f half = aCellSize * 0.5f;
    const vec3f grownHalf = half + vec3f::rep(0.00001f);

    const unsigned stride = blockSize() * numBlocks();
    for (unsigned i = tid + linearBlockIndex() * blockSize(); i < aNumTriangles; i += stride) {
        const TriangleBox t = fetchTriangleBox<N>(i);
        unsigned lo[3], hi[3];
        topLevelRange(t, aGridRes, aBoundsMin, aCellSizeRCP, lo, hi);
        const unsigned count = (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
        unsigned pos = device::atomicAdd(cursor, count);

        if (lo[0] != hi[0] && lo[1] != hi[1] && lo[2] != hi[2]) {
            const vec3f n = unitNormal(t);
            normals[3 * tid + 0] = n.x;
            normals[3 * tid + 1] = n.y;
            normals[3 * tid + 2] = n.z;
            vec3f centre;
            centre.z = aBoundsMin.z + static_cast<float>(lo[2]) * aCellSize.z + half.z - aCellSize.z;
            for (unsigned z = lo[2]; z <= hi[2]; ++z) {
                centre.z += aCellSize.z;
                centre.y = aBoundsMin.y + static_cast<float>(lo[1]) * aCellSize.y + half.y - aCellSize.y;
                for (unsigned y = lo[1]; y <= hi[1]; ++y) {
                    centre.y += aCellSize.y;
                    centre.x = aBoundsMin.x + static_cast<float>(lo[0]) * aCellSize.x + half.x - aCellSize.x;
                    for (unsigned x = lo[0]; x <= hi[0]; ++x) {
                        centre.x += aCellSize.x;
                        const bool hit = planeMeetsBox(n, t.v0, centre, grownHalf);
                        oPairs[pos++] = make_uint2(hit ? x + y * resX + z * slice : ignoredKey, i);
                    }
                }
            }
        } else {
            for (unsigned z = lo[2]; z <= hi[2]; ++z)
                for (unsigned y = lo[1]; y <= hi[1]; ++y)
                    for (unsigned x = lo[0]; x <= hi[0]; ++x) oPairs[pos++] = make_uint2(x + y * resX + z * slice, i);
        }
    }
}

template <int N>
VELKOR_KERNEL void prepareCellRanges(FaceSoup<N> aFaceSoup, uint2* aSortedPairs, unsigned aNumPairs,
                                     device::PitchedPtr oTopLevelCells, unsigned aGridResX, unsigned aGridResY,
                                     unsigned aGridResZ) {
    (void)aFaceSoup;
    extractRanges(aSortedPairs, aNumPairs, aGridResX * aGridResY * aGridResZ,
                  TopCellAddress{oTopLevelCells, aGridResX, aGridResY});
}

// ---- leaf level ---------------------------------------------------------------------------

// One thread per top cell (grid-stride over cell ids, so any resolution fits one launch).
VELKOR_KERNEL void countLeafLevelCells(vec3f aCellSize, device::PitchedPtr oTopLevelCells, unsigned* oCellCounts,
                                       unsigned aGridResX, unsigned aGridResY, unsigned aGridResZ) {
    const unsigned cellCount = aGridResX * aGridResY * aGridResZ;
    const unsigned slice = aGridResX * aGridResY;
    const float volume = aCellSize.x * aCellSize.y * aCellSize.z;
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned id = linearThreadIndex() + linearBlockIndex() * blockSize(); id < cellCount; id += stride) {
        uint2* cell = topCell(oTopLevelCells, id % aGridResX, (id % slice) / aGridResX, id / slice, aGridResY);
        const unsigned n = cell->y - cell->x;
        unsigned lr[3] = {1, 1, 1};
        if (n > kMaxTrianglesUnsubdivided) {
            const float q = device::fastDivide(1.2f * static_cast<float>(n), volume);
            const float f = device::fastExp2(device::fastLog2(q) * 0.3333333134651184f);
            for (int a = 0; a < 3; ++a) {
                // Kept within 1..255: a flat cell would otherwise own no leaf cell, a huge
                // count would overflow its 8-bit field.
                const float r = aCellSize[a] * f;
                lr[a] = !(r >= 1.f) ? 1u : (r >= 255.f ? 255u : static_cast<unsigned>(r));
            }
        }
        oCellCounts[id] = lr[0] * lr[1] * lr[2];
        unsigned packed = lr[0] | (lr[1] << 8) | (lr[2] << 16);
        if (n <= kMaxTrianglesUnsubdivided) packed |= kLeafNotSubdividedBit;
        if (n >= 1) packed |= kLeafNonEmptyBit;
        *cell = make_uint2(id, packed);
    }
}

VELKOR_KERNEL void prepareTopLevelCellRanges(unsigned* aCellCounts, device::PitchedPtr oTopLevelCells,
                                             unsigned aGridResX, unsigned aGridResY, unsigned aGridResZ) {
    const unsigned cellCount = aGridResX * aGridResY * aGridResZ;
    const unsigned slice = aGridResX * aGridResY;
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned id = linearThreadIndex() + linearBlockIndex() * blockSize(); id < cellCount; id += stride)
        topCell(oTopLevelCells, id % aGridResX, (id % slice) / aGridResX, id / slice, aGridResY)->x = aCellCounts[id];
}

template <int N>
VELKOR_KERNEL void countLeafLevelPairs(FaceSoup<N> aFaceSoup, unsigned aNumTopLevelRefs, uint2* aTopLevelSortedPairs,
                                       device::PitchedPtr aTopLevelCells, unsigned aGridResX, unsigned aGridResY,
                                       unsigned aGridResZ, vec3f aBoundsMin, vec3f aCellSize, unsigned* oRefCounts) {
    (void)aFaceSoup;
    unsigned* counters = device::sharedMemory<unsigned>();
    float* lowerBounds = reinterpret_cast<float*>(counters + kPairThreads);
    const unsigned tid = linearThreadIndex();
    const unsigned cellCount = aGridResX * aGridResY * aGridResZ;
    unsigned count = 0;
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned i = tid + linearBlockIndex() * blockSize(); i < aNumTopLevelRefs; i += stride) {
        const uint2 pair = aTopLevelSortedPairs[i];
        if (pair.x >= cellCount) break;  // sorted: every later pair of this thread is ignored too
        const TriangleBox t = fetchTriangleBox<N>(pair.y);
        lowerBounds[3 * tid + 0] = t.lower.x;
        lowerBounds[3 * tid + 1] = t.lower.y;
        lowerBounds[3 * tid + 2] = t.lower.z;
        count += leafPairCount(leafLevelRange(t, pair.x, aTopLevelCells, aGridResX, aGridResY, aBoundsMin, aCellSize));
    }
    counters[tid] = count;
    reduceCounters(counters, tid);
    if (tid == 0) oRefCounts[linearBlockIndex()] = counters[0];
}

template <int N>
VELKOR_KERNEL void writeLeafLevelPairs(FaceSoup<N> aFaceSoup, unsigned aNumTopLevelRefs, uint2* aTopLevelSortedPairs,
                                       device::PitchedPtr aTopLevelCells, unsigned aNumLeafLevelCells,
                                       unsigned* aStartId, unsigned aGridResX, unsigned aGridResY,
                                       unsigned aGridResZ, vec3f aBoundsMin, vec3f aCellSize, uint2* oPairs) {
    (void)aFaceSoup;
    unsigned* cursor = device::sharedMemory<unsigned>();
    float* normals = reinterpret_cast<float*>(cursor + 1);
    const unsigned tid = linearThreadIndex();
    if (tid == 0) *cursor = aStartId[linearBlockIndex()];
    device::syncBlock();

    const unsigned cellCount = aGridResX * aGridResY * aGridResZ;
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned i = tid + linearBlockIndex() * blockSize(); i < aNumTopLevelRefs; i += stride) {
        const uint2 pair = aTopLevelSortedPairs[i];
        if (pair.x >= cellCount) break;
        const unsigned triangle = pair.y;
        const TriangleBox t = fetchTriangleBox<N>(triangle);
        const LeafRange r = leafLevelRange(t, pair.x, aTopLevelCells, aGridResX, aGridResY, aBoundsMin, aCellSize);
        const unsigned count = leafPairCount(r);
        unsigned pos = device::atomicAdd(cursor, count);
        const unsigned rowCells = r.lr[0], sliceCells = r.lr[0] * r.lr[1];

        if (r.hi[0] - r.lo[0] > 1 && r.hi[1] - r.lo[1] > 1 && r.hi[2] - r.lo[2] > 1) {
            const vec3f n = unitNormal(t);
            normals[3 * tid + 0] = n.x;
            normals[3 * tid + 1] = n.y;
            normals[3 * tid + 2] = n.z;
            vec3f leafSize;
            for (int a = 0; a < 3; ++a) leafSize[a] = device::fastDivide(aCellSize[a], static_cast<float>(r.lr[a]));
            const vec3f tolerance = leafSize * 0.50001f;
            vec3f centre;
            centre.z = r.cellMin.z + static_cast<float>(r.lo[2]) * leafSize.z + 0.5f * leafSize.z - leafSize.z;
            for (int z = r.lo[2]; z < r.hi[2]; ++z) {
                centre.z += leafSize.z;
                centre.y = r.cellMin.y + static_cast<float>(r.lo[1]) * leafSize.y + 0.5f * leafSize.y - leafSize.y;
                for (int y = r.lo[1]; y < r.hi[1]; ++y) {
                    centre.y += leafSize.y;
                    centre.x = r.cellMin.x + static_cast<float>(r.lo[0]) * leafSize.x + 0.5f * leafSize.x - leafSize.x;
                    for (int x = r.lo[0]; x < r.hi[0]; ++x) {
                        centre.x += leafSize.x;
                        const bool hit = planeMeetsBox(n, t.v0, centre, tolerance);
                        const unsigned id = r.first + unsigned(x) + unsigned(y) * rowCells + unsigned(z) * sliceCells;
                        oPairs[pos++] = make_uint2(hit ? id : aNumLeafLevelCells, triangle);
                    }
                }
            }
        } else {
            for (int z = r.lo[2]; z < r.hi[2]; ++z)
                for (int y = r.lo[1]; y < r.hi[1]; ++y)
                    for (int x = r.lo[0]; x < r.hi[0]; ++x)
                        oPairs[pos++] = make_uint2(r.first + unsigned(x) + unsigned(y) * rowCells + unsigned(z) * sliceCells,
                                                   triangle);
        }
    }
}

template <int N>
VELKOR_KERNEL void prepareLeafCellRanges(FaceSoup<N> oFaceSoup, uint2* aSortedPairs, unsigned aNumPairs,
                                         unsigned aNumLeafLevelCells, uint2* oGridCells) {
    extractRanges(aSortedPairs, aNumPairs, aNumLeafLevelCells, LeafCellAddress{oGridCells});
    device::syncBlock();
    const unsigned stride = blockSize() * numBlocks();
    for (unsigned i = linearThreadIndex() + linearBlockIndex() * blockSize(); i < aNumPairs; i += stride)
        oFaceSoup.references[i] = aSortedPairs[i].y;
}

// ---- host side ----------------------------------------------------------------------------

namespace {

vec3f floatResolution(const TwoLevelGrid& grid) {
    return vec3f(static_cast<float>(grid.res[0]), static_cast<float>(grid.res[1]), static_cast<float>(grid.res[2]));
}

void createEvents(device::Event* events, int count) {
    for (int i = 0; i < count; ++i)
        if (events[i] == nullptr) checkCudaCall(device::eventCreate(&events[i]));
}

}  // namespace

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
    topLevelCells = grid.allocateTopLevelBuffer();
    grid.clearTopLevelBuffer(topLevelCells);
    const unsigned pairs = buildTopLevel(grid, faceSoup, stream);
    buildLeafLevel(grid, faceSoup, pairs, stream);
    finishTiming();
}

template <int N>
unsigned FastTwoLevelGridBuilder::buildTopLevel(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, device::Stream stream) {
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
void FastTwoLevelGridBuilder::buildLeafLevel(TwoLevelGrid& grid, FaceSoup<N>& faceSoup, unsigned numTopLevelRefs,
                                             device::Stream stream) {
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

#define VELKOR_INSTANTIATE_BUILDER(N)                                                                                  \
    template void FastTwoLevelGridBuilder::setup<N>(TwoLevelGrid&, FaceSoup<N>&, const Face*, const Face*,             \
                                                    const KeyFrame&);                                                  \
    template void FastTwoLevelGridBuilder::build<N>(TwoLevelGrid&, FaceSoup<N>&);                                      \
    template void FastTwoLevelGridBuilder::rebuild<N>(TwoLevelGrid&, FaceSoup<N>&, device::Stream);                    \
    template unsigned FastTwoLevelGridBuilder::buildTopLevel<N>(TwoLevelGrid&, FaceSoup<N>&, device::Stream);          \
    template void FastTwoLevelGridBuilder::buildLeafLevel<N>(TwoLevelGrid&, FaceSoup<N>&, unsigned, device::Stream);

VELKOR_INSTANTIATE_BUILDER(0)
VELKOR_INSTANTIATE_BUILDER(1)
