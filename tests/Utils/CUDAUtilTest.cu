// Device choice over made-up devices, its messages, and the two fatal error formats.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Device/api/Launch.h"
#include "Utils/CUDAUtil.h"

namespace {

DeviceCandidate makeDevice(const char* name, int major, int minor, int processors, int clockKHz, bool maps = true) {
    DeviceCandidate d;
    d.name = name;
    d.major = major;
    d.minor = minor;
    d.multiProcessorCount = processors;
    d.clockRate = clockKHz;
    d.canMapHostMemory = maps;
    return d;
}

struct ChoiceCase {
    const char* what;
    std::vector<DeviceCandidate> devices;
    int expected;
};

TEST(ChooseDevice, SelectionTable) {
    const std::vector<ChoiceCase> cases = {
        {"one device", {makeDevice("a", 1, 0, 1, 1)}, 0},
        {"same capability and processors: the second wins with a higher clock",
         {makeDevice("a", 2, 0, 16, 1000), makeDevice("b", 2, 0, 16, 1001)}, 1},
        {"same capability, processors and clock: the earlier stays",
         {makeDevice("a", 2, 0, 16, 1000), makeDevice("b", 2, 0, 16, 1000)}, 0},
        {"same capability and processors, lower clock: the earlier stays",
         {makeDevice("a", 2, 0, 16, 1000), makeDevice("b", 2, 0, 16, 999)}, 0},
        {"higher capability wins with fewer processors and a lower clock",
         {makeDevice("a", 1, 3, 30, 1500), makeDevice("b", 2, 0, 2, 500)}, 1},
        {"higher minor wins", {makeDevice("a", 1, 2, 30, 1500), makeDevice("b", 1, 3, 1, 1)}, 1},
        {"lower capability loses despite more processors",
         {makeDevice("a", 2, 0, 2, 500), makeDevice("b", 1, 3, 30, 1500)}, 0},
        {"same capability, more processors wins with a lower clock",
         {makeDevice("a", 1, 3, 10, 1500), makeDevice("b", 1, 3, 11, 1)}, 1},
        {"same capability, fewer processors loses with a higher clock",
         {makeDevice("a", 1, 3, 10, 1500), makeDevice("b", 1, 3, 9, 9000)}, 0},
        {"higher major with lower minor wins", {makeDevice("a", 1, 3, 10, 1), makeDevice("b", 2, 0, 10, 1)}, 1},
        {"the best is carried along the list",
         {makeDevice("a", 1, 1, 4, 100), makeDevice("b", 1, 2, 4, 100), makeDevice("c", 1, 2, 4, 90),
          makeDevice("d", 1, 2, 8, 50), makeDevice("e", 1, 2, 8, 60), makeDevice("f", 1, 1, 99, 999)},
         4},
    };
    for (const ChoiceCase& c : cases) EXPECT_EQ(pickBestDevice(c.devices), c.expected) << c.what;
}

std::string announce(const std::vector<DeviceCandidate>& devices, int* best) {
    testing::internal::CaptureStdout();
    *best = announceDeviceChoice(devices);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(ChooseDevice, MessagesNameTheChoiceAndItsWarnings) {
    int best = -1;
    EXPECT_EQ(announce({makeDevice("Fast One", 2, 1, 8, 1000)}, &best), "Will use device 0 with capability 2.1 (Fast One)\n");
    EXPECT_EQ(best, 0);

    // A device of capability 1.1 is used with a warning; the index is a plain decimal.
    std::vector<DeviceCandidate> many;
    for (int i = 0; i < 11; ++i) many.push_back(makeDevice("old", 1, 0, 4, 100));
    many[10] = makeDevice("Old Card", 1, 1, 4, 100);
    EXPECT_EQ(announce(many, &best),
              "Will use device 10 with capability 1.1 (Old Card)\n"
              "Warning: code is compiled for devices with capability 1.2 or higher!\n");
    EXPECT_EQ(best, 10);

    EXPECT_EQ(announce({makeDevice("No Map", 1, 3, 8, 1000, false)}, &best),
              "Will use device 0 with capability 1.3 (No Map)\n"
              "Warning: this device does not support mapped memory!\n");
    EXPECT_EQ(announce({makeDevice("Both", 1, 0, 8, 1000, false)}, &best),
              "Will use device 0 with capability 1.0 (Both)\n"
              "Warning: code is compiled for devices with capability 1.2 or higher!\n"
              "Warning: this device does not support mapped memory!\n");
    // 1.2 and 0.5 sit on either side of the capability rule as written (major <= 1 and minor < 2).
    EXPECT_EQ(announce({makeDevice("Min", 1, 2, 8, 1000)}, &best), "Will use device 0 with capability 1.2 (Min)\n");
    EXPECT_EQ(announce({makeDevice("Odd", 2, 0, 8, 1000)}, &best), "Will use device 0 with capability 2.0 (Odd)\n");
}

TEST(ChooseDevice, SilencedLogPrintsNothing) {
    consoleLog().setSilent(true);
    int best = -1;
    const std::string out = announce({makeDevice("a", 1, 0, 1, 1, false)}, &best);
    consoleLog().setSilent(false);
    EXPECT_EQ(out, "");
    EXPECT_EQ(best, 0);
}

TEST(ChooseDeviceDeathTest, NoDeviceEndsWithExitCodeOne) {
    // The message goes to standard output; the child sends that to the checked error stream.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            announceDeviceChoice({});
        },
        testing::ExitedWithCode(1), "^Error: no device with CUDA support found\\.\n$");
}

// The host is the cpu backend's one device: capability 1.2, mapped memory, the processor's name.
TEST(ChooseDevice, CpuBackendChoosesTheHost) {
#if defined(VELKOR_BACKEND_CUDA)
    GTEST_SKIP() << "needs the cpu backend";
#else
    device::DeviceProperties p;
    ASSERT_EQ(device::getDeviceProperties(&p, 0), device::success);
    EXPECT_GE(p.multiProcessorCount, 1);
    EXPECT_EQ(p.canMapHostMemory, 1);
    testing::internal::CaptureStdout();
    chooseDevice(0, nullptr);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Will use device 0 with capability 1.2 (" + std::string(p.name) + ")\n");
#endif
}

std::string escapeRegex(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\.^$|()[]{}*+?").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

TEST(ErrorRuleDeathTest, FailedCallPrintsFileLineAndTextThenExitsWithOne) {
    const int line = __LINE__ + 1;
    EXPECT_EXIT(checkCudaCall(device::setDevice(7)), testing::ExitedWithCode(1),
                "^" + escapeRegex(std::string("Cuda error in file '") + __FILE__ + "' in line " + std::to_string(line) +
                                  " : " + device::getErrorString(device::setDevice(7)) + ".\n") + "$");
}

TEST(ErrorRuleDeathTest, SuccessfulCallContinues) {
    EXPECT_EXIT(
        {
            checkCudaCall(device::setDevice(0));
            checkKernelLaunch();
            std::exit(5);
        },
        testing::ExitedWithCode(5), "");
}

VELKOR_KERNEL void neverRuns(unsigned* out) { out[0] = 1; }

TEST(ErrorRuleDeathTest, FailedLaunchPrintsTwoLineMessageThenExitsWithOne) {
    unsigned* out = nullptr;
    checkCudaCall(device::malloc(&out, sizeof(unsigned)));
    const int line = __LINE__ + 4;
    EXPECT_EXIT(
        {
            device::launch(neverRuns, dim3(0), dim3(32), 0, 0, out);
            checkKernelLaunch();
        },
        testing::ExitedWithCode(1),
        "^" + escapeRegex(std::string("Cuda error: Kernel Execution failed.\n in file '") + __FILE__ + "' in line " +
                          std::to_string(line) + " : " + device::getErrorString(device::errorInvalidConfiguration) +
                          ".\n") + "$");
    checkCudaCall(device::free(out));
}

}  // namespace
