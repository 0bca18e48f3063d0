/*
 * Builds the program's Settings from built-in defaults, then a settings file under the XDG config
 * folder, then QUILLON_* environment variables, so a valid environment value replaces the file's
 * and the file's replaces the default. kFields is the one table behind every layer: each entry
 * ties a file key and a variable to a Kind, a secrecy flag and a pointer to the Settings member
 * that Apply parses and writes. Load records where each value came from in origins and gathers
 * errors and warnings, capped at kErrorsKept, with hints for misspelled names. Describe shows the
 * result with secrets and address passwords masked. The path-map and user-part helpers translate
 * aria2's remote paths and hide passwords in addresses.
 */
#include "settings/Settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/codepage.h"
#include "platform/textcase.h"
#include "platform/files.h"

namespace quillon::settings {
namespace {

// Selects the parser Apply uses and the message it gives; kinds not handled by a numeric or
// Boolean case end as a string member.
enum class Kind {
    Text,
    Port,
    Milliseconds,
    Bytes,
    Characters,
    Count,  // a whole number from least to most
    Size,   // bytes from least to most, as aria2 writes them: digits, or with K or M
    CodePage,
    Address,
    Folder,
    File,
    Boolean,
    Remote,      // auto, yes or no
    RemotePath,  // an absolute path on another machine: never expanded here
    PathMap,     // REMOTE_PREFIX = LOCAL_PREFIX
};

using Member = std::variant<std::string Settings::*, std::uint16_t Settings::*,
                            std::uint32_t Settings::*, std::uint64_t Settings::*, bool Settings::*>;

// One setting: its file key, its environment variable, how its text is read and the member it
// writes; least and most are read only for Count and Size.
struct Field {
    const char* key;
    const char* variable;
    Kind kind;
    bool secret;  // its value never appears in a message or in `config`
    Member member;
    std::uint64_t least = 1, most = 0;  // a Count's or a Size's bounds
};

// Positions in this table are the indices used by origins and by the constants below, so
// reordering entries changes which setting those constants name.
const Field kFields[kSettingCount] = {
    {"api_host", "QUILLON_API_HOST", Kind::Text, false, &Settings::apiHost},
    {"api_port", "QUILLON_API_PORT", Kind::Port, false, &Settings::apiPort},
    {"checksum", "QUILLON_CHECKSUM", Kind::Text, true, &Settings::checksum},
    {"credential", "QUILLON_CREDENTIAL", Kind::Text, true, &Settings::credential},
    {"timeout_ms", "QUILLON_TIMEOUT_MS", Kind::Milliseconds, false, &Settings::timeoutMs},
    {"deadline_ms", "QUILLON_DEADLINE_MS", Kind::Milliseconds, false, &Settings::deadlineMs},
    {"max_reply_bytes", "QUILLON_MAX_REPLY_BYTES", Kind::Bytes, false, &Settings::maxReplyBytes},
    {"max_input_bytes", "QUILLON_MAX_INPUT_BYTES", Kind::Bytes, false, &Settings::maxInputBytes},
    {"max_document_chars", "QUILLON_MAX_DOCUMENT_CHARS", Kind::Characters, false,
     &Settings::maxDocumentChars},
    {"codepage", "QUILLON_CODEPAGE", Kind::CodePage, false, &Settings::codepage},
    {"browser", "QUILLON_BROWSER", Kind::Text, false, &Settings::browser},
    {"forum_url", "QUILLON_FORUM_URL", Kind::Address, false, &Settings::forumUrl},
    {"aria2_rpc", "QUILLON_ARIA2_RPC", Kind::Address, false, &Settings::aria2Rpc},
    {"aria2_secret", "QUILLON_ARIA2_SECRET", Kind::Text, true, &Settings::aria2Secret},
    {"aria2_wait_ms", "QUILLON_ARIA2_WAIT_MS", Kind::Milliseconds, false, &Settings::aria2WaitMs},
    {"download_dir", "QUILLON_DOWNLOAD_DIR", Kind::Folder, false, &Settings::downloadDir},
    {"connections_per_site", "QUILLON_CONNECTIONS_PER_SITE", Kind::Count, false,
     &Settings::connectionsPerSite, 1, 16},
    {"min_split_size", "QUILLON_MIN_SPLIT_SIZE", Kind::Size, false, &Settings::minSplitSize,
     std::uint64_t{1} << 20, std::uint64_t{1} << 30},
    {"renewals", "QUILLON_RENEWALS", Kind::Count, false, &Settings::renewals, 0, 100},
    {"history_file", "QUILLON_HISTORY_FILE", Kind::File, false, &Settings::historyFile},
    {"notifications", "QUILLON_NOTIFICATIONS", Kind::Boolean, false, &Settings::notifications},
    {"aria2_remote", "QUILLON_ARIA2_REMOTE", Kind::Remote, false, &Settings::aria2Remote},
    {"remote_dir", "QUILLON_REMOTE_DIR", Kind::RemotePath, false, &Settings::remoteDir},
    {"path_map", "QUILLON_PATH_MAP", Kind::PathMap, false, &Settings::pathMap},
    {"aria2_ca_file", "QUILLON_ARIA2_CA_FILE", Kind::File, false, &Settings::aria2CaFile},
};

// Indices into kFields for settings needing special handling: 3 credential, 12 aria2_rpc, 13
// aria2_secret, 15 download_dir, 19 history_file.
constexpr std::size_t kCredential = 3, kAria2Rpc = 12, kAria2Secret = 13, kDownloadDir = 15,
                      kHistoryFile = 19;

// A settings file is a few lines; anything larger is not read.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// The most of a value a message quotes.
constexpr std::size_t kMaxQuoted = 100;

constexpr std::string_view kBlanks = " \t\r";

// Strips spaces, tabs and carriage returns from both ends, so CRLF lines read like LF ones;
// all-blank input gives an empty view.
std::string_view Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) + 1 - first);
}

// The value in double quotes for a message, on one line: control characters, quotes
// and backslashes escaped, a long value cut at a character boundary.
std::string Quote(std::string_view value) {
    bool cut = false;
    if (value.size() > kMaxQuoted) {
        // Backs over UTF-8 continuation bytes (10xxxxxx) so the cut falls before a lead byte: if
        // byte 100 continues a character starting at 99, the quote keeps bytes 0 to 98.
        std::size_t end = kMaxQuoted;
        while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
        value = value.substr(0, end);
        cut = true;
    }
    std::string out = "\"";
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // Control bytes become \xNN, so a newline or escape sequence cannot break the message line
        // or drive the terminal; bytes from 0x80 up pass unchanged.
        if (c < 0x20 || c == 0x7F) {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += ch;
        }
    }
    return out + (cut ? "...\"" : "\"");
}

// Tabs pass, as blanks inside values; any other byte below 0x20, or DEL, makes the value refused.
bool HasControl(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

bool IsWebAddress(std::string_view address) {
    if (!textcase::StartsWithIgnoringCase(address, "http://") &&
        !textcase::StartsWithIgnoringCase(address, "https://"))
        return false;
    if (address.find_first_of(" \t") != std::string_view::npos) return false;
    const UserPart user = FindUserPart(address);
    std::string_view host = address.substr(user.found() ? user.end + 1 : user.begin);
    host = host.substr(0, host.find_first_of("/?#"));
    return !host.empty() && host[0] != ':';
}

// Whether the user part of an address holds a password (aria2's secret among them).
bool HoldsPassword(std::string_view address) {
    const UserPart user = FindUserPart(address);
    return user.found() && user.password < user.end;
}

// The characters a URL scheme may hold after its first letter.
bool IsSchemeCharacter(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
}

const char* Unit(Kind kind) {
    switch (kind) {
        case Kind::Milliseconds:
            return "milliseconds";
        case Kind::Characters:
            return "characters";
        default:
            return "bytes";
    }
}

// A whole number of digits only, least to max, in units of `unit`; nothing when it is
// not one.
std::optional<std::uint64_t> Number(std::string_view text, std::uint64_t least, std::uint64_t max,
                                    bool& outOfRange, std::uint64_t unit = 1) {
    // Only plain digits pass: a sign, blank, decimal point or empty text gives nothing with
    // outOfRange false, while digits out of the bounds set outOfRange.
    outOfRange = false;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // n > max / unit is tested before n * unit so the product cannot overflow; from_chars reports
    // digits past 64 bits as an error, also counted as out of range. "2" with unit 1048576 gives
    // 2097152.
    if (ec != std::errc{} || end != text.data() + text.size() || n > max / unit ||
        n * unit < least || n * unit > max) {
        outOfRange = true;
        return std::nullopt;
    }
    return n * unit;
}

// aria2's sizes: digits, or digits with K (KiB) or M (MiB), either case.
std::optional<std::uint64_t> Size(std::string_view text, std::uint64_t least, std::uint64_t max,
                                  bool& outOfRange) {
    std::uint64_t unit = 1;
    // Only one trailing letter is removed, so "1KB" and "1MK" still hold a letter and fail as not
    // a number, and a lone "K" leaves empty text.
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
    if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1024 * 1024;
    if (unit != 1) text.remove_suffix(1);
    return Number(text, least, max, outOfRange, unit);
}

// On or off, in any case: true, yes, on, 1 or false, no, off, 0.
std::optional<bool> Boolean(std::string_view text) {
    std::string lower;
    // Lower-cases byte by byte, so only ASCII spellings match.
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "true" || lower == "yes" || lower == "on" || lower == "1") return true;
    if (lower == "false" || lower == "no" || lower == "off" || lower == "0") return false;
    return std::nullopt;
}

// A size as aria2 writes it: "1M" for 1048576.
std::string SizeText(std::uint64_t bytes) {
    // Chooses the largest unit that divides exactly: 1073741824 gives "1024M", 2048 gives "2K",
    // 1536 stays "1536" and 0 stays "0".
    if (bytes != 0 && bytes % (1024 * 1024) == 0) return std::to_string(bytes >> 20) + "M";
    if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + "K";
    return std::to_string(bytes);
}

// Sets the field from the text; why it cannot, when it cannot (the field unchanged).
std::string Apply(const Field& field, std::string_view text, const std::string& home, Settings& s) {
    // A secret is never quoted back, nor the one in an address.
    if (HasControl(text))
        return (field.secret                  ? std::string("the value")
                : field.kind == Kind::Address ? Quote(MaskAddress(text))
                                              : Quote(text)) +
               " holds a control character";
    // The copy that string kinds may rewrite before it is stored; numeric and Boolean cases return
    // before the shared assignment at the end.
    std::string value(text);
    switch (field.kind) {
        case Kind::Port:
        case Kind::Milliseconds:
        case Kind::Bytes:
        case Kind::Characters: {
            // Each ceiling is the largest value of its kind's type, and all start at 1, so 0 is
            // refused: Port takes 1-65535, Milliseconds up to 4294967295.
            std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
            if (field.kind == Kind::Port) max = std::numeric_limits<std::uint16_t>::max();
            if (field.kind == Kind::Milliseconds) max = std::numeric_limits<std::uint32_t>::max();
            if (field.kind == Kind::Characters) max = std::numeric_limits<std::size_t>::max();
            bool outOfRange = false;
            const std::optional<std::uint64_t> n = Number(text, 1, max, outOfRange);
            if (!n) {
                // A port gets one message whether the text was not digits or was out of range.
                if (field.kind == Kind::Port) return Quote(text) + " is not a port (1-65535)";
                if (outOfRange)
                    return Quote(text) + " is out of range (1-" + std::to_string(max) + " " +
                           Unit(field.kind) + ")";
                return Quote(text) + " is not a number of " + Unit(field.kind);
            }
            // Only integral, non-bool members are written; the ceiling checked above bounds the
            // value before the cast.
            std::visit(
                [&](auto member) {
                    using T = std::remove_reference_t<decltype(s.*member)>;
                    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
                        s.*member = static_cast<T>(*n);
                },
                field.member);
            return {};
        }
        case Kind::Count:
        case Kind::Size: {
            bool outOfRange = false;
            // Bounds come from the Field: connections_per_site 1-16, renewals 0-100,
            // min_split_size 1M-1024M. "512K" is 524288, below 1048576, so the message reads
            // "1M-1024M bytes".
            const std::optional<std::uint64_t> n =
                field.kind == Kind::Count ? Number(text, field.least, field.most, outOfRange)
                                          : Size(text, field.least, field.most, outOfRange);
            // Text that is not a number of this kind and a number outside the bounds get different
            // messages.
            if (!n && field.kind == Kind::Count && !outOfRange)
                return Quote(text) + " is not a whole number";
            if (!n && !outOfRange)
                return Quote(text) + " is not a number of bytes (digits, or with K or M)";
            if (!n)
                return Quote(text) + " is out of range (" +
                       (field.kind == Kind::Count
                            ? std::to_string(field.least) + "-" + std::to_string(field.most)
                            : SizeText(field.least) + "-" + SizeText(field.most) + " bytes") +
                       ")";
            std::visit(
                [&](auto member) {
                    using T = std::remove_reference_t<decltype(s.*member)>;
                    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
                        s.*member = static_cast<T>(*n);
                },
                field.member);
            return {};
        }
        case Kind::CodePage:
            // Checked by codepage::IsKnownCodePage, then stored as written.
            if (!codepage::IsKnownCodePage(value))
                return Quote(text) + " is not a code page that iconv knows";
            break;
        case Kind::Address:
            // Any password in the address is masked before it is quoted.
            if (!IsWebAddress(value))
                return Quote(MaskAddress(value)) + " is not an http:// or https:// address";
            break;
        case Kind::Folder:
        case Kind::File:
            // Only "~" and "~/..." expand, using the home Load found: "~/dl" becomes home + "/dl";
            // "~user" and relative paths stay as written.
            if (value == "~" || value.rfind("~/", 0) == 0) value = home + value.substr(1);
            break;
        case Kind::Boolean: {
            const std::optional<bool> b = Boolean(text);
            if (!b) return Quote(text) + " is not on or off (true, false, yes, no, on, off, 1, 0)";
            // The member here is a bool, so it is written directly and never reaches the string
            // assignment.
            s.*std::get<bool Settings::*>(field.member) = *b;
            return {};
        }
        case Kind::Remote: {
            // A Boolean spelling is stored as "yes" or "no"; otherwise only "auto" in any case
            // passes, stored lower-case: "ON" becomes "yes", "Auto" becomes "auto".
            if (const std::optional<bool> b = Boolean(text)) {
                value = *b ? "yes" : "no";
            } else {
                for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (value != "auto")
                    return Quote(text) + " is not auto, yes or no";
            }
            break;
        }
        case Kind::RemotePath:
            // Takes a POSIX or a Windows absolute path, since the folder is on aria2's machine.
            if (!IsRemoteAbsolute(value))
                return Quote(text) + " is not an absolute path (it is a folder on aria2's machine)";
            break;
        case Kind::PathMap: {
            const std::optional<PathMap> map = ParsePathMap(value, home);
            if (!map)
                return Quote(text) +
                       " is not REMOTE_FOLDER = LOCAL_FOLDER (two absolute paths, e.g. "
                       "/srv/downloads = /mnt/nas/downloads)";
            // Stored normalized, trimmed, trailing slashes removed and "~" expanded, so every
            // later reader sees "remote = local".
            value = map->remote + " = " + map->local;
            break;
        }
        case Kind::Text:
            break;
    }
    // Every kind that reaches this line names a std::string member.
    s.*std::get<std::string Settings::*>(field.member) = std::move(value);
    return {};
}

// Exact, case-sensitive search in table order.
std::optional<std::size_t> FieldIndex(std::string_view key) {
    for (std::size_t i = 0; i < kSettingCount; ++i)
        if (key == kFields[i].key) return i;
    return std::nullopt;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The text before a comment: a "#" or ";" after a blank ("http://h/#part" keeps its "#").
std::string_view CutComment(std::string_view text) {
    // Starts at 1 because a marker needs a blank before it: "a=#x" keeps "#x" while "a = #x" keeps
    // nothing.
    for (std::size_t i = 1; i < text.size(); ++i)
        if ((text[i] == '#' || text[i] == ';') && IsBlank(text[i - 1]))
            return Trim(text.substr(0, i));
    return Trim(text);
}

// Optimal string alignment distance (a swap of neighbours is one edit), worked out only
// to at most `bound`: anything further is bound + 1.
std::size_t Distance(std::string_view a, std::string_view b, std::size_t bound) {
    // Lengths differing by more than bound already need that many insertions, so the table is
    // skipped.
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > bound) return bound + 1;
    // Three rolling rows: before is row i-2, row is i-1 and next is i, enough for the
    // transposition term.
    std::vector<std::size_t> before(b.size() + 1), row(b.size() + 1), next(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + cost});
            // A swap of neighbouring characters costs 1: "timoeut_ms" against "timeout_ms" is 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                next[j] = std::min(next[j], before[j - 2] + 1);
        }
        before.swap(row);
        row.swap(next);
    }
    // The table is filled in full; bound only caps the result, so anything above it reads as bound
    // + 1.
    return std::min(row[b.size()], bound + 1);
}

// The known settings an unknown name most likely meant: the same name in lower case
// with "-" for "_" or with its "quillon_" ("QUILLON_DOWNLOAD_DIR" as a key); the one
// key that adds a unit to it ("timeout" for timeout_ms); else the nearest few edits
// (at most 2, or a third of the key's length).
std::vector<const Field*> Closest(std::string_view name) {
    // Normalizes first, so "QUILLON-DOWNLOAD-DIR" and "QUILLON_DOWNLOAD_DIR" both become
    // "download_dir" and match at once.
    std::string n;
    for (char c : name)
        n += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n.rfind("quillon_", 0) == 0) n.erase(0, 8);
    std::vector<const Field*> found;
    if (n.empty()) return found;
    for (const Field& field : kFields)
        if (n == field.key) return {&field};
    // A name that prefixes exactly one key up to "_" wins: "timeout" finds timeout_ms, while
    // "aria2" prefixes several keys and falls through to the edit distance.
    for (const Field& field : kFields)
        if (std::string_view(field.key).rfind(n + "_", 0) == 0) found.push_back(&field);
    if (found.size() == 1) return found;
    found.clear();
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (const Field& field : kFields) {
        // Allowed edits grow with the key: 2 below 9 characters, 6 for max_document_chars (18
        // characters).
        const std::size_t most = std::max<std::size_t>(2, std::strlen(field.key) / 3);
        const std::size_t d = Distance(n, field.key, most);
        // Keeps only keys tied at the smallest distance seen: a closer key clears the list, an
        // equal one joins it.
        if (d > most || d > best) continue;
        if (d < best) found.clear();
        best = d;
        found.push_back(&field);
    }
    return found;
}

// "; did you mean a or b?" for the settings close to an unknown name, by key or by
// variable; nothing when none is close.
std::string Hint(std::string_view name, bool variable) {
    const std::vector<const Field*> close = Closest(name);
    if (close.empty()) return {};
    std::string hint = "; did you mean ";
    for (std::size_t i = 0; i < close.size(); ++i) {
        // Three names give "a, b or c"; two give "a or b".
        if (i > 0) hint += i + 1 == close.size() ? " or " : ", ";
        hint += variable ? close[i]->variable : close[i]->key;
    }
    return hint + "?";
}

// An XDG folder variable counts only when it is an absolute path, as the XDG base
// directories say; empty otherwise.
std::string XdgFolder(const Environment& env, std::string_view name) {
    const auto it = env.find(name);
    return it == env.end() || it->second.rfind('/', 0) != 0 ? std::string() : it->second;
}

std::string HomeOf(const Environment& env) {
    // The password database is asked only when HOME is unset or empty.
    if (const auto it = env.find("HOME"); it != env.end() && !it->second.empty()) return it->second;
    // As a login shell would set it.
    passwd entry{};
    passwd* found = nullptr;
    std::string buffer(16384, '\0');
    // A non-zero return, no entry or a null directory leaves the home empty.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string Get(const Environment& env, std::string_view name) {
    const auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
}

// Keeps the first kErrorsKept errors and counts the rest: a file of a million bad
// lines must not become a million messages.
void AddError(Loaded& out, std::string message) {
    if (out.errors.size() < kErrorsKept)
        out.errors.push_back(std::move(message));
    else
        ++out.errorsLeftOut;
}

// Like AddError, for warnings.
void AddWarning(Loaded& out, std::string message) {
    if (out.warnings.size() < kErrorsKept)
        out.warnings.push_back(std::move(message));
    else
        ++out.warningsLeftOut;
}

// Where a quoted value (starting with '"') closes: the first quote with nothing after
// it but blanks or a comment; npos when there is none.
std::size_t ClosingQuote(std::string_view value) {
    // Starts at 1, past the opening quote. "\"a\"b\"" closes at its last quote, giving a"b, and
    // "\"x\" # note" closes before the blank.
    for (std::size_t close = value.find('"', 1); close != std::string_view::npos;
         close = value.find('"', close + 1)) {
        const std::string_view after = value.substr(close + 1);
        if (after.empty()) return close;
        // Blanks, then nothing or a comment; only the blanks are looked at, so a line of
        // many quotes is read in one pass.
        const std::size_t next = after.find_first_not_of(" \t");
        // A quote followed directly by a character, or by blanks and then more text, is part of
        // the value.
        if (IsBlank(after[0]) &&
            (next == std::string_view::npos || after[next] == '#' || after[next] == ';'))
            return close;
    }
    return std::string_view::npos;
}

// The settings file's lines over the defaults; the names of the secrets it holds.
std::vector<std::string> ReadSettingsFile(Loaded& out, std::string_view text) {
    // Apply writes straight into out.settings, so a valid line at once replaces the default or an
    // earlier line of the same key.
    Settings& s = out.settings;
    // Every line naming a known key is recorded, valid or not, for the "set on lines" warnings at
    // the end.
    std::array<std::vector<int>, kSettingCount> lines{};  // the lines that set each key
    std::vector<std::string> secrets;
    // The file's faults in order, told once the file is read: a bad line of a key that a
    // later line sets well is only a warning. Past the first ones only the key and line
    // are kept, so a file of a million bad lines costs little.
    struct Fault {
        std::size_t index;  // the key's, or kSettingCount for a line of no key
        int line;
        std::string text;  // empty past kFaultTextsKept
    };
    constexpr std::size_t kFaultTextsKept = 4 * kErrorsKept;
    std::vector<Fault> faults;
    const auto fault = [&](std::size_t index, int line, std::string text) {
        // Past kFaultTextsKept only index and line remain; the text is rebuilt as "not used" when
        // the faults are told.
        faults.push_back({index, line, faults.size() < kFaultTextsKept ? std::move(text) : ""});
    };
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte-order mark
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t eol = text.find('\n');
        // Numbers count every line, blank ones too, so they match an editor's; trimming drops
        // indentation and a CR before the LF.
        const std::string_view line = Trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        const std::string at = out.file + ":" + std::to_string(number) + ": ";
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::string_view section = CutComment(line);
            // Nothing from an "=" on is quoted: "[x] credential = ..." holds a value.
            if (section.back() != ']' || Trim(section.substr(1, section.size() - 2)) != "quillon")
                fault(kSettingCount, number,
                      at + "unknown section " + Quote(Trim(section.substr(0, section.find('=')))) +
                          " (only [quillon] is known)");
            continue;
        }
        const std::size_t eq = line.find('=');
        // A line without "=", or with nothing before it, is a fault of no setting.
        const std::string_view key = eq == std::string_view::npos ? "" : Trim(line.substr(0, eq));
        if (key.empty()) {
            fault(kSettingCount, number, at + "not a \"key = value\" line");
            continue;
        }
        const std::optional<std::size_t> index = FieldIndex(key);
        if (!index) {
            // Warned at once and never put in faults, so no later line turns it into an error.
            AddWarning(out, at + "unknown setting " + Quote(key) + ", ignored" + Hint(key, false));
            continue;
        }
        const Field& field = kFields[*index];
        const std::string prefix = at + field.key + ": ";
        // Recorded before the value is checked, so invalid lines also appear in the later "set on
        // lines" warning.
        lines[*index].push_back(number);
        std::string_view value = Trim(line.substr(eq + 1));
        // A quoted value keeps everything up to ClosingQuote, blanks, "#" and ";" included,
        // without the quotes: x = "a # b" gives a # b.
        if (!value.empty() && value[0] == '"') {
            const std::size_t close = ClosingQuote(value);
            if (close == std::string_view::npos) {
                fault(*index, number, prefix + "the quote is not closed");
                continue;
            }
            value = value.substr(1, close - 1);
        } else {
            // From just after "=", so "key = # note" has no value.
            value = CutComment(line.substr(eq + 1));
        }
        // "key =" and key = "" are both faults; neither resets the setting.
        if (value.empty()) {
            fault(*index, number, prefix + "no value (leave the line out for the default)");
            continue;
        }
        // Each secret key is named once however many lines set it, and aria2_rpc only when its
        // address holds a password; names are gathered even from lines Apply then refuses.
        if (*index == kCredential || *index == kAria2Secret ||
            (*index == kAria2Rpc && HoldsPassword(value)))
            if (std::find(secrets.begin(), secrets.end(), field.key) == secrets.end())
                secrets.push_back(field.key);
        // A bad value leaves the field as it was, so the last valid line counts.
        const std::string why = Apply(field, value, s.home, s);
        if (!why.empty())
            fault(*index, number, prefix + why);
        else
            out.origins[*index] = {Source::File, number};
    }
    for (Fault& f : faults) {
        if (f.text.empty())
            f.text = out.file + ":" + std::to_string(f.line) + ": " +
                     (f.index < kSettingCount ? std::string(kFields[f.index].key) + ": "
                                              : std::string()) +
                     "not used";
        const bool overridden = f.index < kSettingCount &&
                                out.origins[f.index].source == Source::File &&
                                out.origins[f.index].line > f.line;
        if (overridden)
            AddWarning(out, std::move(f.text));
        else
            AddError(out, std::move(f.text));
    }
    // After the whole file: which line counts is known only then.
    std::array<std::size_t, kSettingCount> order{};
    for (std::size_t i = 0; i < kSettingCount; ++i) order[i] = i;
    // Sorted by each key's last line so warnings follow the file; keys on no line sort first and
    // the size test skips them.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return (lines[a].empty() ? 0 : lines[a].back()) < (lines[b].empty() ? 0 : lines[b].back());
    });
    for (const std::size_t i : order) {
        if (lines[i].size() < 2) continue;
        // A key on thousands of lines is named with its first few and its last.
        const std::vector<int>& on = lines[i];
        std::string where;
        for (std::size_t k = 0; k < on.size(); ++k) {
            if (on.size() > 5 && k == 3) {
                where += ", ...";
                k = on.size() - 2;
                continue;
            }
            where += (k == 0 ? "" : k + 1 == on.size() ? " and " : ", ") + std::to_string(on[k]);
        }
        const Origin& origin = out.origins[i];
        // Placed at the key's last line; origins holds only file lines here, because Load applies
        // the environment afterwards.
        AddWarning(out, out.file + ":" + std::to_string(lines[i].back()) + ": " + kFields[i].key +
                            ": set on lines " + where + "; " +
                            (origin.source == Source::File
                                 ? "line " + std::to_string(origin.line) + " counts"
                                 : std::string("none of them is valid")));
    }
    return secrets;
}

}  // namespace

// Split at the first "=", so a value may hold "="; entries without one are skipped and a null
// block gives an empty environment.
Environment EnvironmentFrom(const char* const* block) {
    Environment env;
    for (; block && *block; ++block) {
        const std::string_view entry(*block);
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return env;
}

Loaded Load(const Environment& environment) {
    Loaded out;
    Settings& s = out.settings;
    // Home comes first: the config path, "~" expansion in Apply and the defaults at the end all
    // use it.
    s.home = HomeOf(environment);
    s.runtimeDir = XdgFolder(environment, "XDG_RUNTIME_DIR");
    s.stateHome = XdgFolder(environment, "XDG_STATE_HOME");
    s.dataHome = XdgFolder(environment, "XDG_DATA_HOME");
    s.path = Get(environment, "PATH");
    std::string configHome = XdgFolder(environment, "XDG_CONFIG_HOME");
    // An unset or relative XDG_CONFIG_HOME falls back to home + "/.config".
    if (configHome.empty()) configHome = s.home + "/.config";
    out.file = configHome + "/quillon/quillon.conf";

    mode_t mode = 0;
    // mode receives the file's mode bits, tested below for group and other read permission.
    const Result<std::string> text =
        files::ReadSmallFile(out.file, kMaxFileBytes, files::Links::Follow, &mode);
    if (text) {
        out.fileFound = true;
        const std::vector<std::string> secrets = ReadSettingsFile(out, *text);
        // Warns only when the file held a secret and group or others may read it.
        if (!secrets.empty() && (mode & (S_IRGRP | S_IROTH))) {
            std::string names;
            for (const std::string& n : secrets) names += (names.empty() ? "" : ", ") + n;
            out.warnings.push_back(out.file + ": holds a secret (" + names +
                                   ") that group or others can read; chmod 600 " + out.file);
        }
    } else if (text.failure().code != ENOENT) {
        out.fileFound = true;
        AddError(out, text.failure().message);
    }

    for (std::size_t i = 0; i < kSettingCount; ++i) {
        const Field& field = kFields[i];
        const auto it = environment.find(field.variable);
        // An empty variable counts as unset and keeps the file's value; a bad one is an error and
        // also keeps it.
        if (it == environment.end() || it->second.empty()) continue;
        const std::string why = Apply(field, it->second, s.home, s);
        if (!why.empty())
            AddError(out, std::string(field.variable) + ": " + why);
        else
            out.origins[i] = {Source::Environment, 0};
    }
    // Warns about any other variable starting with "quillon_" in any case, with a hint; names with
    // bytes other than letters, digits and "_" are quoted so control bytes are escaped.
    for (const auto& [name, value] : environment) {
        if (value.empty() || !textcase::StartsWithIgnoringCase(name, "quillon_")) continue;
        // The tests' and benchmarks' data folder, and whether the tests must have aria2:
        // Quillon's, but not settings.
        if (name == "QUILLON_SHARED_DIR" || name == "QUILLON_REQUIRE_ARIA2") continue;
        if (std::any_of(std::begin(kFields), std::end(kFields),
                        [&](const Field& field) { return name == field.variable; }))
            continue;
        const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        });
        AddWarning(out,
                   (plain ? name : Quote(name)) + ": unknown setting, ignored" + Hint(name, true));
    }

    // Worked out only when neither file nor environment set it validly: XDG_DOWNLOAD_DIR, then the
    // user-dirs.dirs entry, then home + "/Downloads".
    if (out.origins[kDownloadDir].source == Source::Default) {
        // The environment's XDG_DOWNLOAD_DIR over the one in user-dirs.dirs.
        s.downloadDir = XdgFolder(environment, "XDG_DOWNLOAD_DIR");
        if (s.downloadDir.empty()) {
            const std::string userDirs = files::ReadSmallFile(configHome + "/user-dirs.dirs",
                                                              kMaxFileBytes, files::Links::Follow)
                                             .value_or("");
            s.downloadDir = XdgDownloadDir(userDirs, s.home);
        }
        if (s.downloadDir.empty()) s.downloadDir = s.home + "/Downloads";
    }
    // Under XDG_DATA_HOME, or home + "/.local/share" when that is unset or relative.
    if (out.origins[kHistoryFile].source == Source::Default)
        s.historyFile = (s.dataHome.empty() ? s.home + "/.local/share" : s.dataHome) +
                        "/quillon/downloads.sqlite";
    return out;
}

// An unknown key gives a default-constructed Origin.
Origin OriginOf(const Loaded& loaded, std::string_view key) {
    const std::optional<std::size_t> index = FieldIndex(key);
    return index ? loaded.origins[*index] : Origin{};
}

std::vector<Shown> Describe(const Loaded& loaded) {
    std::vector<Shown> rows;
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        const Field& field = kFields[i];
        Shown row{field.key, field.variable, {}, {}};
        // Strings as stored, bools as "true" or "false", whole numbers in decimal.
        std::visit(
            [&](auto member) {
                const auto& v = loaded.settings.*member;
                using T = std::remove_cvref_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>)
                    row.value = v;
                else if constexpr (std::is_same_v<T, bool>)
                    row.value = v ? "true" : "false";
                else
                    row.value = std::to_string(v);
            },
            field.member);
        // Only an empty string shows "(unset)", even for a secret, so whether a secret is set
        // stays visible; a set one becomes "********", and aria2_rpc keeps its address with only
        // the password masked.
        if (row.value.empty())
            row.value = "(unset)";
        else if (field.secret)
            row.value = "********";
        else if (i == kAria2Rpc)
            row.value = MaskAddress(row.value);
        const Origin& origin = loaded.origins[i];
        // "default", the file and line such as quillon.conf:12 with its folder, or the variable's
        // name.
        row.from = origin.source == Source::Default ? std::string("default")
                   : origin.source == Source::File ? loaded.file + ":" + std::to_string(origin.line)
                                                   : std::string(field.variable);
        rows.push_back(std::move(row));
    }
    return rows;
}

// "/srv", "C:\data" and "c:/data" count; "C:" alone and "data" do not.
bool IsRemoteAbsolute(std::string_view path) {
    if (!path.empty() && path[0] == '/') return true;
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
           path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::optional<PathMap> ParsePathMap(std::string_view text, const std::string& home) {
    // The first " = " parts the two; a lone "=" when there is none (paths rarely hold
    // one, and a remote path that does is written with blanks around the separator).
    std::size_t eq = text.find(" = ");
    std::size_t after = eq + 3;
    if (eq == std::string_view::npos) {
        eq = text.find('=');
        after = eq + 1;
    }
    if (eq == std::string_view::npos) return std::nullopt;
    // Both sides are trimmed, so "/srv/dl = /mnt/dl" and "/srv/dl=/mnt/dl" give the same map.
    PathMap map{std::string(Trim(text.substr(0, eq))), std::string(Trim(text.substr(after)))};
    // Only the local side expands "~"; the remote side is a path on aria2's machine.
    if (map.local == "~" || map.local.rfind("~/", 0) == 0) map.local = home + map.local.substr(1);
    if (!IsRemoteAbsolute(map.remote) || map.local.empty() || map.local[0] != '/')
        return std::nullopt;
    // A prefix ends at a folder, whatever slashes close it.
    const auto trimSlashes = [](std::string& path) {
        while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    };
    // Trailing "/" and "\" go but a lone "/" stays: "/mnt/dl//" becomes "/mnt/dl".
    trimSlashes(map.remote);
    trimSlashes(map.local);
    return map;
}

// Swaps the remote prefix for the local one: with "/srv/dl" = "/mnt/dl", "/srv/dl/a/b.iso" becomes
// "/mnt/dl/a/b.iso".
std::optional<std::string> LocalPath(const PathMap& map, std::string_view remotePath) {
    if (map.remote.empty() || map.local.empty()) return std::nullopt;
    // An aria2 on Windows writes either slash.
    const bool windows = map.remote[0] != '/';
    const auto separator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
    std::string_view rest;
    // A remote root of "/" takes any absolute path; the rest starts after its slash.
    if (map.remote == "/") {
        if (remotePath.empty() || remotePath[0] != '/') return std::nullopt;
        rest = remotePath.substr(1);
    } else {
        if (remotePath.size() < map.remote.size()) return std::nullopt;
        for (std::size_t i = 0; i < map.remote.size(); ++i) {
            const char a = remotePath[i], b = map.remote[i];
            const bool same = a == b || (separator(a) && separator(b)) ||
                              (windows && std::tolower(static_cast<unsigned char>(a)) ==
                                              std::tolower(static_cast<unsigned char>(b)));
            if (!same) return std::nullopt;
        }
        rest = remotePath.substr(map.remote.size());
        // The prefix must end at a separator, so "/srv/dlx/a" does not match "/srv/dl".
        if (!rest.empty() && !separator(rest[0])) return std::nullopt;
    }
    std::string out = map.local;
    // Rebuilt part by part with "/" between, skipping repeated separators: "D:\Data\a\b" maps to
    // local + "/a/b"; a path equal to the prefix maps to the local prefix.
    while (!rest.empty()) {
        while (!rest.empty() && separator(rest[0])) rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !separator(rest[end])) ++end;
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end);
        if (part.empty()) continue;
        // Refusing "." and ".." keeps the result under the local prefix; control bytes are refused
        // too.
        if (part == "." || part == ".." || HasControl(part)) return std::nullopt;
        // Avoids a double slash when the local prefix is the root.
        if (out != "/") out += '/';
        out += part;
    }
    return out;
}

// "token:abc" in any case gives "abc"; other text gives nothing.
std::optional<std::string_view> TokenSecret(std::string_view text) {
    constexpr std::string_view kToken = "token:";
    if (!textcase::StartsWithIgnoringCase(text, kToken)) return std::nullopt;
    return text.substr(kToken.size());
}

UserPart FindUserPart(std::string_view address) {
    UserPart part;
    const std::size_t scheme = address.find("://");
    // Text before "://" is a scheme only when it starts with a letter and holds only scheme
    // characters; otherwise part.begin keeps its constructed value.
    if (scheme != std::string_view::npos && scheme > 0 &&
        std::isalpha(static_cast<unsigned char>(address[0])) &&
        std::all_of(address.begin(), address.begin() + scheme, IsSchemeCharacter))
        part.begin = scheme + 3;
    // A "token:..." secret right after the scheme is free text, so for it the last "@" anywhere is
    // taken, even past a "/".
    part.token = TokenSecret(address.substr(part.begin)).has_value();
    std::size_t at;
    if (part.token) {
        at = address.rfind('@');
    } else {
        const std::size_t path = address.find_first_of("/?#", part.begin);
        // Otherwise the user part ends at the last "@" before the first of "/?#".
        at = path == std::string_view::npos ? address.rfind('@') : address.rfind('@', path);
    }
    // No "@", or one before begin, means no user part, and the token flag goes with it.
    if (at == std::string_view::npos || at < part.begin) {
        part.token = false;
        return part;
    }
    part.end = at;
    const std::size_t colon = address.find(':', part.begin);
    if (colon < at) part.password = colon + 1;
    return part;
}

std::string MaskAddress(std::string_view address) {
    const UserPart user = FindUserPart(address);
    std::string out(address);
    if (user.found() && user.password < user.end)
        out.replace(user.password, user.end - user.password, "********");
    return out;
}

std::string XdgDownloadDir(std::string_view userDirs, const std::string& home) {
    std::string found;
    while (!userDirs.empty()) {
        const std::size_t eol = userDirs.find('\n');
        std::string_view line = userDirs.substr(0, eol);
        userDirs = eol == std::string_view::npos ? std::string_view() : userDirs.substr(eol + 1);
        // Drops leading blanks; a line of blanks only becomes empty.
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
        // The key must start the line exactly, with no blank before "=".
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        // The value is quoted: "$HOME/..." or an absolute path; the last line wins.
        if (line.size() < 2 || line[0] != '"') continue;
        const std::size_t close = line.find('"', 1);
        if (close == std::string_view::npos) continue;
        std::string value(line.substr(1, close - 1));
        // "$HOME/Downloads" becomes home + "/Downloads"; any other value must be absolute, so
        // "$HOMEDIR" and relative values are skipped.
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0)
            value = home + value.substr(5);
        else if (value.empty() || value[0] != '/')
            continue;
        // A later valid line replaces an earlier one.
        found = value;
    }
    return found;
}

}  // namespace quillon::settings
