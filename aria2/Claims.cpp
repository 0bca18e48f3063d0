#include "aria2/Claims.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "aria2/Downloads.h"
#include "aria2/Files.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace quillon::aria2 {
namespace {

using files::Errno;
using files::Fd;

constexpr std::size_t kNameMax = 255;
constexpr std::string_view kControl = ".aria2";
// Names tried before a folder counts as full of this file.
constexpr int kMaxNumbered = 9999;

// What Quillon recorded of a file it made: its path, its download, and the file itself
// (device, inode and birth time, so that a file made later under a reused inode differs).
struct Record {
    std::string path, key;
    std::uint64_t device = 0, inode = 0, born = 0;
};

// Device, inode and birth time (nanoseconds; 0 where the file system keeps none) of the
// entry itself, links not followed; false when there is none or it is not a regular file.
bool Identity(int dirFd, const char* path, int flags, Record& out) {
    struct statx st {};
    if (::statx(dirFd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME,
                &st) != 0 ||
        !S_ISREG(st.stx_mode))
        return false;
    out.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    out.inode = st.stx_ino;
    out.born =
        (st.stx_mask & STATX_BTIME)
            ? static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec
            : 0;
    return true;
}

std::string RecordFile(const std::string& records, const std::string& path) {
    // FNV-1a of the path names its record; the record holds the path to compare.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : path) h = (h ^ c) * 1099511628211ull;
    static const char kHex[] = "0123456789abcdef";
    std::string name(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) name[static_cast<std::size_t>(i)] = kHex[h & 15];
    return records + "/" + name + ".claim";
}

// Fields separated by NUL bytes: a path may hold any other byte.
std::string RecordText(const Record& r) {
    std::string text = r.path;
    text += '\0';
    text += r.key;
    text += '\0';
    text += std::to_string(r.device);
    text += '\0';
    text += std::to_string(r.inode);
    text += '\0';
    text += std::to_string(r.born);
    text += '\0';
    return text;
}

std::optional<Record> ReadRecord(const std::string& records, const std::string& path) {
    const Result<std::string> read =
        quillon::files::ReadSmallFile(RecordFile(records, path), 16384);
    if (!read) return std::nullopt;
    const std::string& text = *read;
    std::vector<std::string> f;
    std::size_t start = 0;
    for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
        f.push_back(text.substr(start, nul - start));
    if (f.size() != 5 || f[0] != path) return std::nullopt;
    Record r{f[0], f[1]};
    const auto number = [](const std::string& s, std::uint64_t& out) {
        return !s.empty() &&
               std::from_chars(s.data(), s.data() + s.size(), out).ptr == s.data() + s.size();
    };
    if (!number(f[2], r.device) || !number(f[3], r.inode) || !number(f[4], r.born))
        return std::nullopt;
    return r;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The folder with links resolved; empty when it is not a folder.
std::string Resolved(const std::string& dir) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), std::free);
    if (!real) return {};
    struct stat st {};
    if (::stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return real.get();
}

// A regular file, not a link, that is still the recorded one.
bool IsRecordedFile(const std::string& path, const Record& r) {
    Record now;
    return Identity(AT_FDCWD, path.c_str(), 0, now) && now.device == r.device &&
           now.inode == r.inode && now.born == r.born;
}

}  // namespace

std::string DownloadKey(std::string_view sha1, std::string_view fallback) {
    if (!IsSha1Text(sha1)) return std::string(fallback);
    std::string key(sha1);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "sha1:" + key;
}

std::string NumberedName(const std::string& name, int n) {
    const std::string mark = n > 0 ? " (" + std::to_string(n) + ")" : std::string();
    std::string fitted = FitFileName(name, kNameMax - kControl.size() - mark.size());
    return fitted.insert(ExtensionStart(fitted), mark);
}

std::string ClaimRecords(const std::string& stateDir) {
    return stateDir.empty() ? std::string() : stateDir + "/claims";
}

Result<Claim> ClaimDownloadFile(const std::string& dir, const std::string& name,
                                const std::string& key, const std::string& records,
                                bool mayResume) {
    if (records.size() < 2 || records[0] != '/' || dir.empty() || dir[0] != '/')
        return Fail(Failure::Transport,
                    "the download folder and Quillon's state folder must be full paths");
    if (Result<void> made = files::MakeFolders(dir, 0755); !made) return made.failure();
    const std::string real = Resolved(dir);
    if (real.empty()) return Fail(Failure::Transport, dir + " is not a folder");
    if (Result<void> made = files::MakeFolders(records, 0700); !made) return made.failure();
    for (int n = 0; n <= kMaxNumbered; ++n) {
        Claim c{real, NumberedName(name, n), {}, key, false};
        c.path = real + "/" + c.name;
        const std::string control = c.path + std::string(kControl);
        const std::optional<Record> record = ReadRecord(records, c.path);
        if (Exists(c.path)) {
            // Quillon's own unfinished file of the same download: go on with it.
            if (mayResume && record && record->key == key && IsRecordedFile(c.path, *record)) {
                c.resumed = true;
                return c;
            }
            continue;
        }
        if (Exists(control)) continue;
        Fd fd(::open(c.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            return Fail(Failure::Transport, "cannot create " + c.path + ": " + Errno(errno));
        }
        Record made{c.path, key};
        if (!Identity(fd.get(), "", AT_EMPTY_PATH, made)) {
            ::unlink(c.path.c_str());
            return Fail(Failure::Transport, "cannot record " + c.path);
        }
        if (Result<void> recorded =
                files::WritePrivateFile(RecordFile(records, c.path), RecordText(made));
            !recorded) {
            ::unlink(c.path.c_str());
            return recorded.failure();
        }
        return c;
    }
    return Fail(Failure::Transport, "no free name for " + name + " in " + real);
}

Options ClaimOptions(const Claim& claim) {
    return {{"dir", claim.dir},
            {"allow-overwrite", "true"},
            {"auto-file-renaming", "false"},
            {"continue", "false"}};
}

void ReleaseClaim(const Claim& claim, const std::string& records) {
    if (ReadRecord(records, claim.path)) ::unlink(RecordFile(records, claim.path).c_str());
}

Result<void> RemoveClaimedFile(const Claim& claim, const std::string& records) {
    const std::optional<Record> record = ReadRecord(records, claim.path);
    if (!record || record->key != claim.key)
        return Fail(Failure::Untrusted, "Quillon has no record of making " + claim.path);
    if (Resolved(claim.dir) != claim.dir || claim.path != claim.dir + "/" + claim.name ||
        claim.name.find('/') != std::string::npos)
        return Fail(Failure::Untrusted,
                    claim.dir + " is no longer the folder the download was saved in");
    if (!IsRecordedFile(claim.path, *record))
        return Fail(Failure::Untrusted, claim.path + " is no longer the file Quillon made");
    if (::unlink(claim.path.c_str()) != 0) {
        const int err = errno;
        return Fail(Failure::Transport, "cannot remove " + claim.path + ": " + Errno(err), err);
    }
    const std::string control = claim.path + std::string(kControl);
    struct stat st {};
    if (::lstat(control.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(control.c_str());
    ::unlink(RecordFile(records, claim.path).c_str());
    return Done();
}

std::string NameFromAddress(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        const std::size_t path = url.find('/', scheme + 3);
        url = path == std::string_view::npos ? std::string_view() : url.substr(path);
    }
    const std::size_t slash = url.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    std::string decoded;
    for (std::size_t i = 0; i < last.size(); ++i) {
        int hi = 0, lo = 0;
        const auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        if (last[i] == '%' && i + 2 < last.size() && (hi = hex(last[i + 1])) >= 0 &&
            (lo = hex(last[i + 2])) >= 0) {
            decoded += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            decoded += last[i];
        }
    }
    return SafeFileName(utf8::ToUtf16(decoded));
}

}  // namespace quillon::aria2
