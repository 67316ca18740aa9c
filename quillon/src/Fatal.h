#pragma once

#include <string>

namespace Quillon::detail {

// The one way the library gives up on a file: the message goes to the standard error stream
// under the caption "Quillon Importer" and the process ends with exit code 666. Builds for the
// fuzzer (QUILLON_FATAL_THROWS) throw FatalError instead, so that one process can try many
// inputs and check that a rejected file leaves nothing behind.
[[noreturn]] void fatal(const std::string& message);

struct FatalError {
    std::string message;
};

constexpr int fatalExitCode = 666;

} // namespace Quillon::detail
