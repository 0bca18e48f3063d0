// The files Quillon makes for downloads: a name no file of the user's holds, its own
// unfinished file gone on with, and only its own file removed.
#include "aria2/Claims.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/results.h"
#include "tests/support/test_support.h"

namespace quillon::test {
namespace {

class ClaimsTest : public ::testing::Test {
protected:
    Result<aria2::Claim> Claim(const std::string& name, const std::string& key = "k",
                               bool mayResume = true) {
        return aria2::ClaimDownloadFile(dir_, name, key, records_, mayResume);
    }

    TempDir root_;
    const std::string dir_ = root_.File("dl");
    const std::string records_ = root_.File("state/claims");
    TempDir outside_;
};

TEST_F(ClaimsTest, TheUsersFilesUnderTheNameStayAsTheyAre) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;  // the user's entry at the name
        const char* claimed;
    } cases[] = {
        {"nothing there", [](const std::string&) {}, "a.txt"},
        {"an empty file", [](const std::string& p) { WriteFile(p, ""); }, "a (1).txt"},
        {"a file", [](const std::string& p) { WriteFile(p, "mine\n"); }, "a (1).txt"},
        {"a link to a file elsewhere",
         [this](const std::string& p) {
             WriteFile(outside_.File("target"), "outside\n");
             ASSERT_EQ(::symlink(outside_.File("target").c_str(), p.c_str()), 0);
         },
         "a (1).txt"},
        {"a dangling link",
         [](const std::string& p) { ASSERT_EQ(::symlink("/nonexistent/x", p.c_str()), 0); },
         "a (1).txt"},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
         "a (1).txt"},
        {"only a control file", [](const std::string& p) { WriteFile(p + ".aria2", "ctl"); },
         "a (1).txt"},
        {"the name and the next one",
         [](const std::string& p) {
             WriteFile(p, "1");
             WriteFile(p.substr(0, p.size() - 4) + " (1).txt", "2");
         },
         "a (2).txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir_);
        std::filesystem::remove_all(records_);
        ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
        c.make(dir_ + "/a.txt");
        const auto before = Listing(dir_);
        const auto claim = Claim("a.txt");
        ASSERT_TRUE(claim.ok()) << WordsOf(claim);
        EXPECT_EQ(claim.value().name, c.claimed);
        EXPECT_EQ(claim.value().path, dir_ + "/" + c.claimed);
        EXPECT_FALSE(claim.value().resumed);
        // The claimed file is there, empty; everything else as it was.
        EXPECT_EQ(ReadFile(claim.value().path), "");
        auto after = Listing(dir_);
        after.erase(std::find(after.begin(), after.end(), c.claimed));
        EXPECT_EQ(after, before);
        // Removing it removes that file alone.
        const Result<void> removed = aria2::RemoveClaimedFile(claim.value(), records_);
        EXPECT_TRUE(removed.ok()) << WordsOf(removed);
        EXPECT_EQ(Listing(dir_), before);
    }
    EXPECT_EQ(ReadFile(outside_.File("target")), "outside\n");
}

TEST_F(ClaimsTest, OwnUnfinishedFileOfTheSameDownloadIsGoneOnWith) {
    const auto first = Claim("b.bin", "sha1:AAA");
    ASSERT_TRUE(first.ok()) << WordsOf(first);
    WriteFile(first.value().path + ".aria2", "control");
    WriteFile(first.value().path, "part");  // aria2 writes into the same file

    const auto again = Claim("b.bin", "sha1:AAA");
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.value().resumed);
    EXPECT_EQ(again.value().name, "b.bin");
    EXPECT_EQ(ReadFile(again.value().path), "part");

    // Another download under the same name, or a caller that never goes on: a new name.
    EXPECT_EQ(Claim("b.bin", "sha1:BBB").value().name, "b (1).bin");
    EXPECT_EQ(Claim("b.bin", "sha1:CCC", false).value().name, "b (2).bin");

    // The user saved a file of their own in its place: not Quillon's any more.
    WriteFile(dir_ + "/saving", "the user's");
    ASSERT_EQ(::rename((dir_ + "/saving").c_str(), first.value().path.c_str()), 0);
    const auto replaced = Claim("b.bin", "sha1:AAA");
    EXPECT_FALSE(replaced.value().resumed);
    EXPECT_EQ(replaced.value().name, "b (3).bin");
    const Result<void> refused = aria2::RemoveClaimedFile(first.value(), records_);
    EXPECT_FALSE(refused.ok());
    const std::string why = WordsOf(refused);
    EXPECT_NE(why.find("no longer the file Quillon made"), std::string::npos) << why;
    EXPECT_EQ(ReadFile(first.value().path), "the user's");
    EXPECT_EQ(ReadFile(first.value().path + ".aria2"), "control");
}

TEST_F(ClaimsTest, OnlyTheClaimedFileIsEverRemoved) {
    WriteFile(outside_.File("precious.txt"), "precious\n");
    struct Case {
        const char* what;
        std::function<void(aria2::Claim&)> change;
        const char* why;
    } cases[] = {
        {"replaced by a link",
         [this](aria2::Claim& c) {
             ASSERT_EQ(::unlink(c.path.c_str()), 0);
             ASSERT_EQ(::symlink(outside_.File("precious.txt").c_str(), c.path.c_str()), 0);
         },
         "no longer the file Quillon made"},
        {"another path", [this](aria2::Claim& c) { c.path = outside_.File("precious.txt"); },
         "no record"},
        {"a path outside the folder", [this](aria2::Claim& c) { c.name = "../" + c.name; },
         "no longer the folder"},
        {"complete: the user's now", [this](aria2::Claim& c) { aria2::ReleaseClaim(c, records_); },
         "no record"},
        {"another download's key", [](aria2::Claim& c) { c.key = "other"; }, "no record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto claim = Claim("c.txt", "k", false);
        ASSERT_TRUE(claim.ok()) << WordsOf(claim);
        c.change(claim.value());
        const Result<void> refused = aria2::RemoveClaimedFile(claim.value(), records_);
        EXPECT_FALSE(refused.ok());
        const std::string why = WordsOf(refused);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    EXPECT_EQ(ReadFile(outside_.File("precious.txt")), "precious\n");
}

TEST(ClaimNames, NumberedNamesAndNamesFromAddresses) {
    struct Numbered {
        std::string name;
        int n;
        std::string want;
    } numbered[] = {
        {"a.txt", 0, "a.txt"},
        {"a.txt", 1, "a (1).txt"},
        {"archive.tar.gz", 2, "archive.tar (2).gz"},
        {"noext", 3, "noext (3)"},
        {"v1.2 notes", 1, "v1 (1).2 notes"},
        // Room for " (1)" and the control file's ".aria2" within 255 bytes.
        {std::string(255, 'x'), 0, std::string(249, 'x')},
        {std::string(250, 'x') + ".txt", 1, std::string(241, 'x') + " (1).txt"},
        // Cut before a character, not inside it.
        {std::string(240, 'x') + "\xE6\xB5\x8B.txt", 1, std::string(240, 'x') + " (1).txt"},
    };
    for (const Numbered& c : numbered)
        EXPECT_EQ(aria2::NumberedName(c.name, c.n), c.want) << c.name << " " << c.n;

    struct FromAddress {
        const char* url;
        const char* want;
    } addresses[] = {
        {"http://h/dl/telecom/Quillon-sample.zip", "Quillon-sample.zip"},
        {"http://h/dl/%E6%B5%8B%E8%AF%95.rar?x=1#f", "\xE6\xB5\x8B\xE8\xAF\x95.rar"},
        {"http://h/a/..%2F..%2Fetc%2Fpasswd", "_.._etc_passwd"},
        {"http://h/a/%2e%2e", "download"},
        {"http://h/", "download"},
        {"http://h", "download"},
        {"http://h/x%", "x%"},
    };
    for (const FromAddress& c : addresses)
        EXPECT_EQ(aria2::NameFromAddress(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace quillon::test
