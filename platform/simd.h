// Whether the SSE2 code paths are compiled: QUILLON_USE_SSE2 is 1 where the target
// has SSE2, unless the build asks for the portable code everywhere (the CMake option
// QUILLON_SCALAR), which is how the scalar halves of those paths get built and tested
// on x86-64. Every SSE2 code path is under `#if QUILLON_USE_SSE2`, not under __SSE2__.
#pragma once

#if defined(__SSE2__) && !defined(QUILLON_SCALAR)
#define QUILLON_USE_SSE2 1
#include <emmintrin.h>
#else
#define QUILLON_USE_SSE2 0
#endif
