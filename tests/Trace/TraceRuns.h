/*
 * Copies test rays to the device, launches a kernel over a scene's grid and brings the results
 * back as host vectors indexed by ray. Two runs launch a grid walk directly, one lane per ray,
 * while the others go through the trace kernel, either as launchTrace selects it or in its generic
 * form. One RayUpload holds the device memory of a run, and its output is read as rows of one
 * value per ray, or as one vec3f per ray for shadow traces. Trace runs must set dcNumRays before
 * the launch; the walks get the count as an argument.
 */
#pragma once
// Runs rays of a test scene through the grid walks and the trace kernel. Include from .cu only.

#include <vector>

#include "Control/Algorithm/TwoLevelGridTraverser.h"
#include "Device/api/Launch.h"
#include "Engine/RayBuffers.h"
#include "Engine/TraceKernel.h"
#include "Intersector/SimpleIntersector.h"
#include "TraceScene.h"
#include "Utils/CUDAUtil.h"

// Which triangle storage a test scene fills.
template <class tScene> struct SoupIndex;
// Recovers N from the scene type, so callers of the run functions need not spell it out. The
// primary template has no definition, so any other scene type fails to compile.
template <int N> struct SoupIndex<DeviceScene<N>> { static constexpr int value = N; };
template <int N> struct SoupIndex<BuiltScene<N>> { static constexpr int value = N; };

struct TraceResult {
    std::vector<float> distances;
    std::vector<unsigned> hitRefs;
};

// Rays from a buffer, with an optional initial distance per ray (kNoHit when absent).
struct BufferRayGenerator {
    const TestRay* rays;
    const float* initial;
    // The returned value is the distance the ray starts with. Both pointers are read inside the
    // kernel, so they must be device memory.
    VELKOR_DEVICE float operator()(unsigned aRayId, vec3f& oRayOrg, vec3f& oRayDir) const {
        oRayOrg = rays[aRayId].o;
        oRayDir = rays[aRayId].d;
        return initial ? initial[aRayId] : kNoHit;
    }
};

template <int N>
VELKOR_KERNEL void walkPerLane(FaceSoup<N> aStorage, const TestRay* aRays, unsigned aCount, float* oDistances,
                               unsigned* oHitRefs) {
    const unsigned k = blockIdx.x * blockDim.x + threadIdx.x;
    // The last block can have more lanes than rays are left. Those lanes still enter the
    // traversal, with live false, unlike in walkDirection, where they return at once.
    const bool live = k < aCount;
    // The substitute ray avoids reading past the end of aRays, and its direction has no zero
    // component to invert.
    const TestRay r = live ? aRays[k] : TestRay{vec3f(0.f), vec3f(1.f)};
    const vec3f inv(device::fastRcp(r.d.x), device::fastRcp(r.d.y), device::fastRcp(r.d.z));
    float best = kNoHit;
    unsigned hitRef = ~0u;
    using Intersector = SimpleInverseIntersector<FaceSoup<N>>;
    TwoLevelGridTraverser<FaceSoup<N>, Intersector>::traverse(r.o, inv, live, best, hitRef, aStorage, Intersector());
    // Both outputs are rows of aCount values in one buffer, so a surplus lane writing its distance
    // at k = aCount would overwrite the hit reference of ray 0.
    if (live) {
        oDistances[k] = best;
        oHitRefs[k] = hitRef;
    }
}

template <int N>
VELKOR_KERNEL void walkDirection(FaceSoup<N> aStorage, const TestRay* aRays, unsigned aCount, float* oDistances,
                                 unsigned* oHitRefs) {
    const unsigned k = blockIdx.x * blockDim.x + threadIdx.x;
    if (k >= aCount) return;
    float best = kNoHit;
    unsigned hitRef = ~0u;
    TwoLevelGridDirectionTraverser<FaceSoup<N>>::traverse(aRays[k].o, aRays[k].d, best, hitRef, aStorage);
    oDistances[k] = best;
    oHitRefs[k] = hitRef;
}

// Device copies for one run.
class RayUpload {
public:
    // The extra bytes keep the requested sizes above zero when there are no rays. The output has
    // room for eight 4-byte values per ray, the most a run here reads back.
    explicit RayUpload(const std::vector<TestRay>& rays) : count_(static_cast<unsigned>(rays.size())) {
        checkCudaCall(device::malloc(&rays_, rays.size() * sizeof(TestRay) + 1));
        checkCudaCall(device::memcpy(rays_, rays.data(), rays.size() * sizeof(TestRay), device::CopyKind::hostToDevice));
        checkCudaCall(device::malloc(&output_, size_t(count_) * 8 * 4 + 4));
        checkCudaCall(device::malloc(&counter_, 4));
    }
    ~RayUpload() {
        checkCudaCall(device::free(rays_));
        checkCudaCall(device::free(output_));
        checkCudaCall(device::free(counter_));
    }
    unsigned count() const { return count_; }
    TestRay* rays() const { return rays_; }
    float* output() const { return output_; }
    // Clears the counter on every call, so fetch it once per launch, as the launch argument, and
    // not while a kernel is using it.
    int* counter() const {
        checkCudaCall(device::memset(counter_, 0, 4));
        return counter_;
    }
    void setNumRays() const { checkCudaCall(device::copyToSymbol(dcNumRays, &count_, sizeof(count_))); }

private:
    unsigned count_;
    TestRay* rays_ = nullptr;
    float* output_ = nullptr;
    int* counter_ = nullptr;
};

// Row r starts at element r * count: with 100 rays, row 7 begins at element 700. Hit references
// are copied as raw bits out of the float buffer, without conversion.
inline TraceResult readRows(const RayUpload& up, unsigned distanceRow, unsigned hitRefRow) {
    TraceResult r{std::vector<float>(up.count()), std::vector<unsigned>(up.count())};
    checkCudaCall(device::memcpy(r.distances.data(), up.output() + size_t(distanceRow) * up.count(), up.count() * 4,
                                 device::CopyKind::deviceToHost));
    checkCudaCall(device::memcpy(r.hitRefs.data(), up.output() + size_t(hitRefRow) * up.count(), up.count() * 4,
                                 device::CopyKind::deviceToHost));
    return r;
}

template <class tScene>
TraceResult runPerLaneWalk(const tScene& scene, const std::vector<TestRay>& rays) {
    RayUpload up(rays);
    // Rounds up to whole blocks of 128 lanes: 129 rays take 2 blocks and leave 127 surplus lanes.
    // The two output pointers are rows 0 and 1, which readRows picks up below.
    device::launch(walkPerLane<SoupIndex<tScene>::value>, dim3((up.count() + 127) / 128), dim3(128), 0, 0, scene.storage(), up.rays(), up.count(),
                   up.output(), reinterpret_cast<unsigned*>(up.output() + up.count()));
    checkKernelLaunch();
    return readRows(up, 0, 1);
}

template <class tScene>
TraceResult runDirectionWalk(const tScene& scene, const std::vector<TestRay>& rays) {
    RayUpload up(rays);
    device::launch(walkDirection<SoupIndex<tScene>::value>, dim3((up.count() + 127) / 128), dim3(128), 0, 0, scene.storage(), up.rays(),
                   up.count(), up.output(), reinterpret_cast<unsigned*>(up.output() + up.count()));
    checkKernelLaunch();
    return readRows(up, 0, 1);
}

// Which implementation of the trace family a run uses: the one launchTrace selects for this
// backend (on the cpu backend the native trace), or the generic kernel, the reference.
enum class TraceImpl { selected, generic };

inline const char* traceImplName(TraceImpl impl) { return impl == TraceImpl::generic ? "generic" : "selected"; }

// The caller names the storage, generator and traverser, since the traverser appears in no
// argument and cannot be deduced; the output buffer type is deduced. Both branches pass the same
// arguments, so results of the two implementations can be compared.
template <class tStorage, class tRayGenerator, template <class, class> class tTraverser, class tOutputBuffer>
void launchTraceWith(TraceImpl impl, const tStorage& aStorage, const tRayGenerator& aRayGenerator,
                     const tOutputBuffer& oOutputBuffer, int* aWorkCounter) {
    if (impl == TraceImpl::generic)
        launchGenericTrace<tStorage, tRayGenerator, tTraverser>(aStorage, aRayGenerator, oOutputBuffer, aWorkCounter, 0);
    else
        launchTrace<tStorage, tRayGenerator, tTraverser>(aStorage, aRayGenerator, oOutputBuffer, aWorkCounter, 0);
}

// The eight rows of a primary trace of `rays`.
template <class tScene>
std::vector<float> primaryTraceRows(const tScene& scene, const std::vector<TestRay>& rays, TraceImpl impl) {
    RayUpload up(rays);
    up.setNumRays();
    launchTraceWith<FaceSoup<SoupIndex<tScene>::value>, BufferRayGenerator, TwoLevelGridTraverser>(
        impl, scene.storage(), BufferRayGenerator{up.rays(), nullptr}, SimpleRayBuffer{up.output()}, up.counter());
    // Row 7 holds hit references as bits, not as float numbers. Some bit patterns are NaN, which
    // never equals itself, so compare that row by its bits.
    std::vector<float> rows(size_t(up.count()) * 8);
    checkCudaCall(device::memcpy(rows.data(), up.output(), rows.size() * 4, device::CopyKind::deviceToHost));
    return rows;
}

template <class tScene>
TraceResult runPrimaryTrace(const tScene& scene, const std::vector<TestRay>& rays,
                            TraceImpl impl = TraceImpl::selected) {
    RayUpload up(rays);
    up.setNumRays();
    launchTraceWith<FaceSoup<SoupIndex<tScene>::value>, BufferRayGenerator, TwoLevelGridTraverser>(
        impl, scene.storage(), BufferRayGenerator{up.rays(), nullptr}, SimpleRayBuffer{up.output()}, up.counter());
    // The primary trace leaves distances in row 6 and hit references in row 7, not in rows 0 and 1
    // as the walks do.
    return readRows(up, 6, 7);
}

// The occlusion buffer of a shadow trace of `rays` (initial distances per ray).
template <class tScene>
std::vector<vec3f> shadowTraceOutput(const tScene& scene, const std::vector<TestRay>& rays,
                                     const std::vector<float>& initial, TraceImpl impl) {
    RayUpload up(rays);
    up.setNumRays();
    float* init = nullptr;
    // Needs one initial distance per ray, because the generator indexes this array by ray id.
    checkCudaCall(device::malloc(&init, initial.size() * 4 + 4));
    checkCudaCall(device::memcpy(init, initial.data(), initial.size() * 4, device::CopyKind::hostToDevice));
    launchTraceWith<FaceSoup<SoupIndex<tScene>::value>, BufferRayGenerator, TwoLevelGridShadowTraverser>(
        impl, scene.storage(), BufferRayGenerator{up.rays(), init},
        OcclusionRayBuffer{reinterpret_cast<vec3f*>(up.output())}, up.counter());
    std::vector<vec3f> out(up.count());
    checkCudaCall(device::memcpy(out.data(), up.output(), up.count() * sizeof(vec3f), device::CopyKind::deviceToHost));
    // Freed only after the output is read back, since the launched kernel reads it through the
    // generator.
    checkCudaCall(device::free(init));
    return out;
}

template <class tScene>
std::vector<bool> runShadowTrace(const tScene& scene, const std::vector<TestRay>& rays,
                                 const std::vector<float>& initial, TraceImpl impl = TraceImpl::selected) {
    const std::vector<vec3f> out = shadowTraceOutput(scene, rays, initial, impl);
    std::vector<bool> blocked;
    for (size_t k = 0; k < out.size(); ++k) {
        // All three components must equal kNoHit; a single one is not enough to count the ray as
        // blocked.
        const bool isBlocked = out[k].x == kNoHit && out[k].y == kNoHit && out[k].z == kNoHit;
        if (!isBlocked) {
            // A visible sample stores the ray's direction as the kernel restored it.
            const vec3f d = roundTripDirection(rays[k].d);
            // The comparison is exact, so it needs the round-tripped direction: inverting twice
            // can change the last bits of rays[k].d. A mismatch is reported and the loop goes on,
            // as the fatal ASSERT macros work only in functions returning void.
            EXPECT_TRUE(out[k].x == d.x && out[k].y == d.y && out[k].z == d.z) << "ray " << k;
        }
        blocked.push_back(isBlocked);
    }
    return blocked;
}
