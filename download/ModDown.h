// ModDown: the download-tool module. Browser download, the catalogue of download
// managers with their automation hand-offs, the decoders of their private link
// forms (thunder://, qqdl://, Flashget://) and RFC 4648 base64 over ANSI bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::ModDown {

// --- Browser download -------------------------------------------------------

// Whether the link is a download address: an http, https or ftp scheme (compared
// without regard to ASCII case) followed by "://" and a host, with spaces (U+0020)
// around it ignored; or a thunder://, qqdl:// or Flashget:// link whose decoded
// address is one. The only links handed to the browser or to a download tool;
// anything else (javascript:, file:, a local path, a scheme-less text) could make
// the receiver run or open something on this machine.
bool IsDownloadAddress(std::u16string_view link);

// An http, https or ftp address with a host, the link already trimmed: the only
// addresses a download engine such as aria2 fetches itself.
bool IsPlainDownloadAddress(std::u16string_view link);

// The address inside a thunder://, qqdl:// or Flashget:// link (prefix compared
// without regard to case); nothing for any other link. The decoders' errors pass on.
std::optional<std::u16string> PrivateLinkAddress(const std::u16string& link);

// Hands the address, unchanged, to the browser's download. Error 5 for a link that
// is not a download address; failures to start the browser pass to the caller as
// quillon::Error.
void DownloadWithBrowser(const std::u16string& url);

// --- Catalogue and hand-offs ------------------------------------------------

struct DownToolInfo {
    std::u16string Key;
    std::u16string Title;
};

// Empty until InitDownTools; then eleven slots, slot 10 left empty.
extern std::vector<DownToolInfo> DownTools;

// Texts the hand-offs pass beside the URL. The module never writes them.
extern std::u16string DownFileName;
extern std::u16string DownPath;
extern std::u16string DownComments;
extern std::u16string DownReferURL;

void InitDownTools();

// Each creates its tool's automation object and hands it the URL: 0 when the
// hand-off went through, -1 when anything failed (the URL is not a download
// address, the tool is not installed, the method is missing or reports an error).
// The URL is passed as it is: no trimming, no decoding of special links.
std::int32_t SendToThunder(const std::u16string& url);
std::int32_t SendToMiniThunder(const std::u16string& url);
std::int32_t SendToWebThunder(const std::u16string& url);
std::int32_t SendToBitSpirit(const std::u16string& url);
std::int32_t SendToQQDownload(const std::u16string& url);
std::int32_t SendToFlashGet(const std::u16string& url);
std::int32_t SendToJetCar(const std::u16string& url);
std::int32_t SendToNetAnts(const std::u16string& url);
std::int32_t SendToTuoTu(const std::u16string& url);

// --- Special links ------------------------------------------------------------

// Whether the last GetRealUrl recognised its link; false before the first call.
extern bool RealUrlFound;

// The URL behind an http, ftp, thunder, qqdl or Flashget link (prefixes compared
// without regard to case), or the failure message for any other link. A decoder
// failure gives the empty text. Never throws.
std::u16string GetRealUrl(const std::u16string& link);

// The decoders take the payload after the first "://" (after the second character
// when there is none). Error 5 when the decoded text is too short for the
// scheme's wrapper; Error 6 when "://" lies beyond position 32767.
std::u16string DecodeThunderUrl(const std::u16string& link);
std::u16string DecodeQQUrl(const std::u16string& link);
std::u16string DecodeFlashGetUrl(const std::u16string& link);

// A download tool's private link form: its prefix (compared without regard to case),
// the decoder of the link, and the wrapper around the address in the decoded payload,
// which the decoders strip without looking at it.
struct PrivateLinkKind {
    std::u16string_view prefix;
    std::u16string (*decode)(const std::u16string& link);
    std::u16string_view open, close;
    bool closeAtEnd;  // else anything may follow the closing marker, as the decoder allows
};

// The private link forms, the one table that GetRealUrl, PrivateLinkAddress and the
// command line's checks go by.
inline constexpr PrivateLinkKind kPrivateLinkKinds[] = {
    {u"thunder://", DecodeThunderUrl, u"AA", u"ZZ", true},
    {u"qqdl://", DecodeQQUrl, u"", u"", true},
    {u"Flashget://", DecodeFlashGetUrl, u"[FLASHGET]", u"[FLASHGET]", false},
};

// The scheme as written before "://", "未知链接" without a scheme, "未知" for a
// blank one. Error 6 when "://" lies beyond position 32767.
std::u16string GetLinkKind(const std::u16string& link);

// The 64 one-character texts of the base64 alphabet, built on first use.
const std::vector<std::u16string>& Base64Chars();

// Lenient base64 over the text's ANSI bytes: padding optional, everything from
// the first "=" ignored, characters outside the alphabet count as 63, a lone last
// character is dropped. Never throws.
std::u16string Base64Decode(const std::u16string& text);
// Standard base64 of the text's ANSI bytes with "=" padding and no line breaks.
std::u16string Base64Encode(const std::u16string& text);

}  // namespace quillon::ModDown
