// Small file helpers of the aria2 module: descriptors owned, folders and private files
// made, small files read without following links.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/result.h"

namespace quillon::aria2::files {

// Owns one descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_;
};

// Creates the folder and its parents (0700); the last one with the given mode. A
// failure says "cannot create PATH: WHY", its code errno's.
Result<void> MakeFolders(const std::string& path, mode_t mode);

// Writes a file readable by the user alone, through a new file renamed into place so
// that a reader never sees half of it. A failure says "cannot write PATH: WHY".
Result<void> WritePrivateFile(const std::string& path, const std::string& bytes);

std::string Errno(int err);

}  // namespace quillon::aria2::files
