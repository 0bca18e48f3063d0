// The download module's link decoders and base64 codec on arbitrary text. Input
// bytes are read as UTF-8. GetRealUrl and GetLinkKind must never crash or hang,
// and for text the ANSI code page can hold, Base64Decode(Base64Encode(text)) must
// give the text back, and Base64Decode must agree with a literal reading of its
// definition.
//
// Build (clang; the whole build gets ASan and UBSan):
//   CC=clang CXX=clang++ cmake -S . -B build-dl-fuzz -G Ninja -DQUILLON_FUZZ=ON \
//       -DQUILLON_TESTS=OFF -DQUILLON_BENCH=OFF
//   ninja -C build-dl-fuzz -j2 download_fuzz
// Run from the repository root (fuzz-corpus-* is git-ignored):
//   mkdir -p fuzz-corpus-download
//   ./build-dl-fuzz/fuzz/download_fuzz -max_total_time=600 -max_len=4096 -timeout=10 \
//       -rss_limit_mb=4096 -dict=fuzz/download.dict fuzz-corpus-download
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download/ModDown.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/utf8.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace quillon;

using fuzz::Shown;

// Base64Decode as its definition reads, step by step, without any fast path.
std::u16string ReferenceDecode(const std::u16string& text) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string b = codepage::ToAnsi(text);
    const std::size_t eq = text.find(u'=');
    const std::size_t n = eq == std::u16string::npos ? text.size() : eq;
    std::string out(3 * n / 4, '\0');
    for (std::size_t g = 0; g < n; g += 4) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint32_t x = 0;
            if (g + k < b.size()) {
                const std::size_t at = kAlphabet.find(b[g + k]);
                x = at == std::string_view::npos ? 63 : static_cast<std::uint32_t>(at);
            }
            v = v << 6 | x;
        }
        const std::uint32_t three[3] = {v / 65536, (v & 65280) / 256, v & 255};
        for (std::size_t k = 0; k < 3; ++k)
            if (3 * g / 4 + k < out.size()) out[3 * g / 4 + k] = static_cast<char>(three[k]);
    }
    return codepage::FromAnsi(out);
}

// Runs a decoder that may fail with quillon::Error; any other outcome escapes.
template <typename Op>
void Tolerant(Op op, const std::u16string& text) {
    try {
        op(text);
    } catch (const Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text =
        utf8::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));

    const std::u16string url = ModDown::GetRealUrl(text);
    if (!ModDown::RealUrlFound && url != u"无法获取真实下载地址，请用专门下载软件进行下载。") {
        std::fprintf(stderr, "download_fuzz: unknown link without the message\n  link: %s\n",
                     Shown(text).c_str());
        std::abort();
    }
    Tolerant(ModDown::GetLinkKind, text);
    Tolerant(ModDown::DecodeThunderUrl, text);
    Tolerant(ModDown::DecodeQQUrl, text);
    Tolerant(ModDown::DecodeFlashGetUrl, text);
    const std::u16string lenient = ModDown::Base64Decode(text);
    if (lenient != ReferenceDecode(text)) {
        std::fprintf(stderr,
                     "download_fuzz: Base64Decode differs from its definition\n  text: %s\n",
                     Shown(text).c_str());
        std::abort();
    }

    const std::u16string encoded = ModDown::Base64Encode(text);
    if (codepage::FromAnsi(codepage::ToAnsi(text)) != text) return 0;
    const std::u16string decoded = ModDown::Base64Decode(encoded);
    if (decoded != text) {
        std::fprintf(stderr,
                     "download_fuzz: base64 round trip differs\n  text:    %s\n  encoded: %s\n"
                     "  decoded: %s\n",
                     Shown(text).c_str(), Shown(encoded).c_str(), Shown(decoded).c_str());
        std::abort();
    }
    return 0;
}
