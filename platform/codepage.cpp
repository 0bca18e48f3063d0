#include "platform/codepage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace quillon::codepage {
namespace {

constexpr const char* kDefaultCodePage = "CP936";
constexpr const char* kUtf16 = "UTF-16LE";  // char16_t in memory on the targets we build for

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenIconv(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return IconvHandle(cd);
}

// One converter pair for one code page; cached per thread, since iconv state is
// not shareable and iconv_open is too slow to repeat for every short text.
struct Converter {
    unsigned generation = 0;  // of the setting this converter was opened for
    std::string requested;    // the name asked for
    std::string name;         // the name actually opened
    IconvHandle toAnsi;
    IconvHandle fromAnsi;
    bool asciiCompatible = false;  // bytes 00-7F are the characters U+0000-U+007F both ways
};

std::string ConvertToAnsi(Converter& c, std::u16string_view text,
                          std::optional<std::size_t>* firstBad = nullptr);
std::u16string ConvertFromAnsi(Converter& c, std::string_view bytes);

bool OpenConverter(Converter& c, const std::string& name) {
    c.name = name;
    c.toAnsi = OpenIconv(name.c_str(), kUtf16);
    c.fromAnsi = OpenIconv(kUtf16, name.c_str());
    if (!c.toAnsi || !c.fromAnsi) return false;
    std::u16string units(128, u'\0');
    std::string bytes(128, '\0');
    for (int i = 0; i < 128; ++i) {
        units[i] = static_cast<char16_t>(i);
        bytes[i] = static_cast<char>(i);
    }
    c.asciiCompatible = false;
    c.asciiCompatible = ConvertToAnsi(c, units) == bytes && ConvertFromAnsi(c, bytes) == units;
    return true;
}

// The code page every thread converts with. Each thread keeps its own converters
// and reopens them only when the generation moved on, so a conversion does not lock.
std::mutex gSettingMutex;
std::string gSetting = kDefaultCodePage;
std::atomic<unsigned> gGeneration{1};

Converter& Current() {
    thread_local Converter converter;
    const unsigned generation = gGeneration.load(std::memory_order_acquire);
    if (converter.toAnsi && converter.generation == generation) return converter;
    std::string want;
    {
        const std::lock_guard<std::mutex> lock(gSettingMutex);
        want = gSetting;
    }
    converter.generation = generation;
    if (converter.toAnsi && converter.requested == want) return converter;
    converter.requested = want;
    if (!OpenConverter(converter, want)) {
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true))
            std::fprintf(stderr, "quillon: code page \"%s\" is unknown to iconv; using %s\n",
                         want.c_str(), kDefaultCodePage);
        OpenConverter(converter, kDefaultCodePage);
    }
    return converter;
}

// Runs iconv over the whole input; on an unconvertible sequence calls
// onBad(inPtr, inLeft) which appends a replacement and returns how many input
// bytes to skip.
template <typename OnBad>
void RunIconv(iconv_t cd, const char* in, std::size_t inLeft, std::string& out, OnBad onBad) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inPtr = const_cast<char*>(in);
    std::size_t used = out.size();
    out.resize(used + inLeft * 2 + 16);
    while (true) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        std::size_t r = iconv(cd, inLeft ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (r != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) {
                // Flush any shift state of a stateful code page.
                outPtr = out.data() + used;
                outLeft = out.size() - used;
                if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) ==
                        static_cast<std::size_t>(-1) &&
                    errno == E2BIG) {
                    out.resize(out.size() + 16);
                    continue;
                }
                used = out.size() - outLeft;
                break;
            }
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() + inLeft * 2 + 16);
            continue;
        }
        // EILSEQ or EINVAL (a truncated sequence at the end).
        std::string repl;
        std::size_t skip = onBad(inPtr, inLeft, repl);
        if (skip > inLeft) skip = inLeft;
        inPtr += skip;
        inLeft -= skip;
        out.resize(used);
        out += repl;
        used = out.size();
        out.resize(used + inLeft * 2 + 16);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (inLeft == 0) break;
    }
    out.resize(used);
}

// firstBad, when given, receives the index of the first character the code page
// cannot hold.
std::string ConvertToAnsi(Converter& c, std::u16string_view text,
                          std::optional<std::size_t>* firstBad) {
    std::string out;
    if (c.asciiCompatible) {
        std::size_t i = 0;
        while (i < text.size() && text[i] < 0x80) ++i;
        if (i == text.size()) {
            out.resize(text.size());
            for (std::size_t k = 0; k < text.size(); ++k) out[k] = static_cast<char>(text[k]);
            return out;
        }
    }
    out.reserve(text.size() * 2);
    RunIconv(static_cast<iconv_t>(c.toAnsi.get()), reinterpret_cast<const char*>(text.data()),
             text.size() * sizeof(char16_t), out,
             [&](const char* p, std::size_t left, std::string& repl) -> std::size_t {
                 if (firstBad && !*firstBad)
                     *firstBad =
                         static_cast<std::size_t>(p - reinterpret_cast<const char*>(text.data())) /
                         sizeof(char16_t);
                 repl = "?";
                 if (left >= 4) {
                     char16_t a, b;
                     std::memcpy(&a, p, 2);
                     std::memcpy(&b, p + 2, 2);
                     // An unmappable supplementary character is one "?", not two.
                     if (a >= 0xD800 && a <= 0xDBFF && b >= 0xDC00 && b <= 0xDFFF) return 4;
                 }
                 return 2;
             });
    return out;
}

std::u16string ConvertFromAnsi(Converter& c, std::string_view bytes) {
    std::u16string out;
    if (c.asciiCompatible) {
        std::size_t i = 0;
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        if (i == bytes.size()) {
            out.resize(bytes.size());
            for (std::size_t k = 0; k < bytes.size(); ++k)
                out[k] = static_cast<unsigned char>(bytes[k]);
            return out;
        }
    }
    std::string raw;
    raw.reserve(bytes.size() * 2);
    RunIconv(static_cast<iconv_t>(c.fromAnsi.get()), bytes.data(), bytes.size(), raw,
             [](const char*, std::size_t, std::string& repl) -> std::size_t {
                 const char16_t fffd = 0xFFFD;
                 repl.assign(reinterpret_cast<const char*>(&fffd), 2);
                 return 1;
             });
    out.resize(raw.size() / 2);
    std::memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

}  // namespace

std::string AnsiCodePage() { return Current().name; }

bool IsKnownCodePage(std::string_view name) {
    const std::string n(name);
    // An empty name is iconv's "the locale's code set", not a code page of its own.
    return !n.empty() && OpenIconv(n.c_str(), kUtf16) && OpenIconv(kUtf16, n.c_str());
}

bool SetAnsiCodePage(std::string_view name) {
    if (!IsKnownCodePage(name)) return false;
    {
        const std::lock_guard<std::mutex> lock(gSettingMutex);
        gSetting = std::string(name);
    }
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool AsciiCompatible() { return Current().asciiCompatible; }

std::string ToAnsi(std::u16string_view text) { return ConvertToAnsi(Current(), text); }

std::optional<std::size_t> FirstUnrepresentable(std::u16string_view text) {
    std::optional<std::size_t> first;
    ConvertToAnsi(Current(), text, &first);
    return first;
}

std::u16string FromAnsi(std::string_view bytes) { return ConvertFromAnsi(Current(), bytes); }

}  // namespace quillon::codepage
