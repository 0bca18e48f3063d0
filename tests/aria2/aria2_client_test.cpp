// The aria2 client against a real aria2c on 127.0.0.1, downloading from the API
// stub's sample links.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "aria2/Aria2Client.h"
#include "json/Value.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/http_server.h"
#include "tests/support/results.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::test {
namespace {

using aria2::Client;
using aria2::Endpoint;
using aria2::State;
using aria2::UriState;
namespace ErrorCode = aria2::ErrorCode;

constexpr const char* kSecret = "s3cr3t-for-tests";

TEST(Aria2Endpoint, TheSecretComesOutOfTheAddress) {
    struct Case {
        const char* rpc;
        const char* secret;
        const char* url;
        const char* wantSecret;
    } cases[] = {
        {"", "", "http://127.0.0.1:6800/jsonrpc", ""},
        {"http://token:abc@127.0.0.1:6800/jsonrpc", "", "http://127.0.0.1:6800/jsonrpc", "abc"},
        {"http://token:a:b@c@host:1/jsonrpc", "", "http://host:1/jsonrpc", "a:b@c"},
        {"https://token:abc@host/jsonrpc", "given", "https://host/jsonrpc", "given"},
        {"http://host:6800/jsonrpc", "given", "http://host:6800/jsonrpc", "given"},
        {"http://user@host:6800/jsonrpc", "", "http://host:6800/jsonrpc", ""},
        {"http://host:6800/path@x", "", "http://host:6800/path@x", ""},
    };
    for (const auto& c : cases) {
        const Endpoint e = aria2::ParseEndpoint(c.rpc, c.secret);
        EXPECT_EQ(e.url, c.url) << c.rpc;
        EXPECT_EQ(e.secret, c.wantSecret) << c.rpc;
    }
}

class Aria2ClientTest : public ::testing::Test {
protected:
    void SetUp() override { QUILLON_REQUIRE_ARIA2(daemon_.running()); }
    Client Connected(const std::string& secret = kSecret) {
        return Client({daemon_.url(), secret, {}, {}});
    }

    // Waits until the download has ended (or ten seconds passed); its last status.
    aria2::Status WaitForEnd(Client& client, const std::string& gid) {
        aria2::Status last;
        for (int i = 0; i < 400; ++i) {
            const auto r = client.TellStatus(gid);
            EXPECT_TRUE(r.ok()) << WordsOf(r);
            last = ValueOrDefault(r);
            if (last.status == "complete" || last.status == "error" || last.status == "removed")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return last;
    }

    // Waits until the download is in the state and has data when active (or ten
    // seconds passed); its last status.
    aria2::Status WaitFor(Client& client, const std::string& gid, State state) {
        aria2::Status last;
        for (int i = 0; i < 400; ++i) {
            last = ValueOrDefault(client.TellStatus(gid));
            if (last.state == state && (state != State::Active || last.completedLength > 0)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return last;
    }

    // One of the stub's sample files.
    std::string Sample(const std::string& name = "Quillon-sample.zip") const {
        return "http://127.0.0.1:" + std::to_string(stub_.port()) + "/dl/telecom/" + name;
    }
    static constexpr const char* kSampleText = "Quillon sample file: Quillon-sample.zip\n";

    TempDir dir_;
    Aria2Daemon daemon_{dir_.path(), kSecret};
    stub::ApiStub stub_;
};

TEST_F(Aria2ClientTest, VersionWithTheRightSecretOnly) {
    Client client = Connected();
    const auto version = client.GetVersion();
    ASSERT_TRUE(version.ok()) << WordsOf(version);
    EXPECT_FALSE(version.value().empty());

    Client wrong = Connected("not-the-secret");
    const auto refused = wrong.GetVersion();
    EXPECT_EQ(refused.failure().kind, Failure::Rpc);
    EXPECT_EQ(refused.failure().code, 1);
    EXPECT_EQ(refused.failure().message, "Unauthorized");

    const auto unknown = client.Call("aria2.noSuchMethod", {});
    EXPECT_EQ(unknown.failure().kind, Failure::Rpc);
    EXPECT_NE(unknown.failure().message.find("No such method"), std::string::npos)
        << WordsOf(unknown);
}

TEST_F(Aria2ClientTest, NothingListeningIsATransportFailure) {
    Client client({"http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/jsonrpc", kSecret, {}, {}},
                  2000);
    const auto r = client.GetVersion();
    EXPECT_EQ(r.failure().kind, Failure::Transport);
    EXPECT_NE(r.failure().code, 0);
    EXPECT_FALSE(r.failure().message.empty());
    EXPECT_EQ(r.failure().message.find(kSecret), std::string::npos);
}

TEST_F(Aria2ClientTest, AddsFollowsAndChecksADownload) {
    Client client = Connected();
    const std::string base = "http://127.0.0.1:" + std::to_string(stub_.port()) + "/dl/";
    const std::string url = base + "telecom/Quillon-sample.zip";
    const auto added = client.AddUri(
        {url},
        {{"out", "sample.zip"}, {"checksum", "sha-1=17E5873DF6363FCE48F26A779466346CFFD2A6A5"}});
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    const aria2::Status done = WaitForEnd(client, added.value());
    EXPECT_EQ(done.status, "complete") << done.errorMessage;
    EXPECT_EQ(done.state, State::Complete);
    EXPECT_EQ(done.error, ErrorCode::kFinished);
    EXPECT_EQ(done.gid, added.value());
    ASSERT_EQ(done.files.size(), 1u);
    EXPECT_EQ(done.files[0], dir_.File("sample.zip"));
    EXPECT_EQ(ReadFile(dir_.File("sample.zip")), "Quillon sample file: Quillon-sample.zip\n");
    EXPECT_EQ(done.totalLength, done.completedLength);

    // A checksum that the file does not match ends the download with an error.
    const auto wrong = client.AddUri(
        {url},
        {{"out", "wrong.zip"}, {"checksum", "sha-1=0000000000000000000000000000000000000000"}});
    ASSERT_TRUE(wrong.ok()) << WordsOf(wrong);
    const aria2::Status failed = WaitForEnd(client, wrong.value());
    EXPECT_EQ(failed.status, "error");
    EXPECT_EQ(failed.errorCode, "32");  // aria2's checksum failure
    EXPECT_EQ(failed.state, State::Error);
    EXPECT_EQ(failed.error, ErrorCode::kChecksumError);
}

TEST_F(Aria2ClientTest, PauseUnpauseAndRemove) {
    Client client = Connected();
    // Paused from the start, so that it is still there to be acted on.
    const auto added =
        client.AddUri({"http://127.0.0.1:" + std::to_string(stub_.port()) + "/dl/backup/x.bin"},
                      {{"pause", "true"}});
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    const std::string gid = added.value();
    EXPECT_EQ(client.TellStatus(gid).value().status, "paused");
    const auto unpaused = client.Unpause(gid);
    EXPECT_TRUE(unpaused.ok()) << WordsOf(unpaused);
    EXPECT_EQ(unpaused.value(), gid);
    const aria2::Status done = WaitForEnd(client, gid);
    EXPECT_EQ(done.status, "complete");

    const auto again = client.AddUri({"http://127.0.0.1:1/never"}, {{"pause", "true"}});
    ASSERT_TRUE(again.ok());
    const auto removed = client.Remove(again.value());
    EXPECT_TRUE(removed.ok()) << WordsOf(removed);
    // Gone: reported as removed, or not known any more.
    const auto gone = client.TellStatus(again.value());
    EXPECT_TRUE(gone.ok() ? gone.value().status == "removed" : gone.failure().kind == Failure::Rpc)
        << gone.value().status << WordsOf(gone);
    // A GID aria2 does not know: its error object, code and message.
    const auto unknown = client.Pause("0123456789abcdef");
    EXPECT_EQ(unknown.failure().kind, Failure::Rpc);
    EXPECT_EQ(unknown.failure().code, 1);
    EXPECT_FALSE(unknown.failure().message.empty());
}

// A server of one large file, sent slowly enough to keep aria2 busy for minutes.
class SlowServer {
public:
    static constexpr std::uint64_t kLength = std::uint64_t{256} << 20;
    SlowServer()
        : server_([](const HttpRequestSeen&, int) {
              HttpReply reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLength) +
                              "\r\n\r\n"};
              reply.repeat = std::string(4096, 'x');
              reply.pause = std::chrono::milliseconds(10);
              return reply;
          }) {}
    std::string Url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(server_.port()) + "/" + name;
    }
    // Saved under that name, over one connection, without writing the whole length
    // out first.
    static aria2::Options Saved(const std::string& name) {
        return {{"out", name}, {"split", "1"}, {"file-allocation", "none"}};
    }

private:
    HttpServer server_;
};

TEST_F(Aria2ClientTest, TellAllSeesEveryDownloadInOneCall) {
    Client client = Connected();
    SlowServer slow;
    // The stopped ones first: complete, failed on its checksum, failed on a missing
    // file, removed while it ran (one removed before it ran leaves no result).
    const auto complete = client.AddUri({Sample()}, {{"out", "complete.zip"}});
    const auto mismatch = client.AddUri(
        {Sample()},
        {{"out", "mismatch.zip"}, {"checksum", "sha-1=0000000000000000000000000000000000000000"}});
    const auto missing =
        client.AddUri({"http://127.0.0.1:" + std::to_string(stub_.port()) + "/missing.bin"}, {});
    const auto removed = client.AddUri({slow.Url("removed.bin")}, SlowServer::Saved("removed.bin"));
    ASSERT_TRUE(complete.ok() && mismatch.ok() && missing.ok() && removed.ok());
    ASSERT_EQ(WaitFor(client, removed.value(), State::Active).state, State::Active);
    ASSERT_TRUE(client.Remove(removed.value()).ok());
    for (const auto* r : {&complete, &mismatch, &missing, &removed})
        EXPECT_TRUE(aria2::IsStopped(WaitForEnd(client, r->value()).state));

    // One download at a time from here on, so that the next waits behind the active one.
    auto limit = std::make_shared<Dictionary>();
    limit->Add(u"max-concurrent-downloads", Value(u"1"));
    ASSERT_TRUE(client.Call("aria2.changeGlobalOption", {Value(limit)}).ok());
    const auto active = client.AddUri({slow.Url("active.bin")}, SlowServer::Saved("active.bin"));
    ASSERT_TRUE(active.ok()) << WordsOf(active);
    ASSERT_EQ(WaitFor(client, active.value(), State::Active).state, State::Active);
    const auto waiting = client.AddUri({slow.Url("waiting.bin")}, SlowServer::Saved("waiting.bin"));
    aria2::Options pausedOptions = SlowServer::Saved("paused.bin");
    pausedOptions.emplace_back("pause", "true");
    const auto paused = client.AddUri({slow.Url("paused.bin")}, pausedOptions);
    ASSERT_TRUE(waiting.ok() && paused.ok());

    const auto all = client.TellAll();
    ASSERT_TRUE(all.ok()) << WordsOf(all);
    ASSERT_EQ(all.value().size(), 7u);
    // The active one, then the queue in its order, then the stopped ones.
    EXPECT_EQ(all.value()[0].gid, active.value());
    EXPECT_EQ(all.value()[1].gid, waiting.value());
    EXPECT_EQ(all.value()[2].gid, paused.value());
    std::map<std::string, aria2::Status> byGid;
    for (const aria2::Status& s : all.value()) byGid[s.gid] = s;
    struct Want {
        std::string gid;
        State state;
        int error;
        std::string path;  // of its one file
        std::uint64_t total;
    } wants[] = {
        {active.value(), State::Active, 0, dir_.File("active.bin"), SlowServer::kLength},
        {waiting.value(), State::Waiting, 0, dir_.File("waiting.bin"), 0},
        {paused.value(), State::Paused, 0, dir_.File("paused.bin"), 0},
        {complete.value(), State::Complete, ErrorCode::kFinished, dir_.File("complete.zip"), 40},
        {mismatch.value(), State::Error, ErrorCode::kChecksumError, dir_.File("mismatch.zip"), 40},
        {missing.value(), State::Error, ErrorCode::kResourceNotFound, "", 0},
        {removed.value(), State::Removed, ErrorCode::kRemoved, dir_.File("removed.bin"),
         SlowServer::kLength},
    };
    for (const Want& w : wants) {
        ASSERT_EQ(byGid.count(w.gid), 1u) << aria2::StateName(w.state);
        const aria2::Status& s = byGid[w.gid];
        EXPECT_EQ(s.state, w.state) << w.gid << " " << s.status;
        EXPECT_EQ(s.error, w.error) << w.gid << " " << s.errorMessage;
        EXPECT_EQ(s.dir, dir_.path()) << w.gid;
        EXPECT_EQ(s.totalLength, w.total) << w.gid;
        ASSERT_EQ(s.fileList.size(), 1u) << w.gid;
        EXPECT_EQ(s.fileList[0].path, w.path) << w.gid;
    }
    // The link in use, and the links in reserve.
    const aria2::Status& busy = byGid[active.value()];
    EXPECT_EQ(busy.connections, 1);
    ASSERT_EQ(busy.fileList[0].uris.size(), 1u);
    EXPECT_EQ(busy.fileList[0].uris[0].uri, slow.Url("active.bin"));
    EXPECT_EQ(busy.fileList[0].uris[0].state, UriState::Used);
    const aria2::Status& held = byGid[paused.value()];
    ASSERT_EQ(held.fileList[0].uris.size(), 1u);
    EXPECT_EQ(held.fileList[0].uris[0].uri, slow.Url("paused.bin"));
    EXPECT_EQ(held.fileList[0].uris[0].state, UriState::Waiting);

    // Only the fields asked for.
    const auto some = client.TellAll({"gid", "status"});
    ASSERT_TRUE(some.ok()) << WordsOf(some);
    ASSERT_EQ(some.value().size(), 7u);
    for (const aria2::Status& s : some.value()) {
        EXPECT_EQ(s.state, byGid[s.gid].state) << s.gid;
        EXPECT_EQ(s.totalLength, 0u) << s.gid;
        EXPECT_EQ(s.dir, "") << s.gid;
        EXPECT_TRUE(s.fileList.empty()) << s.gid;
    }

    const auto refused = Connected("not-the-secret").TellAll();
    EXPECT_EQ(refused.failure().kind, Failure::Rpc);
    EXPECT_EQ(refused.failure().code, 1);
    EXPECT_EQ(refused.failure().message, "Unauthorized");
    // Nothing is handed out with the refusal.
    EXPECT_THROW((void)refused.value(), std::bad_variant_access);

    // Taken out at once, whether active, waiting or paused: the one that ran leaves its
    // result, the queued ones none. The queue first, or the waiting one would start.
    for (const auto* r : {&paused, &waiting, &active}) {
        const auto gone = client.ForceRemove(r->value());
        EXPECT_TRUE(gone.ok()) << WordsOf(gone);
        EXPECT_EQ(gone.value(), r->value());
    }
    EXPECT_EQ(WaitFor(client, active.value(), State::Removed).state, State::Removed);
    for (const auto* r : {&waiting, &paused})
        EXPECT_EQ(client.TellStatus(r->value()).failure().kind, Failure::Rpc);
    const auto left = client.TellAll({"gid", "status"});
    ASSERT_TRUE(left.ok()) << WordsOf(left);
    EXPECT_EQ(left.value().size(), 5u);
    for (const aria2::Status& s : left.value()) EXPECT_TRUE(aria2::IsStopped(s.state)) << s.gid;
}

TEST_F(Aria2ClientTest, ChangeUriSwapsADeadLinkForAGoodOne) {
    Client client = Connected();
    const std::string dead = "http://127.0.0.1:1/dead.zip";  // nothing listens on port 1
    const auto added = client.AddUri({dead}, {{"out", "swapped.zip"}, {"pause", "true"}});
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    const std::string gid = added.value();
    const aria2::Status before = client.TellStatus(gid).value();
    ASSERT_EQ(before.fileList.size(), 1u);
    ASSERT_EQ(before.fileList[0].uris.size(), 1u);
    EXPECT_EQ(before.fileList[0].uris[0].uri, dead);

    // A link the download does not have is not counted.
    const auto changed = client.ChangeUri(gid, {dead, "http://127.0.0.1:1/other.zip"}, {Sample()});
    ASSERT_TRUE(changed.ok()) << WordsOf(changed);
    EXPECT_EQ(changed.value().deleted, 1);
    EXPECT_EQ(changed.value().added, 1);
    const aria2::Status after = client.TellStatus(gid).value();
    ASSERT_EQ(after.fileList.size(), 1u);
    ASSERT_EQ(after.fileList[0].uris.size(), 1u);
    EXPECT_EQ(after.fileList[0].uris[0].uri, Sample());
    EXPECT_EQ(after.fileList[0].uris[0].state, UriState::Waiting);

    // A file the download does not have.
    const auto noFile = client.ChangeUri(gid, {}, {Sample()}, 2);
    EXPECT_EQ(noFile.failure().kind, Failure::Rpc);
    EXPECT_FALSE(noFile.failure().message.empty());

    ASSERT_TRUE(client.Unpause(gid).ok());
    const aria2::Status done = WaitForEnd(client, gid);
    EXPECT_EQ(done.state, State::Complete) << done.errorMessage;
    EXPECT_EQ(done.error, ErrorCode::kFinished);
    EXPECT_EQ(ReadFile(dir_.File("swapped.zip")), kSampleText);
}

TEST_F(Aria2ClientTest, GetOptionReadsBackTheOptionsOfAddUri) {
    Client client = Connected();
    const auto added = client.AddUri({Sample()}, {{"out", "options.zip"},
                                                  {"pause", "true"},
                                                  {"max-connection-per-server", "3"},
                                                  {"referer", "http://127.0.0.1/page"}});
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    const auto options = client.GetOption(added.value());
    ASSERT_TRUE(options.ok()) << WordsOf(options);
    std::map<std::string, std::string> own(options.value().begin(), options.value().end());
    EXPECT_EQ(own["out"], "options.zip");
    EXPECT_EQ(own["max-connection-per-server"], "3");
    EXPECT_EQ(own["referer"], "http://127.0.0.1/page");
    EXPECT_EQ(own["dir"], dir_.path());

    // The global ones: aria2c's command line, and no download's own.
    const auto global = client.GetGlobalOption();
    ASSERT_TRUE(global.ok()) << WordsOf(global);
    std::map<std::string, std::string> all(global.value().begin(), global.value().end());
    EXPECT_EQ(all["dir"], dir_.path());
    EXPECT_EQ(all["max-tries"], "2");
    EXPECT_EQ(all.count("out"), 0u);
    EXPECT_EQ(all.count("referer"), 0u);

    EXPECT_EQ(client.GetOption("0123456789abcdef").failure().kind, Failure::Rpc);
    EXPECT_EQ(Connected("not-the-secret").GetGlobalOption().failure().kind, Failure::Rpc);
}

TEST_F(Aria2ClientTest, RemoveDownloadResultForgetsAStoppedDownloadOnly) {
    Client client = Connected();
    const auto done = client.AddUri({Sample()}, {{"out", "forget.zip"}});
    const auto held = client.AddUri({Sample()}, {{"out", "held.zip"}, {"pause", "true"}});
    ASSERT_TRUE(done.ok() && held.ok());
    ASSERT_EQ(WaitForEnd(client, done.value()).state, State::Complete);

    // Not stopped: nothing to forget.
    EXPECT_EQ(client.RemoveDownloadResult(held.value()).failure().kind, Failure::Rpc);
    const auto forgotten = client.RemoveDownloadResult(done.value());
    ASSERT_TRUE(forgotten.ok()) << WordsOf(forgotten);
    EXPECT_EQ(forgotten.value(), "OK");
    EXPECT_EQ(client.TellStatus(done.value()).failure().kind, Failure::Rpc);
    const auto all = client.TellAll({"gid"});
    ASSERT_TRUE(all.ok()) << WordsOf(all);
    ASSERT_EQ(all.value().size(), 1u);
    EXPECT_EQ(all.value()[0].gid, held.value());
    // The file stays: only aria2's record of it goes.
    EXPECT_EQ(ReadFile(dir_.File("forget.zip")), kSampleText);
}

TEST_F(Aria2ClientTest, ShutdownStopsAria2) {
    Client client = Connected(kSecret);
    EXPECT_EQ(Connected("not-the-secret").Shutdown().failure().kind, Failure::Rpc);
    ASSERT_TRUE(client.GetVersion().ok());
    const auto stopped = client.Shutdown();
    ASSERT_TRUE(stopped.ok()) << WordsOf(stopped);
    EXPECT_EQ(stopped.value(), "OK");
    // While aria2 closes, a connection may still be taken by a listener that is gone by
    // the time it is checked (then nothing is sent): only nothing listening ends the wait.
    Outcome after = kSucceeded;
    for (int i = 0; i < 200 && after != Failure::Transport; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = OutcomeOf(Client({daemon_.url(), kSecret, {}, {}}, 1000).GetVersion());
        EXPECT_NE(after, Failure::Rpc);
    }
    EXPECT_EQ(after, Failure::Transport);
}

}  // namespace
}  // namespace quillon::test
