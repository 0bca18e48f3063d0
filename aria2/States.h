// aria2's words for a download's state and a link's state, and its error codes (the
// exit statuses of aria2c's manual), each read here once so that callers compare names.
#pragma once

#include <string_view>

namespace quillon::aria2 {

// The "status" of aria2.tellStatus; Unknown for any other word.
enum class State { Active, Waiting, Paused, Error, Complete, Removed, Unknown };

constexpr State ParseState(std::string_view text) {
    if (text == "active") return State::Active;
    if (text == "waiting") return State::Waiting;
    if (text == "paused") return State::Paused;
    if (text == "error") return State::Error;
    if (text == "complete") return State::Complete;
    if (text == "removed") return State::Removed;
    return State::Unknown;
}

// aria2's word for the state ("unknown" for Unknown), for logs and messages.
constexpr std::string_view StateName(State state) {
    switch (state) {
        case State::Active:
            return "active";
        case State::Waiting:
            return "waiting";
        case State::Paused:
            return "paused";
        case State::Error:
            return "error";
        case State::Complete:
            return "complete";
        case State::Removed:
            return "removed";
        case State::Unknown:
            break;
    }
    return "unknown";
}

// Whether aria2 holds the download only as a result: it will not change any more.
constexpr bool IsStopped(State state) {
    return state == State::Error || state == State::Complete || state == State::Removed;
}

// The "status" of one of a file's links: in use, or still queued.
enum class UriState { Used, Waiting, Unknown };

constexpr UriState ParseUriState(std::string_view text) {
    if (text == "used") return UriState::Used;
    if (text == "waiting") return UriState::Waiting;
    return UriState::Unknown;
}

// The "errorCode" of a stopped download, with the meanings of aria2c's exit statuses.
namespace ErrorCode {
inline constexpr int kFinished = 0;
inline constexpr int kUnknown = 1;
inline constexpr int kTimeout = 2;
inline constexpr int kResourceNotFound = 3;
inline constexpr int kMaxFileNotFound = 4;  // --max-file-not-found times "not found"
inline constexpr int kTooSlow = 5;          // below --lowest-speed-limit
inline constexpr int kNetworkProblem = 6;
inline constexpr int kInProgress = 7;  // unfinished downloads when aria2c was stopped
inline constexpr int kCannotResume = 8;
inline constexpr int kNotEnoughDiskSpace = 9;
inline constexpr int kPieceLengthChanged = 10;
inline constexpr int kDuplicateDownload = 11;
inline constexpr int kDuplicateInfoHash = 12;
inline constexpr int kFileAlreadyExists = 13;
inline constexpr int kFileRenamingFailed = 14;
inline constexpr int kFileOpenError = 15;
inline constexpr int kFileCreateError = 16;
inline constexpr int kFileIoError = 17;
inline constexpr int kDirCreateError = 18;
inline constexpr int kNameResolveError = 19;
inline constexpr int kMetalinkParseError = 20;
inline constexpr int kFtpProtocolError = 21;
inline constexpr int kHttpProtocolError = 22;
inline constexpr int kHttpTooManyRedirects = 23;
inline constexpr int kHttpAuthFailed = 24;
inline constexpr int kBencodeParseError = 25;
inline constexpr int kBittorrentParseError = 26;
inline constexpr int kMagnetParseError = 27;
inline constexpr int kOptionError = 28;
inline constexpr int kHttpServiceUnavailable = 29;
inline constexpr int kJsonParseError = 30;
// Reserved as an exit status; aria2 gives it as the errorCode of a removed download.
inline constexpr int kRemoved = 31;
inline constexpr int kChecksumError = 32;
}  // namespace ErrorCode

}  // namespace quillon::aria2
