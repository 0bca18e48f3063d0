// The files Quillon makes in a download folder. A download gets a name that no file
// holds (or, to go on with it, one that Quillon made earlier for the same download); the
// file is created empty before aria2 hears of it and recorded in the user's state
// folder, and only a file so recorded is ever continued or removed. The user's own
// files under a reply's name stay as they are.
#pragma once

#include <string>
#include <string_view>

#include "aria2/Aria2Client.h"

namespace quillon::aria2 {

struct Claim {
    std::string dir;       // the download folder, resolved
    std::string name;      // the file's name in it
    std::string path;      // dir + "/" + name
    std::string key;       // what tells one download from another (see DownloadKey)
    bool resumed = false;  // the name holds Quillon's own unfinished part of this download
};

// A download's identity for its claim: the SHA-1 (upper case) when there is one, else
// the given fallback (the pickup code, or the address).
std::string DownloadKey(std::string_view sha1, std::string_view fallback);

// "name (n).ext": the n-th other name for a file, as short as a file name must be for its
// control file (NAME.aria2) to fit too.
std::string NumberedName(const std::string& name, int n);

// Claims a name in dir (created when missing) for the download `key` of the file `name`
// (already made safe): the name itself when free, else "name (1).ext", "name (2).ext" ...
// A name is free when neither it nor its control file exists. With mayResume, a name
// that holds Quillon's own unfinished file of the same download is taken to go on with.
// records is the folder of Quillon's records (in the state folder).
Result<Claim> ClaimDownloadFile(const std::string& dir, const std::string& name,
                                const std::string& key, const std::string& records, bool mayResume);

// The aria2 options that make aria2 write the claimed file and nothing else: its folder,
// no renaming, and overwriting only the empty file Quillon made (aria2 goes on with a
// part file when its control file is there).
Options ClaimOptions(const Claim& claim);

// Forgets the claim of a file that is complete: from now on it is the user's file.
void ReleaseClaim(const Claim& claim, const std::string& records);

// Removes a claimed file and its control file (after a failed check) when the path is
// still the file Quillon made: the same resolved folder, a regular file (not a link),
// the recorded device and inode. When it is not, nothing is removed and the failure
// (Untrusted) says why; a file that cannot be removed is a Transport failure.
Result<void> RemoveClaimedFile(const Claim& claim, const std::string& records);

// The record folder of the downloads settings' state folder.
std::string ClaimRecords(const std::string& stateDir);

// The file name aria2 would give a link without one: the last part of its path,
// percent-decoded, made safe.
std::string NameFromAddress(std::string_view url);

}  // namespace quillon::aria2
