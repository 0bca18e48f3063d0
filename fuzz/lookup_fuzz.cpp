// The lookup on any reply the service might send: RunLookup never throws, never
// crashes, and always leaves the window usable: the fetch button enabled, the input
// box as typed, exactly five result boxes, and a log that matches the outcome. Each
// input is one reply; it is looked up twice on the same window, so the second lookup
// starts from the boxes that the first one left.
//
// Build and run as json_roundtrip_fuzz.cpp describes, with its own corpus folder:
//   ninja -C build-fuzz -j2 lookup_fuzz
//   mkdir -p fuzz-corpus-lookup
//   ./build-fuzz/fuzz/lookup_fuzz -max_len=4096 -max_total_time=600 -timeout=10 \
//       -dict=fuzz/json.dict fuzz-corpus-lookup
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/Lookup.h"
#include "fuzz/fuzz_support.h"
#include "platform/utf8.h"

namespace {

using quillon::frm115u::LookupOutcome;

class MemoryView final : public quillon::frm115u::LookupView {
public:
    explicit MemoryView(std::u16string reply) : reply_(std::move(reply)) {}

    std::u16string CodeText() override { return code_; }
    void SetCodeText(std::u16string_view text) override { code_ = text; }
    std::u16string ResultText(int index) override { return boxes_.at(index); }
    void SetResultText(int index, std::u16string_view text) override { boxes_.at(index) = text; }
    std::u16string ReplyText() override { return text1_; }
    void SetReplyText(std::u16string_view text) override { text1_ = text; }
    void SetFetchEnabled(bool enabled) override { enabled_ = enabled; }
    void dispLST(std::u16string_view strD) override { log_.emplace_back(strD); }
    void UpdateListExtent() override {}
    std::u16string Fetch(std::u16string_view) override { return reply_; }
    void MsgBox(std::u16string_view, std::u16string_view) override { ++boxesShown_; }

    std::u16string code_ = u"http://115.com/file/c123456789";
    std::array<std::u16string, 5> boxes_;
    std::u16string text1_;
    std::u16string reply_;
    bool enabled_ = true;
    std::vector<std::u16string> log_;
    int boxesShown_ = 0;
};

[[noreturn]] void Fail(const char* what, const MemoryView& view) {
    std::fprintf(stderr, "lookup_fuzz: %s\nreply: %s\n", what,
                 quillon::fuzz::Shown(view.reply_).c_str());
    for (const auto& line : view.log_)
        std::fprintf(stderr, "log: %s\n", quillon::fuzz::Shown(line).c_str());
    std::abort();
}

void Check(std::u16string reply) {
    MemoryView view(std::move(reply));
    for (int round = 0; round < 2; ++round) {
        const std::size_t before = view.log_.size();
        const LookupOutcome outcome = quillon::frm115u::RunLookup(view);
        const std::size_t lines = view.log_.size() - before;
        if (!view.enabled_) Fail("the fetch button stays disabled", view);
        if (view.code_ != u"http://115.com/file/c123456789") Fail("the input box changed", view);
        if (view.text1_ != view.reply_) Fail("Text1 does not hold the reply", view);
        if (view.log_[before] != u"尝试提取码：c123456789" ||
            view.log_[before + 1] != u"开始解析...")
            Fail("the first two log lines", view);
        const std::size_t want = outcome == LookupOutcome::Filled    ? 7
                                 : outcome == LookupOutcome::NoReply ? 2
                                                                     : 3;
        if (outcome == LookupOutcome::EmptyInput || lines != want)
            Fail("the log does not match the outcome", view);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Check(quillon::utf8::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size)));
    if (size % 2 == 0) {
        std::u16string units(size / 2, u'\0');
        std::memcpy(units.data(), data, size);
        Check(std::move(units));
    }
    return 0;
}
