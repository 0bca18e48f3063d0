// The pickup-code information request: one HTTP GET to the service's API host and
// the whole reply body as text (ANSI code page).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillon::settings {
struct Settings;
}

namespace quillon::mGetJson {

// The settings the request is made with (RequestSettings takes them from Quillon's
// settings object).
struct Settings {
    std::string host;
    unsigned short port = 80;
    std::string checksum;
    std::string credential;        // never logged or shown
    unsigned timeoutMs = 60000;    // connect, and each wait for data
    unsigned deadlineMs = 120000;  // one whole call, whatever the server does
    std::uint64_t maxReplyBytes = std::uint64_t{64} << 20;  // a longer body is no reply
    // When set, the call stops once it turns true (another thread sets it) and fails
    // with FetchFailure::Cancelled.
    std::shared_ptr<const std::atomic<bool>> cancel;
};
Settings RequestSettings(const settings::Settings& all);

// The box FetchPickCodeReply shows for an untrusted https certificate (caption
// "Quillon").
inline constexpr std::u16string_view kCertificateBoxText = u"验证出错！";

// Resends after a 401 or 407 answer within one call.
inline constexpr int kMaxResends = 3;

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (RFC 3986 unreserved kept).
std::string PercentEncode(std::string_view bytes);

// The request's path and query for a pickup code.
std::string PickCodePath(std::u16string_view pickcode, std::string_view checksum);

// Why a call brought no reply.
enum class FetchFailure {
    None,
    NoSession,           // the session was never opened
    Refused,             // the connection was refused
    NotResolved,         // the host (or the proxy) name did not resolve
    TimedOut,            // a time-out or the deadline passed
    TooLarge,            // the body passed the bound
    CutOff,              // the body ended or broke before its end
    CertificateRefused,  // an https certificate that is not trusted
    RedirectRefused,     // a redirect to another scheme, to a local address, or too many
    Cancelled,           // Settings::cancel turned true
    Failed,              // any other failure of the request
};

struct FetchResult {
    std::u16string text;  // the body (ANSI code page); empty on every failure
    FetchFailure failure = FetchFailure::None;
    std::string reason;  // one line for people, with libcurl's words; empty on success
};

// The reply for a pickup code, or why none came. A body is a reply whatever its
// HTTP status; a body cut off part-way, or one past maxReplyBytes, is none. The
// whole call ends within deadlineMs. Needs the session that the window opened
// (msInet::hInternetSession).
FetchResult FetchPickCodeReply(std::u16string_view pickcode, const Settings& settings);

// The same request on an Internet session of its own, opened and closed within the
// call: it leaves the msInet slots alone, changes no pointer and shows no box (an
// untrusted certificate is only its failure), so that any thread may call it, several
// at once, beside the window's lookup.
FetchResult FetchPickCodeReplyOnOwnSession(std::u16string_view pickcode, const Settings& settings);

// The reply body for a pickup code; the empty text on every failure.
std::u16string FetchPickCodeInfo(std::u16string_view pickcode, const Settings& settings);

}  // namespace quillon::mGetJson
