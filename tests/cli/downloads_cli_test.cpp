// quillon-cli download and downloads on the downloads core, run as built against the
// API stub, loopback download sites and Quillon's private aria2c, each test in folders
// of its own (home, runtime, state, data).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/mirror_site.h"
#include "tests/support/strict_json.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

extern char** environ;

namespace quillon::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

std::shared_ptr<const std::string> Body(std::uint64_t size) { return test::NumberedLines(size); }

// SHA-1 of Body(64 KiB), Body(512 KiB), Body(1 MiB) and Body(2 MiB), computed apart
// from this code.
constexpr const char* kSha1Of64KiB = "C73712B1A3DEAF8D6DF254A415FF737AD56C1400";
constexpr const char* kSha1Of512KiB = "E6C1D116E9B40614B5B6A4578CA74EE11C331089";
constexpr const char* kSha1Of1MiB = "F3BA4FB84CA71EC1577885D894C3C2008FCCAFC5";
constexpr const char* kSha1Of2MiB = "2DFB894AB351168F0ADD5733F61EEDC3D97EC034";

const std::string kDownloadsUsage =
    "usage: quillon-cli downloads [--json]\n"
    "       quillon-cli downloads pause|resume|retry|remove [--delete-file] ID...\n"
    "       quillon-cli downloads clear\n";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The rows of the closing "Download Results" table.
std::vector<std::string> ResultRows(const std::string& err) {
    const std::vector<std::string> lines = Lines(err);
    std::vector<std::string> rows;
    bool inTable = false;
    for (const std::string& line : lines) {
        if (line.rfind("======+====+", 0) == 0) {
            inTable = true;
        } else if (inTable) {
            if (line.empty()) break;
            rows.push_back(line);
        }
    }
    return rows;
}

// The settings of every run: the API stub, and folders below a temporary one; no
// aria2_rpc, so Quillon starts its private aria2, whose process the test ends in
// TearDown when quillon-cli left it running (a paused download keeps it).
class DownloadsCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/aria2c", X_OK) != 0) GTEST_FAIL() << "aria2c is not installed";
        ClearProxies(env_);
        std::vector<std::string> ours;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("QUILLON_", 0) == 0) {
                const std::string entry(*e);
                ours.push_back(entry.substr(0, entry.find('=')));
            }
        for (const std::string& name : ours) env_.Unset(name);
        for (const char* sub : {"home", "config", "run", "state", "data"})
            ASSERT_EQ(::mkdir(root_.File(sub).c_str(), 0700), 0) << sub;
        env_.Set("QUILLON_API_HOST", "127.0.0.1");
        env_.Set("QUILLON_API_PORT", std::to_string(stub_.port()));
        env_.Set("QUILLON_TIMEOUT_MS", "20000");
        env_.Set("HOME", root_.File("home"));
        env_.Set("XDG_CONFIG_HOME", root_.File("config"));
        env_.Set("XDG_RUNTIME_DIR", root_.File("run"));
        env_.Set("XDG_STATE_HOME", root_.File("state"));
        env_.Set("XDG_DATA_HOME", root_.File("data"));
        env_.Set("LC_ALL", "C.UTF-8");
    }

    void TearDown() override {
        NoteAria2();
        for (const pid_t pid : aria2_) {
            if (!OurAria2(pid)) continue;
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 200 && OurAria2(pid); ++i) std::this_thread::sleep_for(25ms);
            if (OurAria2(pid)) ::kill(pid, SIGKILL);
        }
    }

    std::string RuntimeFile() const { return root_.File("run") + "/quillon/aria2.json"; }
    std::string HistoryFile() const { return root_.File("data") + "/quillon/downloads.sqlite"; }

    // Whether pid is a live aria2c started for this test's folders (and not a later
    // process under a reused pid).
    bool OurAria2(pid_t pid) const {
        const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        return cmdline.rfind("/usr/bin/aria2c", 0) == 0 &&
               cmdline.find(root_.path()) != std::string::npos;
    }

    // Keeps the pid of the private aria2 the runtime file names, if there is one now.
    void NoteAria2() {
        const std::string text = ReadFile(RuntimeFile());
        if (text.empty()) return;
        try {
            const Strict record = Strict::parse(text);
            if (record.contains("pid") && record["pid"].is_number_integer())
                aria2_.insert(record["pid"].get<pid_t>());
        } catch (const nlohmann::json::exception&) {
            // Caught half written: the next look reads it whole.
        }
    }

    // Starts quillon-cli with args in the background, its output in files named by tag.
    pid_t Start(std::vector<std::string> args, const std::string& tag) {
        args.insert(args.begin(), QUILLON_CLI);
        const pid_t pid = SpawnProgram(args, root_.File(tag + ".out"), root_.File(tag + ".err"));
        EXPECT_GT(pid, 0) << tag;
        return pid;
    }

    // Waits for a program Start began (limit at most), noting the private aria2 on the way.
    RunResult Finish(pid_t pid, const std::string& tag, std::chrono::seconds limit = 120s) {
        RunResult r;
        if (pid <= 0) return r;
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            NoteAria2();
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid) break;
            if (ended < 0 || std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << tag << " did not end in time";
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadFile(root_.File(tag + ".out"));
        r.err = ReadFile(root_.File(tag + ".err"));
        return r;
    }

    RunResult Cli(std::vector<std::string> args) {
        return Finish(Start(std::move(args), "run"), "run");
    }
    RunResult Download(std::vector<std::string> inputs) {
        inputs.insert(inputs.begin(), {"download", "--dir", dir_});
        return Cli(std::move(inputs));
    }

    bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            NoteAria2();
            if (ready()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // `downloads --json`, each line read by the strict reader.
    std::vector<Strict> History() {
        const RunResult r = Cli({"downloads", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<Strict> records;
        for (const std::string& line : Lines(r.out)) records.push_back(StrictRead(line));
        return records;
    }

    std::string StatusOf(std::int64_t id) {
        for (const Strict& r : History())
            if (r.value("id", std::int64_t{0}) == id) return r.value("status", std::string());
        return "(not listed)";
    }

    // Three sites of one file on 127.0.0.1, .2 and .3, each capped per connection.
    void MakeSites(std::shared_ptr<const std::string> body, std::uint64_t rate) {
        int host = 0;
        for (const char* site : {"telecom", "netcom", "backup"}) {
            sites_.push_back(std::make_unique<MirrorSite>(body, site, "file.bin",
                                                          "127.0.0." + std::to_string(++host)));
            sites_.back()->SetRateLimit(rate);
            sites_.back()->SetMaxTransfers(2);
        }
    }
    std::vector<std::string> Links() const {
        std::vector<std::string> links;
        for (const auto& s : sites_) links.push_back(s->url());
        return links;
    }
    std::uint64_t Served() const {
        std::uint64_t n = 0;
        for (const auto& s : sites_) n += s->BytesServed();
        return n;
    }

    EnvGuard env_;
    TempDir root_;
    const std::string dir_ = root_.path() + "/dl";
    stub::ApiStub stub_;
    std::vector<std::unique_ptr<MirrorSite>> sites_;
    std::set<pid_t> aria2_;
};

// A file given twice, by its code, in a share link, or by two codes of one SHA-1, is
// one download: one result line, one row in the table, its path once on standard
// output; and the private aria2, idle once it is done, is stopped by quillon-cli itself.
TEST_F(DownloadsCliTest, TheSameFileTwiceInOneCommandIsOneDownload) {
    const auto body = Body(64 * kKiB);
    MirrorSite site(body, "telecom", "file.bin");
    stub_.SetFile("v000000001", u"one.bin", kSha1Of64KiB, {site.url()});
    stub_.SetFile("v000000002", u"two.bin", kSha1Of64KiB, {site.url()});
    struct Case {
        std::vector<std::string> inputs;
        const char* name;
        const char* sha1;
        std::string body;
        std::string note;  // on standard error, for the second input
    } cases[] = {
        {{"c123456789", "c123456789"},
         "Quillon-sample.zip",
         "17E5873DF6363FCE48F26A779466346CFFD2A6A5",
         "Quillon sample file: Quillon-sample.zip\n"},
        {{"http://115.com/file/f987654321", "f987654321"},
         "short-list.txt",
         "5C3F7051C9650BAA738A32061B6964D50532E418",
         "Quillon sample file: short-list.txt\n"},
        {{"v000000001", "v000000002"},
         "one.bin",
         kSha1Of64KiB,
         *body,
         "v000000002: the same file as v000000001; downloaded once\n"},
    };
    std::int64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs[0]);
        ++id;
        const std::string path = dir_ + "/" + c.name;
        const RunResult r = Download(c.inputs);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, path + "\n");
        EXPECT_EQ(Count(r.err, std::string(c.name) + ": complete"), 1) << r.err;
        EXPECT_NE(r.err.find(std::string(c.name) + ": complete, SHA-1 " + c.sha1 + " checked\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("\nDownload Results:\nid    |stat|avg speed  |path\n"),
                  std::string::npos)
            << r.err;
        const std::vector<std::string> rows = ResultRows(r.err);
        ASSERT_EQ(rows.size(), 1u) << r.err;
        char head[16];
        std::snprintf(head, sizeof head, "%-6lld|OK  |", static_cast<long long>(id));
        EXPECT_EQ(rows[0].rfind(head, 0), 0u) << rows[0];
        EXPECT_EQ(rows[0].substr(rows[0].size() - path.size() - 1), "|" + path) << rows[0];
        EXPECT_EQ(ReadFile(path), c.body);
        if (!c.note.empty()) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        }
        EXPECT_FALSE(Exists(RuntimeFile())) << "the private aria2 was left running";
    }
    EXPECT_EQ(Listing(dir_),
              (std::vector<std::string>{"Quillon-sample.zip", "one.bin", "short-list.txt"}));
    const std::vector<Strict> records = History();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["code"], "v000000001");
    EXPECT_EQ(records[1]["code"], "f987654321");
    EXPECT_EQ(records[2]["code"], "c123456789");
    // The aria2 processes quillon-cli stopped have ended.
    EXPECT_FALSE(aria2_.empty());
    for (const pid_t pid : aria2_)
        EXPECT_TRUE(WaitFor([&] { return !OurAria2(pid); }, 10s)) << "aria2 " << pid;
}

// A complete download with a Chinese name and one that failed its check, as JSON lines
// (newest first, UTF-8 as it is) and as rows.
TEST_F(DownloadsCliTest, TheHistoryAsJsonLinesAndAsRows) {
    MirrorSite site(Body(64 * kKiB), "telecom", "file.bin");
    stub_.SetFile("u000000001", u"测试.bin", kSha1Of64KiB, {site.url()});
    const RunResult complete = Download({"u000000001"});
    ASSERT_EQ(complete.exitCode, 0) << complete.err;
    const RunResult failed = Download({"m000000001"});
    ASSERT_EQ(failed.exitCode, 1) << failed.err;

    const std::string mismatch =
        "checksum mismatch: the file's SHA-1 is not 0123456789ABCDEF0123456789ABCDEF01234567; "
        "the file was removed";
    struct Want {
        std::int64_t id;
        const char* code;
        const char* name;
        const char* status;
        const char* sha1;
        std::uint64_t size, bytes;
        std::string reason;
    } want[] = {
        // The file that failed its check is gone: none of its bytes are kept.
        {2, "m000000001", "mismatch.bin", "failed", "mismatch", 34, 0, mismatch},
        {1, "u000000001", "\xE6\xB5\x8B\xE8\xAF\x95.bin", "complete", "verified", 65536, 65536, ""},
    };
    const RunResult json = Cli({"downloads", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 2u) << json.out;
    for (std::size_t i = 0; i < 2; ++i) {
        const Want& w = want[i];
        SCOPED_TRACE(w.code);
        const std::string& raw = lines[i];
        EXPECT_EQ(raw.find("\\u"), std::string::npos) << raw;
        EXPECT_EQ(raw.find("\\/"), std::string::npos) << raw;
        EXPECT_NE(raw.find(std::string("\"name\":\"") + w.name + "\""), std::string::npos) << raw;
        const Strict r = StrictRead(raw);
        std::vector<std::string> keys;
        for (const auto& [key, value] : r.items()) keys.push_back(key);
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"id", "code", "name", "path", "status", "sha1", "size",
                                            "bytes", "renewals", "reason", "added", "ended"}));
        EXPECT_EQ(r["id"], w.id);
        EXPECT_EQ(r["code"], w.code);
        EXPECT_EQ(r["name"], w.name);
        EXPECT_EQ(r["path"], dir_ + "/" + w.name);
        EXPECT_EQ(r["status"], w.status);
        EXPECT_EQ(r["sha1"], w.sha1);
        EXPECT_EQ(r["size"], w.size);
        EXPECT_EQ(r["bytes"], w.bytes);
        EXPECT_EQ(r["renewals"], 0);
        EXPECT_EQ(r["reason"], w.reason);
        EXPECT_GT(r["added"].get<std::int64_t>(), 1700000000);
        EXPECT_GE(r["ended"].get<std::int64_t>(), r["added"].get<std::int64_t>());
    }
    EXPECT_EQ(ReadFile(dir_ + "/\xE6\xB5\x8B\xE8\xAF\x95.bin"), *Body(64 * kKiB));
    EXPECT_FALSE(Exists(dir_ + "/mismatch.bin"));

    const RunResult plain = Cli({"downloads"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, "2\tfailed (SHA-1 mismatch)\t0 B of 34 B\tm000000001\t" + dir_ +
                             "/mismatch.bin\t" + mismatch +
                             "\n"
                             "1\tcomplete (SHA-1 verified)\t64.0 KiB\tu000000001\t" +
                             dir_ + "/\xE6\xB5\x8B\xE8\xAF\x95.bin\n");
}

// Ctrl-C pauses the download; downloads pause and resume act on it by id; the same
// download command then goes on with it from where it was, not from the start.
TEST_F(DownloadsCliTest, PausedAndResumedByIdThenCompletedByTheSameCommand) {
    const auto body = Body(kMiB);
    MirrorSite site(body, "telecom", "file.bin");
    site.SetRateLimit(64 * kKiB);
    stub_.SetFile("w000000001", u"slow.bin", kSha1Of1MiB, {site.url()});

    const pid_t first = Start({"download", "--dir", dir_, "w000000001"}, "first");
    ASSERT_TRUE(WaitFor([&] { return site.BytesServed() >= 128 * kKiB; }));
    ::kill(first, SIGINT);
    const RunResult interrupted = Finish(first, "first");
    EXPECT_EQ(interrupted.exitCode, 130) << interrupted.err;
    EXPECT_NE(interrupted.err.find("1 download(s) paused in aria2. Run the same command again to "
                                   "resume them."),
              std::string::npos)
        << interrupted.err;
    EXPECT_EQ(interrupted.out, "");
    EXPECT_EQ(StatusOf(1), "paused");
    EXPECT_TRUE(Exists(RuntimeFile())) << "a paused download keeps the private aria2";

    struct Step {
        const char* action;
        int exitCode;
        const char* err;
        std::set<std::string> status;
    } steps[] = {
        {"pause", 1, "quillon-cli: 1: download 1 is not running\n", {"paused"}},
        {"resume", 0, "", {"waiting", "active"}},
        {"resume", 1, "quillon-cli: 1: download 1 is not paused\n", {"waiting", "active"}},
        {"pause", 0, "", {"paused"}},
        {"resume", 0, "", {"waiting", "active"}},
    };
    for (const Step& s : steps) {
        const RunResult r = Cli({"downloads", s.action, "1"});
        EXPECT_EQ(r.exitCode, s.exitCode) << s.action << "\n" << r.err;
        EXPECT_EQ(r.err, s.err) << s.action;
        EXPECT_EQ(r.out, "") << s.action;
        EXPECT_EQ(s.status.count(StatusOf(1)), 1u) << s.action << ": " << StatusOf(1);
    }

    // The download goes on in aria2 at the capped rate; the command takes it up again
    // and, once it has, the site serves the rest at full speed.
    const pid_t again = Start({"download", "--dir", dir_, "w000000001"}, "again");
    ASSERT_TRUE(WaitFor([&] {
        return ReadFile(root_.File("again.err")).find("resuming") != std::string::npos;
    })) << ReadFile(root_.File("again.err"));
    site.SetRateLimit(0);
    const RunResult done = Finish(again, "again");
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_NE(done.err.find("slow.bin: resuming\n"), std::string::npos) << done.err;
    EXPECT_NE(done.err.find(std::string("slow.bin: complete, SHA-1 ") + kSha1Of1MiB + " checked"),
              std::string::npos)
        << done.err;
    EXPECT_EQ(done.out, dir_ + "/slow.bin\n");
    EXPECT_EQ(ReadFile(dir_ + "/slow.bin"), *body);
    EXPECT_EQ(StatusOf(1), "complete");

    // One request from the start; after a pause, one from where the file stopped.
    const test::RangeStarts seen = test::CountRangeStarts(site.RangesSeen());
    EXPECT_EQ(seen.fromStart, 1);
    EXPECT_GE(seen.fromLater, 1);
    EXPECT_LE(site.BytesServed(), body->size() * 13 / 10);
    EXPECT_FALSE(Exists(RuntimeFile())) << "the private aria2 was left running";
}

// remove --delete-file takes a paused download's part file and control file; remove
// alone keeps a complete file; clear forgets the ended downloads and keeps every file.
TEST_F(DownloadsCliTest, RemoveWithAndWithoutTheFileThenClear) {
    const RunResult quick = Download({"c123456789"});  // id 1
    ASSERT_EQ(quick.exitCode, 0) << quick.err;

    MirrorSite a(Body(kMiB), "telecom", "a.bin", "127.0.0.1");
    MirrorSite b(Body(512 * kKiB), "telecom", "b.bin", "127.0.0.2");
    a.SetRateLimit(32 * kKiB);
    b.SetRateLimit(32 * kKiB);
    stub_.SetFile("x000000001", u"a.bin", kSha1Of1MiB, {a.url()});    // id 2
    stub_.SetFile("x000000002", u"b.bin", kSha1Of512KiB, {b.url()});  // id 3
    const pid_t slow = Start({"download", "--dir", dir_, "x000000001", "x000000002"}, "slow");
    // Once aria2 has saved what each part file holds.
    ASSERT_TRUE(WaitFor([&] {
        return a.BytesServed() >= 64 * kKiB && b.BytesServed() >= 64 * kKiB &&
               Exists(dir_ + "/a.bin.aria2") && Exists(dir_ + "/b.bin.aria2");
    })) << ReadFile(root_.File("slow.err"));
    ::kill(slow, SIGINT);
    const RunResult paused = Finish(slow, "slow");
    EXPECT_EQ(paused.exitCode, 130) << paused.err;
    EXPECT_NE(paused.err.find("2 download(s) paused in aria2"), std::string::npos) << paused.err;

    struct Step {
        std::vector<std::string> args;
        std::string err;
        std::vector<std::string> files;  // in the folder afterwards
    } steps[] = {
        {{"downloads", "remove", "--delete-file", "2"},
         "",
         {"Quillon-sample.zip", "b.bin", "b.bin.aria2"}},
        {{"downloads", "remove", "1"}, "", {"Quillon-sample.zip", "b.bin", "b.bin.aria2"}},
        {{"downloads", "clear"},
         "2 ended download(s) forgotten; their files stay\n",
         {"Quillon-sample.zip", "b.bin", "b.bin.aria2"}},
    };
    for (const Step& s : steps) {
        const RunResult r = Cli(s.args);
        EXPECT_EQ(r.exitCode, 0) << s.args[1] << "\n" << r.err;
        EXPECT_EQ(r.err, s.err) << s.args[1];
        EXPECT_EQ(Listing(dir_), s.files) << s.args[1];
        if (s.args[1] == "remove") {
            const std::vector<Strict> records = History();
            ASSERT_EQ(records.size(), 3u);
            const std::int64_t id = std::stoll(s.args.back());
            for (const Strict& record : records)
                if (record["id"] == id) {
                    EXPECT_EQ(record["status"], "removed");
                    EXPECT_EQ(record["reason"], "removed by the user");
                }
        }
    }
    EXPECT_EQ(ReadFile(dir_ + "/Quillon-sample.zip"), "Quillon sample file: Quillon-sample.zip\n");
    const std::vector<Strict> left = History();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["id"], 3);
    EXPECT_EQ(left[0]["status"], "paused");
    const RunResult plain = Cli({"downloads"});
    EXPECT_EQ(plain.out.rfind("3\tpaused\t", 0), 0u) << plain.out;
    EXPECT_EQ(Count(plain.out, "\n"), 1) << plain.out;
}

// Every link dies part-way (the sites answer 403); the service hands out fresh ones and
// the download goes on from where it was to a file that passes its check.
TEST_F(DownloadsCliTest, LinksThatExpirePartWayAreRenewedFromTheService) {
    const auto body = Body(2 * kMiB);
    MakeSites(body, 128 * kKiB);
    stub_.SetFile("r000000001", u"renewed.bin", kSha1Of2MiB, Links());
    const pid_t pid = Start({"download", "--dir", dir_, "r000000001"}, "renew");
    ASSERT_TRUE(WaitFor([&] { return Served() >= 512 * kKiB; }));
    int token = 0;
    for (auto& s : sites_) s->Kill(403);
    for (auto& s : sites_) s->Revive("fresh" + std::to_string(token++));
    stub_.SetFile("r000000001", u"renewed.bin", kSha1Of2MiB, Links());

    const RunResult r = Finish(pid, "renew");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("renewed.bin: the download links had expired; fresh ones from the "
                         "service (1 of 5)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(std::string("renewed.bin: complete, SHA-1 ") + kSha1Of2MiB + " checked\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, dir_ + "/renewed.bin\n");
    EXPECT_EQ(ReadFile(dir_ + "/renewed.bin"), *body);
    EXPECT_GE(stub_.LookupsOf("r000000001"), 2);
    for (const auto& s : sites_) EXPECT_NE(s->path().find("/fresh"), std::string::npos);
    EXPECT_LE(Served(), body->size() * 13 / 10);
    const std::vector<Strict> records = History();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["status"], "complete");
    EXPECT_EQ(records[0]["sha1"], "verified");
    EXPECT_GE(records[0]["renewals"].get<int>(), 1);
    EXPECT_FALSE(Exists(RuntimeFile())) << "the private aria2 was left running";
}

// Usage errors stop before the history is opened or aria2 is asked; an id the history
// does not hold is an action that failed.
// A history whose rows cannot be read is told as an error, never listed as empty, and
// clear leaves the file as it is.
TEST_F(DownloadsCliTest, ADamagedHistoryIsAnErrorNotAnEmptyList) {
    const RunResult made = Cli({"downloads"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_TRUE(DamageRowsOfSqliteFile(HistoryFile()));
    const std::string damaged = ReadFile(HistoryFile());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"downloads"}, {"downloads", "--json"}, {"downloads", "clear"}}) {
        const RunResult r = Cli(args);
        SCOPED_TRACE(args.back());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(
                      "quillon-cli: cannot read the downloads history " + HistoryFile() + ": ", 0),
                  0u)
            << r.err;
        EXPECT_EQ(Count(r.err, "\n"), 1) << r.err;
    }
    EXPECT_EQ(ReadFile(HistoryFile()), damaged);
    EXPECT_TRUE(aria2_.empty());
}

TEST_F(DownloadsCliTest, UsageErrorsAndUnknownIds) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"bogus"}, 2, kDownloadsUsage},
        {{"list"}, 2, kDownloadsUsage},
        {{"pause"}, 2, kDownloadsUsage},
        {{"remove", "--delete-file"}, 2, kDownloadsUsage},
        {{"resume", "x"}, 2, "quillon-cli downloads: not a download id: x\n" + kDownloadsUsage},
        {{"retry", "0"}, 2, "quillon-cli downloads: not a download id: 0\n" + kDownloadsUsage},
        {{"pause", "-1"}, 2, "quillon-cli downloads: not a download id: -1\n" + kDownloadsUsage},
        {{"pause", "1", "2x"},
         2,
         "quillon-cli downloads: not a download id: 2x\n" + kDownloadsUsage},
        {{"remove", "1234567890123456789"},
         2,
         "quillon-cli downloads: not a download id: 1234567890123456789\n" + kDownloadsUsage},
        {{"retry", "--delete-file", "1"},
         2,
         "quillon-cli downloads: not a download id: --delete-file\n" + kDownloadsUsage},
        {{"--json", "extra"}, 2, kDownloadsUsage},
        {{"clear", "1"}, 2, kDownloadsUsage},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "downloads");
        const RunResult r = Cli(args);
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(Exists(HistoryFile()));
    EXPECT_TRUE(aria2_.empty());

    const RunResult unknown = Cli({"downloads", "resume", "7", "8"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err,
              "quillon-cli: 7: no download 7 in the history\n"
              "quillon-cli: 8: no download 8 in the history\n");
    const RunResult empty = Cli({"downloads"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_FALSE(Exists(RuntimeFile())) << "the private aria2 was left running";
}

}  // namespace
}  // namespace quillon::test
