#include "Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace Quillon::detail {

void fatal(const std::string& message)
{
#if defined(QUILLON_FATAL_THROWS)
    throw FatalError{message};
#else
    // There is no message box on this platform: the caption and text go to the standard error
    // stream, which is what a user of the renderer sees.
    std::fprintf(stderr, "Quillon Importer: %s\n", message.c_str());
    std::fflush(stderr);
    std::exit(fatalExitCode);
#endif
}

} // namespace Quillon::detail
