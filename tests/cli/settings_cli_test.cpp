// quillon-cli with a settings file in a temporary config home: `config` shows each
// setting's value and source, a setting that cannot be used stops a command with exit
// 2 (help and --version still answer), the environment wins over the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "aria2/Aria2Client.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::test {
namespace {

const char* const kVariables[] = {
    "QUILLON_API_HOST",
    "QUILLON_API_PORT",
    "QUILLON_CHECKSUM",
    "QUILLON_CREDENTIAL",
    "QUILLON_TIMEOUT_MS",
    "QUILLON_DEADLINE_MS",
    "QUILLON_MAX_REPLY_BYTES",
    "QUILLON_MAX_INPUT_BYTES",
    "QUILLON_MAX_DOCUMENT_CHARS",
    "QUILLON_CODEPAGE",
    "QUILLON_BROWSER",
    "QUILLON_FORUM_URL",
    "QUILLON_ARIA2_RPC",
    "QUILLON_ARIA2_SECRET",
    "QUILLON_ARIA2_WAIT_MS",
    "QUILLON_DOWNLOAD_DIR",
    "QUILLON_CONNECTIONS_PER_SITE",
    "QUILLON_MIN_SPLIT_SIZE",
    "QUILLON_RENEWALS",
    "QUILLON_HISTORY_FILE",
};

// A home that is also the config home, and quillon-cli run with it: the settings
// variables are the test's alone (an empty one counts as unset); other variables given
// replace the test's own.
class SettingsCliTest : public ::testing::Test {
protected:
    std::string File() const { return home_.File("quillon/quillon.conf"); }
    void Write(const std::string& text, mode_t mode = 0600) {
        ::mkdir(home_.File("quillon").c_str(), 0700);
        WriteFile(File(), text);
        ::chmod(File().c_str(), mode);
    }
    RunResult Run(std::vector<std::string> args,
                  const std::map<std::string, std::string>& vars = {},
                  std::string_view input = {}) const {
        // No XDG_DATA_HOME or XDG_DOWNLOAD_DIR: the history file's and the download
        // folder's defaults are under the home.
        std::vector<std::string> env = {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + home_.path(),
                                        "XDG_DATA_HOME=", "XDG_DOWNLOAD_DIR="};
        for (const char* name : kVariables) {
            const auto it = vars.find(name);
            env.push_back(std::string(name) + "=" + (it == vars.end() ? "" : it->second));
        }
        for (const auto& [name, value] : vars)
            if (std::find(std::begin(kVariables), std::end(kVariables), name) ==
                std::end(kVariables))
                env.push_back(name + "=" + value);
        args.insert(args.begin(), QUILLON_CLI);
        return RunProgram(args, input, env);
    }

    TempDir home_;
};

TEST_F(SettingsCliTest, ConfigShowsEachValueAndWhereItCameFrom) {
    Write(
        "# Quillon\n"
        "api_port = 8080\n"
        "timeout_ms = 500\n"
        "credential = hunter2\n"
        "aria2_rpc = http://token:t0ken@127.0.0.1:6800/jsonrpc\n");
    const RunResult r = Run({"config"}, {{"QUILLON_TIMEOUT_MS", "700"},
                                         {"QUILLON_BROWSER", "firefox"},
                                         {"QUILLON_CHECKSUM", "ch3ck"}});
    const std::string f = File();
    EXPECT_EQ(r.out, "settings file: " + f +
                         "\n"
                         "api_host             = 115.com  (default)\n"
                         "api_port             = 8080  (" +
                         f +
                         ":2)\n"
                         "checksum             = ********  (QUILLON_CHECKSUM)\n"
                         "credential           = ********  (" +
                         f +
                         ":4)\n"
                         "timeout_ms           = 700  (QUILLON_TIMEOUT_MS)\n"
                         "deadline_ms          = 120000  (default)\n"
                         "max_reply_bytes      = 67108864  (default)\n"
                         "max_input_bytes      = 1073741824  (default)\n"
                         "max_document_chars   = 1073741824  (default)\n"
                         "codepage             = CP936  (default)\n"
                         "browser              = firefox  (QUILLON_BROWSER)\n"
                         "forum_url            = http://www.dravonel.com/bbs/  (default)\n"
                         "aria2_rpc            = http://token:********@127.0.0.1:6800/jsonrpc  (" +
                         f +
                         ":5)\n"
                         "aria2_secret         = (unset)  (default)\n"
                         "aria2_wait_ms        = 120000  (default)\n"
                         "download_dir         = " +
                         home_.path() +
                         "/Downloads  (default)\n"
                         "connections_per_site = 2  (default)\n"
                         "min_split_size       = 1048576  (default)\n"
                         "renewals             = 5  (default)\n"
                         "history_file         = " +
                         home_.path() +
                         "/.local/share/quillon/downloads.sqlite  (default)\n"
                         "notifications        = true  (default)\n"
                         "aria2_remote         = auto  (default)\n"
                         "remote_dir           = (unset)  (default)\n"
                         "path_map             = (unset)  (default)\n"
                         "aria2_ca_file        = (unset)  (default)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    for (const char* secret : {"hunter2", "t0ken", "ch3ck"})
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;

    const RunResult none = RunProgram({QUILLON_CLI, "config"});  // the test support's empty home
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out.rfind("settings file: none (", 0), 0u) << none.out;
    EXPECT_NE(none.out.find("/quillon/quillon.conf does not exist)\n"), std::string::npos);
    EXPECT_EQ(Run({"config", "extra"}).exitCode, 2);
}

// A bad file stops every command that would run, each error on its own line; help
// and --version still answer, and config still shows the table.
TEST_F(SettingsCliTest, AMalformedFileStopsACommandWithExit2) {
    Write("api_port = 99999\nverbose = yes\ntimeout_ms = soon\n");
    const std::string f = File();
    const std::string errors = "quillon-cli: " + f +
                               ":1: api_port: \"99999\" is not a port (1-65535)\n"
                               "quillon-cli: " +
                               f +
                               ":3: timeout_ms: \"soon\" is not a number of milliseconds\n"
                               "quillon-cli: warning: " +
                               f + ":2: unknown setting \"verbose\", ignored\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"lookup", "c123456789"}, {"kind", "http://x"}}) {
        const RunResult r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_EQ(r.err, errors);
        EXPECT_EQ(r.out, "");
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                 {"--help"},
                                                 {"help"},
                                                 {"help", "lookup"},
                                                 {"lookup", "--help"}}) {
        const RunResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out, "");
    }
    const RunResult config = Run({"config"});
    EXPECT_EQ(config.exitCode, 2);
    EXPECT_NE(config.out.find("api_port             = 80  (default)\n"), std::string::npos);
    EXPECT_EQ(config.err, errors);
}

// A variable wins over the file; a bad variable is named, and the file's value stays.
TEST_F(SettingsCliTest, TheEnvironmentWinsAndABadVariableIsNamed) {
    Write("max_input_bytes = 10\ntimeout_ms = 500\n");
    const std::string input = "[1,2,3,4,5,6,7,8]";  // 17 bytes
    const RunResult bounded = Run({"json"}, {}, input);
    EXPECT_EQ(bounded.exitCode, 2);
    EXPECT_EQ(bounded.err,
              "quillon-cli: standard input is larger than 10 bytes (QUILLON_MAX_INPUT_BYTES)\n");
    const RunResult wider = Run({"json"}, {{"QUILLON_MAX_INPUT_BYTES", "100"}}, input);
    EXPECT_EQ(wider.exitCode, 0) << wider.err;
    EXPECT_EQ(wider.out, input + "\n");

    const RunResult bad = Run({"kind", "http://x"}, {{"QUILLON_TIMEOUT_MS", "abc"}});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err,
              "quillon-cli: QUILLON_TIMEOUT_MS: \"abc\" is not a number of milliseconds\n");
    const RunResult config = Run({"config"}, {{"QUILLON_TIMEOUT_MS", "abc"}});
    EXPECT_EQ(config.exitCode, 2);
    EXPECT_NE(config.out.find("timeout_ms           = 500  (" + File() + ":2)\n"),
              std::string::npos)
        << config.out;
}

// A secret in a file that others can read: a warning, and the command runs.
TEST_F(SettingsCliTest, AReadableFileWithASecretIsWarnedAboutAndTheCommandRuns) {
    for (mode_t mode : {0644, 0600}) {
        Write("credential = hunter2\n", mode);
        const RunResult r = Run({"kind", "http://x"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "http\n");
        EXPECT_EQ(r.err, mode == 0600 ? std::string()
                                      : "quillon-cli: warning: " + File() +
                                            ": holds a secret (credential) that group or others "
                                            "can read; chmod 600 " +
                                            File() + "\n");
    }
}

// An unknown key or QUILLON_ variable, or a key set twice: a warning naming it (and
// the setting it most likely meant), and the command runs.
TEST_F(SettingsCliTest, UnknownAndRepeatedSettingsAreWarningsAndTheCommandRuns) {
    Write("timeout = 500   # a comment\nverbose = yes\napi_port = 8000\napi_port = 8080\n");
    const RunResult r = Run({"config"}, {{"QUILLON_DOWNLOAD_DIRR", "/srv/dl"}});
    const std::string f = File();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "quillon-cli: warning: " + f +
                         ":1: unknown setting \"timeout\", ignored; did you mean timeout_ms?\n"
                         "quillon-cli: warning: " +
                         f +
                         ":2: unknown setting \"verbose\", ignored\n"
                         "quillon-cli: warning: " +
                         f +
                         ":4: api_port: set on lines 3 and 4; line 4 counts\n"
                         "quillon-cli: warning: QUILLON_DOWNLOAD_DIRR: unknown setting, ignored; "
                         "did you mean QUILLON_DOWNLOAD_DIR?\n");
    EXPECT_NE(r.out.find("api_port             = 8080  (" + f + ":4)\n"), std::string::npos)
        << r.out;

    Write("download-dir = /srv/dl\n");
    const RunResult kind = Run({"kind", "http://x"}, {{"QUILLON_VERBOSE", "1"}});
    EXPECT_EQ(kind.exitCode, 0);
    EXPECT_EQ(kind.out, "http\n");
    EXPECT_EQ(kind.err, "quillon-cli: warning: " + f +
                            ":1: unknown setting \"download-dir\", ignored; did you mean "
                            "download_dir?\n"
                            "quillon-cli: warning: QUILLON_VERBOSE: unknown setting, ignored\n");
}

// Secrets of any shape in aria2's address: the address parser takes them out whole,
// config masks them, a settings error quotes the address masked, and a download that
// finds no aria2 there names the address without them.
TEST_F(SettingsCliTest, AnAria2SecretOfAnyShapeIsNeverShown) {
    struct Case {
        std::string secret;   // "Kx9" and "Vm4" around the characters that matter
        const char* refused;  // why the address is refused; nullptr when it is taken
    } cases[] = {
        {"Kx9Vm4", nullptr},
        {"Kx9/Vm4", nullptr},
        {"Kx9@Vm4", nullptr},
        {"Kx9:Vm4", nullptr},
        {"Kx9/a@b:c?d#Vm4", nullptr},
        {"Kx9\x01Vm4", "holds a control character"},
        {"Kx9 Vm4", "is not an http:// or https:// address"},
    };
    EnvGuard guard;
    ClearProxies(guard);
    stub::ApiStub stub;
    const std::string port = std::to_string(FreeLoopbackPort());  // no aria2 there
    const std::string url = "http://127.0.0.1:" + port + "/jsonrpc";
    const std::string masked = "http://token:********@127.0.0.1:" + port + "/jsonrpc";
    ::mkdir(home_.File("bin").c_str(), 0700);  // no aria2c to start either
    const std::map<std::string, std::string> download = {
        {"QUILLON_API_HOST", "127.0.0.1"}, {"QUILLON_API_PORT", std::to_string(stub.port())},
        {"PATH", home_.File("bin")},       {"XDG_RUNTIME_DIR", home_.path()},
        {"XDG_STATE_HOME", home_.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secret);
        const std::string rpc = "http://token:" + c.secret + "@127.0.0.1:" + port + "/jsonrpc";
        const aria2::Endpoint endpoint = aria2::ParseEndpoint(rpc);
        EXPECT_EQ(endpoint.url, url);
        EXPECT_EQ(endpoint.secret, c.secret);

        std::vector<RunResult> runs;
        // The address in the file, then as a variable.
        Write("aria2_rpc = " + rpc + "\n");
        runs.push_back(Run({"config"}));
        Write("");
        runs.push_back(Run({"config"}, {{"QUILLON_ARIA2_RPC", rpc}}));
        const std::string froms[] = {File() + ":1", "QUILLON_ARIA2_RPC"};
        const std::string named[] = {File() + ":1: aria2_rpc", "QUILLON_ARIA2_RPC"};
        for (int i = 0; i < 2; ++i) {
            if (c.refused) {
                EXPECT_EQ(runs[i].exitCode, 2);
                EXPECT_EQ(runs[i].err,
                          "quillon-cli: " + named[i] + ": \"" + masked + "\" " + c.refused + "\n");
                EXPECT_NE(runs[i].out.find("aria2_rpc            = http://127.0.0.1:6800/jsonrpc  "
                                           "(default)\n"),
                          std::string::npos)
                    << runs[i].out;
            } else {
                EXPECT_EQ(runs[i].exitCode, 0);
                EXPECT_EQ(runs[i].err, "");
                EXPECT_NE(
                    runs[i].out.find("aria2_rpc            = " + masked + "  (" + froms[i] + ")\n"),
                    std::string::npos)
                    << runs[i].out;
            }
        }
        // An address without a host.
        Write("aria2_rpc = http://token:" + c.secret + "@/jsonrpc\n");
        runs.push_back(Run({"config"}));
        EXPECT_EQ(runs.back().exitCode, 2);
        EXPECT_EQ(runs.back().err,
                  "quillon-cli: " + File() + ":1: aria2_rpc: \"http://token:********@/jsonrpc\" " +
                      (c.refused ? c.refused : "is not an http:// or https:// address") + "\n");
        // A download with no aria2 at the address.
        Write("");
        std::map<std::string, std::string> vars = download;
        vars.emplace("QUILLON_ARIA2_RPC", rpc);
        runs.push_back(Run({"download", "--dir", home_.File("dl"), "c123456789"}, vars));
        EXPECT_EQ(runs.back().exitCode, c.refused ? 2 : 1) << runs.back().err;
        if (!c.refused) {
            EXPECT_NE(runs.back().err.find(url), std::string::npos) << runs.back().err;
        }

        for (const RunResult& r : runs)
            for (const char* part : {"Kx9", "Vm4"}) {
                EXPECT_EQ(r.out.find(part), std::string::npos) << r.out;
                EXPECT_EQ(r.err.find(part), std::string::npos) << r.err;
            }
    }
}

// A settings file of a mebibyte of bad lines: the first 20 errors as they are, then one
// line with the count of the rest (the bad variable among them).
TEST_F(SettingsCliTest, ManyErrorsAreTheFirstTwentyAndACount) {
    std::string text;
    for (int i = 0; i < 524288; ++i) text += "x\n";
    Write(text);
    std::string errors;
    for (int line = 1; line <= 20; ++line)
        errors += "quillon-cli: " + File() + ":" + std::to_string(line) +
                  ": not a \"key = value\" line\n";
    errors += "quillon-cli: and 524269 more errors in the settings\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"kind", "http://x"}, {"config"}}) {
        const RunResult r = Run(args, {{"QUILLON_API_PORT", "x"}});
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_EQ(r.err, errors);
    }
}

TEST_F(SettingsCliTest, HelpNamesTheSettingsFileAndConfig) {
    const RunResult help = Run({"--help"});
    EXPECT_NE(help.out.find("~/.config/quillon/quillon.conf"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  config "), std::string::npos) << help.out;
    const RunResult config = Run({"help", "config"});
    EXPECT_EQ(config.exitCode, 0);
    EXPECT_EQ(config.out.rfind("usage: quillon-cli config", 0), 0u) << config.out;
}

}  // namespace
}  // namespace quillon::test
