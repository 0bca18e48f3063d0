// The pickup-code lookup as data: the input normalised to a code, the service's reply
// read into what it says, and a whole lookup on an Internet session of its own. No Qt
// and no boxes or log lines: the window and quillon-cli render what it returns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/mGetJson.h"
#include "platform/result.h"

namespace quillon::lookup {

// The share-page prefixes removed from the input (plain-HTTP share pages up to and
// including "/file/"), matched case-sensitively anywhere in the text.
inline constexpr std::u16string_view kMainPrefix = u"http://115.com/file/";
inline constexpr std::u16string_view kAltPrefix = u"http://u.115.com/file/";
// The other forms of a share link removed as well: https, and without a scheme (where
// it does not continue another address). The longer ones come first, so that no
// scheme is left behind.
inline constexpr std::u16string_view kOtherPrefixes[] = {
    u"https://u.115.com/file/", u"https://115.com/file/", u"u.115.com/file/", u"115.com/file/"};

// The text without leading and trailing U+0020 (tabs and other blanks stay): the
// window's "space characters" wherever it trims.
std::u16string_view TrimSpaces(std::u16string_view text);

// Removes every share-link prefix and the surrounding spaces.
std::u16string NormaliseCode(std::u16string_view input);

// The download sites of a reply, in the order of its DownloadUrl list.
inline constexpr int kSites = 3;
inline constexpr std::string_view kSiteNames[kSites] = {"telecom", "netcom", "backup"};

enum class Outcome {
    NoReply,      // nothing parsed (no reply, not JSON)
    ParseErrors,  // the reader reported faults
    Refused,      // State false or unreadable, or the reply is a list
    Filled,       // State true
};

// What a reply says. Texts are as the window's boxes show them: a number as its
// decimal text, a boolean as "True" or "False"; a value that is missing, null or has
// no text of its own (an object, a list) is the empty text.
struct Reply {
    Outcome outcome = Outcome::NoReply;
    std::u16string errors;  // ParseErrors: the reader's error text
    // Refused: the service's Message as text; none when it has no text of its own
    // (null, an object, a list, or the reply is a list), and the window shows no box.
    std::optional<std::u16string> message;
    // Filled:
    std::u16string fileName;
    std::u16string sha1;
    std::u16string links[kSites];  // by site; empty when the list has no such link
};

// Reads a reply text. Uses the calling thread's JSON error text, which it clears
// first and leaves holding this reply's faults.
Reply ReadReply(std::u16string_view replyText);

// A file that a lookup found.
struct Found {
    std::u16string input;  // as given
    std::u16string code;   // after normalising
    std::u16string fileName;
    std::u16string sha1;
    std::u16string links[kSites];
};

enum class FailureKind {
    None,         // found
    NoCode,       // nothing left after normalising
    BadCode,      // the code holds a character the ANSI code page cannot hold
    NoReply,      // the request brought no reply (fetch says why)
    NotJson,      // a reply that is not JSON (an HTML page, an empty body)
    ParseErrors,  // the reader reported faults
    Refused,      // the service refused the code
};

struct Failure {
    FailureKind kind = FailureKind::None;
    std::string message;  // why, in English (UTF-8); may quote the service or the reader
    // Refused: the service's Message as Reply::message has it.
    std::optional<std::u16string> serviceMessage;
    std::u16string parseErrors;  // ParseErrors: the reader's error text
    mGetJson::FetchFailure fetch = mGetJson::FetchFailure::None;  // NoReply: why
};

// The kind of quillon::Failure a lookup failure is: Invalid for a code that cannot be
// asked about, Rpc when the service refused it, Transport when no reply came or it
// could not be read.
quillon::Failure::Kind KindOf(FailureKind kind);

// The file a lookup found, or why not.
using LookedUp = quillon::Result<Found, Failure>;

// Why a request and the reply it brought found no file: the one reading of a failure
// that the window and LookUp share. Kind None when the reply was read as a file.
Failure FailureOf(const mGetJson::FetchResult& fetched, const Reply& reply);

// Normalises the input, asks the service on a session of its own and reads the
// reply: the file, or why not (never of kind None). Safe on any thread, several at
// once and beside the window's lookup: it uses no handle slot, no pointer and no box.
LookedUp LookUp(std::u16string_view input, const mGetJson::Settings& request);

}  // namespace quillon::lookup
