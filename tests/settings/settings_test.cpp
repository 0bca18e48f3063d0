// The settings loader: defaults, then the settings file, then the environment; every
// error collected with its file and line or its variable; secrets masked; the warning
// about a settings file that others can read.
#include "settings/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quillon::settings {
namespace {

// A home folder that is also the config home, with the settings file under it.
class SettingsFileTest : public ::testing::Test {
protected:
    std::string File() const { return dir_.File("quillon/quillon.conf"); }
    void Write(const std::string& text, mode_t mode = 0600) {
        ::mkdir(dir_.File("quillon").c_str(), 0700);
        test::WriteFile(File(), text);
        ::chmod(File().c_str(), mode);
    }
    // HOME and XDG_CONFIG_HOME, and the variables given.
    Environment Env(Environment more = {}) const {
        more.emplace("HOME", dir_.path());
        more.emplace("XDG_CONFIG_HOME", dir_.path());
        return more;
    }
    // The message with "F" at its start standing for the settings file.
    std::string At(const std::string& message) const {
        return message.rfind("F:", 0) == 0 ? File() + message.substr(1) : message;
    }
    static Shown Row(const Loaded& loaded, const std::string& key) {
        for (const Shown& row : Describe(loaded))
            if (row.key == key) return row;
        ADD_FAILURE() << "no row " << key;
        return {};
    }

    test::TempDir dir_;
};

TEST_F(SettingsFileTest, TheDefaultsWithoutAFileOrVariables) {
    const Loaded loaded = Load(Env());
    const Settings& s = loaded.settings;
    EXPECT_EQ(s.apiHost, "115.com");
    EXPECT_EQ(s.apiPort, 80);
    EXPECT_EQ(s.checksum, "Q7x3K9m");
    EXPECT_EQ(s.credential, "qln_user01");
    EXPECT_EQ(s.timeoutMs, 60000u);
    EXPECT_EQ(s.deadlineMs, 120000u);
    EXPECT_EQ(s.maxReplyBytes, 67108864u);
    EXPECT_EQ(s.maxInputBytes, 1073741824u);
    EXPECT_EQ(s.maxDocumentChars, 1073741824u);
    EXPECT_EQ(s.codepage, "CP936");
    EXPECT_EQ(s.browser, "xdg-open");
    EXPECT_EQ(s.forumUrl, "http://www.dravonel.com/bbs/");
    EXPECT_EQ(s.aria2Rpc, "http://127.0.0.1:6800/jsonrpc");
    EXPECT_EQ(s.aria2Secret, "");
    EXPECT_EQ(s.aria2WaitMs, 120000u);
    EXPECT_EQ(s.downloadDir, dir_.path() + "/Downloads");
    EXPECT_EQ(s.connectionsPerSite, 2u);
    EXPECT_EQ(s.minSplitSize, 1048576u);
    EXPECT_EQ(s.renewals, 5u);
    EXPECT_EQ(s.historyFile, dir_.path() + "/.local/share/quillon/downloads.sqlite");
    EXPECT_TRUE(s.notifications);
    EXPECT_EQ(loaded.file, File());
    EXPECT_FALSE(loaded.fileFound);
    EXPECT_TRUE(loaded.errors.empty());
    EXPECT_TRUE(loaded.warnings.empty());
    for (const Shown& row : Describe(loaded)) EXPECT_EQ(row.from, "default") << row.key;
}

// Where each value comes from: the file over the default, a set variable over both;
// an empty variable is unset, and a bad one leaves the file's good value (or the
// default) in place.
TEST_F(SettingsFileTest, DefaultThenFileThenEnvironment) {
    struct Case {
        const char* key;
        const char* inFile;  // nullptr: not in the file
        const char* variable;
        const char* inEnv;  // nullptr: not set
        std::string value;
        std::string from;  // "F:1" is the file's first line
        std::size_t errors;
    };
    const std::string home = dir_.path();
    const Case cases[] = {
        {"api_port", nullptr, "QUILLON_API_PORT", nullptr, "80", "default", 0},
        {"api_port", "8080", "QUILLON_API_PORT", nullptr, "8080", "F:1", 0},
        {"api_port", nullptr, "QUILLON_API_PORT", "9090", "9090", "QUILLON_API_PORT", 0},
        {"api_port", "8080", "QUILLON_API_PORT", "9090", "9090", "QUILLON_API_PORT", 0},
        {"api_port", "8080", "QUILLON_API_PORT", "", "8080", "F:1", 0},
        {"api_port", "8080", "QUILLON_API_PORT", "abc", "8080", "F:1", 1},
        {"api_port", nullptr, "QUILLON_API_PORT", "65536", "80", "default", 1},
        {"api_port", "0", "QUILLON_API_PORT", "443", "443", "QUILLON_API_PORT", 1},
        {"timeout_ms", "500", "QUILLON_TIMEOUT_MS", nullptr, "500", "F:1", 0},
        {"aria2_wait_ms", "3000", "QUILLON_ARIA2_WAIT_MS", nullptr, "3000", "F:1", 0},
        {"aria2_wait_ms", "3000", "QUILLON_ARIA2_WAIT_MS", "4294967295", "4294967295",
         "QUILLON_ARIA2_WAIT_MS", 0},
        {"aria2_wait_ms", nullptr, "QUILLON_ARIA2_WAIT_MS", "2m", "120000", "default", 1},
        {"max_reply_bytes", "18446744073709551615", "QUILLON_MAX_REPLY_BYTES", nullptr,
         "18446744073709551615", "F:1", 0},
        {"browser", "firefox", "QUILLON_BROWSER", "chromium", "chromium", "QUILLON_BROWSER", 0},
        {"codepage", "UTF-8", "QUILLON_CODEPAGE", "NO-SUCH-CODEPAGE", "UTF-8", "F:1", 1},
        {"download_dir", "~/dl", "QUILLON_DOWNLOAD_DIR", nullptr, home + "/dl", "F:1", 0},
        {"download_dir", "/srv/dl", "QUILLON_DOWNLOAD_DIR", "~", home, "QUILLON_DOWNLOAD_DIR", 0},
        {"download_dir", "dl/~/x", "QUILLON_DOWNLOAD_DIR", nullptr, "dl/~/x", "F:1", 0},
        {"forum_url", "https://forum.example/t?id=1", "QUILLON_FORUM_URL", nullptr,
         "https://forum.example/t?id=1", "F:1", 0},
        {"api_host", "a.example", "QUILLON_API_HOST", "b.example", "b.example", "QUILLON_API_HOST",
         0},
        {"connections_per_site", "8", "QUILLON_CONNECTIONS_PER_SITE", nullptr, "8", "F:1", 0},
        {"connections_per_site", "1", "QUILLON_CONNECTIONS_PER_SITE", "16", "16",
         "QUILLON_CONNECTIONS_PER_SITE", 0},
        {"connections_per_site", "4", "QUILLON_CONNECTIONS_PER_SITE", "17", "4", "F:1", 1},
        {"connections_per_site", nullptr, "QUILLON_CONNECTIONS_PER_SITE", "0", "2", "default", 1},
        {"min_split_size", "1M", "QUILLON_MIN_SPLIT_SIZE", nullptr, "1048576", "F:1", 0},
        {"min_split_size", "2048K", "QUILLON_MIN_SPLIT_SIZE", nullptr, "2097152", "F:1", 0},
        {"min_split_size", "4m", "QUILLON_MIN_SPLIT_SIZE", nullptr, "4194304", "F:1", 0},
        {"min_split_size", "1024k", "QUILLON_MIN_SPLIT_SIZE", "1024M", "1073741824",
         "QUILLON_MIN_SPLIT_SIZE", 0},
        {"min_split_size", nullptr, "QUILLON_MIN_SPLIT_SIZE", "5242880", "5242880",
         "QUILLON_MIN_SPLIT_SIZE", 0},
        {"min_split_size", "8M", "QUILLON_MIN_SPLIT_SIZE", "512K", "8388608", "F:1", 1},
        {"min_split_size", nullptr, "QUILLON_MIN_SPLIT_SIZE", "1G", "1048576", "default", 1},
        {"renewals", "0", "QUILLON_RENEWALS", nullptr, "0", "F:1", 0},
        {"renewals", "0", "QUILLON_RENEWALS", "100", "100", "QUILLON_RENEWALS", 0},
        {"renewals", nullptr, "QUILLON_RENEWALS", "101", "5", "default", 1},
        {"history_file", "~/h.sqlite", "QUILLON_HISTORY_FILE", nullptr, home + "/h.sqlite", "F:1",
         0},
        {"history_file", "~/h.sqlite", "QUILLON_HISTORY_FILE", "/srv/q/h.sqlite", "/srv/q/h.sqlite",
         "QUILLON_HISTORY_FILE", 0},
        {"notifications", nullptr, "QUILLON_NOTIFICATIONS", nullptr, "true", "default", 0},
        {"notifications", "off", "QUILLON_NOTIFICATIONS", nullptr, "false", "F:1", 0},
        {"notifications", "No", "QUILLON_NOTIFICATIONS", nullptr, "false", "F:1", 0},
        {"notifications", "FALSE", "QUILLON_NOTIFICATIONS", nullptr, "false", "F:1", 0},
        {"notifications", "0", "QUILLON_NOTIFICATIONS", "on", "true", "QUILLON_NOTIFICATIONS", 0},
        {"notifications", "false", "QUILLON_NOTIFICATIONS", "Yes", "true", "QUILLON_NOTIFICATIONS",
         0},
        {"notifications", nullptr, "QUILLON_NOTIFICATIONS", "0", "false", "QUILLON_NOTIFICATIONS",
         0},
        {"notifications", "off", "QUILLON_NOTIFICATIONS", "1", "true", "QUILLON_NOTIFICATIONS", 0},
        {"notifications", "off", "QUILLON_NOTIFICATIONS", "", "false", "F:1", 0},
        {"notifications", "off", "QUILLON_NOTIFICATIONS", "maybe", "false", "F:1", 1},
        {"notifications", nullptr, "QUILLON_NOTIFICATIONS", "2", "true", "default", 1},
        {"aria2_remote", nullptr, "QUILLON_ARIA2_REMOTE", nullptr, "auto", "default", 0},
        {"aria2_remote", "YES", "QUILLON_ARIA2_REMOTE", nullptr, "yes", "F:1", 0},
        {"aria2_remote", "on", "QUILLON_ARIA2_REMOTE", "0", "no", "QUILLON_ARIA2_REMOTE", 0},
        {"aria2_remote", "no", "QUILLON_ARIA2_REMOTE", "Auto", "auto", "QUILLON_ARIA2_REMOTE", 0},
        {"aria2_remote", "nas", "QUILLON_ARIA2_REMOTE", nullptr, "auto", "default", 1},
        // A folder on aria2's machine: "~" is not this machine's home there.
        {"remote_dir", "/srv/nas-dl", "QUILLON_REMOTE_DIR", nullptr, "/srv/nas-dl", "F:1", 0},
        {"remote_dir", "D:\\dl", "QUILLON_REMOTE_DIR", nullptr, "D:\\dl", "F:1", 0},
        {"remote_dir", "~/dl", "QUILLON_REMOTE_DIR", nullptr, "(unset)", "default", 1},
        {"remote_dir", "/srv/a", "QUILLON_REMOTE_DIR", "dl", "/srv/a", "F:1", 1},
        {"path_map", "/srv/nas-dl = ~/nas", "QUILLON_PATH_MAP", nullptr,
         "/srv/nas-dl = " + home + "/nas", "F:1", 0},
        {"path_map", "/srv/nas-dl/=/mnt/nas/", "QUILLON_PATH_MAP", nullptr,
         "/srv/nas-dl = /mnt/nas", "F:1", 0},
        {"path_map", "/a=b = /mnt/x", "QUILLON_PATH_MAP", nullptr, "/a=b = /mnt/x", "F:1", 0},
        {"path_map", "/srv/nas-dl", "QUILLON_PATH_MAP", nullptr, "(unset)", "default", 1},
        {"path_map", "/srv = mnt", "QUILLON_PATH_MAP", nullptr, "(unset)", "default", 1},
        {"path_map", "srv = /mnt", "QUILLON_PATH_MAP", nullptr, "(unset)", "default", 1},
        {"aria2_ca_file", "~/nas-ca.pem", "QUILLON_ARIA2_CA_FILE", nullptr, home + "/nas-ca.pem",
         "F:1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " file " + (c.inFile ? c.inFile : "-") + " env " +
                     (c.inEnv ? c.inEnv : "-"));
        Write(c.inFile ? std::string(c.key) + " = " + c.inFile + "\n" : "");
        Environment env;
        if (c.inEnv) env.emplace(c.variable, c.inEnv);
        const Loaded loaded = Load(Env(env));
        const Shown row = Row(loaded, c.key);
        EXPECT_EQ(row.variable, c.variable);
        EXPECT_EQ(row.value, c.value);
        EXPECT_EQ(row.from, At(c.from));
        EXPECT_EQ(loaded.errors.size(), c.errors);
        const Origin origin = OriginOf(loaded, c.key);
        EXPECT_EQ(origin.source, c.from == "default" ? Source::Default
                                 : c.from == "F:1"   ? Source::File
                                                     : Source::Environment);
        EXPECT_EQ(origin.line, c.from == "F:1" ? 1 : 0);
    }
    EXPECT_EQ(OriginOf(Load(Env({{"QUILLON_API_PORT", "1"}})), "no_such_key").source,
              Source::Default);
}

// Each malformed line, and each value that does not parse, is one error naming the
// file and line; the setting keeps its default.
TEST_F(SettingsFileTest, EachMalformedLineIsOneErrorWithItsLine) {
    struct Case {
        std::string text;
        std::string error;  // "F" stands for the file
    };
    const Case cases[] = {
        {"api_port = 99999", "F:1: api_port: \"99999\" is not a port (1-65535)"},
        {"api_port = 0", "F:1: api_port: \"0\" is not a port (1-65535)"},
        {"api_port = +80", "F:1: api_port: \"+80\" is not a port (1-65535)"},
        {"timeout_ms = abc", "F:1: timeout_ms: \"abc\" is not a number of milliseconds"},
        {"timeout_ms = -5", "F:1: timeout_ms: \"-5\" is not a number of milliseconds"},
        {"timeout_ms = 0", "F:1: timeout_ms: \"0\" is out of range (1-4294967295 milliseconds)"},
        {"deadline_ms = 4294967296",
         "F:1: deadline_ms: \"4294967296\" is out of range (1-4294967295 milliseconds)"},
        {"aria2_wait_ms = 0",
         "F:1: aria2_wait_ms: \"0\" is out of range (1-4294967295 milliseconds)"},
        {"aria2_wait_ms = 2 minutes",
         "F:1: aria2_wait_ms: \"2 minutes\" is not a number of milliseconds"},
        {"max_reply_bytes = 1.5", "F:1: max_reply_bytes: \"1.5\" is not a number of bytes"},
        {"max_input_bytes = 1e9", "F:1: max_input_bytes: \"1e9\" is not a number of bytes"},
        {"max_document_chars = 18446744073709551616",
         "F:1: max_document_chars: \"18446744073709551616\" is out of range "
         "(1-18446744073709551615 characters)"},
        {"codepage = NO-SUCH-CODEPAGE",
         "F:1: codepage: \"NO-SUCH-CODEPAGE\" is not a code page that iconv knows"},
        {"forum_url = ftp://forum.example/",
         "F:1: forum_url: \"ftp://forum.example/\" is not an http:// or https:// address"},
        {"forum_url = http://",
         "F:1: forum_url: \"http://\" is not an http:// or https:// address"},
        {"aria2_rpc = 127.0.0.1:6800",
         "F:1: aria2_rpc: \"127.0.0.1:6800\" is not an http:// or https:// address"},
        {"aria2_rpc = http://token:hush@/jsonrpc",
         "F:1: aria2_rpc: \"http://token:********@/jsonrpc\" is not an http:// or https:// "
         "address"},
        {"browser =", "F:1: browser: no value (leave the line out for the default)"},
        {"browser = \"\"", "F:1: browser: no value (leave the line out for the default)"},
        {"api_host = \"115.com", "F:1: api_host: the quote is not closed"},
        {"api_host = a\x01"
         "b",
         "F:1: api_host: \"a\\x01b\" holds a control character"},
        {"credential = pass\x7Fword", "F:1: credential: the value holds a control character"},
        {"api_port 80", "F:1: not a \"key = value\" line"},
        {"= 80", "F:1: not a \"key = value\" line"},
        {"[main]", "F:1: unknown section \"[main]\" (only [quillon] is known)"},
        {"[quillon", "F:1: unknown section \"[quillon\" (only [quillon] is known)"},
        // A section line with a setting behind it: the value is not quoted back.
        {"[quillon credential = hunter2",
         "F:1: unknown section \"[quillon credential\" (only [quillon] is known)"},
        {"connections_per_site = 0", "F:1: connections_per_site: \"0\" is out of range (1-16)"},
        {"connections_per_site = 17", "F:1: connections_per_site: \"17\" is out of range (1-16)"},
        {"connections_per_site = two", "F:1: connections_per_site: \"two\" is not a whole number"},
        {"connections_per_site = 2.5", "F:1: connections_per_site: \"2.5\" is not a whole number"},
        {"renewals = 101", "F:1: renewals: \"101\" is out of range (0-100)"},
        {"renewals = -1", "F:1: renewals: \"-1\" is not a whole number"},
        {"renewals = 18446744073709551616",
         "F:1: renewals: \"18446744073709551616\" is out of range (0-100)"},
        {"min_split_size = 1048575",
         "F:1: min_split_size: \"1048575\" is out of range (1M-1024M bytes)"},
        {"min_split_size = 1023K",
         "F:1: min_split_size: \"1023K\" is out of range (1M-1024M bytes)"},
        {"min_split_size = 1025M",
         "F:1: min_split_size: \"1025M\" is out of range (1M-1024M bytes)"},
        {"min_split_size = 1073741825",
         "F:1: min_split_size: \"1073741825\" is out of range (1M-1024M bytes)"},
        // 2^54 MiB is 2^74 bytes: past what 64 bits hold, not wrapped round into range.
        {"min_split_size = 18014398509481984M",
         "F:1: min_split_size: \"18014398509481984M\" is out of range (1M-1024M bytes)"},
        {"min_split_size = 1G",
         "F:1: min_split_size: \"1G\" is not a number of bytes (digits, or with K or M)"},
        {"min_split_size = M",
         "F:1: min_split_size: \"M\" is not a number of bytes (digits, or with K or M)"},
        {"min_split_size = 1MM",
         "F:1: min_split_size: \"1MM\" is not a number of bytes (digits, or with K or M)"},
        {"min_split_size = 2 M",
         "F:1: min_split_size: \"2 M\" is not a number of bytes (digits, or with K or M)"},
        {"history_file =", "F:1: history_file: no value (leave the line out for the default)"},
        {"notifications = maybe",
         "F:1: notifications: \"maybe\" is not on or off (true, false, yes, no, on, off, 1, 0)"},
        {"notifications = enabled",
         "F:1: notifications: \"enabled\" is not on or off (true, false, yes, no, on, off, 1, 0)"},
        {"notifications = 01",
         "F:1: notifications: \"01\" is not on or off (true, false, yes, no, on, off, 1, 0)"},
        {"notifications = o n",
         "F:1: notifications: \"o n\" is not on or off (true, false, yes, no, on, off, 1, 0)"},
        {"notifications =", "F:1: notifications: no value (leave the line out for the default)"},
        {"aria2_remote = maybe", "F:1: aria2_remote: \"maybe\" is not auto, yes or no"},
        {"remote_dir = dl",
         "F:1: remote_dir: \"dl\" is not an absolute path (it is a folder on aria2's machine)"},
        {"path_map = /srv/dl",
         "F:1: path_map: \"/srv/dl\" is not REMOTE_FOLDER = LOCAL_FOLDER (two absolute paths, "
         "e.g. /srv/downloads = /mnt/nas/downloads)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Write(c.text + "\n");
        const Loaded loaded = Load(Env());
        EXPECT_EQ(loaded.errors, std::vector<std::string>{At(c.error)});
        EXPECT_EQ(Row(loaded, "api_port").value, "80");
        EXPECT_EQ(loaded.settings.timeoutMs, 60000u);
        EXPECT_EQ(loaded.settings.browser, "xdg-open");
        EXPECT_EQ(loaded.settings.connectionsPerSite, 2u);
        EXPECT_EQ(loaded.settings.minSplitSize, 1048576u);
        EXPECT_EQ(loaded.settings.renewals, 5u);
        EXPECT_TRUE(loaded.settings.notifications);
    }
}

TEST_F(SettingsFileTest, EveryErrorIsCollectedInOrder) {
    Write("api_port = 99999\ncodepage = UTF-8\nbogus = 1\ntimeout_ms = soon\n");
    const Loaded loaded = Load(
        Env({{"QUILLON_DEADLINE_MS", "abc"}, {"QUILLON_API_PORT", " 80"}, {"QUILLON_X", "1"}}));
    EXPECT_EQ(loaded.errors,
              (std::vector<std::string>{
                  File() + ":1: api_port: \"99999\" is not a port (1-65535)",
                  File() + ":4: timeout_ms: \"soon\" is not a number of milliseconds",
                  "QUILLON_API_PORT: \" 80\" is not a port (1-65535)",
                  "QUILLON_DEADLINE_MS: \"abc\" is not a number of milliseconds",
              }));
    // An unknown key or variable is only a warning.
    EXPECT_EQ(loaded.warnings, (std::vector<std::string>{
                                   File() + ":3: unknown setting \"bogus\", ignored",
                                   "QUILLON_X: unknown setting, ignored",
                               }));
    EXPECT_EQ(loaded.settings.codepage, "UTF-8");  // the good line between them counts
}

// Comments, blank lines, surrounding blanks, a [quillon] section, quotes, CRLF line
// ends and a byte-order mark are all read as meant.
TEST_F(SettingsFileTest, TheFormsAFileMayTake) {
    Write(
        "\xEF\xBB\xBF# a comment\r\n"
        "; another = comment\n"
        "\n"
        "  [ quillon ]  \n"
        "  api_host   =   example.org  \r\n"
        "\tchecksum=\"  two # words  \"\n"
        "credential = \"\"quoted\"\"\n"
        "aria2_secret = a=b;c # d\n"
        "forum_url = HTTPS://Forum.example/x\n");
    const Loaded loaded = Load(Env());
    EXPECT_TRUE(loaded.errors.empty()) << loaded.errors.front();
    EXPECT_TRUE(loaded.fileFound);
    const Settings& s = loaded.settings;
    EXPECT_EQ(s.apiHost, "example.org");
    EXPECT_EQ(s.checksum, "  two # words  ");
    EXPECT_EQ(s.credential, "\"quoted\"");
    EXPECT_EQ(s.aria2Secret, "a=b;c");  // " # d" is a comment
    EXPECT_EQ(s.forumUrl, "HTTPS://Forum.example/x");
    EXPECT_EQ(Row(loaded, "api_host").from, File() + ":5");
    EXPECT_EQ(Row(loaded, "forum_url").from, File() + ":9");
}

// What a file forgives: a comment after a value, an unknown key or variable (a warning,
// with the setting it most likely meant), a key set on several lines (the last valid
// one counts); and the XDG download folder from the environment over user-dirs.dirs.
TEST_F(SettingsFileTest, AForgivingFile) {
    struct Case {
        std::string text;                           // the settings file
        Environment env;                            // beside HOME and XDG_CONFIG_HOME
        std::string userDirs;                       // user-dirs.dirs
        std::string key, value, from;               // "F:N": the file's line N
        std::vector<std::string> errors, warnings;  // "F" stands for the file
    };
    const std::string home = dir_.path();
    const std::string noPort = "80";
    const Case cases[] = {
        // Comments after a blank; a quoted value keeps them; "#" and ";" in a word stay.
        {"download_dir = ~/Downloads/115   # my folder",
         {},
         "",
         "download_dir",
         home + "/Downloads/115",
         "F:1",
         {},
         {}},
        {"browser = firefox ; the browser", {}, "", "browser", "firefox", "F:1", {}, {}},
        {"browser = firefox\t# a tab before", {}, "", "browser", "firefox", "F:1", {}, {}},
        {"forum_url = http://h/#frag", {}, "", "forum_url", "http://h/#frag", "F:1", {}, {}},
        {"browser = a;b#c", {}, "", "browser", "a;b#c", "F:1", {}, {}},
        {"browser =#x", {}, "", "browser", "#x", "F:1", {}, {}},
        {"browser = \"firefox # not a comment\"",
         {},
         "",
         "browser",
         "firefox # not a comment",
         "F:1",
         {},
         {}},
        {"browser = \"firefox ; kept\"  # a comment",
         {},
         "",
         "browser",
         "firefox ; kept",
         "F:1",
         {},
         {}},
        {"browser = \"say \"hi\"\" ; said \"x\"", {}, "", "browser", "say \"hi\"", "F:1", {}, {}},
        {"[quillon]  # the only section\nbrowser = b", {}, "", "browser", "b", "F:2", {}, {}},
        {"browser = # nothing",
         {},
         "",
         "browser",
         "xdg-open",
         "default",
         {"F:1: browser: no value (leave the line out for the default)"},
         {}},
        {"browser = \"a\" b",
         {},
         "",
         "browser",
         "xdg-open",
         "default",
         {"F:1: browser: the quote is not closed"},
         {}},
        // Unknown keys: a warning, with the key most likely meant.
        {"timeout = 500",
         {},
         "",
         "timeout_ms",
         "60000",
         "default",
         {},
         {"F:1: unknown setting \"timeout\", ignored; did you mean timeout_ms?"}},
        {"download-dir = /srv/dl",
         {},
         "",
         "download_dir",
         home + "/Downloads",
         "default",
         {},
         {"F:1: unknown setting \"download-dir\", ignored; did you mean download_dir?"}},
        {"QUILLON_DOWNLOAD_DIR = /srv/dl",
         {},
         "",
         "download_dir",
         home + "/Downloads",
         "default",
         {},
         {"F:1: unknown setting \"QUILLON_DOWNLOAD_DIR\", ignored; did you mean download_dir?"}},
        {"# x\nquillon_download_dir = /srv/dl",
         {},
         "",
         "download_dir",
         home + "/Downloads",
         "default",
         {},
         {"F:2: unknown setting \"quillon_download_dir\", ignored; did you mean download_dir?"}},
        {"API_PORT = 8080",
         {},
         "",
         "api_port",
         noPort,
         "default",
         {},
         {"F:1: unknown setting \"API_PORT\", ignored; did you mean api_port?"}},
        {"apiport = 8080",
         {},
         "",
         "api_port",
         noPort,
         "default",
         {},
         {"F:1: unknown setting \"apiport\", ignored; did you mean api_port?"}},
        {"api_hots = a.example",
         {},
         "",
         "api_host",
         "115.com",
         "default",
         {},
         {"F:1: unknown setting \"api_hots\", ignored; did you mean api_host?"}},
        {"api_hort = 1",
         {},
         "",
         "api_port",
         noPort,
         "default",
         {},
         {"F:1: unknown setting \"api_hort\", ignored; did you mean api_host or api_port?"}},
        {"connection_per_sites = 4",
         {},
         "",
         "connections_per_site",
         "2",
         "default",
         {},
         {"F:1: unknown setting \"connection_per_sites\", ignored; did you mean "
          "connections_per_site?"}},
        {"verbose = yes",
         {},
         "",
         "api_port",
         noPort,
         "default",
         {},
         {"F:1: unknown setting \"verbose\", ignored"}},
        {"aria2 = http://h/",
         {},
         "",
         "aria2_rpc",
         "http://127.0.0.1:6800/jsonrpc",
         "default",
         {},
         {"F:1: unknown setting \"aria2\", ignored"}},
        // Unknown QUILLON_ variables, the same; an empty one is unset.
        {"",
         {{"QUILLON_TIMEOUT", "500"}},
         "",
         "timeout_ms",
         "60000",
         "default",
         {},
         {"QUILLON_TIMEOUT: unknown setting, ignored; did you mean QUILLON_TIMEOUT_MS?"}},
        {"",
         {{"QUILLON_DOWNLOADDIR", "/srv/dl"}},
         "",
         "download_dir",
         home + "/Downloads",
         "default",
         {},
         {"QUILLON_DOWNLOADDIR: unknown setting, ignored; did you mean QUILLON_DOWNLOAD_DIR?"}},
        {"",
         {{"quillon_api_port", "8080"}},
         "",
         "api_port",
         noPort,
         "default",
         {},
         {"quillon_api_port: unknown setting, ignored; did you mean QUILLON_API_PORT?"}},
        {"",
         // An empty one is unset; the tests' data folder and their demand for aria2 are
         // Quillon's own, not settings.
         {{"QUILLON_VERBOSE", "1"},
          {"QUILLON_QUIET", ""},
          {"QUILLON_SHARED_DIR", "/srv/shared"},
          {"QUILLON_REQUIRE_ARIA2", "1"}},
         "",
         "api_port",
         noPort,
         "default",
         {},
         {"QUILLON_VERBOSE: unknown setting, ignored"}},
        {"",
         {{"QUILLON_A\x01", "1"}},
         "",
         "api_port",
         noPort,
         "default",
         {},
         {"\"QUILLON_A\\x01\": unknown setting, ignored"}},
        // A key on several lines: the last valid one counts; a bad line that a later good
        // one overrides is only a warning, so the commands still run.
        {"api_port = abc\napi_port = 8080",
         {},
         "",
         "api_port",
         "8080",
         "F:2",
         {},
         {"F:1: api_port: \"abc\" is not a port (1-65535)",
          "F:2: api_port: set on lines 1 and 2; line 2 counts"}},
        {"api_port = 8080\n# x\napi_port = 9090",
         {},
         "",
         "api_port",
         "9090",
         "F:3",
         {},
         {"F:3: api_port: set on lines 1 and 3; line 3 counts"}},
        {"api_port = 8080\napi_port = abc",
         {},
         "",
         "api_port",
         "8080",
         "F:1",
         {"F:2: api_port: \"abc\" is not a port (1-65535)"},
         {"F:2: api_port: set on lines 1 and 2; line 1 counts"}},
        {"api_port = x\napi_port =",
         {},
         "",
         "api_port",
         noPort,
         "default",
         {"F:1: api_port: \"x\" is not a port (1-65535)",
          "F:2: api_port: no value (leave the line out for the default)"},
         {"F:2: api_port: set on lines 1 and 2; none of them is valid"}},
        {"api_port = 1\napi_port = 2\napi_port = 3\napi_port = 4\napi_port = 5",
         {},
         "",
         "api_port",
         "5",
         "F:5",
         {},
         {"F:5: api_port: set on lines 1, 2, 3, 4 and 5; line 5 counts"}},
        {"api_port = 1\napi_port = 2\napi_port = 3\napi_port = 4\napi_port = 5\napi_port = 6",
         {},
         "",
         "api_port",
         "6",
         "F:6",
         {},
         {"F:6: api_port: set on lines 1, 2, 3, ... and 6; line 6 counts"}},
        {"browser = a\napi_port = 1\napi_port = 2\nbrowser = b",
         {},
         "",
         "browser",
         "b",
         "F:4",
         {},
         {"F:3: api_port: set on lines 2 and 3; line 3 counts",
          "F:4: browser: set on lines 1 and 4; line 4 counts"}},
        {"api_port = 1\napi_port = 2",
         {{"QUILLON_API_PORT", "3"}},
         "",
         "api_port",
         "3",
         "QUILLON_API_PORT",
         {},
         {"F:2: api_port: set on lines 1 and 2; line 2 counts"}},
        // The download folder: the environment's XDG_DOWNLOAD_DIR (absolute), else
        // user-dirs.dirs, else ~/Downloads; download_dir over all of them.
        {"",
         {{"XDG_DOWNLOAD_DIR", "/srv/dl"}},
         "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         "download_dir",
         "/srv/dl",
         "default",
         {},
         {}},
        {"",
         {{"XDG_DOWNLOAD_DIR", "dl"}},
         "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         "download_dir",
         home + "/Téléchargements",
         "default",
         {},
         {}},
        {"",
         {{"XDG_DOWNLOAD_DIR", ""}},
         "XDG_DOWNLOAD_DIR=\"/srv/ud\"\n",
         "download_dir",
         "/srv/ud",
         "default",
         {},
         {}},
        {"",
         {{"XDG_DOWNLOAD_DIR", "$HOME/dl"}},
         "",
         "download_dir",
         home + "/Downloads",
         "default",
         {},
         {}},
        {"download_dir = /srv/mine",
         {{"XDG_DOWNLOAD_DIR", "/srv/dl"}},
         "",
         "download_dir",
         "/srv/mine",
         "F:1",
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Write(c.text + "\n");
        test::WriteFile(dir_.File("user-dirs.dirs"), c.userDirs);
        const Loaded loaded = Load(Env(c.env));
        const Shown row = Row(loaded, c.key);
        EXPECT_EQ(row.value, c.value);
        EXPECT_EQ(row.from, At(c.from));
        std::vector<std::string> errors, warnings;
        for (const std::string& e : c.errors) errors.push_back(At(e));
        for (const std::string& w : c.warnings) warnings.push_back(At(w));
        EXPECT_EQ(loaded.errors, errors);
        EXPECT_EQ(loaded.warnings, warnings);
    }
}

// XDG folders that are relative paths count as unset, as the XDG base directories say.
TEST_F(SettingsFileTest, RelativeXdgFoldersAreIgnored) {
    struct Case {
        const char* value;  // of each of the XDG folder variables
        const char* kept;
    } cases[] = {{"/run/user/7", "/run/user/7"}, {"run/user/7", ""}, {"~/x", ""}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Settings s = Load(Env({{"XDG_RUNTIME_DIR", c.value},
                                     {"XDG_STATE_HOME", c.value},
                                     {"XDG_DATA_HOME", c.value}}))
                               .settings;
        EXPECT_EQ(s.runtimeDir, c.kept);
        EXPECT_EQ(s.stateHome, c.kept);
        EXPECT_EQ(s.dataHome, c.kept);
    }
}

// A file of thousands of unknown keys costs no more than twenty warnings and a count.
TEST_F(SettingsFileTest, TheFirstWarningsAreKeptAndTheRestCounted) {
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "x" + std::to_string(i) + " = 1\n";
    for (int i = 0; i < 30000; ++i) text += "api_port = 1\n";
    Write(text);
    const Loaded loaded = Load(Env());
    ASSERT_EQ(loaded.warnings.size(), 20u);
    EXPECT_EQ(loaded.warnings.front(), File() + ":1: unknown setting \"x0\", ignored");
    EXPECT_EQ(loaded.warningsLeftOut, 49981u);  // the other unknown keys, and api_port's lines
    EXPECT_TRUE(loaded.errors.empty());
    EXPECT_EQ(Row(loaded, "api_port").from, File() + ":80000");
}

TEST_F(SettingsFileTest, AFileThatCannotBeReadIsOneError) {
    ::mkdir(dir_.File("quillon").c_str(), 0700);
    ::mkdir(File().c_str(), 0700);
    Loaded loaded = Load(Env());
    EXPECT_EQ(loaded.errors, std::vector<std::string>{File() + ": not a regular file"});
    ::rmdir(File().c_str());

    Write("# " + std::string(1 << 20, 'x') + "\n");
    loaded = Load(Env());
    EXPECT_EQ(loaded.errors,
              std::vector<std::string>{File() + ": larger than 1048576 bytes; not read"});
    EXPECT_EQ(loaded.settings.apiHost, "115.com");
}

// The file is under XDG_CONFIG_HOME when that is an absolute path, else under
// ~/.config; the default download folder is the XDG one from the same folder.
TEST_F(SettingsFileTest, WhereTheFileIs) {
    const std::string home = dir_.path();
    struct Case {
        const char* configHome;  // nullptr: unset
        std::string file;
    } cases[] = {
        {nullptr, home + "/.config/quillon/quillon.conf"},
        {"", home + "/.config/quillon/quillon.conf"},
        {"relative/config", home + "/.config/quillon/quillon.conf"},
        {"/etc/xdg-test", "/etc/xdg-test/quillon/quillon.conf"},
    };
    for (const Case& c : cases) {
        Environment env{{"HOME", home}};
        if (c.configHome) env.emplace("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(Load(env).file, c.file) << (c.configHome ? c.configHome : "unset");
    }
    test::WriteFile(dir_.File("user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    EXPECT_EQ(Load(Env()).settings.downloadDir, home + "/Téléchargements");
}

TEST_F(SettingsFileTest, ThePlacesComeFromTheEnvironment) {
    const Settings s = Load(Env({{"XDG_RUNTIME_DIR", "/run/user/7"},
                                 {"XDG_STATE_HOME", "/st"},
                                 {"XDG_DATA_HOME", "/data"},
                                 {"PATH", "/a:/b"}}))
                           .settings;
    EXPECT_EQ(s.home, dir_.path());
    EXPECT_EQ(s.runtimeDir, "/run/user/7");
    EXPECT_EQ(s.stateHome, "/st");
    EXPECT_EQ(s.dataHome, "/data");
    EXPECT_EQ(s.path, "/a:/b");
}

// The history file is under XDG_DATA_HOME when that is an absolute path, else under
// ~/.local/share; history_file names another.
TEST_F(SettingsFileTest, WhereTheHistoryFileIs) {
    const std::string home = dir_.path();
    struct Case {
        const char* dataHome;  // nullptr: unset
        const char* setting;   // nullptr: not in the file
        std::string dataHomeKept, file;
    } cases[] = {
        {nullptr, nullptr, "", home + "/.local/share/quillon/downloads.sqlite"},
        {"", nullptr, "", home + "/.local/share/quillon/downloads.sqlite"},
        {"relative/data", nullptr, "", home + "/.local/share/quillon/downloads.sqlite"},
        {"/srv/data", nullptr, "/srv/data", "/srv/data/quillon/downloads.sqlite"},
        {"/srv/data", "/var/q/history.sqlite", "/srv/data", "/var/q/history.sqlite"},
        {nullptr, "~/h.sqlite", "", home + "/h.sqlite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dataHome ? c.dataHome : "unset") + " " +
                     (c.setting ? c.setting : "-"));
        Write(c.setting ? std::string("history_file = ") + c.setting + "\n" : "");
        Environment env;
        if (c.dataHome) env.emplace("XDG_DATA_HOME", c.dataHome);
        const Settings s = Load(Env(env)).settings;
        EXPECT_EQ(s.dataHome, c.dataHomeKept);
        EXPECT_EQ(s.historyFile, c.file);
    }
}

// A settings file with a secret that group or others can read gets one warning that
// names it and the way to fix it.
TEST_F(SettingsFileTest, AReadableFileWithASecretIsWarnedAbout) {
    struct Case {
        mode_t mode;
        std::string text;
        const char* secrets;  // nullptr: no warning
    } cases[] = {
        {0644, "credential = c\n", "credential"},
        {0600, "credential = c\n", nullptr},
        {0400, "credential = c\n", nullptr},
        {0640, "aria2_secret = s\ncredential = c\n", "aria2_secret, credential"},
        {0604, "aria2_rpc = http://token:s@127.0.0.1:6800/jsonrpc\n", "aria2_rpc"},
        {0644, "aria2_rpc = http://127.0.0.1:6800/jsonrpc\n", nullptr},
        {0644, "checksum = x\napi_port = 8080\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " mode " + std::to_string(c.mode));
        Write(c.text, c.mode);
        const Loaded loaded = Load(Env());
        EXPECT_TRUE(loaded.errors.empty());
        if (c.secrets)
            EXPECT_EQ(loaded.warnings, std::vector<std::string>{
                                           File() + ": holds a secret (" + c.secrets +
                                           ") that group or others can read; chmod 600 " + File()});
        else
            EXPECT_TRUE(loaded.warnings.empty());
    }
}

// config shows no secret: checksum, credential, aria2_secret and the one in an aria2
// address are masked; an empty one shows as unset.
TEST_F(SettingsFileTest, SecretsAreMasked) {
    Write("credential = hunter2\naria2_rpc = http://token:t0ken@127.0.0.1:6800/jsonrpc\n");
    const Loaded loaded =
        Load(Env({{"QUILLON_CHECKSUM", "ch3ck"}, {"QUILLON_ARIA2_SECRET", "s3cret"}}));
    EXPECT_EQ(Row(loaded, "credential").value, "********");
    EXPECT_EQ(Row(loaded, "checksum").value, "********");
    EXPECT_EQ(Row(loaded, "aria2_secret").value, "********");
    EXPECT_EQ(Row(loaded, "aria2_rpc").value, "http://token:********@127.0.0.1:6800/jsonrpc");
    for (const Shown& row : Describe(loaded))
        for (const char* secret : {"hunter2", "t0ken", "ch3ck", "s3cret"})
            EXPECT_EQ(row.value.find(secret), std::string::npos) << row.key;
    EXPECT_EQ(Row(Load(Env()), "aria2_secret").value, "(unset)");

    struct Case {
        const char* address;
        const char* shown;
    } cases[] = {
        {"http://token:abc@h:6800/jsonrpc", "http://token:********@h:6800/jsonrpc"},
        {"https://user:pw@h/", "https://user:********@h/"},
        {"http://h:6800/jsonrpc", "http://h:6800/jsonrpc"},
        {"http://token:@h/", "http://token:@h/"},
        {"http://user@h/", "http://user@h/"},
        {"http://h/a:b@c", "http://h/a:b@c"},
        {"not an address", "not an address"},
        // aria2's secret runs to the last "@", whatever it holds; another password ends
        // before the path.
        {"http://token:a/b@c:d@127.0.0.1:6800/jsonrpc",
         "http://token:********@127.0.0.1:6800/jsonrpc"},
        {"http://TOKEN:x?y#z@h/", "http://TOKEN:********@h/"},
        {"token:abc@h:6800/jsonrpc", "token:********@h:6800/jsonrpc"},
        {"https://user:pw@h/p@q", "https://user:********@h/p@q"},
        {"http://token:abc", "http://token:abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(MaskAddress(c.address), c.shown) << c.address;
}

// aria2's "token:SECRET", read one way in an address and in aria2_secret.
TEST(SettingsAddress, TokenSecretIsWhatFollowsTokenInAnyCase) {
    const struct {
        const char* text;
        std::optional<std::string_view> secret;
    } cases[] = {
        {"token:abc", "abc"},    {"TOKEN:abc", "abc"},         {"Token:a:b@c", "a:b@c"},
        {"token:", ""},          {"token:token:x", "token:x"}, {"abc", std::nullopt},
        {"token", std::nullopt}, {" token:abc", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TokenSecret(c.text), c.secret) << c.text;
}

// Secrets of every shape, in every setting that holds one, from the file and from a
// variable, accepted or refused: no error and no row of config shows any part of them.
TEST_F(SettingsFileTest, NoMessageOrRowShowsAnyPartOfASecret) {
    // "Kx9" and "Vm4" around the characters that may cut masking short.
    const std::string secrets[] = {"Kx9Vm4",     "Kx9/Vm4", "Kx9@Vm4",         "Kx9:Vm4",
                                   "Kx9\x01Vm4", "Kx9 Vm4", "Kx9/a@b:c?d#Vm4", "Kx9\tVm4"};
    struct Place {
        std::string key, before, after;
    } places[] = {
        {"aria2_rpc", "http://token:", "@127.0.0.1:6800/jsonrpc"},
        {"aria2_rpc", "http://token:", "@/jsonrpc"},  // no host
        {"aria2_rpc", "ftp://token:", "@h/"},
        {"aria2_rpc", "Token:", "@127.0.0.1:6800/jsonrpc"},  // no scheme
        {"aria2_secret", "", ""},
        {"credential", "", ""},
        {"checksum", "", ""},
    };
    for (const std::string& secret : secrets)
        for (const Place& place : places)
            for (bool inFile : {true, false}) {
                const std::string value = place.before + secret + place.after;
                SCOPED_TRACE(place.key + " = " + value +
                             (inFile ? " in the file" : " as a variable"));
                std::string variable = "QUILLON_";
                for (char c : place.key) variable += static_cast<char>(std::toupper(c));
                Write(inFile ? place.key + " = " + value + "\n" : "");
                const Loaded loaded = Load(inFile ? Env() : Env({{variable, value}}));
                std::vector<std::string> shown = loaded.errors;
                shown.insert(shown.end(), loaded.warnings.begin(), loaded.warnings.end());
                for (const Shown& row : Describe(loaded)) shown.push_back(row.value);
                for (const std::string& text : shown) {
                    EXPECT_EQ(text.find("Kx9"), std::string::npos) << text;
                    EXPECT_EQ(text.find("Vm4"), std::string::npos) << text;
                }
            }
}

// Only the first errors are kept word for word and the rest counted: a settings file of
// a mebibyte of bad lines costs no more than one of twenty.
TEST_F(SettingsFileTest, TheFirstErrorsAreKeptAndTheRestCounted) {
    struct Case {
        std::size_t badLines;
        bool badVariable;
        std::size_t kept, leftOut;
        std::string last;  // the last error kept; "F" stands for the file
    } cases[] = {
        {0, true, 1, 0, "QUILLON_API_PORT: \"x\" is not a port (1-65535)"},
        {19, true, 20, 0, "QUILLON_API_PORT: \"x\" is not a port (1-65535)"},
        {20, false, 20, 0, "F:20: not a \"key = value\" line"},
        {20, true, 20, 1, "F:20: not a \"key = value\" line"},
        {21, true, 20, 2, "F:20: not a \"key = value\" line"},
        {524288, true, 20, 524269, "F:20: not a \"key = value\" line"},  // "x\n" to 1 MiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.badLines) + " bad lines");
        std::string text;
        for (std::size_t i = 0; i < c.badLines; ++i) text += "x\n";
        Write(text);
        const Loaded loaded = Load(c.badVariable ? Env({{"QUILLON_API_PORT", "x"}}) : Env());
        ASSERT_EQ(loaded.errors.size(), c.kept);
        EXPECT_EQ(loaded.errorsLeftOut, c.leftOut);
        if (c.badLines > 0) {
            EXPECT_EQ(loaded.errors.front(), File() + ":1: not a \"key = value\" line");
        }
        EXPECT_EQ(loaded.errors.back(), At(c.last));
    }
}

TEST(SettingsEnvironment, FromABlockTheFirstOfANameCounts) {
    const char* const block[] = {"A=1", "B=", "A=2", "NOEQUALS", "C=x=y", nullptr};
    EXPECT_EQ(EnvironmentFrom(block), (Environment{{"A", "1"}, {"B", ""}, {"C", "x=y"}}));
    EXPECT_TRUE(EnvironmentFrom(nullptr).empty());
}

TEST(SettingsDescribe, EverySettingInItsOrderWithItsVariable) {
    std::vector<std::string> keys, variables;
    for (const Shown& row : Describe(Loaded{})) {
        keys.push_back(row.key);
        variables.push_back(row.variable);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"api_host",
                                              "api_port",
                                              "checksum",
                                              "credential",
                                              "timeout_ms",
                                              "deadline_ms",
                                              "max_reply_bytes",
                                              "max_input_bytes",
                                              "max_document_chars",
                                              "codepage",
                                              "browser",
                                              "forum_url",
                                              "aria2_rpc",
                                              "aria2_secret",
                                              "aria2_wait_ms",
                                              "download_dir",
                                              "connections_per_site",
                                              "min_split_size",
                                              "renewals",
                                              "history_file",
                                              "notifications",
                                              "aria2_remote",
                                              "remote_dir",
                                              "path_map",
                                              "aria2_ca_file"}));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string upper;
        for (char c : keys[i]) upper += static_cast<char>(std::toupper(c));
        EXPECT_EQ(variables[i], "QUILLON_" + upper);
    }
}

}  // namespace
}  // namespace quillon::settings

namespace quillon::settings {
namespace {

// A remote aria2's paths as this machine sees them through path_map: only paths under
// the remote folder, at a folder boundary, and none that could lead out of the local one.
TEST(PathMapTest, RemotePathsUnderTheRemoteFolderMapIntoTheLocalOne) {
    struct Case {
        const char* map;
        const char* remote;
        const char* local;  // nullptr: not mapped
    };
    const Case cases[] = {
        {"/srv/nas-dl = /mnt/nas", "/srv/nas-dl/file.bin", "/mnt/nas/file.bin"},
        {"/srv/nas-dl = /mnt/nas", "/srv/nas-dl", "/mnt/nas"},
        {"/srv/nas-dl/ = /mnt/nas/", "/srv/nas-dl/a/b.iso", "/mnt/nas/a/b.iso"},
        {"/srv/nas-dl = /mnt/nas", "/srv/nas-dl//a///b", "/mnt/nas/a/b"},
        {"/srv/nas-dl = /mnt/nas", "/srv/nas-dl2/file.bin", nullptr},
        {"/srv/nas-dl = /mnt/nas", "/srv/nas/file.bin", nullptr},
        {"/srv/nas-dl = /mnt/nas", "/SRV/nas-dl/file.bin", nullptr},
        {"/srv/nas-dl = /mnt/nas", "/srv/nas-dl/../etc/passwd", nullptr},
        {"/srv/nas-dl = /mnt/nas", "/srv/nas-dl/./x", nullptr},
        {"/srv/nas-dl = /mnt/nas", "/srv/nas-dl/a\nb", nullptr},
        {"/srv/nas-dl = /mnt/nas", "relative/file", nullptr},
        {"/srv/nas-dl = /mnt/nas", "", nullptr},
        {"/ = /mnt/nas", "/srv/x.bin", "/mnt/nas/srv/x.bin"},
        {"/srv = /", "/srv/x.bin", "/x.bin"},
        // An aria2 on Windows: either slash, any case of the drive and folders.
        {"D:\\dl = /mnt/win", "D:\\dl\\sub\\x.bin", "/mnt/win/sub/x.bin"},
        {"D:\\dl = /mnt/win", "d:/DL/x.bin", "/mnt/win/x.bin"},
        {"D:\\dl = /mnt/win", "D:\\dl\\..\\x.bin", nullptr},
        // On a POSIX aria2 a backslash is part of a name.
        {"/srv/dl = /mnt/nas", "/srv/dl/a\\..\\b", "/mnt/nas/a\\..\\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.map) + " | " + c.remote);
        const std::optional<PathMap> map = ParsePathMap(c.map);
        ASSERT_TRUE(map);
        const std::optional<std::string> local = LocalPath(*map, c.remote);
        if (c.local)
            EXPECT_EQ(local, std::optional<std::string>(c.local));
        else
            EXPECT_FALSE(local) << *local;
    }
    EXPECT_FALSE(LocalPath(PathMap{}, "/srv/x"));
}

}  // namespace
}  // namespace quillon::settings
