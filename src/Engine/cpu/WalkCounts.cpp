// The packet walks' counts, summed over threads (only measurement builds add to them).

#include <atomic>

#include "Engine/cpu/PacketTraversal.h"

namespace native_trace {

namespace {

// Keeps six running totals for each ray kind in static atomics, which callers add to, read back as
// one WalkCounts and set to zero.
struct SharedCounts {
    std::atomic<unsigned long long> values[6];
};
SharedCounts shared[2];  // closest hit, occlusion

}  // namespace

bool walkCountsBuilt() {
#if defined(VELKOR_WALK_COUNTERS)
    return true;
#else
    return false;
#endif
}

void addWalkCounts(bool aOcclusion, const WalkCounts& aCounts) {
    // The order here fixes each count's slot, and walkCounts unpacks by the same positions, so
    // change both together.
    const unsigned long long add[6] = {aCounts.packets,   aCounts.rays,       aCounts.topCells,
                                       aCounts.leafCells, aCounts.references, aCounts.tests};
    // No concurrent add is lost, but a reader may see some of one call's six adds without the
    // others.
    for (int i = 0; i < 6; ++i) shared[aOcclusion].values[i].fetch_add(add[i], std::memory_order_relaxed);
}

WalkCounts walkCounts(bool aOcclusion) {
    unsigned long long v[6];
    for (int i = 0; i < 6; ++i) v[i] = shared[aOcclusion].values[i].load(std::memory_order_relaxed);
    WalkCounts c;
    c.packets = v[0], c.rays = v[1], c.topCells = v[2], c.leafCells = v[3], c.references = v[4], c.tests = v[5];
    return c;
}

void resetWalkCounts() {
    // An add running alongside may survive in some slots and be wiped in others.
    for (SharedCounts& s : shared)
        for (auto& v : s.values) v.store(0, std::memory_order_relaxed);
}

}  // namespace native_trace
