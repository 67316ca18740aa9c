// Picks the packet kernels once, from what the processor offers among those built.

#include <cstdlib>
#include <cstring>

#include "Engine/cpu/PacketTraversal.h"

namespace native_trace {

#if defined(VELKOR_PACKET_AVX512)
extern const PacketKernels kAvx512PacketKernels;
#endif
#if defined(VELKOR_PACKET_AVX2)
extern const PacketKernels kAvx2PacketKernels;
#endif
extern const PacketKernels kSse2PacketKernels;

namespace {

// Any name other than the three compared here yields false, and outside x86 only "sse2" is
// accepted.
bool offers(const char* aName) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (std::strcmp(aName, "avx512") == 0)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
    if (std::strcmp(aName, "avx2") == 0)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
#endif
    return std::strcmp(aName, "sse2") == 0;
}

// Widest first.
const PacketKernels* const kBuilt[] = {
#if defined(VELKOR_PACKET_AVX512)
    &kAvx512PacketKernels,
#endif
#if defined(VELKOR_PACKET_AVX2)
    &kAvx2PacketKernels,
#endif
    &kSse2PacketKernels,
};

const PacketKernels& choose() {
    const char* wanted = std::getenv("VELKOR_ISA");
    if (wanted != nullptr && *wanted != '\0') {
        // A name that is not built, or that this processor cannot run, gives null here and falls
        // through to the automatic choice instead of failing.
        if (const PacketKernels* k = packetKernelsFor(wanted)) return *k;
    }
    // The order of kBuilt decides: the first entry the processor offers wins, so a narrower set
    // placed earlier would hide the wider ones.
    for (const PacketKernels* k : kBuilt)
        if (offers(k->name)) return *k;
    return kSse2PacketKernels;
}

}  // namespace

// Null covers both a name not among the built kernels and one the processor does not offer. aName
// itself must not be null, since strcmp reads it.
const PacketKernels* packetKernelsFor(const char* aName) {
    for (const PacketKernels* k : kBuilt)
        if (std::strcmp(k->name, aName) == 0) return offers(aName) ? k : nullptr;
    return nullptr;
}

const PacketKernels& packetKernels() {
    // Initialised on the first call, once even with concurrent callers; later changes to the
    // environment variable have no effect.
    static const PacketKernels& chosen = choose();
    return chosen;
}

}  // namespace native_trace
