// Hints to the kernel about large buffers the process is about to fill.
#pragma once

#include <cstddef>

namespace quillon {

// Asks for huge pages behind the 2 MiB-aligned inside of a buffer of at least a few
// MiB that is about to be written whole: one fault per 2 MiB instead of one per
// 4 KiB page. A hint only; without transparent huge pages nothing changes.
void AdviseHugePages(void* data, std::size_t bytes);

}  // namespace quillon
