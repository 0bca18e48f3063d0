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

bool MakeFolders(const std::string& path, mode_t mode) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

bool WritePrivateFile(const std::string& path, const std::string& bytes, std::string& why) {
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
    if (!ok) {
        why = "cannot write " + path + ": " + Errno(errno);
        ::unlink(temp.c_str());
    }
    return ok;
}

std::string ReadSmallFile(const std::string& path, std::size_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string bytes;
    char buf[4096];
    ssize_t n;
    while (fd.get() >= 0 && bytes.size() < limit && (n = ::read(fd.get(), buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<std::size_t>(n));
    return bytes;
}

}  // namespace quillon::aria2::files
