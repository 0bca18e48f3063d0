// The browser opener for the life of the object; the one before is restored after.
#pragma once

#include <string>
#include <utility>

#include "platform/shell.h"

namespace quillon::test {

class ScopedBrowserOpener {
public:
    explicit ScopedBrowserOpener(std::string opener)
        : saved_(shell::SetBrowserOpener(std::move(opener))) {}
    ~ScopedBrowserOpener() { shell::SetBrowserOpener(saved_); }
    ScopedBrowserOpener(const ScopedBrowserOpener&) = delete;
    ScopedBrowserOpener& operator=(const ScopedBrowserOpener&) = delete;

private:
    std::string saved_;
};

}  // namespace quillon::test
