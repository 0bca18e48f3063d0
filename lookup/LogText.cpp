/*
 * Builds the log's time-of-day text. TimeOfDayText formats local time with strftime's "%X" into
 * bytes, and TimeBytesToText turns them into UTF-16: ASCII is widened directly, while other bytes
 * are decoded by the LC_TIME locale's character set. Any failure to get that locale or convert
 * falls back to UTF-8 decoding. LogLine puts the time before the text.
 */
#include "lookup/LogText.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <ctime>
#include <cwchar>
#include <string>

#include "platform/utf8.h"

namespace quillon::lookup {
namespace {

std::u16string Ascii(std::string_view bytes) { return std::u16string(bytes.begin(), bytes.end()); }

// Frees a locale object on the way out.
struct LocaleOwner {
    locale_t loc;
    explicit LocaleOwner(locale_t l) : loc(l) {}
    ~LocaleOwner() {
        if (loc) freelocale(loc);
    }
    LocaleOwner(const LocaleOwner&) = delete;
    LocaleOwner& operator=(const LocaleOwner&) = delete;
};

// Bytes that strftime wrote for LC_TIME, read in that locale's character set.
std::u16string TimeBytesToText(std::string_view bytes) {
    bool ascii = true;
    for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return Ascii(bytes);

    const char* name = setlocale(LC_TIME, nullptr);
    // The LC_TIME locale's name builds an LC_CTYPE locale, so that decoding uses the time locale's
    // character set rather than the thread's.
    LocaleOwner time(name ? newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0)) : nullptr);
    if (!time.loc) return utf8::ToUtf16(bytes);
    const std::string codeset = nl_langinfo_l(CODESET, time.loc);
    if (codeset == "UTF-8") return utf8::ToUtf16(bytes);

    const std::string z(bytes);
    // The thread locale is switched only around mbsrtowcs and restored before any return.
    const locale_t previous = uselocale(time.loc);
    std::mbstate_t state{};
    const char* src = z.c_str();
    // Each multibyte character gives at most one wide character, so the input length plus one for
    // the terminator is enough.
    std::wstring wide(z.size() + 1, L'\0');
    const std::size_t n = std::mbsrtowcs(wide.data(), &src, wide.size(), &state);
    uselocale(previous);
    if (n == static_cast<std::size_t>(-1)) return utf8::ToUtf16(bytes);
    wide.resize(n);

    std::u16string out;
    for (wchar_t wc : wide) {
        auto c = static_cast<std::uint32_t>(wc);
        // A character above the BMP becomes a surrogate pair. U+1F600 gives c = 0xF600, so 0xD83D
        // then 0xDE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c <= 0xFFFF ? c : 0xFFFD);
        }
    }
    return out;
}

}  // namespace

std::u16string TimeOfDayText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If localtime_r fails, the time is empty and a log line starts with its two spaces.
    if (!localtime_r(&now, &local)) return {};
    char buf[256];
    const std::size_t n = std::strftime(buf, sizeof buf, "%X", &local);
    return TimeBytesToText(std::string_view(buf, n));
}

std::u16string LogLine(std::u16string_view strD) {
    return TimeOfDayText() + u"  " + std::u16string(strD);
}

}  // namespace quillon::lookup
