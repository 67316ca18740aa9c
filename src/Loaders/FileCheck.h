#pragma once
// Whether a model file can be read, asked before a loader (or the Quillon library, which ends
// the process on a file it cannot open) is given it.

#include <string>

// Empty when `fileName` opens for reading and is not a directory; otherwise the reason, as the
// system words it ("No such file or directory", "Permission denied", "Is a directory").
std::string fileReadProblem(const std::string& fileName);
