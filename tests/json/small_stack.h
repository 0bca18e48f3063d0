// The stack size the depth-bound tests give their threads: 1 MiB for the frames of
// the code under test.
#pragma once

#include <cstddef>

namespace quillon::test {

// glibc carves a thread's static TLS from its stack, and ThreadSanitizer keeps its
// per-thread state there (close to 800 KiB): under it the request is 1 MiB larger,
// so that the frames still get their 1 MiB.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kSmallStack = std::size_t{2} << 20;
#else
inline constexpr std::size_t kSmallStack = std::size_t{1} << 20;
#endif

}  // namespace quillon::test
