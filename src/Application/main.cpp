// Entry point of velkor. For now it chooses the device and reports the choice.
#include "Utils/CUDAUtil.h"

int main(int argc, char** argv) {
    chooseDevice(argc, argv);
    return 0;
}
