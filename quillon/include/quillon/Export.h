#pragma once

// The library is built with hidden visibility; only what carries QUILLON_API is part of its
// interface.
#if defined(_WIN32)
#  if defined(QUILLON_BUILDING)
#    define QUILLON_API __declspec(dllexport)
#  else
#    define QUILLON_API __declspec(dllimport)
#  endif
#  define QUILLON_LOCAL
#else
#  define QUILLON_API __attribute__((visibility("default")))
// Private helpers of exported classes stay inside the library.
#  define QUILLON_LOCAL __attribute__((visibility("hidden")))
#endif

namespace Quillon {
// Every text of the format and of the scene classes lives in a block of this size,
// terminating zero included.
constexpr unsigned textSize = 260;
} // namespace Quillon
