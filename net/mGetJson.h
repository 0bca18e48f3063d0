// The pickup-code information request: one HTTP GET to the service's API host and
// the whole reply body as text (ANSI code page).
#pragma once

#include <string>
#include <string_view>

namespace quillon::mGetJson {

// The settings the request is made with. Each comes from the environment when set
// (QUILLON_API_HOST, QUILLON_API_PORT, QUILLON_CHECKSUM, QUILLON_CREDENTIAL,
// QUILLON_TIMEOUT_MS) and is the built-in value otherwise.
struct Settings {
    std::string host;
    unsigned short port = 80;
    std::string checksum;
    std::string credential;  // never logged or shown
    unsigned timeoutMs = 60000;
};
Settings CurrentSettings();

// Resends after a 401 or 407 answer within one call.
inline constexpr int kMaxResends = 3;

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (RFC 3986 unreserved kept).
std::string PercentEncode(std::string_view bytes);

// The request's path and query for a pickup code.
std::string PickCodePath(std::u16string_view pickcode, std::string_view checksum);

// The reply body for a pickup code; the empty text on every failure. Needs the
// session that the window opened (msInet::hInternetSession).
std::u16string FetchPickCodeInfo(std::u16string_view pickcode);

}  // namespace quillon::mGetJson
