// quillon-cli aria2 against a real aria2c (over http, and over https with certificates
// the test makes), loopback HTTP servers that are no aria2, a closed port and no aria2
// at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/aria2_daemon.h"
#include "tests/support/http_server.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace quillon::test {
namespace {

// The first line of `aria2c --version`'s output, "aria2 version X": X.
std::string InstalledAria2Version() {
    const RunResult r = RunProgram({"/usr/bin/aria2c", "--version"});
    const std::string first = r.out.substr(0, r.out.find('\n'));
    constexpr std::string_view kLead = "aria2 version ";
    return first.rfind(kLead, 0) == 0 ? first.substr(kLead.size()) : std::string();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Every run: a home that is also the config home, a runtime folder of its own (no
// private aria2 recorded), and none of the caller's QUILLON_ variables.
class Aria2CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/aria2c", X_OK) != 0) GTEST_FAIL() << "aria2c is not installed";
        ASSERT_EQ(::mkdir(home_.File("quillon").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(home_.File("run").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(home_.File("empty").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(home_.File("downloads").c_str(), 0700), 0);
    }
    std::string File() const { return home_.File("quillon/quillon.conf"); }
    RunResult Run(const std::map<std::string, std::string>& vars, const std::string& conf) {
        if (!conf.empty()) {
            WriteFile(File(), conf);
            ::chmod(File().c_str(), 0600);
        }
        std::map<std::string, std::string> all = {{"HOME", home_.path()},
                                                  {"XDG_CONFIG_HOME", home_.path()},
                                                  {"XDG_RUNTIME_DIR", home_.File("run")},
                                                  {"XDG_STATE_HOME", home_.File("state")},
                                                  {"XDG_DATA_HOME", home_.File("data")},
                                                  {"PATH", "/usr/bin:/bin"},
                                                  {"LC_ALL", "C.UTF-8"}};
        // An empty variable counts as unset.
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (entry.rfind("QUILLON_", 0) == 0) all[entry.substr(0, entry.find('='))] = "";
        }
        for (const auto& [name, value] : vars) all[name] = value;
        std::vector<std::string> env;
        for (const auto& [name, value] : all) env.push_back(name + "=" + value);
        return RunProgram({QUILLON_CLI, "aria2"}, {}, env);
    }

    TempDir home_;
};

// Private: a real aria2c recorded as Quillon's private one in the runtime folder.
// SecureAria2: a real aria2c with https RPC, its certificate signed by the test's
// certificate authority.
enum class Target { Aria2, Private, SecureAria2, ClosedPort, NotFound, Silent, Nothing };

// Field 22 of /proc/PID/stat, the process's start time, as the runtime file records it.
std::string StartTimeOf(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t at = stat.rfind(')');
    // After ")" come field 3 (the state) and on; field 22 is 19 spaces further.
    for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
    return at == std::string::npos ? std::string()
                                   : stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

struct Case {
    const char* name;
    Target target;
    // {URL} is the target's address, {PORT} its port, {FILE} the settings file, {DIR}
    // aria2's folder, {VERSION} the installed aria2's, {EMPTY} a folder without aria2c,
    // {CA} the test's certificate authority, {OTHERCA} one that signed nothing of it.
    std::map<std::string, std::string> vars;
    const char* conf;
    int exitCode;
    const char* out;
    const char* err;
};

const Case kCases[] = {
    {"remote by the setting: where downloads go, and a secret over http",
     Target::Aria2,
     {{"QUILLON_ARIA2_RPC", "{URL}"},
      {"QUILLON_ARIA2_SECRET", "s3cret-word"},
      {"QUILLON_ARIA2_REMOTE", "yes"}},
     "",
     0,
     "address: http://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in QUILLON_ARIA2_RPC\n"
     "answers: yes\n"
     "version: {VERSION}\n"
     "secret: accepted\n"
     "place: remote\n"
     "dir: {DIR}\n"
     "saves to: {DIR} (aria2's dir)\n"
     "downloads: 0 active, 0 waiting, 0 stopped\n",
     "quillon-cli: warning: the secret goes to 127.0.0.1 unencrypted over http; an aria2 with "
     "--rpc-secure and an https:// address keeps it private\n"},
    {"remote with remote_dir",
     Target::Aria2,
     {{"QUILLON_ARIA2_RPC", "{URL}"}, {"QUILLON_ARIA2_SECRET", "s3cret-word"}},
     "aria2_remote = yes\nremote_dir = /srv/nas-dl\n",
     0,
     "address: http://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in QUILLON_ARIA2_RPC\n"
     "answers: yes\n"
     "version: {VERSION}\n"
     "secret: accepted\n"
     "place: remote\n"
     "dir: {DIR}\n"
     "saves to: /srv/nas-dl (remote_dir)\n"
     "downloads: 0 active, 0 waiting, 0 stopped\n",
     "quillon-cli: warning: the secret goes to 127.0.0.1 unencrypted over http; an aria2 with "
     "--rpc-secure and an https:// address keeps it private\n"},
    {"right secret from the environment",
     Target::Aria2,
     {{"QUILLON_ARIA2_RPC", "{URL}"}, {"QUILLON_ARIA2_SECRET", "s3cret-word"}},
     "",
     0,
     "address: http://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in QUILLON_ARIA2_RPC\n"
     "answers: yes\n"
     "version: {VERSION}\n"
     "secret: accepted\n"
     "place: local\n"
     "dir: {DIR}\n"
     "downloads: 0 active, 0 waiting, 0 stopped\n",
     ""},
    {"right secret in the address of the settings file",
     Target::Aria2,
     {},
     "aria2_rpc = http://token:s3cret-word@127.0.0.1:{PORT}/jsonrpc\n",
     0,
     "address: http://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in {FILE}\n"
     "answers: yes\n"
     "version: {VERSION}\n"
     "secret: accepted\n"
     "place: local\n"
     "dir: {DIR}\n"
     "downloads: 0 active, 0 waiting, 0 stopped\n",
     ""},
    {"wrong secret in the settings file",
     Target::Aria2,
     {},
     "aria2_rpc = {URL}\naria2_secret = wrong-word\n",
     1,
     "address: http://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in {FILE}\n"
     "answers: yes\n"
     "secret: refused\n"
     "place: local\n",
     "quillon-cli: aria2 refused the secret (aria2_secret in {FILE})\n"},
    {"wrong secret in the address from the environment",
     Target::Aria2,
     {{"QUILLON_ARIA2_RPC", "http://token:wrong-word@127.0.0.1:{PORT}/jsonrpc"}},
     "",
     1,
     "address: http://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in QUILLON_ARIA2_RPC\n"
     "answers: yes\n"
     "secret: refused\n"
     "place: local\n",
     "quillon-cli: aria2 refused the secret (QUILLON_ARIA2_RPC)\n"},
    {"no secret where one is wanted",
     Target::Aria2,
     {{"QUILLON_ARIA2_RPC", "{URL}"}},
     "",
     1,
     "address: http://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in QUILLON_ARIA2_RPC\n"
     "answers: yes\n"
     "secret: none set, one needed\n"
     "place: local\n",
     "quillon-cli: aria2 wants a secret (aria2_secret in {FILE})\n"},
    {"Quillon's private aria2, running",
     Target::Private,
     {},
     "",
     0,
     "address: http://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: Quillon's private aria2\n"
     "answers: yes\n"
     "version: {VERSION}\n"
     "secret: accepted\n"
     "place: local\n"
     "dir: {DIR}\n"
     "downloads: 0 active, 0 waiting, 0 stopped\n",
     ""},
    {"https with the test's authority in QUILLON_ARIA2_CA_FILE",
     Target::SecureAria2,
     {{"QUILLON_ARIA2_RPC", "{URL}"},
      {"QUILLON_ARIA2_SECRET", "s3cret-word"},
      {"QUILLON_ARIA2_CA_FILE", "{CA}"}},
     "",
     0,
     "address: https://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in QUILLON_ARIA2_RPC\n"
     "answers: yes\n"
     "version: {VERSION}\n"
     "secret: accepted\n"
     "place: local\n"
     "dir: {DIR}\n"
     "downloads: 0 active, 0 waiting, 0 stopped\n",
     ""},
    {"https without aria2_ca_file",
     Target::SecureAria2,
     {{"QUILLON_ARIA2_RPC", "{URL}"}, {"QUILLON_ARIA2_SECRET", "s3cret-word"}},
     "",
     1,
     "address: https://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in QUILLON_ARIA2_RPC\n"
     "answers: no\n"
     "place: local\n",
     "quillon-cli: aria2 at https://127.0.0.1:{PORT}/jsonrpc: its certificate is not trusted (SSL "
     "certificate problem: unable to get local issuer certificate); for a NAS's own certificate "
     "authority set aria2_ca_file\n"},
    {"https with another authority in aria2_ca_file of the settings file",
     Target::SecureAria2,
     {},
     "aria2_rpc = {URL}\naria2_secret = s3cret-word\naria2_ca_file = {OTHERCA}\n",
     1,
     "address: https://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in {FILE}\n"
     "answers: no\n"
     "place: local\n",
     "quillon-cli: aria2 at https://127.0.0.1:{PORT}/jsonrpc: its certificate is not trusted (SSL "
     "certificate problem: unable to get local issuer certificate); no certificate authority in "
     "aria2_ca_file ({OTHERCA}) signed it\n"},
    {"http to the https port",
     Target::SecureAria2,
     {{"QUILLON_ARIA2_RPC", "http://127.0.0.1:{PORT}/jsonrpc"},
      {"QUILLON_ARIA2_SECRET", "s3cret-word"},
      {"QUILLON_ARIA2_CA_FILE", "{CA}"}},
     "",
     1,
     "address: http://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in QUILLON_ARIA2_RPC\n"
     "answers: no\n"
     "place: local\n",
     "quillon-cli: aria2 at http://127.0.0.1:{PORT}/jsonrpc: the answer is no HTTP (Received "
     "HTTP/0.9 when not allowed); an aria2 with --rpc-secure wants an https:// address\n"},
    {"closed port",
     Target::ClosedPort,
     {{"QUILLON_ARIA2_RPC", "{URL}"}, {"QUILLON_ARIA2_SECRET", "s3cret-word"}},
     "",
     1,
     "address: http://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in QUILLON_ARIA2_RPC\n"
     "answers: no\n"
     "place: local\n",
     "quillon-cli: aria2 at http://127.0.0.1:{PORT}/jsonrpc does not answer: connection "
     "refused\n"},
    {"an HTTP server with nothing at the path",
     Target::NotFound,
     {{"QUILLON_ARIA2_RPC", "http://127.0.0.1:{PORT}/foo"}},
     "",
     1,
     "address: http://127.0.0.1:{PORT}/foo\n"
     "aria2: configured in QUILLON_ARIA2_RPC\n"
     "answers: no\n"
     "place: local\n",
     "quillon-cli: no aria2 at /foo: the address usually ends in /jsonrpc\n"},
    {"a server that never answers",
     Target::Silent,
     {{"QUILLON_ARIA2_RPC", "{URL}"}, {"QUILLON_TIMEOUT_MS", "400"}},
     "",
     1,
     "address: http://127.0.0.1:{PORT}/jsonrpc\n"
     "aria2: configured in QUILLON_ARIA2_RPC\n"
     "answers: no\n"
     "place: local\n",
     "quillon-cli: aria2 at http://127.0.0.1:{PORT}/jsonrpc does not answer within 400 ms\n"},
    {"nothing configured, nothing running, aria2c installed",
     Target::Nothing,
     {},
     "",
     0,
     "no aria2 is running; Quillon starts its own when a download needs it (aria2c found at "
     "/usr/bin/aria2c)\n",
     ""},
    {"nothing configured, nothing running, no aria2c",
     Target::Nothing,
     {{"PATH", "{EMPTY}"}},
     "",
     1,
     "",
     "quillon-cli: no aria2 is running, and aria2c is not installed\n"},
};

TEST_F(Aria2CliTest, SaysWhatTheAria2OfDownloadsIs) {
    const std::string version = InstalledAria2Version();
    ASSERT_FALSE(version.empty());
    // Nothing of the default address may be this machine's aria2 for the last cases.
    const bool defaultTaken = LoopbackAccepting(6800);
    TempDir authorities;
    const TestCertificates certificates = MakeTestCertificates(authorities);
    ASSERT_TRUE(certificates.made) << certificates.why;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if ((c.target == Target::Nothing || c.target == Target::Private) && defaultTaken) continue;
        TempDir dir;
        std::unique_ptr<Aria2Daemon> daemon;
        std::unique_ptr<HttpServer> server;
        std::uint16_t port = 0;
        std::string record;
        if (c.target == Target::Private) {
            daemon = std::make_unique<Aria2Daemon>(dir.path(), "private-word");
            ASSERT_TRUE(daemon->running());
            port = daemon->port();
            ASSERT_EQ(::mkdir(home_.File("run/quillon").c_str(), 0700), 0);
            record = "{\"port\": " + std::to_string(port) +
                     ", \"secret\": \"private-word\", \"pid\": " + std::to_string(daemon->pid()) +
                     ", \"start\": \"" + StartTimeOf(daemon->pid()) + "\"}\n";
            WriteFile(home_.File("run/quillon/aria2.json"), record);
        } else if (c.target == Target::Aria2) {
            daemon = std::make_unique<Aria2Daemon>(dir.path(), "s3cret-word");
            ASSERT_TRUE(daemon->running());
            port = daemon->port();
        } else if (c.target == Target::SecureAria2) {
            daemon = std::make_unique<Aria2Daemon>(dir.path(), "s3cret-word", certificates.server,
                                                   certificates.key);
            ASSERT_TRUE(daemon->running());
            port = daemon->port();
        } else if (c.target == Target::ClosedPort) {
            port = FreeLoopbackPort();
        } else if (c.target == Target::NotFound) {
            server = std::make_unique<HttpServer>([](const HttpRequestSeen&, int) {
                return HttpReply{
                    HttpResponse(404, "<html>Not Found</html>", "Content-Type: text/html\r\n")};
            });
            port = server->port();
        } else if (c.target == Target::Silent) {
            server = std::make_unique<HttpServer>([](const HttpRequestSeen&, int) {
                return HttpReply{"", true};
            });
            port = server->port();
        }
        const std::string url = std::string(c.target == Target::SecureAria2 ? "https" : "http") +
                                "://127.0.0.1:" + std::to_string(port) + "/jsonrpc";
        const auto fill = [&](std::string text) {
            ReplaceAll(text, "{URL}", url);
            ReplaceAll(text, "{PORT}", std::to_string(port));
            ReplaceAll(text, "{FILE}", File());
            ReplaceAll(text, "{DIR}", dir.path());
            ReplaceAll(text, "{VERSION}", version);
            ReplaceAll(text, "{EMPTY}", home_.File("empty"));
            ReplaceAll(text, "{OTHERCA}", certificates.otherCa);
            ReplaceAll(text, "{CA}", certificates.ca);
            return text;
        };
        std::map<std::string, std::string> vars;
        for (const auto& [name, value] : c.vars) vars[name] = fill(value);
        ::unlink(File().c_str());
        const RunResult r = Run(vars, fill(c.conf));
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, fill(c.out));
        EXPECT_EQ(r.err, fill(c.err));
        // A secret is never shown, right or wrong.
        EXPECT_EQ((r.out + r.err).find("-word"), std::string::npos);
        // The test starts no private aria2, and registers as no user of a running one.
        if (c.target == Target::Private) {
            EXPECT_EQ(ReadFile(home_.File("run/quillon/aria2.json")), record);
            EXPECT_TRUE(!Exists(home_.File("run/quillon/users")) ||
                        Listing(home_.File("run/quillon/users")).empty());
            std::filesystem::remove_all(home_.File("run/quillon"));
        } else {
            EXPECT_FALSE(Exists(home_.File("run/quillon/aria2.json")));
        }
    }
}

}  // namespace
}  // namespace quillon::test
