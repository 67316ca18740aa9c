/*
 * Assembles the version report from the build-time VELKOR_VERSION; only builds without the cuda
 * backend ask packetKernels() for an instruction set name.
 */
#include "Application/VersionInfo.h"

#if !defined(VELKOR_BACKEND_CUDA)
#include "Engine/cpu/PacketTraversal.h"
#endif

const char* velkorVersion() { return VELKOR_VERSION; }

std::string versionText() {
    std::string text = std::string("velkor ") + velkorVersion() + "\n";
#if defined(VELKOR_BACKEND_CUDA)
    text += "backend: cuda\n";
#else
    text += "backend: cpu\n";
    text += std::string("instruction set: ") + native_trace::packetKernels().name + "\n";
#endif
    return text;
}
