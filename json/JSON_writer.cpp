// The JSON writer: values to JSON text, and the records document of the two exports.
// Every operation writes into one output text, reserved once and appended depth first.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/JSON.h"
#include "json/RecordSource.h"
#include "platform/error.h"

namespace quillon::JSON {
namespace {

// Containers nested deeper than this (a dictionary that holds itself, say) fail with
// error 28 instead of overflowing the stack. Twice what the reader builds, and still
// within a 1 MiB stack in sanitizer builds.
constexpr int kMaxWriteDepth = 2 * kMaxDepth;

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// The characters below U+0080 that EscapeJsonText writes as themselves.
constexpr std::array<bool, 128> kJsonPlain = [] {
    std::array<bool, 128> t{};
    for (int c = 0x20; c <= 0x7E; ++c) t[c] = true;
    t['"'] = t['\\'] = t['/'] = false;
    return t;
}();

// Code units EscapeJsonText adds beyond the character itself, below U+0080 (above: 5).
constexpr std::array<std::uint8_t, 128> kJsonExtra = [] {
    std::array<std::uint8_t, 128> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 5;
    t[0x7F] = 5;
    for (int c : {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t'}) t[c] = 1;
    return t;
}();

// The characters below U+0080 that EscapeExportText writes as themselves.
constexpr std::array<bool, 128> kExportPlain = [] {
    std::array<bool, 128> t{};
    for (int c = 0x20; c <= 0x7F; ++c) t[c] = true;
    t['"'] = t['\''] = t['\\'] = t['{'] = t['}'] = false;
    return t;
}();

#if defined(__SSE2__)
// The lanes of eight code units that EscapeJsonText writes as themselves.
inline __m128i JsonPlainLanes(__m128i v) {
    // Below U+0020 wraps to a large value: one unsigned bound checks the range.
    const __m128i outside =
        _mm_subs_epu16(_mm_sub_epi16(v, _mm_set1_epi16(0x20)), _mm_set1_epi16(0x7E - 0x20));
    const __m128i special = _mm_cmpeq_epi16(v, _mm_set1_epi16(u'"')) |
                            _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\')) |
                            _mm_cmpeq_epi16(v, _mm_set1_epi16(u'/'));
    return _mm_andnot_si128(special, _mm_cmpeq_epi16(outside, _mm_setzero_si128()));
}
#endif

// Length of the run from p on of code units that EscapeJsonText writes as
// themselves (U+0020 to U+007E but the quote, the backslash and the slash).
std::size_t JsonPlainRun(const char16_t* p, const char16_t* end) {
    const char16_t* const first = p;
#if defined(__SSE2__)
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i plain = JsonPlainLanes(v);
        if (const int stop = _mm_movemask_epi8(plain) ^ 0xFFFF)
            return static_cast<std::size_t>(p - first) +
                   static_cast<std::size_t>(__builtin_ctz(stop) / 2);
    }
#endif
    while (p != end && *p < 128 && kJsonPlain[*p]) ++p;
    return static_cast<std::size_t>(p - first);
}

// Length of the run from p on of code units that a member name holds as they are
// (all but the controls below U+0020, the quote and the backslash).
std::size_t NamePlainRun(const char16_t* p, const char16_t* end) {
    const char16_t* const first = p;
#if defined(__SSE2__)
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control =
            _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x1F)), _mm_setzero_si128());
        const __m128i stop = control | _mm_cmpeq_epi16(v, _mm_set1_epi16(u'"')) |
                             _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\'));
        if (const int mask = _mm_movemask_epi8(stop))
            return static_cast<std::size_t>(p - first) +
                   static_cast<std::size_t>(__builtin_ctz(mask) / 2);
    }
#endif
    while (p != end && *p >= 0x20 && *p != u'"' && *p != u'\\') ++p;
    return static_cast<std::size_t>(p - first);
}

// The text being written: one piece reserved ahead, and further pieces (never a
// copy into a larger one) for a text that outgrows it. Short pieces of output (a
// number, an escape) go straight into room made ahead, costing no call of their own.
// With a sink, finished pieces are handed on as the text grows, except while a mark
// taken for Truncate may still be used.
class Output {
public:
    using Sink = std::function<void(std::u16string_view)>;

    explicit Output(std::size_t firstPiece, const Sink* sink = nullptr) : sink_(sink) {
        AddPiece(std::max<std::size_t>(firstPiece, 16));
    }

    // At least n writable code units at the end of the text.
    char16_t* Room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) Grow(n);
        return cur_;
    }
    void Commit(std::size_t n) { cur_ += n; }

    void Put(char16_t c) {
        *Room(1) = c;
        ++cur_;
    }
    void Put(const char16_t* s, std::size_t n) {
        char16_t* o = Room(n);
        if (n > 16)
            std::memcpy(o, s, n * sizeof(char16_t));
        else
            for (std::size_t i = 0; i < n; ++i) o[i] = s[i];
        cur_ += n;
    }
    template <std::size_t N>
    void Put(const char16_t (&literal)[N]) {
        Put(literal, N - 1);
    }
    void Put(std::u16string_view s) { Put(s.data(), s.size()); }

    std::size_t Length() const { return base_ + static_cast<std::size_t>(cur_ - begin_); }

    // Back to an earlier length, which must not have been handed to the sink yet.
    void Truncate(std::size_t length) {
        while (pieces_.size() > 1 && pieces_.back().start > length) pieces_.pop_back();
        Enter(pieces_.back());
        cur_ = begin_ + (length - base_);
    }

    // While held, nothing goes to the sink (a mark may be truncated back to).
    void Hold() { ++held_; }
    void Release() { --held_; }

    std::u16string Take() {
        Seal();
        if (pieces_.size() == 1) {
            // The usual case, the room having been reserved: no copy.
            pieces_[0].data.resize(pieces_[0].used);
            return std::move(pieces_[0].data);
        }
        std::u16string text;
        text.reserve(Length());
        for (const Piece& piece : pieces_) text.append(piece.data.data(), piece.used);
        return text;
    }

    // Hands the rest of the text to the sink.
    void Finish() {
        Seal();
        for (const Piece& piece : pieces_)
            if (piece.used) (*sink_)(std::u16string_view(piece.data.data(), piece.used));
    }

private:
    struct Piece {
        std::u16string data;  // sized to its capacity; the text is its first used units
        std::size_t start;    // length of the text before this piece
        std::size_t used = 0;
    };

    void Seal() { pieces_.back().used = static_cast<std::size_t>(cur_ - begin_); }

    // Writing continues in this piece, from its start.
    void Enter(Piece& piece) {
        begin_ = cur_ = piece.data.data();
        end_ = begin_ + piece.data.size();
        base_ = piece.start;
    }

    void AddPiece(std::size_t capacity) {
        const std::size_t start = pieces_.empty() ? 0 : Length();
        pieces_.push_back({std::u16string(capacity, u'\0'), start});
        Enter(pieces_.back());
    }

    [[gnu::noinline]] void Grow(std::size_t n) {
        Seal();
        if (sink_ && held_ == 0) {
            // The sink takes what is written; one piece of a fixed size is reused.
            const std::size_t start = Length();
            for (const Piece& piece : pieces_)
                if (piece.used) (*sink_)(std::u16string_view(piece.data.data(), piece.used));
            pieces_.erase(pieces_.begin(), pieces_.end() - 1);
            if (pieces_.back().data.size() >= n) {
                pieces_.back().start = start;
                pieces_.back().used = 0;
            } else {
                pieces_.clear();
                pieces_.push_back({std::u16string(n, u'\0'), start});
            }
            Enter(pieces_.back());
            return;
        }
        // Each new piece as large as the text so far: few pieces, none copied.
        AddPiece(std::max(n, Length()));
    }

    const Sink* sink_;
    int held_ = 0;
    std::vector<Piece> pieces_;
    char16_t* begin_ = nullptr;  // the last piece
    char16_t* cur_ = nullptr;    // the end of the text, inside the last piece
    char16_t* end_ = nullptr;    // the end of the last piece
    std::size_t base_ = 0;       // the length of the text before the last piece
};

// Writes \uXXXX for c at o (room for six units); returns the end.
char16_t* WriteUnicodeEscape(char16_t* o, char16_t c) {
    o[0] = u'\\';
    o[1] = u'u';
    o[2] = kHexDigits[c >> 12];
    o[3] = kHexDigits[(c >> 8) & 0xF];
    o[4] = kHexDigits[(c >> 4) & 0xF];
    o[5] = kHexDigits[c & 0xF];
    return o + 6;
}

void AppendUnicodeEscape(Output& out, char16_t c) {
    WriteUnicodeEscape(out.Room(6), c);
    out.Commit(6);
}

void AppendAscii(Output& out, const char* first, const char* last) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    char16_t* p = out.Room(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(first[i]);
    out.Commit(n);
}

// The escape of one character that JSON text cannot hold as it is: \" and \\, the
// short forms of five controls, else \u and four upper-case hexadecimal digits.
void AppendEscape(Output& out, char16_t c) {
    switch (c) {
        case u'"':
            out.Put(u"\\\"");
            break;
        case u'\\':
            out.Put(u"\\\\");
            break;
        case 0x08:
            out.Put(u"\\b");
            break;
        case 0x0C:
            out.Put(u"\\f");
            break;
        case 0x0A:
            out.Put(u"\\n");
            break;
        case 0x0D:
            out.Put(u"\\r");
            break;
        case 0x09:
            out.Put(u"\\t");
            break;
        default:
            AppendUnicodeEscape(out, c);
            break;
    }
}

// Writes the escape of c at o (room for six units); returns the end.
char16_t* WriteJsonEscape(char16_t* o, char16_t c) {
    char16_t second;
    switch (c) {
        case u'"':
        case u'\\':
        case u'/':
            second = c;
            break;
        case 0x08:
            second = u'b';
            break;
        case 0x0C:
            second = u'f';
            break;
        case 0x0A:
            second = u'n';
            break;
        case 0x0D:
            second = u'r';
            break;
        case 0x09:
            second = u't';
            break;
        default:
            return WriteUnicodeEscape(o, c);
    }
    o[0] = u'\\';
    o[1] = second;
    return o + 2;
}

void AppendJsonEscaped(Output& out, std::u16string_view text) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p != end) {
        if (const std::size_t run = JsonPlainRun(p, end)) {
            out.Put(p, run);
            p += run;
            if (p == end) break;
        }
        // The run of units to escape (text in other scripts is one long run), with
        // room made once for the longest escapes.
        const char16_t* stop = p + 1;
        while (stop != end && !(*stop < 128 && kJsonPlain[*stop])) ++stop;
        char16_t* const first = out.Room(6 * static_cast<std::size_t>(stop - p));
        char16_t* o = first;
        for (; p != stop; ++p) o = WriteJsonEscape(o, *p);
        out.Commit(static_cast<std::size_t>(o - first));
    }
}

std::size_t JsonEscapedLength(std::u16string_view text) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    std::size_t n = text.size();
#if defined(__SSE2__)
    // Eight units at a time while each is plain or beyond ASCII (5 more each, as
    // \uXXXX): text in other scripts is counted without stopping at every unit.
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i plain = JsonPlainLanes(v);
        const __m128i wide = _mm_andnot_si128(
            _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x7F)), _mm_setzero_si128()),
            _mm_set1_epi16(-1));
        const int plainMask = _mm_movemask_epi8(plain), wideMask = _mm_movemask_epi8(wide);
        if ((plainMask | wideMask) == 0xFFFF) {
            n += 5 * static_cast<std::size_t>(__builtin_popcount(wideMask) / 2);
            continue;
        }
        for (int i = 0; i < 8; ++i) n += p[i] < 128 ? kJsonExtra[p[i]] : 5;
    }
#endif
    for (; p != end; ++p) n += *p < 128 ? kJsonExtra[*p] : 5;
    return n;
}

// Whether a name unit needs an escape: the controls below U+0020, the quote and the
// backslash.
bool NameSpecial(char16_t c) { return c < 0x20 || c == u'"' || c == u'\\'; }

// Member names and field names: only what JSON requires is escaped (the quote, the
// backslash and the controls below U+0020); everything else, non-ASCII included,
// stays as it is, so that names of letters and digits in any script read back.
void AppendNameEscaped(Output& out, std::u16string_view name) {
    const char16_t* p = name.data();
    const char16_t* const end = p + name.size();
    while (p != end) {
        if (const std::size_t run = NamePlainRun(p, end)) {
            out.Put(p, run);
            p += run;
            if (p == end) break;
        }
        AppendEscape(out, *p++);
    }
}

void AppendExportEscaped(Output& out, std::u16string_view text) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t* run = p;
        while (p != end && *p < 128 && kExportPlain[*p]) ++p;
        if (p != run) out.Put(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        const char16_t c = *p++;
        switch (c) {
            case 0x08:
                out.Put(u"\\b");
                break;
            case 0x09:
                out.Put(u"\\t");
                break;
            case 0x0A:
                out.Put(u"\\n");
                break;
            case 0x0C:
                out.Put(u"\\f");
                break;
            case 0x0D:
                out.Put(u"\\r");
                break;
            case u'"':
                out.Put(u"\\\"");
                break;
            case u'\'':
                out.Put(u"\\'");
                break;
            case u'\\':
                out.Put(u"\\\\");
                break;
            default:
                AppendUnicodeEscape(out, c);
                break;  // braces, controls, U+0080 and above
        }
    }
}

constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
    std::array<std::uint64_t, 20> t{};
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
}();

// "00" to "99", for writing decimal digits two at a time.
constexpr std::array<char16_t, 200> kDigitPairs = [] {
    std::array<char16_t, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char16_t>(u'0' + i / 10);
        t[2 * i + 1] = static_cast<char16_t>(u'0' + i % 10);
    }
    return t;
}();

// The decimal digits of v, ending just before end; returns where they begin.
// Two digits (0 to 99) at o.
void WritePair(char16_t* o, std::uint32_t v) {
    std::memcpy(o, &kDigitPairs[v * 2], 2 * sizeof(char16_t));
}

char16_t* WriteDigitsBackwards(char16_t* end, std::uint64_t wide) {
    // Eight digits at a time in 32 bits, split in halves and pairs that do not wait
    // on one another.
    while (wide >= 100000000) {
        const auto low = static_cast<std::uint32_t>(wide % 100000000);
        wide /= 100000000;
        const std::uint32_t high4 = low / 10000, low4 = low % 10000;
        end -= 8;
        WritePair(end, high4 / 100);
        WritePair(end + 2, high4 % 100);
        WritePair(end + 4, low4 / 100);
        WritePair(end + 6, low4 % 100);
    }
    auto v = static_cast<std::uint32_t>(wide);
    while (v >= 100) {
        const std::size_t pair = v % 100 * 2;
        v /= 100;
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    }
    if (v >= 10) {
        *--end = kDigitPairs[v * 2 + 1];
        *--end = kDigitPairs[v * 2];
    } else {
        *--end = static_cast<char16_t>(u'0' + v);
    }
    return end;
}

void AppendInteger(Output& out, std::int64_t n) {
    const std::uint64_t magnitude =
        n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    // The digits go straight to their place in the output: count them first.
    const int estimate = std::bit_width(magnitude | 1) * 1233 >> 12;  // floor(log10(2^bits))
    const int digits = estimate + (magnitude >= kPowersOfTen[static_cast<std::size_t>(estimate)]);
    const std::size_t length = static_cast<std::size_t>(std::max(digits, 1)) + (n < 0);
    char16_t* const first = out.Room(length);
    WriteDigitsBackwards(first + length, magnitude);
    if (n < 0) *first = u'-';
    out.Commit(length);
}

// The shortest decimal that reads back as a double: digits (no trailing zero), their
// count, and the power of ten of the first digit.
struct ShortestDecimal {
    std::uint64_t digits;
    int count;
    int exponent;
};

constexpr std::array<std::uint64_t, 25> kPowersOfFive = [] {
    std::array<std::uint64_t, 25> t{};
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 5;
    return t;
}();

// The shortest decimal of a positive double between 2^-24 and 2^50, where the
// interval of texts that read back as it can be scaled by 10^q (q from 2 to 24) and
// held exactly in 128 bits; false outside, where to_chars decides. Among the
// shortest texts in the interval it takes the one nearest the double, the even one
// when two are equally near, as to_chars does.
bool FindShortestDecimal(double value, ShortestDecimal& out) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    const int binaryExponent = biased - 1023;
    if (biased == 0 || binaryExponent < -24 || binaryExponent > 49) return false;
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t m = fraction | std::uint64_t{1} << 52;
    // In units of 2^(e-2), e = binaryExponent - 52: the value and the ends of the
    // interval that rounds to it (nearer below at the bottom of a binade).
    const std::uint64_t v4 = 4 * m;
    const std::uint64_t high4 = v4 + 2;
    const std::uint64_t low4 = v4 - (fraction == 0 && biased > 1 ? 1 : 2);
    const bool inclusive = m % 2 == 0;  // an even significand wins the halfway cases
    // floor(log10(2^binaryExponent)); then value * 10^q lies in [1e16, 2.1e17).
    const int k = (binaryExponent * 78913) >> 18;
    const int q = 16 - k;
    const int shift = 2 - (binaryExponent - 52) - q;  // scaled = X * 5^q / 2^shift
    using u128 = unsigned __int128;
    const u128 five = kPowersOfFive[static_cast<std::size_t>(q)];
    const u128 v = v4 * five, high = high4 * five, low = low4 * five;
    const u128 below = (u128{1} << shift) - 1;
    const auto vInt = static_cast<std::uint64_t>(v >> shift);
    const auto highInt = static_cast<std::uint64_t>(high >> shift);
    const auto lowInt = static_cast<std::uint64_t>(low >> shift);
    // The integers inside the interval.
    const std::uint64_t top = (high & below) == 0 && !inclusive ? highInt - 1 : highInt;
    const std::uint64_t bottom = (low & below) == 0 && inclusive ? lowInt : lowInt + 1;
    if (bottom > top) return false;
    // Drop digits while a multiple of the next power of ten stays inside; the
    // interval and the value are kept in units of the power reached.
    std::uint64_t topUnits = top, bottomUnits = bottom, valueUnits = vInt;
    int dropped = 0;
    int lastDigit = 0;       // the last digit of the value dropped
    bool zerosBelow = true;  // the digits dropped before it are all 0
    while (topUnits / 10 >= (bottomUnits + 9) / 10) {
        topUnits /= 10;
        bottomUnits = (bottomUnits + 9) / 10;
        zerosBelow = zerosBelow && lastDigit == 0;
        lastDigit = static_cast<int>(valueUnits % 10);
        valueUnits /= 10;
        ++dropped;
    }
    // The multiple nearest the value: below (valueUnits) or above it.
    const u128 fractionPart = v & below;
    int order;  // <0: nearer below, 0: halfway, >0: nearer above
    if (dropped == 0) {
        const u128 half = u128{1} << (shift - 1);
        order = fractionPart < half ? -1 : fractionPart == half ? 0 : 1;
    } else if (lastDigit != 5) {
        order = lastDigit < 5 ? -1 : 1;
    } else {
        order = zerosBelow && fractionPart == 0 ? 0 : 1;
    }
    const std::uint64_t under = valueUnits, over = valueUnits + 1;
    std::uint64_t chosen = order < 0 ? under : order > 0 ? over : under % 2 == 0 ? under : over;
    if (chosen < bottomUnits || chosen > topUnits) chosen = chosen == under ? over : under;
    out.digits = chosen;
    out.count = (top >= kPowersOfTen[17] ? 18 : 17) - dropped;
    while (out.count > 1 && chosen < kPowersOfTen[static_cast<std::size_t>(out.count - 1)])
        --out.count;
    out.exponent = out.count - 1 + dropped - q;
    return true;
}

// The shortest text of a non-integral positive or negative double as to_chars
// writes it: fixed notation unless the scientific one ("1.5e-07") is shorter.
bool AppendShortestReal(Output& out, double r) {
    ShortestDecimal d;
    if (!FindShortestDecimal(std::fabs(r), d)) return false;
    const int n = d.count, p = d.exponent;
    const int absExponent = p < 0 ? -p : p;
    const int scientific = n + (n > 1) + 2 + (absExponent >= 100 ? 3 : 2);
    const int fixed = p >= 0 ? (n > p + 1 ? n + 1 : p + 1) : n + 1 - p;
    // The digits end at digits + 24 with room after them, so that every copy below
    // can move a fixed 24 units (one fast copy) and keep only what it needs; the
    // output has room for that too.
    char16_t digits[48];
    const char16_t* first = WriteDigitsBackwards(digits + 24, d.digits);
    auto copy24 = [](char16_t* to, const char16_t* from) {
        std::memcpy(to, from, 24 * sizeof(char16_t));
    };
    char16_t* o = out.Room(static_cast<std::size_t>(std::max(scientific, fixed)) + 1 + 48);
    char16_t* const start = o;
    if (r < 0) *o++ = u'-';
    if (fixed <= scientific) {
        if (p < 0) {
            *o++ = u'0';
            *o++ = u'.';
            for (int i = -1; i > p; --i) *o++ = u'0';
            copy24(o, first);
            o += n;
        } else if (n > p + 1) {
            copy24(o, first);
            o += p + 1;
            *o++ = u'.';
            copy24(o, first + p + 1);
            o += n - p - 1;
        } else {
            copy24(o, first);
            o += n;
            for (int i = n; i <= p; ++i) *o++ = u'0';
        }
    } else {
        *o++ = *first;
        if (n > 1) {
            *o++ = u'.';
            copy24(o, first + 1);
            o += n - 1;
        }
        *o++ = u'e';
        *o++ = p < 0 ? u'-' : u'+';
        if (absExponent >= 100) *o++ = static_cast<char16_t>(u'0' + absExponent / 100);
        *o++ = kDigitPairs[static_cast<std::size_t>(absExponent % 100) * 2];
        *o++ = kDigitPairs[static_cast<std::size_t>(absExponent % 100) * 2 + 1];
    }
    out.Commit(static_cast<std::size_t>(o - start));
    return true;
}

// Integral reals inside the 32-bit range are written as integers; every other real
// keeps a "." or an exponent, so that it never reads back as an overflowing integer.
// to_chars writes "." whatever the locale.
[[gnu::noinline]] void AppendReal(Output& out, double r) {
    if (!std::isfinite(r)) {
        out.Put(u"null");
        return;
    }
    char buf[32];
    std::to_chars_result res;
    // Integral: 2^52 and beyond always, below that when a 64-bit integer holds it.
    const bool integral = std::fabs(r) >= 4503599627370496.0 ||
                          static_cast<double>(static_cast<std::int64_t>(r)) == r;
    if (!integral) {
        if (AppendShortestReal(out, r)) return;
        res = std::to_chars(buf, buf + sizeof buf, r);  // a fraction always shows "." or "e-"
    } else if (std::fabs(r) < 2147483648.0) {
        AppendInteger(out, static_cast<std::int64_t>(r));  // -0.0 gives "0"
        return;
    } else {
        // The shortest form of a large integral real may be bare digits.
        res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::scientific);
    }
    AppendAscii(out, buf, res.ptr);
}

// Automation dates run from 0100-01-01 to 9999-12-31; the serial counts days from
// 1899-12-30 and its fraction is the time of day, the same on both sides of day 0.
constexpr std::int64_t kFirstDay = -657434;
constexpr std::int64_t kLastDay = 2958465;
constexpr std::int64_t kUnixEpochDay = 25569;  // 1970-01-01

// The date's text form: "YYYY-MM-DD HH:MM:SS" to the nearest second, and only
// "YYYY-MM-DD" at midnight, as a date-only value prints. Error 6 outside the calendar.
[[gnu::noinline]] void AppendDateText(Output& out, Date date) {
    const double s = date.serial;
    if (!(s > static_cast<double>(kFirstDay - 1) && s < static_cast<double>(kLastDay + 1)))
        throw Error(kErrOverflow);
    const double whole = std::trunc(s);
    std::int64_t day = static_cast<std::int64_t>(whole);
    std::int64_t seconds = std::llround(std::fabs(s - whole) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    if (day > kLastDay) throw Error(kErrOverflow);

    // Civil date from a count of days since 1970-01-01 (proleptic Gregorian).
    const std::int64_t z = day - kUnixEpochDay + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t yyyy = yoe + era * 400 + (mm <= 2 ? 1 : 0);

    char16_t t[19];
    auto two = [&t](int at, std::int64_t v) {
        t[at] = static_cast<char16_t>(u'0' + v / 10);
        t[at + 1] = static_cast<char16_t>(u'0' + v % 10);
    };
    two(0, yyyy / 100);
    two(2, yyyy % 100);
    t[4] = u'-';
    two(5, mm);
    t[7] = u'-';
    two(8, dd);
    if (seconds == 0) {
        out.Put(t, 10);
        return;
    }
    t[10] = u' ';
    two(11, seconds / 3600);
    t[13] = u':';
    two(14, seconds / 60 % 60);
    t[16] = u':';
    two(17, seconds % 60);
    out.Put(t, 19);
}

// The entries of a collection as a plain array. The recursive steps loop with
// pointers and indexes, and get the pointer out of line: iterator objects would
// widen every level's frame in sanitizer builds.
static_assert(std::contiguous_iterator<decltype(std::declval<const Collection&>().begin())>);
[[gnu::noinline]] const Value* Items(const Collection& c) { return std::to_address(c.begin()); }

// The length of a value's JSON text, close enough to reserve the output once:
// growing a large text step by step costs more than writing it. An upper bound,
// except that member names count without escapes (names hardly ever need one, and
// reading every name twice would cost as much as writing it); a name that does may
// take the text into a further piece.
class Measurer {
public:
    std::size_t Measure(const Value& value) {
        switch (value.kind()) {
            case Value::Kind::Empty:
            case Value::Kind::Object:
                return 0;
            case Value::Kind::Null:
            case Value::Kind::Boolean:
                return 5;
            case Value::Kind::Integer:
                return 11;
            case Value::Kind::LongInteger:
                return 20;
            case Value::Kind::Real:
                return 24;  // "-2.2250738585072014e-308"
            case Value::Kind::Date:
                return 21;
            case Value::Kind::Text:
                return 2 + JsonEscapedLength(value.AsText());
            case Value::Kind::Dictionary: {
                const auto& d = value.AsDictionary();
                if (!d || !Enter()) return 0;
                std::size_t n = 1 + static_cast<std::size_t>(d->Count());
                for (std::int32_t i = 0; i < d->Count(); ++i)
                    n += d->KeyAt(i).size() + 3 + MeasureMember(d->ValueAt(i));
                --depth_;
                return n;
            }
            case Value::Kind::Collection: {
                const auto& c = value.AsCollection();
                if (!c || !Enter()) return 0;
                std::size_t n = 1 + static_cast<std::size_t>(c->Count());
                for (const Value *item = Items(*c), *end = item + c->Count(); item != end; ++item)
                    n += MeasureMember(*item);
                --depth_;
                return n;
            }
            case Value::Kind::Array: {
                const auto& a = value.AsArray();
                return a ? MeasureArray(*a) : 0;
            }
        }
        return 0;
    }

private:
    // A member or an element without text of its own is written as null.
    std::size_t MeasureMember(const Value& value) {
        return std::max<std::size_t>(Measure(value), 4);
    }

    // Past the writer's depth limit the writer fails; the bound need not go on.
    bool Enter() {
        if (depth_ == kMaxWriteDepth) return false;
        ++depth_;
        return true;
    }

    // Out of line, keeping the frame of each level small.
    [[gnu::noinline]] std::size_t MeasureArray(const ValueArray& array) {
        if (array.Dimensions() == 0) return 0;  // no element at all
        std::vector<std::int32_t> chosen;
        return MeasureLevel(array, 1, chosen);
    }

    std::size_t MeasureLevel(const ValueArray& array, std::int32_t d,
                             std::vector<std::int32_t>& chosen) {
        if (d > array.Dimensions()) return MeasureMember(array.At(chosen));
        if (!Enter()) return 0;
        const ValueArray::Bounds bounds = array.Dim(d);
        std::size_t n = 2;
        for (std::int64_t k = bounds.lower; k <= bounds.upper; ++k) {
            chosen.push_back(static_cast<std::int32_t>(k));
            n += 1 + MeasureLevel(array, d + 1, chosen);
            chosen.pop_back();
        }
        --depth_;
        return n;
    }

    int depth_ = 0;
};

class Writer {
public:
    explicit Writer(Output& out) : out_(out) {}

    void WriteValue(const Value& value) {
        switch (value.kind()) {
            case Value::Kind::Empty:
                break;
            case Value::Kind::Null:
                out_.Put(u"null");
                break;
            case Value::Kind::Boolean:
                if (value.AsBoolean())
                    out_.Put(u"true");
                else
                    out_.Put(u"false");
                break;
            case Value::Kind::Integer:
                AppendInteger(out_, value.AsInteger());
                break;
            case Value::Kind::LongInteger:
                AppendInteger(out_, value.AsLongInteger());
                break;
            case Value::Kind::Real:
                AppendReal(out_, value.AsReal());
                break;
            case Value::Kind::Date:
                out_.Put(u'"');
                AppendDateText(out_, value.AsDate());
                out_.Put(u'"');
                break;
            case Value::Kind::Text:
                out_.Put(u'"');
                AppendJsonEscaped(out_, value.AsText());
                out_.Put(u'"');
                break;
            case Value::Kind::Dictionary:
                if (const auto& d = value.AsDictionary()) WriteDictionary(*d);
                break;
            case Value::Kind::Collection:
                if (const auto& c = value.AsCollection()) WriteCollection(*c);
                break;
            case Value::Kind::Array:
                if (const auto& a = value.AsArray()) WriteArray(*a);
                break;
            case Value::Kind::Object:
                break;  // any other object, or nothing: the empty text
        }
    }

    // inside: called for an entry of a dimension, not on its own.
    void WriteArrayLevel(const ValueArray& array, std::int32_t d, std::vector<std::int32_t>& chosen,
                         bool inside = false) {
        if (d >= 1 && d <= array.Dimensions()) {
            Enter();
            const ValueArray::Bounds bounds = array.Dim(d);
            out_.Put(u'[');
            for (std::int64_t k = bounds.lower; k <= bounds.upper; ++k) {
                if (k != bounds.lower) out_.Put(u',');
                chosen.push_back(static_cast<std::int32_t>(k));
                WriteArrayLevel(array, d + 1, chosen, true);
                chosen.pop_back();
            }
            out_.Put(u']');
            --depth_;
            return;
        }
        const std::size_t mark = out_.Length();
        const int depth = depth_;
        struct HoldOutput {
            Output& out;
            explicit HoldOutput(Output& o) : out(o) { out.Hold(); }
            ~HoldOutput() { out.Release(); }
        } hold(out_);  // a failing element is cut back to the mark
        try {
            WriteValue(array.At(chosen));
        } catch (const Error&) {
            if (exhausted_) throw;  // running out of depth fails the whole text
            out_.Truncate(mark);
            depth_ = depth;
        }
        // Inside the array an element without text (empty, or failed) is null; on its
        // own it stays the empty text.
        if (inside && out_.Length() == mark) out_.Put(u"null");
    }

private:
    // One level down; the level's writer steps back up when it is done. A failure
    // leaves the count high, and the element that swallows it restores the count.
    void Enter() {
        if (depth_ == kMaxWriteDepth) Exhausted();
        ++depth_;
    }

    [[noreturn, gnu::noinline, gnu::cold]] void Exhausted() {
        exhausted_ = true;
        throw Error(kErrOutOfStackSpace);
    }

    // A member's value or an element: one without text of its own (the empty value,
    // another object, nothing) is written as null, so that the text stays JSON.
    void WriteMember(const Value& value) {
        switch (value.kind()) {
            case Value::Kind::Null:
            case Value::Kind::Boolean:
            case Value::Kind::Integer:
            case Value::Kind::LongInteger:
            case Value::Kind::Real:
            case Value::Kind::Date:
            case Value::Kind::Text:
                WriteValue(value);  // these always write something, or fail
                return;
            default:
                break;
        }
        const std::size_t mark = out_.Length();
        WriteValue(value);
        if (out_.Length() == mark) out_.Put(u"null");
    }

    // Containers are written out of line, keeping the frame of each level small.
    [[gnu::noinline]] void WriteArray(const ValueArray& array) {
        std::vector<std::int32_t> chosen;
        chosen.reserve(static_cast<std::size_t>(array.Dimensions()));
        WriteArrayLevel(array, 1, chosen);
    }

    [[gnu::noinline]] void WriteDictionary(const Dictionary& dict) {
        Enter();
        out_.Put(u'{');
        for (std::int32_t i = 0; i < dict.Count(); ++i) {
            const std::u16string& key = dict.KeyAt(i);
            const std::size_t n = key.size();
            // The usual name is copied as it is checked, with its quotes in one piece;
            // one that needs escapes is written again from its start.
            char16_t* const first = out_.Room(n + 4);
            char16_t* o = first;
            if (i) *o++ = u',';
            *o++ = u'"';
            bool special = false;
            for (std::size_t k = 0; k < n; ++k) {
                const char16_t c = key[k];
                o[k] = c;
                special |= NameSpecial(c);
            }
            if (!special) {
                o += n;
                *o++ = u'"';
                *o++ = u':';
                out_.Commit(static_cast<std::size_t>(o - first));
            } else {
                if (i) out_.Put(u',');
                out_.Put(u'"');
                AppendNameEscaped(out_, key);
                out_.Put(u"\":");
            }
            WriteMember(dict.ValueAt(i));
        }
        out_.Put(u'}');
        --depth_;
    }

    [[gnu::noinline]] void WriteCollection(const Collection& items) {
        Enter();
        out_.Put(u'[');
        const Value* const first = Items(items);
        for (const Value *item = first, *end = first + items.Count(); item != end; ++item) {
            if (item != first) out_.Put(u',');
            WriteMember(*item);
        }
        out_.Put(u']');
        --depth_;
    }

    Output& out_;
    int depth_ = 0;
    bool exhausted_ = false;
};

// A field value as the records document writes it: its text form, escaped by
// EscapeExportText. Only texts can hold characters that need escaping.
void AppendFieldValue(Output& out, const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Empty:
        case Value::Kind::Null:
            break;
        case Value::Kind::Boolean:
            if (value.AsBoolean())
                out.Put(u"True");
            else
                out.Put(u"False");
            break;
        case Value::Kind::Integer:
            AppendInteger(out, value.AsInteger());
            break;
        case Value::Kind::LongInteger:
            AppendInteger(out, value.AsLongInteger());
            break;
        case Value::Kind::Real:
            AppendReal(out, value.AsReal());
            break;
        case Value::Kind::Date:
            AppendDateText(out, value.AsDate());
            break;
        case Value::Kind::Text:
            AppendExportEscaped(out, value.AsText());
            break;
        case Value::Kind::Dictionary:
        case Value::Kind::Collection:
        case Value::Kind::Array:
        case Value::Kind::Object:
            throw Error(kErrTypeMismatch);
    }
}

void OpenDocument(Output& out) { out.Put(u"( {\"Records\": [\r\n"); }

void SeparateRecords(Output& out) { out.Put(u",\r\n"); }

void CloseDocument(Output& out, std::int64_t count) {
    out.Put(u"\r\n], \"RecordCount\":\"");
    AppendInteger(out, count);
    out.Put(u"\" } )");
}

// Larger texts are not reserved at once; past this they grow by pieces as large as
// the text so far.
constexpr std::size_t kMaxReserve = std::size_t{1} << 26;

// With a sink, the text goes out in pieces of about this many units.
constexpr std::size_t kSinkPiece = std::size_t{1} << 16;

}  // namespace

std::u16string ToJsonText(const Value& value) {
    Output out(std::min(Measurer().Measure(value), kMaxReserve));
    Writer(out).WriteValue(value);
    return out.Take();
}

void WriteJsonText(const Value& value, const std::function<void(std::u16string_view)>& sink) {
    Output out(kSinkPiece, &sink);
    Writer(out).WriteValue(value);
    out.Finish();
}

std::u16string WriteArrayLevel(const ValueArray& array, std::int32_t d,
                               const std::vector<std::int32_t>& chosen) {
    Output out(256);
    std::vector<std::int32_t> indexes(chosen);
    Writer(out).WriteArrayLevel(array, d, indexes);
    return out.Take();
}

std::u16string EscapeJsonText(std::u16string_view text) {
    Output out(JsonEscapedLength(text));
    AppendJsonEscaped(out, text);
    return out.Take();
}

std::u16string EscapeExportText(std::u16string_view text) {
    Output out(text.size() + text.size() / 8 + 8);
    AppendExportEscaped(out, text);
    return out.Take();
}

std::u16string ExportRecordsetJson(RecordSource& recordset) {
    return ExportRecordsetJson(recordset, std::numeric_limits<std::size_t>::max());
}

std::u16string ExportRecordsetJson(RecordSource& recordset, std::size_t maxLength) {
    bool tooLong = false;
    try {
        if (recordset.State() == 0) return u"null";
        if (recordset.Eof() || recordset.Bof()) return u"null";
        Output out(4096);
        OpenDocument(out);
        std::int64_t count = 0;
        while (!recordset.Eof() && !recordset.Bof()) {
            if (++count > 1) SeparateRecords(out);
            out.Put(u'{');
            bool first = true;
            for (const Field& field : recordset.Fields()) {
                if (!first) out.Put(u',');
                first = false;
                out.Put(u'"');
                AppendNameEscaped(out, field.Name);
                out.Put(u"\":\"");
                AppendFieldValue(out, field.Value);
                out.Put(u'"');
            }
            out.Put(u'}');
            if (out.Length() > maxLength) {
                tooLong = true;
                break;
            }
            recordset.MoveNext();
        }
        if (!tooLong) {
            CloseDocument(out, count);
            return out.Take();
        }
    } catch (const Error&) {
        return {};
    }
    throw Error(kErrOutOfMemory,
                "the records document passes " + std::to_string(maxLength) + " characters");
}

std::u16string ExportDelimitedJson(std::u16string_view text) {
    if (text.empty()) return u"null";
    Output out(text.size() * 2 + 64);
    OpenDocument(out);
    std::int64_t count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t bar = text.find(u'|', start);
        const std::u16string_view record = text.substr(
            start, bar == std::u16string_view::npos ? std::u16string_view::npos : bar - start);
        if (++count > 1) SeparateRecords(out);
        out.Put(u'{');
        // An empty record has no pieces at all; any other has one more than its "~".
        std::size_t pos = 0;
        bool first = true;
        while (!record.empty()) {
            const std::size_t tilde = record.find(u'~', pos);
            if (tilde == std::u16string_view::npos)
                throw Error(kErrSubscriptOutOfRange);  // a name without a value
            const std::size_t next = record.find(u'~', tilde + 1);
            if (!first) out.Put(u',');
            first = false;
            out.Put(u'"');
            AppendNameEscaped(out, record.substr(pos, tilde - pos));
            out.Put(u"\":\"");
            AppendExportEscaped(out, record.substr(tilde + 1, next == std::u16string_view::npos
                                                                  ? std::u16string_view::npos
                                                                  : next - tilde - 1));
            out.Put(u'"');
            if (next == std::u16string_view::npos) break;
            pos = next + 1;
        }
        out.Put(u'}');
        if (bar == std::u16string_view::npos) break;
        start = bar + 1;
    }
    CloseDocument(out, count);
    return out.Take();
}

}  // namespace quillon::JSON
