// Throughput of the download module's base64 (text in, text out, ANSI code-page
// conversions included) beside a plain table-driven codec over raw bytes, on a
// 10 MB ASCII text. Every case reports the text's size as its bytes processed, so
// the two implementations' bytes/second give their ratio directly.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "download/ModDown.h"

namespace {

// Ten million characters, in decimal. Each case reports this as its bytes per iteration, whatever
// its encoded size.
constexpr std::size_t kTextSize = 10 * 1000 * 1000;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Printable ASCII with spaces and line breaks, from a fixed linear congruential
// sequence so every run sees the same text.
const std::string& PlainBytes() {
    // Built once, on first use. r runs from 0 to 99: 0 and 1 give a line break (about 2 in 100),
    // and the rest give ' ' + r % 95, a character from space to '~'.
    static const std::string bytes = [] {
        std::string s(kTextSize, ' ');
        std::uint32_t x = 12345;
        for (auto& c : s) {
            x = x * 1103515245u + 12345u;
            const unsigned r = (x >> 16) % 100;
            c = r < 2 ? '\n' : static_cast<char>(' ' + r % 95);
        }
        return s;
    }();
    return bytes;
}

const std::u16string& PlainText() {
    // Each byte is widened to one UTF-16 unit, so Base64Encode gets the same ASCII text as the
    // byte codec.
    static const std::u16string text(PlainBytes().begin(), PlainBytes().end());
    return text;
}

std::string TableEncode(const std::string& in) {
    // The output is sized for whole groups and filled with '=' first, so padding needs no step of
    // its own: 10 bytes give 16 characters, three full groups and one leftover byte written as two
    // characters then "==".
    std::string out((in.size() + 2) / 3 * 4, '=');
    const auto* b = reinterpret_cast<const unsigned char*>(in.data());
    char* w = out.data();
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3, w += 4) {
        const std::uint32_t v = b[i] << 16 | b[i + 1] << 8 | b[i + 2];
        w[0] = kAlphabet[v >> 18];
        w[1] = kAlphabet[v >> 12 & 63];
        w[2] = kAlphabet[v >> 6 & 63];
        w[3] = kAlphabet[v & 63];
    }
    if (i < in.size()) {
        // One or two bytes remain. A missing second byte counts as zero, and the third character
        // is written only when there are two.
        const std::uint32_t v = b[i] << 16 | (i + 1 < in.size() ? b[i + 1] << 8 : 0);
        w[0] = kAlphabet[v >> 18];
        w[1] = kAlphabet[v >> 12 & 63];
        if (i + 1 < in.size()) w[2] = kAlphabet[v >> 6 & 63];
    }
    return out;
}

std::string TableDecode(const std::string& in) {
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        // Characters outside the alphabet read as 0.
        for (unsigned i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
        return t;
    }();
    std::size_t n = in.size();
    while (n > 0 && in[n - 1] == '=') --n;
    std::string out(n / 4 * 3 + n % 4 * 3 / 4, '\0');
    const auto* b = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t g = 0, o = 0;
    for (; g + 4 <= n; g += 4, o += 3) {
        const std::uint32_t v =
            table[b[g]] << 18 | table[b[g + 1]] << 12 | table[b[g + 2]] << 6 | table[b[g + 3]];
        out[o] = static_cast<char>(v >> 16);
        out[o + 1] = static_cast<char>(v >> 8);
        out[o + 2] = static_cast<char>(v);
    }
    if (g < n) {
        std::uint32_t v = 0;
        // The tail's sextets are packed as if there were four, with zeros for the missing ones, so
        // its bytes sit at shifts 16 and then 8.
        for (std::size_t k = 0; k < 4; ++k) v = v << 6 | (g + k < n ? table[b[g + k]] : 0u);
        for (std::size_t k = 0; o < out.size(); ++k, ++o)
            out[o] = static_cast<char>(v >> (16 - 8 * k));
    }
    return out;
}

void QuillonEncode(benchmark::State& state) {
    const std::u16string& text = PlainText();
    for (auto _ : state) benchmark::DoNotOptimize(quillon::ModDown::Base64Encode(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTextSize);
}

void QuillonDecode(benchmark::State& state) {
    const std::u16string encoded = quillon::ModDown::Base64Encode(PlainText());
    // The round trip is checked once, outside the timed loop, and the case is skipped when it
    // fails.
    if (quillon::ModDown::Base64Decode(encoded) != PlainText())
        state.SkipWithError("Base64Decode does not give the text back");
    for (auto _ : state) benchmark::DoNotOptimize(quillon::ModDown::Base64Decode(encoded));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTextSize);
}

void TableEncodeCase(benchmark::State& state) {
    const std::string& bytes = PlainBytes();
    for (auto _ : state) benchmark::DoNotOptimize(TableEncode(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTextSize);
}

void TableDecodeCase(benchmark::State& state) {
    const std::string encoded = TableEncode(PlainBytes());
    // As with Quillon's codec, a table codec that does not round-trip is skipped rather than
    // timed.
    if (TableDecode(encoded) != PlainBytes())
        state.SkipWithError("the table codec does not give the bytes back");
    for (auto _ : state) benchmark::DoNotOptimize(TableDecode(encoded));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTextSize);
}

// Each case is shown in milliseconds, and its bytes processed give its throughput.
BENCHMARK(QuillonEncode)->Name("base64/quillon/encode")->Unit(benchmark::kMillisecond);
BENCHMARK(QuillonDecode)->Name("base64/quillon/decode")->Unit(benchmark::kMillisecond);
BENCHMARK(TableEncodeCase)->Name("base64/table/encode")->Unit(benchmark::kMillisecond);
BENCHMARK(TableDecodeCase)->Name("base64/table/decode")->Unit(benchmark::kMillisecond);

}  // namespace
