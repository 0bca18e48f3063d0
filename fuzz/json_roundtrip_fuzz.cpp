// Round trip of the JSON reader and writer. Input bytes are read as UTF-8; whatever
// the reader accepts without a fault is written, read back and written again, and
// the two written texts must be equal with no fault on the second read.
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
#include <string>
#include <string_view>

#include "json/JSON.h"
#include "platform/utf8.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace quillon;

using fuzz::Shown;

[[noreturn]] void Fail(const char* what, std::u16string_view input, std::u16string_view first,
                       std::u16string_view second, std::u16string_view faults) {
    std::fprintf(stderr,
                 "json_roundtrip_fuzz: %s\n  input:  %s\n  write 1: %s\n  write 2: %s\n"
                 "  faults of the second read: %s\n",
                 what, Shown(input).c_str(), Shown(first).c_str(), Shown(second).c_str(),
                 Shown(faults).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string input =
        utf8::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));

    const Value value = JSON::ParseJson(input);
    if (value.IsNothing() || !JSON::ParseErrorText().empty()) return 0;
    const std::u16string first = JSON::ToJsonText(value);

    const Value again = JSON::ParseJson(first);
    const std::u16string faults = JSON::ParseErrorText();
    const std::u16string second = JSON::ToJsonText(again);

    if (again.IsNothing() || !faults.empty())
        Fail("the written text does not read back without a fault", input, first, second, faults);
    if (first != second)
        Fail("the second write differs from the first", input, first, second, faults);
    return 0;
}
