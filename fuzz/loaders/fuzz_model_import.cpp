// Model files through the import library and the posing of their key frames: the first byte
// picks the format (see model_import_input.h), the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model_import_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    if (!importModelInput(data, size, &why)) {
        std::fprintf(stderr, "broken invariant: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
