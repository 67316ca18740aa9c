// Entry point of velkor: the interactive program, or the headless runner with --headless.
#include <cstring>

#include "Application/Headless.h"
#include "Utils/CUDAUtil.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--headless") == 0) return runHeadless(argc, argv);
    chooseDevice(argc, argv);
    return 0;
}
