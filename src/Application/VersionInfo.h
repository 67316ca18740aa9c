#pragma once
// What `velkor --version` prints.

#include <string>

// The version number, set once in the top-level CMakeLists.txt.
const char* velkorVersion();

// "velkor <version>", the device backend and, on the cpu backend, the instruction set the
// packet trace uses in this process (after VELKOR_ISA), one per line.
std::string versionText();
