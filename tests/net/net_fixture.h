// Helpers of the service-client tests: environment settings restored on the way out,
// and recorders for the message boxes and the mouse pointer.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/pointer.h"

namespace quillon::test {

class EnvGuard {
public:
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::string& value) {
        Save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Save(name);
        ::unsetenv(name.c_str());
    }

private:
    void Save(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = std::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

struct ShownBox {
    std::u16string text, caption;
    MsgBoxIcon icon;
};

class RecordingDialogs final : public Dialogs {
public:
    RecordingDialogs() { SetCurrentDialogs(this); }
    ~RecordingDialogs() override { SetCurrentDialogs(nullptr); }
    void MsgBox(std::u16string_view text, std::u16string_view caption, MsgBoxIcon icon) override {
        shown.push_back({std::u16string(text), std::u16string(caption), icon});
    }
    std::optional<std::u16string> InputBox(std::u16string_view, std::u16string_view,
                                           std::u16string_view) override {
        return std::nullopt;
    }
    std::vector<ShownBox> shown;
};

class RecordingPointer final : public Pointer {
public:
    RecordingPointer() { SetCurrentPointer(this); }
    ~RecordingPointer() override { SetCurrentPointer(nullptr); }
    void SetMousePointer(MousePointer pointer) override { changes.push_back(pointer); }
    std::vector<MousePointer> changes;
};

// Clears the proxy settings libcurl would read, so that loopback requests go direct.
inline void ClearProxies(EnvGuard& env) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.Unset(name);
}

}  // namespace quillon::test
