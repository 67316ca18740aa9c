// Model files through the import library and the posing of their key frames: the first byte
// picks the format (see model_import_input.h), the rest is the file.
#include <cstdint>
#include <cstdlib>

#include "model_import_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!importModelInput(data, size)) std::abort();
    return 0;
}
