// The importer process's answer as the program reads it (see model_stream_input.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model_stream_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    if (!readModelStreamInput(data, size, &why)) {
        std::fprintf(stderr, "broken invariant: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
