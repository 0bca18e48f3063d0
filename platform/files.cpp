/*
 * Reads a whole regular file up to a byte limit and reports each failure with an errno code. The
 * descriptor is opened non-blocking, checked with fstat, then read in chunks until end of file or
 * one byte past the limit.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon::files {
namespace {

Failure CannotRead(const std::string& path, int err) {
    return Fail(Failure::Transport, path + ": cannot read: " + std::strerror(err), err);
}

}  // namespace

Result<std::string> ReadSmallFile(const std::string& path, std::size_t limit, Links links,
                                  mode_t* mode) {
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return CannotRead(path, errno);
    // Closes the descriptor on every return after a successful open.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return CannotRead(path, errno);
    // Checked on the open descriptor, so a FIFO or device is refused before any read.
    if (!S_ISREG(st.st_mode)) return Fail(Failure::Invalid, path + ": not a regular file", EINVAL);
    if (mode) *mode = st.st_mode;
    std::string text;
    char buffer[65536];
    for (;;) {
        // One byte past the limit tells a file of exactly the limit from a larger one.
        const std::size_t room = limit + 1 - text.size();
        // With limit 10 at most 11 bytes are ever requested, and the eleventh triggers EFBIG.
        const ssize_t n = ::read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return CannotRead(path, errno);
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit)
            return Fail(Failure::Invalid,
                        path + ": larger than " + std::to_string(limit) + " bytes; not read",
                        EFBIG);
    }
}

}  // namespace quillon::files
