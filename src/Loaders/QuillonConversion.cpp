#include "Loaders/QuillonConversion.h"

#include <cstdio>

// Until the Quillon library is linked in, such files load nothing.
void convertQuillonScene(const std::string& fileName) {
    std::fprintf(stderr, "Quillon models are not supported yet: %s\n", fileName.c_str());
    std::fflush(stderr);
}
