#include "download/ModDown.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/automation.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/shell.h"
#include "platform/simd.h"
#include "platform/textcase.h"
#include "platform/utf8.h"

namespace quillon::ModDown {

std::vector<DownToolInfo> DownTools;
std::u16string DownFileName;
std::u16string DownPath;
std::u16string DownComments;
std::u16string DownReferURL;
bool RealUrlFound = false;

bool IsPlainDownloadAddress(std::u16string_view link) {
    for (std::u16string_view scheme : {u"http://", u"https://", u"ftp://"}) {
        if (link.size() <= scheme.size() || !textcase::StartsWithIgnoringCase(link, scheme))
            continue;
        // A host must follow: "http://" alone or "http:///x" names nothing to fetch.
        const char16_t hostStart = link[scheme.size()];
        return hostStart >= 0x20 &&
               std::u16string_view(u"/\\?# ").find(hostStart) == std::u16string_view::npos;
    }
    return false;
}

void DownloadWithBrowser(const std::u16string& url) {
    if (!IsDownloadAddress(url))
        throw Error(kErrInvalidCall,
                    "not a download address (http, https or ftp): " + utf8::FromUtf16(url));
    shell::DoFileDownload(url.c_str());
}

void InitDownTools() {
    static const DownToolInfo kTools[] = {
        {u"sysdown", u"目标另存为"},  {u"thunder", u"迅雷"},         {u"minithunder", u"迷你迅雷"},
        {u"webthunder", u"网页迅雷"}, {u"qqdownload", u"QQ旋风"},    {u"flashget", u"FlashGet"},
        {u"bitspirit", u"比特精灵"},  {u"jetcarcatch", u"网际快车"}, {u"netants", u"网络蚂蚁"},
        {u"tuotu", u"脱兔"},
    };
    DownTools.assign(11, DownToolInfo{});
    for (std::size_t i = 0; i < std::size(kTools); ++i) DownTools[i] = kTools[i];
}

namespace {

using automation::Variant;

// The texts one hand-off passes by reference. They are copies, so that a tool
// writing through its references changes neither the caller's URL nor the
// module's texts.
struct HandOffTexts {
    explicit HandOffTexts(const std::u16string& u)
        : url(u),
          fileName(DownFileName),
          path(DownPath),
          comments(DownComments),
          refer(DownReferURL) {}
    std::u16string url, fileName, path, comments, refer;
};

Variant Ref(std::u16string& text) { return Variant::TextRef(text); }
Variant Str(const char16_t* text) { return Variant::Text(text); }
Variant I2(std::int16_t n) { return Variant::Int16(n); }

std::int32_t HandOff(const HandOffTexts& texts, std::u16string_view progId,
                     std::u16string_view method, std::vector<Variant> args, bool commit) {
    if (!IsDownloadAddress(texts.url)) return -1;
    try {
        std::shared_ptr<automation::AutomationObject> tool = automation::CreateObject(progId);
        tool->Call(method, std::move(args));
        if (commit) tool->Call(u"CommitTasks", {});
        return 0;
    } catch (const Error&) {
        return -1;
    }
}

}  // namespace

std::int32_t SendToThunder(const std::u16string& url) {
    HandOffTexts t(url);
    return HandOff(t, u"ThunderAgent.Agent", u"AddTask",
                   {Ref(t.url), Ref(t.fileName), Ref(t.path), Ref(t.comments), Ref(t.refer), I2(-1),
                    I2(0), I2(-1)},
                   true);
}

std::int32_t SendToMiniThunder(const std::u16string& url) {
    HandOffTexts t(url);
    return HandOff(t, u"ToolbarThunder.DownloadAgent.1", u"AddTask",
                   {Ref(t.url), Ref(t.path), Ref(t.comments), I2(0), I2(0)}, true);
}

std::int32_t SendToWebThunder(const std::u16string& url) {
    HandOffTexts t(url);
    return HandOff(t, u"ThunderServer.WebThunder.1", u"CallAddTask2",
                   {Ref(t.url), Ref(t.comments), Ref(t.path), I2(2), I2(0), I2(0), I2(0)}, false);
}

std::int32_t SendToBitSpirit(const std::u16string& url) {
    HandOffTexts t(url);
    return HandOff(t, u"BLink.Link", u"AddUrl", {Ref(t.url), Ref(t.comments), Ref(t.path)}, false);
}

std::int32_t SendToQQDownload(const std::u16string& url) {
    HandOffTexts t(url);
    return HandOff(t, u"QQIEHelper.QQRightClick.2", u"SendUrl2",
                   {Ref(t.url), Ref(t.path), Ref(t.comments), Str(u""), I2(0), I2(0)}, false);
}

std::int32_t SendToFlashGet(const std::u16string& url) {
    HandOffTexts t(url);
    return HandOff(t, u"BHO.IFlashGetNetscapeEx", u"AddUrlEx",
                   {Ref(t.url), Ref(t.comments), Ref(t.path), Str(u"FlashGet3"), Str(u""), I2(0)},
                   false);
}

std::int32_t SendToJetCar(const std::u16string& url) {
    HandOffTexts t(url);
    return HandOff(t, u"JetCar.Netscape", u"AddUrl", {Ref(t.url), Str(u""), Ref(t.refer)}, false);
}

std::int32_t SendToNetAnts(const std::u16string& url) {
    HandOffTexts t(url);
    return HandOff(t, u"NetAnts.API", u"AddUrl", {Ref(t.url), Str(u""), Ref(t.refer)}, false);
}

std::int32_t SendToTuoTu(const std::u16string& url) {
    HandOffTexts t(url);
    return HandOff(t, u"TuoTuHelper.RDown", u"AddText", {Ref(t.url), Ref(t.comments), Ref(t.path)},
                   false);
}

// --- Special links ------------------------------------------------------------

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::u16string_view kFailureMessage = u"无法获取真实下载地址，请用专门下载软件进行下载。";
constexpr std::u16string_view kFlashGetMarker = u"[FLASHGET]";

// 1-based position of the first "://", 0 when there is none. Positions are held
// in 16 bits, so one beyond 32767 is an overflow.
std::size_t SchemeMarkPosition(const std::u16string& link) {
    const std::size_t at = link.find(u"://");
    if (at == std::u16string::npos) return 0;
    if (at + 1 > 32767) throw Error(kErrOverflow);
    return at + 1;
}

// Everything after "://"; without one, the link from its third character on.
std::u16string DecodedPayload(const std::u16string& link) {
    const std::size_t start = SchemeMarkPosition(link) + 2;  // 0-based index of position + 3
    return Base64Decode(start < link.size() ? link.substr(start) : std::u16string());
}

// Value of each byte in the alphabet; every byte outside it counts as 63.
const std::array<unsigned char, 256>& DecodeTable() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        t.fill(63);
        for (unsigned i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
        return t;
    }();
    return table;
}

}  // namespace

std::u16string DecodeThunderUrl(const std::u16string& link) {
    const std::u16string d = DecodedPayload(link);
    if (d.size() < 4) throw Error(kErrInvalidCall);
    return d.substr(2, d.size() - 4);
}

std::u16string DecodeQQUrl(const std::u16string& link) { return DecodedPayload(link); }

std::u16string DecodeFlashGetUrl(const std::u16string& link) {
    const std::u16string d = DecodedPayload(link);
    // The first ten characters are taken as the opening marker without a look.
    const std::size_t close = d.size() > 10 ? d.find(kFlashGetMarker, 10) : std::u16string::npos;
    if (close == std::u16string::npos) throw Error(kErrInvalidCall);
    return d.substr(10, close - 10);
}

std::optional<std::u16string> PrivateLinkAddress(const std::u16string& link) {
    for (const PrivateLinkKind& kind : kPrivateLinkKinds)
        if (textcase::StartsWithIgnoringCase(link, kind.prefix)) return kind.decode(link);
    return std::nullopt;
}

bool IsDownloadAddress(std::u16string_view link) {
    const std::size_t first = link.find_first_not_of(u' ');
    if (first == std::u16string_view::npos) return false;
    link = link.substr(first, link.find_last_not_of(u' ') - first + 1);
    if (IsPlainDownloadAddress(link)) return true;
    // A download tool's own link counts by the address inside it, which must be a
    // plain one: a wrapped javascript: or file: link is refused like a bare one.
    try {
        const std::optional<std::u16string> inside = PrivateLinkAddress(std::u16string(link));
        return inside && IsPlainDownloadAddress(*inside);
    } catch (const Error&) {
        return false;
    }
}

std::u16string GetRealUrl(const std::u16string& link) {
    RealUrlFound = false;
    // An http or ftp link is the URL itself.
    for (std::u16string_view plain : {u"http://", u"ftp://"}) {
        if (!textcase::StartsWithIgnoringCase(link, plain)) continue;
        RealUrlFound = true;
        return link;
    }
    for (const PrivateLinkKind& kind : kPrivateLinkKinds) {
        if (!textcase::StartsWithIgnoringCase(link, kind.prefix)) continue;
        std::u16string url;
        try {
            url = kind.decode(link);
        } catch (const Error&) {
            url.clear();
        }
        RealUrlFound = true;
        return url;
    }
    return std::u16string(kFailureMessage);
}

std::u16string GetLinkKind(const std::u16string& link) {
    const std::size_t p = SchemeMarkPosition(link);
    if (p < 2) return u"未知链接";
    std::u16string scheme = link.substr(0, p - 1);
    if (scheme.find_first_not_of(u' ') == std::u16string::npos) return u"未知";
    return scheme;
}

const std::vector<std::u16string>& Base64Chars() {
    static const std::vector<std::u16string> chars = [] {
        std::vector<std::u16string> v;
        v.reserve(64);
        for (int i = 0; i < 64; ++i) v.emplace_back(1, static_cast<char16_t>(kAlphabet[i]));
        return v;
    }();
    return chars;
}

namespace {

unsigned ByteIndex(char c) { return static_cast<unsigned char>(c); }
unsigned ByteIndex(char16_t c) { return c < 0x100 ? c : 0xFF; }

// Decodes the groups of the first n units (bytes, or the code units of ASCII text)
// into outLen output units. Positions past the input count 0, output past outLen
// is dropped. Returns the OR of every value written.
template <typename In, typename Out>
unsigned DecodeGroups(const In* b, std::size_t available, std::size_t n, Out* out,
                      std::size_t outLen) {
    const auto& table = DecodeTable();
    unsigned seen = 0;
    std::size_t g = 0, o = 0;
    // Whole groups: four units inside the input, three inside the output.
    for (; g + 4 <= n && g + 4 <= available; g += 4, o += 3) {
        const std::uint32_t v = std::uint32_t{table[ByteIndex(b[g])]} << 18 |
                                std::uint32_t{table[ByteIndex(b[g + 1])]} << 12 |
                                std::uint32_t{table[ByteIndex(b[g + 2])]} << 6 |
                                table[ByteIndex(b[g + 3])];
        seen |= v;
        out[o] = static_cast<Out>(v >> 16);
        out[o + 1] = static_cast<Out>(v >> 8 & 0xFF);
        out[o + 2] = static_cast<Out>(v & 0xFF);
    }
    seen = (seen >> 16 | seen >> 8 | seen) & 0xFF;
    for (; g < n; g += 4, o += 3) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = v << 6 | (g + k < available ? table[ByteIndex(b[g + k])] : 0u);
        for (std::size_t k = 0; k < 3; ++k) {
            if (o + k >= outLen) break;
            const unsigned byte = v >> (16 - 8 * k) & 0xFF;
            seen |= byte;
            out[o + k] = static_cast<Out>(byte);
        }
    }
    return seen;
}

// The first "=" of the text and whether the text is all ASCII, in one pass over
// blocks the compiler can vectorise; stops early at the first non-ASCII block.
struct TextScan {
    std::size_t firstEq = std::u16string::npos;
    bool ascii = true;
};

TextScan ScanText(std::u16string_view text) {
    TextScan scan;
    const char16_t* p = text.data();
    const std::size_t len = text.size();
    std::size_t i = 0;
    for (; i + 32 <= len; i += 32) {
        unsigned bits = 0, eqs = 0;
        for (std::size_t k = 0; k < 32; ++k) {
            bits |= p[i + k];
            eqs |= p[i + k] == u'=';
        }
        if (bits >= 0x80) {
            scan.ascii = false;
            return scan;
        }
        if (eqs && scan.firstEq == std::u16string::npos) scan.firstEq = text.find(u'=', i);
    }
    for (; i < len; ++i) {
        if (p[i] >= 0x80) {
            scan.ascii = false;
            return scan;
        }
        if (p[i] == u'=' && scan.firstEq == std::u16string::npos) scan.firstEq = i;
    }
    return scan;
}

// Output gathered a block at a time on the stack and appended: the text is written
// once, where one made at its full size first would be filled and then written.
class BlockOutput {
public:
    explicit BlockOutput(std::u16string& out, std::size_t reserve) : out_(out) {
        out_.reserve(reserve);
    }
    ~BlockOutput() { Flush(); }
    static constexpr std::size_t kBlock = 3072;

    // Room for at least n (at most kBlock) units.
    char16_t* Room(std::size_t n) {
        if (kBlock - used_ < n) Flush();
        return block_ + used_;
    }
    void Commit(std::size_t n) { used_ += n; }
    void Flush() {
        out_.append(block_, used_);
        used_ = 0;
    }

private:
    std::u16string& out_;
    char16_t block_[kBlock];
    std::size_t used_ = 0;
};

#if QUILLON_USE_SSE2
// Whether no unit of the lanes has a bit of mask set (0xFF80: a unit beyond ASCII).
bool AllAscii(__m128i units, __m128i mask) {
    const __m128i beyond = _mm_and_si128(units, mask);
    return _mm_movemask_epi8(_mm_cmpeq_epi16(beyond, _mm_setzero_si128())) == 0xFFFF;
}

// The bits of mask from each 32-bit lane of v shifted left by `by` (right when
// negative); inline, so that the shifts are immediates.
[[gnu::always_inline]] inline __m128i MovedBits(__m128i v, int by, std::uint32_t mask) {
    const __m128i moved = by >= 0 ? _mm_slli_epi32(v, by) : _mm_srli_epi32(v, -by);
    return _mm_and_si128(moved, _mm_set1_epi32(static_cast<int>(mask)));
}

// Four groups (twelve ASCII units at in, which reads thirteen) as sixteen units at o, in SSE2
// lanes; false, with nothing written, when one of the twelve is beyond ASCII.
bool EncodeFourGroups(const char16_t* in, char16_t* o) {
    const auto group = [in](int k) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 3 * k));
    };
    const __m128i low = _mm_unpacklo_epi64(group(0), group(1));
    const __m128i high = _mm_unpacklo_epi64(group(2), group(3));
    // The fourth unit of each group's four is the next group's first.
    const short beyond = static_cast<short>(0xFF80);
    if (!AllAscii(_mm_or_si128(low, high),
                  _mm_set_epi16(0, beyond, beyond, beyond, 0, beyond, beyond, beyond)))
        return false;
    // Each 32-bit lane holds a group's three bytes and the next group's first.
    const __m128i units = _mm_packus_epi16(low, high);
    const __m128i x = _mm_and_si128(units, _mm_set1_epi32(0x00FFFFFF));
    // The four 6-bit values of each group, one to a byte in the order they are written.
    const __m128i index = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(MovedBits(x, -2, 0x3F), MovedBits(x, 12, 0x3000)),
                     _mm_or_si128(MovedBits(x, -4, 0x0F00), MovedBits(x, 10, 0x3C0000))),
        _mm_or_si128(MovedBits(x, -6, 0x030000), MovedBits(x, 8, 0x3F000000)));
    // The alphabet as offsets by range: A-Z, a-z, 0-9, "+", "/".
    const auto above = [&index](char n, char add) {
        return _mm_and_si128(_mm_cmpgt_epi8(index, _mm_set1_epi8(n)), _mm_set1_epi8(add));
    };
    __m128i offset = _mm_add_epi8(_mm_set1_epi8('A'), above(25, 'a' - 'A' - 26));
    offset = _mm_add_epi8(offset, above(51, static_cast<char>('0' - 'a' - 26)));
    offset = _mm_add_epi8(offset, above(61, static_cast<char>('+' - '0' - 10)));
    offset = _mm_add_epi8(offset, above(62, '/' - '+' - 1));
    const __m128i chars = _mm_add_epi8(index, offset);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(chars, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(chars, zero));
    return true;
}
#endif

// Base64 of len units (bytes, or the code units of a text that is ASCII) into out,
// padded with "=". Returns the OR of the units read: at 0x80 or above, a text was
// not ASCII and out is to be discarded.
template <typename In>
unsigned EncodeUnits(const In* b, std::size_t len, std::u16string& out) {
    // The alphabet of Base64Chars().
    static constexpr auto alphabet = [] {
        std::array<char16_t, 64> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<unsigned char>(kAlphabet[i]);
        return a;
    }();
    unsigned units = 0;
    BlockOutput w(out, (len + 2) / 3 * 4);
    std::size_t i = 0;
    const std::size_t whole = len / 3 * 3;
    while (i < whole) {
        // A block's worth of groups in a loop of its own, the state in registers.
        const std::size_t groups = std::min((whole - i) / 3, BlockOutput::kBlock / 4);
        char16_t* o = w.Room(groups * 4);
        unsigned seen = 0;
        std::size_t k = 0;
#if QUILLON_USE_SSE2
        // Four groups of a text a step, while a unit past them is there to read.
        if constexpr (std::is_same_v<In, char16_t>)
            for (; k + 4 <= groups && i + 13 <= len && EncodeFourGroups(b + i, o);
                 k += 4, i += 12, o += 16) {
            }
#endif
        for (; k < groups; ++k, i += 3, o += 4) {
            const unsigned b0 = static_cast<std::make_unsigned_t<In>>(b[i]);
            const unsigned b1 = static_cast<std::make_unsigned_t<In>>(b[i + 1]);
            const unsigned b2 = static_cast<std::make_unsigned_t<In>>(b[i + 2]);
            seen |= b0 | b1 | b2;
            o[0] = alphabet[b0 >> 2 & 63];
            o[1] = alphabet[(b0 & 3) << 4 | (b1 >> 4 & 15)];
            o[2] = alphabet[(b1 & 15) << 2 | (b2 >> 6 & 3)];
            o[3] = alphabet[b2 & 63];
        }
        units |= seen;
        w.Commit(groups * 4);
    }
    if (i < len) {  // one or two bytes left, then "="
        const unsigned b0 = static_cast<std::make_unsigned_t<In>>(b[i]);
        const unsigned b1 = i + 1 < len ? static_cast<std::make_unsigned_t<In>>(b[i + 1]) : 0u;
        units |= b0 | b1;
        char16_t* o = w.Room(4);
        o[0] = alphabet[b0 >> 2 & 63];
        o[1] = alphabet[(b0 & 3) << 4 | (b1 >> 4 & 15)];
        o[2] = i + 1 < len ? alphabet[(b1 & 15) << 2] : u'=';
        o[3] = u'=';
        w.Commit(4);
    }
    return units;
}

#if QUILLON_USE_SSE2
// Four groups (sixteen units) into twelve output units at o, in SSE2 lanes; false,
// with nothing written, when a unit is beyond ASCII or is "=". Writes one unit past
// the twelve. Any unit that is not of the alphabet decodes as 63, like the table.
bool DecodeFourGroups(const char16_t* in, char16_t* o, __m128i& written) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    if (!AllAscii(_mm_or_si128(low, high), _mm_set1_epi16(static_cast<short>(0xFF80))))
        return false;
    const __m128i c = _mm_packus_epi16(low, high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('='))) != 0) return false;
    const auto within = [&c](char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmplt_epi8(c, _mm_set1_epi8(static_cast<char>(high + 1))));
    };
    // The offset that takes each character to its value; 63 for the rest.
    const __m128i upper = within('A', 'Z'), lower = within('a', 'z'), digit = within('0', '9');
    const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
    const __m128i known = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, plus));
    __m128i shift = _mm_and_si128(upper, _mm_set1_epi8(-'A'));
    shift = _mm_or_si128(shift, _mm_and_si128(lower, _mm_set1_epi8(26 - 'a')));
    shift = _mm_or_si128(shift, _mm_and_si128(digit, _mm_set1_epi8(52 - '0')));
    shift = _mm_or_si128(shift, _mm_and_si128(plus, _mm_set1_epi8(62 - '+')));
    const __m128i v = _mm_or_si128(_mm_and_si128(known, _mm_add_epi8(c, shift)),
                                   _mm_andnot_si128(known, _mm_set1_epi8(63)));
    // Each 32-bit lane holds a group a | b << 8 | c << 16 | d << 24; its three bytes
    // (a << 2 | b >> 4, b << 4 | c >> 2, c << 6 | d) go to its three low bytes.
    const __m128i bytes =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(MovedBits(v, 2, 0xFC), MovedBits(v, -12, 0x03)),
                                  _mm_or_si128(MovedBits(v, 4, 0xF000), MovedBits(v, -10, 0x0F00))),
                     _mm_or_si128(MovedBits(v, 6, 0xC00000), MovedBits(v, -8, 0x3F0000)));
    written = _mm_or_si128(written, bytes);
    // Widened, each group is four units, the fourth a zero the next group overwrites.
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_unpacklo_epi8(bytes, zero), second = _mm_unpackhi_epi8(bytes, zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 3), _mm_unpackhi_epi64(first, first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 6), second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 9), _mm_unpackhi_epi64(second, second));
    return true;
}
#endif

// Base64Decode of a text whose units before the first "=" are ASCII, in one pass
// and written once; false, with out left to be discarded, for any other text. The
// units are their own ANSI bytes here (an ASCII-compatible code page), so the result
// is the one of the general way.
bool DecodeAsciiText(std::u16string_view text, std::u16string& out) {
    const auto& table = DecodeTable();
    // The decode table for ASCII with "=" marked by a bit of its own, so that one
    // test per group finds it.
    static const std::array<unsigned char, 128> marked = [] {
        std::array<unsigned char, 128> t{};
        for (unsigned c = 0; c < 128; ++c) t[c] = DecodeTable()[c];
        t['='] = 0x40;
        return t;
    }();
    const char16_t* const b = text.data();
    const std::size_t len = text.size();
    BlockOutput w(out, len / 4 * 3 + 3);
    unsigned units = 0, written = 0;
    std::size_t g = 0;
    bool stop = false;
    while (!stop && g + 4 <= len) {
        // A block's worth of groups in a loop of its own, up to a group with "=".
        const std::size_t groups = std::min((len - g) / 4, BlockOutput::kBlock / 3);
        char16_t* const first = w.Room(groups * 3);
        char16_t* o = first;
        unsigned seen = 0, bits = 0;
        std::size_t k = 0;
#if QUILLON_USE_SSE2
        __m128i wide = _mm_setzero_si128();
        // Four groups a step while the block has room for the extra unit written.
        for (; k + 5 <= groups && DecodeFourGroups(b + g, o, wide); k += 4, g += 16, o += 12) {
        }
        bits |= _mm_movemask_epi8(wide) != 0 ? 0x80u : 0u;
#endif
        for (; k < groups; ++k, g += 4, o += 3) {
            // The group's four units in one word: a unit beyond ASCII leaves the text
            // to the general way.
            std::uint64_t units4;
            std::memcpy(&units4, b + g, sizeof units4);
            if (units4 & 0xFF80FF80FF80FF80ull) {
                seen = 0x80;
                stop = true;
                break;
            }
            const unsigned t0 = marked[units4 & 0x7F], t1 = marked[units4 >> 16 & 0x7F],
                           t2 = marked[units4 >> 32 & 0x7F], t3 = marked[units4 >> 48 & 0x7F];
            if ((t0 | t1 | t2 | t3) & 0x40) {
                stop = true;
                break;
            }
            const std::uint32_t v = t0 << 18 | t1 << 12 | t2 << 6 | t3;
            bits |= v;
            o[0] = static_cast<char16_t>(v >> 16);
            o[1] = static_cast<char16_t>(v >> 8 & 0xFF);
            o[2] = static_cast<char16_t>(v & 0xFF);
        }
        units |= seen;
        written |= bits;
        w.Commit(static_cast<std::size_t>(o - first));
    }
    if (units >= 0x80) return false;
    // The last groups, up to the first "=": the general way's partial group.
    std::size_t n = text.find(u'=', g);
    if (n == std::u16string_view::npos) n = len;
    for (std::size_t k = g; k < n; ++k)
        if (b[k] >= 0x80) return false;
    const std::size_t outLen = n / 4 * 3 + n % 4 * 3 / 4;
    for (std::size_t o = g / 4 * 3; g < n; g += 4, o += 3) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = v << 6 | (g + k < len ? table[ByteIndex(b[g + k])] : 0u);
        for (std::size_t k = 0; k < 3 && o + k < outLen; ++k) {
            const unsigned byte = v >> (16 - 8 * k) & 0xFF;
            written |= byte << 16;
            *w.Room(1) = static_cast<char16_t>(byte);
            w.Commit(1);
        }
    }
    w.Flush();
    written = (written >> 16 | written >> 8 | written) & 0xFF;
    // ASCII output is its own text; other bytes go through the code page.
    if (written >= 0x80) out = codepage::FromAnsi(std::string(out.begin(), out.end()));
    return true;
}

}  // namespace

std::u16string Base64Decode(const std::u16string& text) {
    if (codepage::AsciiCompatible()) {
        std::u16string out;
        if (DecodeAsciiText(text, out)) return out;
    }
    const TextScan scan = ScanText(text);
    // The group count comes from the characters before "=", the values from the
    // bytes at the same positions; for ASCII input the two agree.
    const std::size_t eq = scan.ascii ? scan.firstEq : text.find(u'=');
    const std::size_t n = eq == std::u16string::npos ? text.size() : eq;
    const std::size_t outLen = n / 4 * 3 + n % 4 * 3 / 4;

    if (scan.ascii && codepage::AsciiCompatible()) {
        // ASCII text is its own ANSI bytes here, and ASCII output its own text.
        std::u16string out(outLen, u'\0');
        if (DecodeGroups(text.data(), text.size(), n, out.data(), outLen) < 0x80) return out;
        return codepage::FromAnsi(std::string(out.begin(), out.end()));
    }
    const std::string bytes = codepage::ToAnsi(text);
    std::string out(outLen, '\0');
    DecodeGroups(bytes.data(), bytes.size(), n, out.data(), outLen);
    return codepage::FromAnsi(out);
}

std::u16string Base64Encode(const std::u16string& text) {
    // ASCII text is its own ANSI bytes in an ASCII-compatible code page: encoded as
    // it is read, and only a text that turns out otherwise is converted first.
    if (codepage::AsciiCompatible()) {
        std::u16string out;
        if (EncodeUnits(text.data(), text.size(), out) < 0x80) return out;
    }
    const std::string bytes = codepage::ToAnsi(text);
    std::u16string out;
    EncodeUnits(bytes.data(), bytes.size(), out);
    return out;
}

}  // namespace quillon::ModDown
