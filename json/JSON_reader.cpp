// The lenient JSON reader. One pass over the text with one shared position; every
// fault becomes a line of the parsing thread's error text and the reader returns
// what it has built so far.
#include <locale.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/JSON.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace quillon::JSON {
namespace {

// The leaf readers stay out of line so that the frames of the recursive
// ReadValue -> ReadObject/ReadArray chain stay small (sanitizer builds most of all).
#define QUILLON_NOINLINE __attribute__((noinline))

// The error text of the calling thread's last parse: threads parse at once (the
// lookup on the GUI thread, replies on workers), and each reads its own faults.
struct ErrorText {
    std::u16string text;
    bool cut = false;  // lines were dropped past kErrorTextLimit
};
thread_local ErrorText t_errors;

// Error lines quote the rest of the text, so a text full of faults could make the
// error text grow with the square of its length; past this many characters
// further lines are dropped.
constexpr std::size_t kErrorTextLimit = std::size_t{1} << 20;
constexpr std::size_t kQuoteLimit = std::size_t{1} << 20;
constexpr std::u16string_view kCutLine = u"(further faults not listed)\r\n";

// The most room an array or an object is given ahead for the size of the one before it.
constexpr std::size_t kMaxHint = std::size_t{1} << 16;

void ResetErrorText() {
    t_errors.text.clear();
    t_errors.cut = false;
}

// True when another line may be written; writes the cut notice once otherwise.
bool RoomForLine(ErrorText& errors) {
    if (errors.text.size() < kErrorTextLimit) return true;
    if (!errors.cut) {
        errors.cut = true;
        errors.text += kCutLine;
    }
    return false;
}

void AppendDecimal(std::u16string& out, std::size_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

bool IsNumberChar(char16_t c) {
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' ||
           c == u'E';
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

// Positions of the first code unit from p on that is one of the given ones, eight at
// a time where SSE2 is there; end when there is none.
#if defined(__SSE2__)
template <char16_t... Cs>
const char16_t* FindAny(const char16_t* p, const char16_t* end) {
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = (_mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(Cs))) | ...);
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(mask) / 2;
    }
    while (p != end && ((*p != Cs) && ...)) ++p;
    return p;
}

// The first code unit from p on that is none of the given ones.
template <char16_t... Cs>
const char16_t* SkipAll(const char16_t* p, const char16_t* end) {
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = (_mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(Cs))) | ...);
        if (const int mask = _mm_movemask_epi8(hit) ^ 0xFFFF) return p + __builtin_ctz(mask) / 2;
    }
    while (p != end && ((*p == Cs) || ...)) ++p;
    return p;
}
// The lanes that hold a blank, a tab or a line end.
inline __m128i BlankLanes(__m128i v) {
    return _mm_cmpeq_epi16(v, _mm_set1_epi16(u' ')) | _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\n')) |
           _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\r')) | _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\t'));
}

// The first unit from p on that is no blank, tab or line end. Indentation is mostly
// spaces: sixteen units at a time are checked against the space alone, and only a
// block that holds something else is looked at closely.
const char16_t* SkipBlanks(const char16_t* p, const char16_t* end) {
    const __m128i space = _mm_set1_epi16(u' ');
    for (; end - p >= 16; p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(a, space) & _mm_cmpeq_epi16(b, space)) == 0xFFFF)
            continue;
        if (const int mask = _mm_movemask_epi8(BlankLanes(a)) ^ 0xFFFF)
            return p + __builtin_ctz(mask) / 2;
        if (const int mask = _mm_movemask_epi8(BlankLanes(b)) ^ 0xFFFF)
            return p + 8 + __builtin_ctz(mask) / 2;
    }
    return SkipAll<u' ', u'\n', u'\r', u'\t'>(p, end);
}
// The first unit from p on that may end a member name's quick reading: a quote, a
// colon, or anything up to U+0020 (blanks and line ends among them).
const char16_t* FindNameStop(const char16_t* p, const char16_t* end) {
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit =
            _mm_cmpeq_epi16(v, _mm_set1_epi16(u'"')) | _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\'')) |
            _mm_cmpeq_epi16(v, _mm_set1_epi16(u':')) |
            _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x20)), _mm_setzero_si128());
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(mask) / 2;
    }
    while (p != end && *p != u'"' && *p != u'\'' && *p != u':' && *p > 0x20) ++p;
    return p;
}
#else
const char16_t* FindNameStop(const char16_t* p, const char16_t* end) {
    while (p != end && *p != u'"' && *p != u'\'' && *p != u':' && *p > 0x20) ++p;
    return p;
}

const char16_t* SkipBlanks(const char16_t* p, const char16_t* end) {
    while (p != end && (*p == u' ' || *p == u'\n' || *p == u'\r' || *p == u'\t')) ++p;
    return p;
}

template <char16_t... Cs>
const char16_t* FindAny(const char16_t* p, const char16_t* end) {
    while (p != end && ((*p != Cs) && ...)) ++p;
    return p;
}

template <char16_t... Cs>
const char16_t* SkipAll(const char16_t* p, const char16_t* end) {
    while (p != end && ((*p == Cs) || ...)) ++p;
    return p;
}
#endif

// Exact powers of ten as doubles: with a mantissa below 2^53 one multiplication or
// division by one of these rounds once, so it gives the correctly rounded value.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
// Powers of ten exact in the x87 format's 64-bit significand (5^27 < 2^64).
constexpr long double kExactPowersLong[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                            1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                            1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L,
                                            1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
// Their reciprocals, rounded to 64 bits: multiplying costs a fraction of dividing.
constexpr long double kReciprocalPowersLong[] = {
    1e0L,   1e-1L,  1e-2L,  1e-3L,  1e-4L,  1e-5L,  1e-6L,  1e-7L,  1e-8L,  1e-9L,
    1e-10L, 1e-11L, 1e-12L, 1e-13L, 1e-14L, 1e-15L, 1e-16L, 1e-17L, 1e-18L, 1e-19L,
    1e-20L, 1e-21L, 1e-22L, 1e-23L, 1e-24L, 1e-25L, 1e-26L, 1e-27L};
#endif

// mantissa * 10^power, correctly rounded, where that takes no more than one rounded
// operation; false when it would take the general conversion.
bool QuickReal(std::uint64_t mantissa, int digits, int power, double& out) {
    if (digits <= 15 && power >= -22 && power <= 22) {
        const double d = static_cast<double>(mantissa);
        out = power < 0 ? d / kExactPowers[-power] : d * kExactPowers[power];
        return true;
    }
#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
    // In 64 bits the product lies within two units of the last place of the exact
    // value (one rounding of the product, one of a reciprocal). Rounding it to 53 bits
    // gives the correctly rounded double unless a halfway point between two doubles
    // could lie between the two, that is, unless the 11 bits dropped are within two
    // of 10000000000: then the general way decides. The results lie between 1e-27
    // and 1e46, far from subnormals and overflow.
    if (digits <= 19 && power >= -27 && power <= 27) {
        long double x = static_cast<long double>(mantissa);
        x *= power < 0 ? kReciprocalPowersLong[-power] : kExactPowersLong[power];
        std::uint64_t significand;
        std::memcpy(&significand, &x, sizeof significand);
        const unsigned dropped = significand & 0x7FF;
        if (dropped < 0x400 - 2 || dropped > 0x400 + 2) {
            out = static_cast<double>(x);
            return true;
        }
    }
#endif
    return false;
}

// The real of an ASCII text that from_chars takes whole, or strtod where from_chars
// reports the value out of range or stops early.
double ConvertRealText(const char* text, std::size_t n) {
    double d = 0;
    auto r = std::from_chars(text, text + n, d);
    if (r.ec == std::errc::result_out_of_range || r.ptr != text + n) {
        // Overflow, or an underflow that rounds towards zero: strtod tells which.
        char* end = nullptr;
        d = strtod_l(text, &end, CLocale());
        if (d == HUGE_VAL) throw Error(kErrOverflow);
    } else if (r.ec != std::errc()) {
        throw Error(kErrTypeMismatch);
    }
    return d;
}

// Integer: an optional sign and digits. Real: an optional sign, digits with at most
// one ".", at least one digit, and an optional exponent of "e"/"E", an optional
// sign and digits. Anything else is a type mismatch; a value out of range is an
// overflow.
Value ConvertNumber(const char16_t* p, std::size_t n) {
    std::size_t i = 0;
    bool negative = false;
    if (i < n && (p[i] == u'+' || p[i] == u'-')) negative = p[i++] == u'-';

    // Leading digits, shared by both forms.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
    std::uint64_t v = 0;
    bool overflow = false;
    std::size_t k = i;
    for (; k < n; ++k) {
        const unsigned digit = static_cast<unsigned>(p[k]) - u'0';
        if (digit > 9) break;
        if (!overflow) {
            if (v > (kLimit - digit) / 10)
                overflow = true;
            else
                v = v * 10 + digit;
        }
    }
    bool real = false;
    for (std::size_t j = k; j < n; ++j)
        if (p[j] == u'.' || p[j] == u'e' || p[j] == u'E') {
            real = true;
            break;
        }

    if (!real) {
        // 32 bits when the value fits, else 64 bits; only beyond that an overflow.
        if (k != n || i == n) throw Error(kErrTypeMismatch);
        if (overflow || (!negative && v == kLimit)) throw Error(kErrOverflow);
        const std::int64_t value =
            negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
        if (value >= INT32_MIN && value <= INT32_MAX)
            return Value(static_cast<std::int32_t>(value));
        return Value(value);
    }

    // Check the shape, gathering the decimal digits and the exponent for the short
    // path; the characters (all ASCII) are copied for the general conversion.
    char small[64];
    std::string large;
    char* text = small;
    if (n - i >= sizeof small) {
        large.resize(n - i + 1);
        text = large.data();
    }
    std::size_t used = 0;
    std::size_t mantissaDigits = 0;
    std::uint64_t mantissa = 0;
    int scale = 0;  // the value is mantissa * 10^(scale + exponent)
    bool dot = false;
    for (k = i; k < n && p[k] != u'e' && p[k] != u'E'; ++k) {
        const char16_t c = p[k];
        if (c == u'.') {
            if (dot) throw Error(kErrTypeMismatch);
            dot = true;
        } else if (c >= u'0' && c <= u'9') {
            if (++mantissaDigits <= 19) {
                mantissa = mantissa * 10 + static_cast<unsigned>(c - u'0');
                if (dot) --scale;
            }
        } else {
            throw Error(kErrTypeMismatch);
        }
        text[used++] = static_cast<char>(c);
    }
    if (mantissaDigits == 0) throw Error(kErrTypeMismatch);
    int exponent = 0;
    bool exponentLong = false;
    if (k < n) {
        text[used++] = 'e';
        ++k;
        bool exponentNegative = false;
        if (k < n && (p[k] == u'+' || p[k] == u'-')) {
            exponentNegative = p[k] == u'-';
            text[used++] = static_cast<char>(p[k++]);
        }
        if (k == n) throw Error(kErrTypeMismatch);
        for (; k < n; ++k) {
            if (p[k] < u'0' || p[k] > u'9') throw Error(kErrTypeMismatch);
            if (exponent < 10000)
                exponent = exponent * 10 + (p[k] - u'0');
            else
                exponentLong = true;
            text[used++] = static_cast<char>(p[k]);
        }
        if (exponentNegative) exponent = -exponent;
    }
    text[used] = '\0';

    double d;
    if (mantissaDigits > 19 || exponentLong ||
        !QuickReal(mantissa, static_cast<int>(mantissaDigits), scale + exponent, d))
        d = ConvertRealText(text, used);
    return Value(negative ? -d : d);
}

class Reader {
public:
    Reader(std::u16string_view text, ErrorText& errors,
           const std::function<void(std::size_t)>& passed)
        : s_(text.data()),
          n_(text.size()),
          errors_(errors),
          passed_(passed),
          passedReportAt_(passed ? kPassedStep : SIZE_MAX) {}

    Value ParseTop() {
        SkipIgnorable();
        if (pos_ < n_ && s_[pos_] == u'{') return Value(ReadObject());
        if (pos_ < n_ && s_[pos_] == u'[') return Value(ReadArray());
        errors_.text = u"Invalid JSON";
        return Value::Nothing();
    }

private:
    bool At(char16_t c) const { return pos_ < n_ && s_[pos_] == c; }

    // The rest of the text as an error line quotes it: at most kQuoteLimit characters,
    // so that one fault in a huge text does not copy all of it.
    std::u16string_view Rest() const {
        return pos_ < n_ ? std::u16string_view(s_ + pos_, std::min(n_ - pos_, kQuoteLimit))
                         : std::u16string_view();
    }
    std::u16string_view Next20() const { return Rest().substr(0, 20); }

    // "<what> at position P : <tail>" and CR LF.
    QUILLON_NOINLINE void PositionLine(std::u16string_view what, std::u16string_view tail) {
        if (!RoomForLine(errors_)) return;
        std::u16string& out = errors_.text;
        out += what;
        out += u" at position ";
        AppendDecimal(out, pos_ + 1);
        out += u" : ";
        out += tail;
        out += u"\r\n";
    }

    // "<description>: <tail>" and CR LF.
    QUILLON_NOINLINE void FailureLine(const Error& e, std::u16string_view tail) {
        if (!RoomForLine(errors_)) return;
        std::u16string& out = errors_.text;
        out += utf8::ToUtf16(e.description());
        out += u": ";
        out += tail;
        out += u"\r\n";
    }

    // Refuses to open one more level past kMaxDepth: one line, then every open
    // reader returns what it has built.
    QUILLON_NOINLINE bool TooDeep() {
        if (depth_ < kMaxDepth) return false;
        PositionLine(u"Nesting deeper than 1000 levels", Next20());
        abort_ = true;
        return true;
    }

    static bool MayBeIgnorable(char16_t c) {
        constexpr std::uint64_t kIgnorable = 1ull << ' ' | 1ull << '\r' | 1ull << '\n' |
                                             1ull << '\t' | 1ull << '(' | 1ull << ')' |
                                             1ull << '/' | 1ull << '*';
        return c < 64 && (kIgnorable >> c & 1);
    }

    // Inline, since most calls find nothing to skip.
    [[gnu::always_inline]] void SkipIgnorable() {
        if (pos_ < n_ && MayBeIgnorable(s_[pos_])) {
            // The single blank after a colon or a comma, without the call.
            if (s_[pos_] == u' ' && pos_ + 1 < n_ && !MayBeIgnorable(s_[pos_ + 1])) {
                ++pos_;
                return;
            }
            SkipIgnorableRun();
        }
    }

    QUILLON_NOINLINE void SkipIgnorableRun() {
        // Blanks and line ends outside comments change no state: skip their runs at
        // once, and take the general loop only at a "/", "*" or parenthesis.
        pos_ = static_cast<std::size_t>(SkipBlanks(s_ + pos_, s_ + n_) - s_);
        if (pos_ >= n_ || !MayBeIgnorable(s_[pos_])) return;
        bool opener = false, comment = false, block = false;
        for (; pos_ < n_; ++pos_) {
            switch (s_[pos_]) {
                case u'\r':
                case u'\n':
                    if (!block) opener = comment = false;
                    break;
                case u'\t':
                case u' ':
                case u'(':
                case u')':
                    break;
                case u'/':
                    if (!block) {
                        if (opener) {
                            opener = false;
                            comment = true;  // "//": a line comment
                        } else {
                            opener = true;
                            comment = block = false;
                        }
                    } else if (opener) {
                        opener = comment = block = false;  // "*/" ends the block comment
                    }
                    break;
                case u'*':
                    if (opener) {
                        opener = false;
                        comment = block = true;
                    } else {
                        opener = true;
                    }
                    break;
                default:
                    if (!comment) return;
                    break;
            }
        }
    }

    Value ReadValue() {
        if (pos_ >= passedReportAt_) [[unlikely]]
            ReportPassed();
        SkipIgnorable();
        if (pos_ >= n_) return ReadNumber();
        switch (s_[pos_]) {
            case u'{':
                return TooDeep() ? Value() : Value(ReadObject());
            case u'[':
                return TooDeep() ? Value() : Value(ReadArray());
            case u'"':
            case u'\'':
                return Value(ReadQuotedText());
            case u't':
            case u'f':
                return Value(ReadBooleanLiteral());
            case u'n':
                return ReadNullLiteral();
            default:
                return ReadNumber();
        }
    }

    std::shared_ptr<Dictionary> ReadObject() {
        SkipIgnorable();
        if (!At(u'{')) {
            PositionLine(u"Invalid Object", Rest());
            return std::make_shared<Dictionary>();
        }
        ++pos_;
        // Once the first member's name is known, room for as many members as the last
        // object that began with that name held (objects of one shape tend to repeat);
        // the dictionary is fitted to its members once it is closed.
        auto dict = std::allocate_shared<Dictionary>(detail::PoolAllocator<Dictionary>());
        if (!names_) names_ = std::make_shared<Dictionary::NameTable>();
        dict->ShareNames(names_);
        std::uint32_t* shape = nullptr;
        Dictionary::Name local;  // a name that is not shared
        // Each name is expected to be the one that followed it last time, the first
        // the one that began the last object under the same member name.
        SharedName* const owner = owner_;
        SharedName* before = nullptr;
        SharedName* expected = owner->next;
        ++depth_;
        while (true) {
            SkipIgnorable();
            if (At(u'}')) {
                ++pos_;
                break;
            }
            if (At(u',')) {
                ++pos_;
                SkipIgnorable();
            }
            SharedName* const member = ReadMemberName(local, expected);
            const Dictionary::Name& name = *member->name;
            // Only shared names are expected: the others' texts end with their object.
            (before ? before : owner)->next = member->kept ? member : nullptr;
            before = member;
            expected = member->next;
            owner_ = member;
            if (!shape) {
                shape = &member->shape;
                dict->Reserve(static_cast<std::int32_t>(*shape));
            }
            try {
                Value value = ReadValue();
                if (abort_) {
                    // Keep the containers built below; the refused level itself is empty.
                    if (!value.IsEmpty()) dict->Add(name, std::move(value));
                    break;
                }
                dict->Add(name, std::move(value));
            } catch (const Error& e) {
                FailureLine(e, name.text());
                break;
            }
        }
        --depth_;
        owner_ = owner;
        if (shape)
            *shape = static_cast<std::uint32_t>(
                std::min(static_cast<std::size_t>(dict->Count()), kMaxHint));
        dict->Fit();
        return dict;
    }

    std::shared_ptr<Collection> ReadArray() {
        SkipIgnorable();
        if (!At(u'[')) {
            PositionLine(u"Invalid Array", Next20());
            return std::make_shared<Collection>();
        }
        ++pos_;
        // The elements go straight into the collection's list, with room for as many as
        // the last array closed at this level held: lists side by side (the points of
        // a line, the rows of a table) tend to be alike.
        Collection::List items;
        const int level = depth_;
        items.reserve(ArrayHint(level));
        Collection::List* const list = &items;
        ++depth_;
        while (true) {
            SkipIgnorable();
            if (At(u']')) {
                ++pos_;
                break;
            }
            if (At(u',')) {
                ++pos_;
                SkipIgnorable();
            }
            const std::size_t before = pos_;
            try {
                Value value = ReadValue();
                if (abort_) {
                    if (!value.IsEmpty()) list->push_back(std::move(value));
                    break;
                }
                if (pos_ == before) {
                    // An element that consumed nothing would be read again forever: the
                    // text ended inside the array, or a literal failed (its line is
                    // already written, and its value is kept like any other element).
                    if (pos_ >= n_)
                        PositionLine(u"Unclosed Array", Next20());
                    else
                        list->push_back(std::move(value));
                    break;
                }
                list->push_back(std::move(value));
            } catch (const Error& e) {
                FailureLine(e, Next20());
                break;
            }
        }
        --depth_;
        ArrayHint(level) = static_cast<std::uint32_t>(std::min(items.size(), kMaxHint));
        if (items.capacity() != items.size()) items.shrink_to_fit();  // a list of exactly its size
        return std::allocate_shared<Collection>(detail::PoolAllocator<Collection>(),
                                                std::move(items));
    }

    // The size of the last array closed at a level (0 = the top). Kept by value:
    // deeper levels may add entries while a level is open.
    std::uint32_t& ArrayHint(int level) {
        const auto at = static_cast<std::size_t>(level);
        if (at >= arrayHints_.size()) arrayHints_.resize(at + 1);
        return arrayHints_[at];
    }

    // The document's names are made once each, in one table that every object
    // shares; each remembers the size of the last object that began with it (objects
    // of one shape tend to repeat) and the name that came after it, or first in its
    // value, last time. Past kMaxShared different names further names are made for
    // their object alone (in local), with an entry of their own for the hints.
    struct SharedName {
        const Dictionary::Name* name;
        std::u16string_view text;  // the name's text, read without going through it
        std::uint64_t probe;
        std::uint32_t shape;
        SharedName* next;
        bool kept;  // one of the shared names, not a hint entry
    };
    static constexpr std::size_t kMaxShared = std::size_t{1} << 15;

    // A quick hash for finding names already made: the length and the first and last
    // four units (the names' own hash reads every unit).
    static std::uint64_t Probe(std::u16string_view text) {
        const std::size_t n = text.size();
        std::uint64_t first = 0, last = 0;
        if (n >= 4) {
            std::memcpy(&first, text.data(), sizeof first);
            std::memcpy(&last, text.data() + n - 4, sizeof last);
        } else {
            for (std::size_t i = 0; i < n; ++i) first |= std::uint64_t{text[i]} << (16 * i);
        }
        // Each product's top bits depend on every bit of its factor; the table takes
        // its slot from the top bits.
        return (first + n) * 0x9E3779B97F4A7C15ull ^ last * 0xC2B2AE3D27D4EB4Full;
    }

    std::size_t SlotOf(std::uint64_t probe) const {
        return static_cast<std::size_t>(probe >> sharedShift_);
    }

    SharedName* NameOf(std::u16string_view text, Dictionary::Name& local) {
        const std::uint64_t probe = Probe(text);
        if (sharedIndex_.empty())
            sharedIndex_.assign(std::size_t{1} << (64 - sharedShift_), nullptr);
        std::size_t mask = sharedIndex_.size() - 1;
        std::size_t s = SlotOf(probe);
        for (; SharedName* e = sharedIndex_[s]; s = (s + 1) & mask)
            if (e->probe == probe && Dictionary::SameName(e->text, text)) return e;
        if (shared_.size() == kMaxShared) {
            local = Dictionary::Name(std::u16string(text));
            SharedName& hints = unshared_[(probe ^ probe >> 32) % unshared_.size()];
            hints.name = &local;
            hints.text = local.text();
            return &hints;
        }
        const Dictionary::Name& made = names_->Make(std::u16string(text));
        SharedName& added =
            shared_.emplace_back(SharedName{&made, made.text(), probe, 0, nullptr, true});
        sharedIndex_[s] = &added;
        if (shared_.size() * 2 > sharedIndex_.size()) {
            SlotList index(sharedIndex_.size() * 2);
            --sharedShift_;
            mask = index.size() - 1;
            for (SharedName& e : shared_) {
                std::size_t t = SlotOf(e.probe);
                while (index[t]) t = (t + 1) & mask;
                index[t] = &e;
            }
            sharedIndex_.swap(index);
        }
        return &added;
    }

    QUILLON_NOINLINE SharedName* ReadMemberName(Dictionary::Name& local, SharedName* expected) {
        SkipIgnorable();
        // Fast path for the usual "name" followed by ":"; anything else takes the
        // general loop from the same place.
        if (At(u'"')) {
            const std::size_t j =
                static_cast<std::size_t>(FindNameStop(s_ + pos_ + 1, s_ + n_) - s_);
            if (j < n_ && s_[j] == u'"') {
                const std::u16string_view text(s_ + pos_ + 1, j - pos_ - 1);
                SharedName* const name = expected && Dictionary::SameName(expected->text, text)
                                             ? expected
                                             : NameOf(text, local);
                pos_ = j + 1;
                SkipIgnorable();
                if (!At(u':')) {
                    PositionLine(u"Invalid Key", name->text);
                    return name;
                }
                ++pos_;
                return name;
            }
        }
        std::u16string name;
        bool inDouble = false, inSingle = false;
        while (pos_ < n_) {
            char16_t c = s_[pos_];
            switch (c) {
                case u'"':
                case u'\'': {
                    ++pos_;
                    bool& flag = c == u'"' ? inDouble : inSingle;
                    flag = !flag;
                    if (!flag) {
                        SkipIgnorable();
                        if (!At(u':')) {
                            PositionLine(u"Invalid Key", name);
                            return NameOf(name, local);
                        }
                    }
                    break;
                }
                case u':':
                    ++pos_;
                    if (!inDouble && !inSingle) return NameOf(name, local);
                    name.push_back(c);
                    break;
                case u'\r':
                case u'\n':
                case u'\t':
                case u' ':
                    ++pos_;
                    break;
                default:
                    name.push_back(c);
                    ++pos_;
                    break;
            }
        }
        return NameOf(name, local);
    }

    // The position of the first quote of the given kind or backslash from `from` on.
    std::size_t FindQuoteOrBackslash(char16_t quote, std::size_t from) const {
        const char16_t* p = quote == u'"' ? FindAny<u'"', u'\\'>(s_ + from, s_ + n_)
                                          : FindAny<u'\'', u'\\'>(s_ + from, s_ + n_);
        return static_cast<std::size_t>(p - s_);
    }

    QUILLON_NOINLINE std::u16string ReadQuotedText() {
        SkipIgnorable();
        const char16_t quote = s_[pos_++];
        std::size_t j = FindQuoteOrBackslash(quote, pos_);
        std::u16string out(s_ + pos_, j - pos_);
        pos_ = j;
        while (pos_ < n_) {
            char16_t c = s_[pos_];
            if (c == quote) {
                ++pos_;
                return out;
            }
            if (c != u'\\') {
                // Copy the run up to the next quote or backslash in one piece.
                j = FindQuoteOrBackslash(quote, pos_ + 1);
                out.append(s_ + pos_, j - pos_);
                pos_ = j;
                continue;
            }
            ++pos_;
            if (pos_ >= n_) break;
            char16_t e = s_[pos_];
            switch (e) {
                case u'"':
                case u'\\':
                case u'/':
                case u'\'':
                    out.push_back(e);
                    ++pos_;
                    break;
                case u'b':
                    out.push_back(u'\b');
                    ++pos_;
                    break;
                case u'f':
                    out.push_back(u'\f');
                    ++pos_;
                    break;
                case u'n':
                    out.push_back(u'\n');
                    ++pos_;
                    break;
                case u'r':
                    out.push_back(u'\r');
                    ++pos_;
                    break;
                case u't':
                    out.push_back(u'\t');
                    ++pos_;
                    break;
                case u'u': {
                    ++pos_;
                    // The four characters are consumed whatever they hold; the leading
                    // hexadecimal digits among them give the code.
                    unsigned code = 0;
                    for (std::size_t k = 0; k < 4 && pos_ + k < n_; ++k) {
                        int h = HexDigit(s_[pos_ + k]);
                        if (h < 0) break;
                        code = code * 16 + static_cast<unsigned>(h);
                    }
                    out.push_back(static_cast<char16_t>(code));
                    pos_ += 4;
                    break;
                }
                default:
                    // Not an escape: the backslash is dropped and the character is
                    // read as an ordinary one.
                    break;
            }
        }
        return out;
    }

    QUILLON_NOINLINE Value ReadNumber() {
        SkipIgnorable();
        PlainNumber quick;
        if (ReadPlainNumber(quick)) {
            if (quick.real) return Value(quick.realValue);
            if (quick.integer >= INT32_MIN && quick.integer <= INT32_MAX)
                return Value(static_cast<std::int32_t>(quick.integer));
            return Value(quick.integer);
        }
        const std::size_t start = pos_;
        while (pos_ < n_ && IsNumberChar(s_[pos_])) ++pos_;
        if (pos_ >= n_) return Value();  // the text ended: no conversion, the empty value
        return ConvertNumber(s_ + start, pos_ - start);
    }

    // One pass over a number of the usual shape (an integer of at most 18 digits, or
    // a well-formed real) that something other than a number character follows.
    // False, with nothing consumed, for anything else: the general path decides.
    struct PlainNumber {
        bool real = false;
        std::int64_t integer = 0;
        double realValue = 0;
    };

    bool ReadPlainNumber(PlainNumber& out) {
        if (pos_ >= n_) return false;  // a cut-off \u escape can leave the position past the end
        const char16_t* const first = s_ + pos_;
        const char16_t* const end = s_ + n_;
        const char16_t* p = first;
        bool negative = false;
        if (p != end && (*p == u'-' || *p == u'+')) negative = *p++ == u'-';
        std::uint64_t mantissa = 0;
        const char16_t* const integerFirst = p;
        p = ReadDigits(p, end, mantissa);
        int digits = static_cast<int>(p - integerFirst);
        int scale = 0;
        bool real = false;
        if (p != end && *p == u'.') {
            real = true;
            const char16_t* const fractionFirst = ++p;
            p = ReadDigits(p, end, mantissa);
            scale = -static_cast<int>(p - fractionFirst);
            digits -= scale;
        }
        if (digits == 0 || digits > 18) return false;  // no digits, or room for an overflow
        int exponent = 0;
        if (p != end && (*p == u'e' || *p == u'E')) {
            real = true;
            ++p;
            bool exponentNegative = false;
            if (p != end && (*p == u'-' || *p == u'+')) exponentNegative = *p++ == u'-';
            const char16_t* const exponentFirst = p;
            for (; p != end && static_cast<unsigned>(*p - u'0') <= 9 && p - exponentFirst < 5; ++p)
                exponent = exponent * 10 + (*p - u'0');
            if (p == exponentFirst) return false;
            if (exponentNegative) exponent = -exponent;
        }
        if (p == end || IsNumberChar(*p)) return false;

        out.real = real;
        if (!real) {
            out.integer = negative ? -static_cast<std::int64_t>(mantissa)
                                   : static_cast<std::int64_t>(mantissa);
        } else {
            const int power = scale + exponent;
            double d;
            if (!QuickReal(mantissa, digits, power, d)) {
                // The digits with their point and exponent, without the sign.
                char text[64];
                const char16_t* from = first + (first != end && (*first == u'-' || *first == u'+'));
                const std::size_t n = static_cast<std::size_t>(p - from);
                if (n >= sizeof text) return false;
                for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(from[i]);
                text[n] = '\0';
                pos_ = static_cast<std::size_t>(p - s_);  // a fault quotes what follows
                d = ConvertRealText(text, n);
            }
            out.realValue = negative ? -d : d;
        }
        pos_ = static_cast<std::size_t>(p - s_);
        return true;
    }

    // Reads decimal digits from p on into value (which may wrap past 19 digits: the
    // caller counts them), eight at a time where SSE2 is there; returns the first
    // position that holds no digit.
    static const char16_t* ReadDigits(const char16_t* p, const char16_t* end,
                                      std::uint64_t& value) {
#if defined(__SSE2__)
        while (end - p >= 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i d = _mm_sub_epi16(units, _mm_set1_epi16(u'0'));
            // Units below "0" wrap to large values, so one unsigned bound checks all.
            const __m128i over = _mm_subs_epu16(d, _mm_set1_epi16(9));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF) break;
            // Pairs, then quadruples, then the eight digits as one number.
            const __m128i pairs = _mm_madd_epi16(d, _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10));
            const __m128i quads = _mm_madd_epi16(_mm_packs_epi32(pairs, pairs),
                                                 _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
            const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si32(quads));
            const auto low =
                static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(quads, 4)));
            value = value * 100000000 + high * 10000 + low;
            p += 8;
        }
#endif
        for (; p != end && static_cast<unsigned>(*p - u'0') <= 9; ++p)
            value = value * 10 + static_cast<unsigned>(*p - u'0');
        return p;
    }

    bool Matches(std::u16string_view word) const {
        return pos_ < n_ && n_ - pos_ >= word.size() &&
               std::u16string_view(s_ + pos_, word.size()) == word;
    }

    QUILLON_NOINLINE bool ReadBooleanLiteral() {
        SkipIgnorable();
        if (Matches(u"true")) {
            pos_ += 4;
            return true;
        }
        if (Matches(u"false")) {
            pos_ += 5;
            return false;
        }
        PositionLine(u"Invalid Boolean", Rest());
        return false;
    }

    QUILLON_NOINLINE Value ReadNullLiteral() {
        SkipIgnorable();
        if (Matches(u"null")) {
            pos_ += 4;
            return Value::Null();
        }
        PositionLine(u"Invalid null value", Rest());
        return Value();
    }

    const char16_t* s_;
    std::size_t n_;
    ErrorText& errors_;    // the parsing thread's
    std::size_t pos_ = 0;  // 0-based; lines show it counted from 1
    int depth_ = 0;
    bool abort_ = false;
    std::array<SharedName, 256> unshared_{};        // hints by hash, for names not shared
    SharedName top_{};                              // the hints of the document's top level
    SharedName* owner_ = &top_;                     // the entry of the member being read
    std::shared_ptr<Dictionary::NameTable> names_;  // the document's names
    // The reader's own lists come from the value pool too: a large block from the
    // general allocator makes it sort every block the last document freed.
    using SlotList = std::vector<SharedName*, detail::PoolAllocator<SharedName*>>;
    std::deque<SharedName, detail::PoolAllocator<SharedName>> shared_;  // stays in place
    SlotList sharedIndex_;                   // open addressing by the names' probe
    int sharedShift_ = 64 - 8;               // the probe's top bits give the slot
    std::vector<std::uint32_t> arrayHints_;  // by level: the size of the last array closed

    // Nothing before the position is read again once a value begins there: the
    // caller is told so every kPassedStep units, and may give that text's memory back.
    static constexpr std::size_t kPassedStep = std::size_t{1} << 20;
    QUILLON_NOINLINE void ReportPassed() {
        passed_(std::min(pos_, n_));  // a cut-off \u escape may leave the position past the end
        passedReportAt_ = pos_ + kPassedStep;
    }
    const std::function<void(std::size_t)>& passed_;
    std::size_t passedReportAt_;
};

}  // namespace

Value ParseJson(std::u16string_view sJSON) { return ParseJson(sJSON, nullptr); }

Value ParseJson(std::u16string_view sJSON, const std::function<void(std::size_t)>& passed) {
    ResetErrorText();
    try {
        return Reader(sJSON, t_errors, passed).ParseTop();
    } catch (const Error&) {
        return Value::Nothing();
    }
}

std::u16string ParseErrorText() { return t_errors.text; }

void ClearParseErrorText() { ResetErrorText(); }

std::u16string ClearParseErrorTextEx() {
    ResetErrorText();
    return std::u16string();
}

}  // namespace quillon::JSON
