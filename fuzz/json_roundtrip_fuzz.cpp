// Round trip of the JSON reader and writer. Input bytes are read as UTF-8; whatever
// the reader accepts without a fault is written, and the written text must be JSON
// that nlohmann's strict reader reads to the same members and values. Read back
// with our reader and written again, the two written texts must be equal with no
// fault on the second read (this part holds for names without a blank or a single
// quote: the writer keeps both as they are, and the reader drops blanks from names
// and takes a single quote for the start of a quoted piece).
//
// Build (clang; the whole build gets ASan and UBSan):
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUILLON_FUZZ=ON \
//       -DQUILLON_TESTS=OFF -DQUILLON_BENCH=OFF
//   ninja -C build-fuzz -j2 json_roundtrip_fuzz
// Run from the repository root. The first folder is the working corpus (fuzz-corpus-*
// is git-ignored); the shared folders only seed it and are never written to:
//   mkdir -p fuzz-corpus-roundtrip
//   ./build-fuzz/fuzz/json_roundtrip_fuzz -max_len=65536 -max_total_time=600 \
//       -rss_limit_mb=4096 -timeout=10 -dict=fuzz/json.dict fuzz-corpus-roundtrip \
//       ../shared/jsontestsuite/test_parsing ../shared/bench-data
// Always pass -max_len (65536, or 16384 for more executions a second): without it
// libFuzzer takes the size of the largest seed, and the 2 MB benchmark files would
// make every execution slow; longer seeds are cut to -max_len.
// Reproduce or shrink a finding: json_roundtrip_fuzz crash-<sha1>, or
//   json_roundtrip_fuzz -minimize_crash=1 -runs=100000 crash-<sha1>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "json/JSON.h"
#include "platform/utf8.h"

namespace {

using namespace quillon;

using fuzz::Shown;
using Strict = nlohmann::ordered_json;

[[noreturn]] void Fail(const char* what, std::u16string_view input, std::u16string_view first,
                       std::u16string_view second, std::u16string_view faults) {
    std::fprintf(stderr,
                 "json_roundtrip_fuzz: %s\n  input:  %s\n  write 1: %s\n  write 2: %s\n"
                 "  faults of the second read: %s\n",
                 what, Shown(input).c_str(), Shown(first).c_str(), Shown(second).c_str(),
                 Shown(faults).c_str());
    std::abort();
}

bool HasLoneSurrogate(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

bool NameTheReaderCannotReadBack(std::u16string_view name) {
    for (char16_t c : name)
        if (c == u' ' || c == u'\'') return true;
    return false;
}

struct Expected {
    bool strictComparable = true;  // no lone surrogate, which a strict reader refuses
    bool readsBack = true;         // no name that our reader takes differently

    // The value as a strict reader should see the written text.
    Strict Of(const Value& v) {
        switch (v.kind()) {
            case Value::Kind::Empty:
            case Value::Kind::Null:
                return nullptr;
            case Value::Kind::Boolean:
                return v.AsBoolean();
            case Value::Kind::Integer:
                return v.AsInteger();
            case Value::Kind::LongInteger:
                return v.AsLongInteger();
            case Value::Kind::Real:
                return v.AsReal();
            case Value::Kind::Text:
                if (HasLoneSurrogate(v.AsText())) strictComparable = false;
                return utf8::FromUtf16(v.AsText());
            case Value::Kind::Dictionary: {
                Strict object = Strict::object();
                for (const auto& [name, item] : *v.AsDictionary()) {
                    if (HasLoneSurrogate(name)) strictComparable = false;
                    if (NameTheReaderCannotReadBack(name)) readsBack = false;
                    object[utf8::FromUtf16(name)] = Of(item);
                }
                return object;
            }
            case Value::Kind::Collection: {
                Strict array = Strict::array();
                for (const Value& item : *v.AsCollection()) array.push_back(Of(item));
                return array;
            }
            default:
                return nullptr;  // the reader makes no other kind
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string input =
        utf8::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));

    const Value value = JSON::ParseJson(input);
    if (value.IsNothing() || !JSON::ParseErrorText().empty()) return 0;
    const std::u16string first = JSON::ToJsonText(value);

    Expected expected;
    const Strict members = expected.Of(value);
    if (expected.strictComparable) {
        Strict strict;
        try {
            strict = Strict::parse(utf8::FromUtf16(first));
        } catch (const nlohmann::json::exception& e) {
            Fail(e.what(), input, first, u"", u"");
        }
        if (strict != members)
            Fail("a strict reader reads other members or values", input, first,
                 utf8::ToUtf16(strict.dump()), u"");
    }
    if (!expected.readsBack) return 0;

    const Value again = JSON::ParseJson(first);
    const std::u16string faults = JSON::ParseErrorText();
    const std::u16string second = JSON::ToJsonText(again);

    if (again.IsNothing() || !faults.empty())
        Fail("the written text does not read back without a fault", input, first, second, faults);
    if (first != second)
        Fail("the second write differs from the first", input, first, second, faults);
    return 0;
}
