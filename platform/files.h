// Small files read whole: a settings file, a record of Quillon's, a table under /proc.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/result.h"

namespace quillon::files {

// Whether the last part of the path may be a symbolic link.
enum class Links { Follow, Refuse };

// The whole of a regular file of at most limit bytes. It is opened without blocking, so
// that a FIFO in its place cannot hang the caller, and read only when it is a regular
// file. A failure says "PATH: cannot read: WHY", "PATH: not a regular file" or "PATH:
// larger than LIMIT bytes; not read"; its code is errno's (ENOENT: there is none,
// ELOOP: a link refused), EINVAL for another kind of file, EFBIG for one too large.
// mode, when given, receives the file's mode.
Result<std::string> ReadSmallFile(const std::string& path, std::size_t limit,
                                  Links links = Links::Refuse, mode_t* mode = nullptr);

}  // namespace quillon::files
