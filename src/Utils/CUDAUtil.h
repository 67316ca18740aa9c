#pragma once
// Device choice and the program-wide error rule: every runtime call and every kernel
// launch is tested; a failure prints one fixed-format message and ends the process with
// exit code 1. There is no recovery path.

#include <string>
#include <vector>

#include "Device/api/Device.h"

// The console log: progress messages on standard output, one for the process.
class ConsoleLog {
public:
    static ConsoleLog& instance();
    void print(const char* text);  // printf("%s", text)
    void print(int value);         // printf("%d", value)
    void setSilent(bool silent) { silent_ = silent; }
    bool silent() const { return silent_; }

private:
    bool silent_ = false;
};

inline ConsoleLog& consoleLog() { return ConsoleLog::instance(); }

// Runtime failure: "Cuda error in file '%s' in line %i : %s.\n" on stderr, exit(1).
void reportCudaError(device::Error error, const char* file, int line);
// Launch failure: "Cuda error: %s in file '%s' in line %i : %s.\n" on stderr, exit(1).
void reportKernelLaunchError(const char* message, device::Error error, const char* file, int line);

#define checkCudaCall(call)                                                          \
    do {                                                                             \
        const device::Error velkorCallResult_ = (call);                              \
        if (velkorCallResult_ != device::success)                                    \
            reportCudaError(velkorCallResult_, __FILE__, __LINE__);                  \
    } while (0)

#define checkKernelLaunch()                                                          \
    do {                                                                             \
        const device::Error velkorLaunchResult_ = device::getLastError();            \
        if (velkorLaunchResult_ != device::success)                                  \
            reportKernelLaunchError("Kernel Execution failed.\n", velkorLaunchResult_, \
                                    __FILE__, __LINE__);                             \
    } while (0)

// What the choice reads of one device.
struct DeviceCandidate {
    std::string name;
    int major = 0;
    int minor = 0;
    int multiProcessorCount = 0;
    int clockRate = 0;
    bool canMapHostMemory = false;
};

// Index of the device the program should use among a non-empty list: higher capability
// wins; at equal capability more multiprocessors, or as many and a higher clock.
int pickBestDevice(const std::vector<DeviceCandidate>& devices);

// Picks the device among `devices` and prints the choice and its warnings through the
// console log ("Will use device ...", capability below 1.2, no mapped memory). An empty
// list prints "Error: no device with CUDA support found.\n" and ends the process with 1.
int announceDeviceChoice(const std::vector<DeviceCandidate>& devices);

// Chooses and sets the device, enabling mapped page-locked memory; prints the choice.
// Every failure ends the process. The arguments are accepted and not used.
void chooseDevice(int argc, char** argv);
