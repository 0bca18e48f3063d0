// The script evaluator on any input: no crash, no sanitizer report, no hang, and
// every way out of an evaluation leaves the nesting count at 0, with failures only
// as quillon::Error (anything else escapes and libFuzzer reports it). Boxes never
// block: message boxes do nothing, input boxes cancel, echo the default or answer.
// Each input is evaluated twice on one evaluator (the second run sees the variables
// of the first) and once more through ExecCommand on its parsed value.
//
// Build and run as json_roundtrip_fuzz.cpp describes, with its own corpus folder:
//   ninja -C build-fuzz -j2 script_eval_fuzz
//   mkdir -p fuzz-corpus-script
//   ./build-fuzz/fuzz/script_eval_fuzz -max_len=4096 -max_total_time=600 \
//       -rss_limit_mb=4096 -timeout=10 -dict=fuzz/script.dict fuzz-corpus-script
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/JSON.h"
#include "json/cJSONScript.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace {

class StubDialogs final : public quillon::Dialogs {
public:
    void MsgBox(std::u16string_view, std::u16string_view, quillon::MsgBoxIcon) override {
        ++calls_;
    }

    std::optional<std::u16string> InputBox(std::u16string_view prompt, std::u16string_view title,
                                           std::u16string_view defaultText) override {
        switch (++calls_ % 3) {
            case 0:
                return std::nullopt;
            case 1:
                return std::u16string(defaultText);
            default:
                return std::u16string(prompt) + std::u16string(title);
        }
    }

private:
    unsigned calls_ = 0;
};

// A whole evaluation's worth of text stays small, so that scripts that double a
// variable fail quickly instead of spending the time limit copying.
constexpr std::int32_t kMaxText = std::int32_t{1} << 20;

void Check(const quillon::cJSONScript& script) {
    if (script.NestingCount() != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text =
        quillon::utf8::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    StubDialogs dialogs;
    quillon::cJSONScript script(dialogs);
    script.MaxTextLength(kMaxText);
    for (int round = 0; round < 2; ++round) {
        try {
            const std::u16string out = script.Eval(text);
            if (out.size() > static_cast<std::size_t>(kMaxText)) __builtin_trap();
        } catch (const quillon::Error&) {
        }
        Check(script);
    }
    const quillon::Value root = quillon::JSON::ParseJson(text);
    try {
        script.ExecCommand(root);
    } catch (const quillon::Error&) {
    }
    Check(script);
    return 0;
}
