/*
 * Selects the device the process runs on and ends the process when a runtime call fails. The
 * choice first turns what the runtime reports into plain records, then ranks and announces them,
 * so ranking needs no runtime call. Its messages go through the console log and disappear when
 * that is silent, whereas the two report functions write to stderr regardless.
 */
#include "Utils/CUDAUtil.h"

#include <cstdio>
#include <cstdlib>

ConsoleLog& ConsoleLog::instance() {
    static ConsoleLog log;
    return log;
}

void ConsoleLog::print(const char* text) {
    if (!silent_) std::printf("%s", text);
}

void ConsoleLog::print(int value) {
    if (!silent_) std::printf("%d", value);
}

void reportCudaError(device::Error error, const char* file, int line) {
    // Standard output may be buffered; flushing it first keeps earlier progress messages ahead of
    // the error.
    std::fflush(stdout);
    std::fprintf(stderr, "Cuda error in file '%s' in line %i : %s.\n", file, line, device::getErrorString(error));
    std::exit(1);
}

void reportKernelLaunchError(const char* message, device::Error error, const char* file, int line) {
    std::fflush(stdout);
    std::fprintf(stderr, "Cuda error: %s in file '%s' in line %i : %s.\n", message, file, line,
                 device::getErrorString(error));
    std::exit(1);
}

// One pass keeps the best index so far. Only a strictly better device replaces it, so equal
// devices resolve to the lowest index. An empty list would also return 0, which is no valid index.
int pickBestDevice(const std::vector<DeviceCandidate>& devices) {
    int best = 0;
    for (int i = 1; i < static_cast<int>(devices.size()); ++i) {
        const DeviceCandidate& b = devices[best];
        const DeviceCandidate& c = devices[i];
        const bool higherCapability = c.major > b.major || (c.major == b.major && c.minor > b.minor);
        // This matters only when higherCapability is false, and then both >= tests can hold only
        // for equal versions.
        const bool sameCapability = c.major >= b.major && c.minor >= b.minor;
        // The clock counts only between equal multiprocessor counts: 8 at clock 1000 beat 4 at
        // clock 2000.
        const bool faster = c.multiProcessorCount >= b.multiProcessorCount &&
                            (c.multiProcessorCount > b.multiProcessorCount || c.clockRate > b.clockRate);
        if (higherCapability || (sameCapability && faster)) best = i;
    }
    return best;
}

namespace {

// Runtime failures inside the device choice have their own message on standard output.
void checkChoiceCall(device::Error error, const char* file, int line) {
    if (error == device::success) return;
    ConsoleLog& log = consoleLog();
    log.print("CUDA error in ");
    log.print(file);
    log.print(" line ");
    log.print(line);
    log.print(" : ");
    log.print(device::getErrorString(error));
    log.print("\n");
    std::fflush(stdout);
    std::exit(1);
}

#define checkChoice(call) checkChoiceCall((call), __FILE__, __LINE__)

DeviceCandidate describe(int index) {
    device::DeviceProperties p;
    checkChoice(device::getDeviceProperties(&p, index));
    DeviceCandidate c;
    c.name = p.name;
    c.major = p.major;
    c.minor = p.minor;
    c.multiProcessorCount = p.multiProcessorCount;
    c.clockRate = p.clockRate;
    c.canMapHostMemory = p.canMapHostMemory != 0;
    return c;
}

}  // namespace

int announceDeviceChoice(const std::vector<DeviceCandidate>& devices) {
    ConsoleLog& log = consoleLog();
    // Must come before the ranking, whose result is used as an index.
    if (devices.empty()) {
        log.print("Error: no device with CUDA support found.\n");
        std::fflush(stdout);
        std::exit(1);
    }
    const int best = pickBestDevice(devices);
    const DeviceCandidate& chosen = devices[best];
    log.print("Will use device ");
    log.print(best);
    log.print(" with capability ");
    log.print(chosen.major);
    log.print(".");
    log.print(chosen.minor);
    log.print(" (");
    log.print(chosen.name.c_str());
    log.print(")\n");
    if (chosen.major <= 1 && chosen.minor < 2)
        log.print("Warning: code is compiled for devices with capability 1.2 or higher!\n");
    if (!chosen.canMapHostMemory) log.print("Warning: this device does not support mapped memory!\n");
    return best;
}

void chooseDevice(int, char**) {
    checkChoice(device::setDeviceFlags(device::deviceMapHost));
    int count = 0;
    checkChoice(device::getDeviceCount(&count));
    std::vector<DeviceCandidate> devices;
    // reserve takes an unsigned size, so a negative count would turn into a huge request.
    devices.reserve(count > 0 ? count : 0);
    for (int i = 0; i < count; ++i) devices.push_back(describe(i));
    const int best = announceDeviceChoice(devices);
    // The mapped-memory warning and this flag call exclude each other, so printing every
    // message first keeps the output order of the choice.
    if (devices[best].canMapHostMemory) checkChoice(device::setDeviceFlags(device::deviceMapHost));
    // The list was filled in device order from 0, so the list index is also the device number.
    checkChoice(device::setDevice(best));
}
