#include "Loaders/FileCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string fileReadProblem(const std::string& fileName) {
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr) return std::strerror(errno);
    struct stat info;
    const int statError = fstat(fileno(file), &info) != 0 ? errno : 0;
    std::fclose(file);
    if (statError != 0) return std::strerror(statError);
    // A directory opens for reading on Linux; only reading it fails.
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    return {};
}
