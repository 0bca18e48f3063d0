#include "aria2/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon::aria2::files {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::string Errno(int err) { return std::strerror(err); }

Result<void> MakeFolders(const std::string& path, mode_t mode) {
    const auto failed = [&path] {
        const int err = errno;
        return Fail(Failure::Transport, "cannot create " + path + ": " + Errno(err), err);
    };
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return failed();
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return failed();
    return Done();
}

Result<void> WritePrivateFile(const std::string& path, const std::string& bytes) {
    const std::string temp = path + ".new";
    ::unlink(temp.c_str());
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool ok = fd.get() >= 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd.get()) == 0;
    fd.reset();
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (ok) return Done();
    const int err = errno;
    ::unlink(temp.c_str());
    return Fail(Failure::Transport, "cannot write " + path + ": " + Errno(err), err);
}

}  // namespace quillon::aria2::files
