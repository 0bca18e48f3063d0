// The JSON reader alone: any input must come back without a crash, a sanitizer
// report or a hang. The bytes are read as UTF-8 and, when their count is even, also
// as raw UTF-16 code units, which reaches lone surrogates and other code units that
// valid UTF-8 cannot carry.
//
// Build and run as json_roundtrip_fuzz.cpp describes, with its own corpus folder:
//   ninja -C build-fuzz -j2 json_reader_fuzz
//   mkdir -p fuzz-corpus-reader
//   ./build-fuzz/fuzz/json_reader_fuzz -max_len=65536 -max_total_time=600 \
//       -rss_limit_mb=4096 -timeout=10 -dict=fuzz/json.dict fuzz-corpus-reader \
//       ../shared/jsontestsuite/test_parsing ../shared/bench-data
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json/JSON.h"
#include "platform/utf8.h"

namespace {

void Read(const std::u16string& text) {
    quillon::Value value = quillon::JSON::ParseJson(text);
    std::u16string faults = quillon::JSON::ParseErrorText();
    (void)value;
    (void)faults;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Read(quillon::utf8::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size)));
    if (size % 2 == 0) {
        std::u16string units(size / 2, u'\0');
        std::memcpy(units.data(), data, size);
        Read(units);
    }
    return 0;
}
