// The aria2 client against a real aria2c on 127.0.0.1, downloading from the API
// stub's sample links.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "aria2/Aria2Client.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::test {
namespace {

using aria2::Client;
using aria2::Endpoint;
using aria2::Failure;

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
    void SetUp() override {
        if (!daemon_.running())
            GTEST_SKIP() << "aria2c did not start (scripts/deps.sh installs it)";
    }
    Client Connected(const std::string& secret = kSecret) {
        return Client({daemon_.url(), secret, {}});
    }

    // Waits until the download has ended (or ten seconds passed); its last status.
    aria2::Status WaitForEnd(Client& client, const std::string& gid) {
        aria2::Status last;
        for (int i = 0; i < 400; ++i) {
            const auto r = client.TellStatus(gid);
            EXPECT_TRUE(r.ok()) << r.message;
            last = r.value;
            if (last.status == "complete" || last.status == "error" || last.status == "removed")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return last;
    }

    TempDir dir_;
    Aria2Daemon daemon_{dir_.path(), kSecret};
    stub::ApiStub stub_;
};

TEST_F(Aria2ClientTest, VersionWithTheRightSecretOnly) {
    Client client = Connected();
    const auto version = client.GetVersion();
    ASSERT_TRUE(version.ok()) << version.message;
    EXPECT_FALSE(version.value.empty());

    Client wrong = Connected("not-the-secret");
    const auto refused = wrong.GetVersion();
    EXPECT_EQ(refused.failure, Failure::Rpc);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.message, "Unauthorized");

    const auto unknown = client.Call("aria2.noSuchMethod", {});
    EXPECT_EQ(unknown.failure, Failure::Rpc);
    EXPECT_NE(unknown.message.find("No such method"), std::string::npos) << unknown.message;
}

TEST_F(Aria2ClientTest, NothingListeningIsATransportFailure) {
    Client client({"http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/jsonrpc", kSecret},
                  2000);
    const auto r = client.GetVersion();
    EXPECT_EQ(r.failure, Failure::Transport);
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(r.message.find(kSecret), std::string::npos);
}

TEST_F(Aria2ClientTest, AddsFollowsAndChecksADownload) {
    Client client = Connected();
    const std::string base = "http://127.0.0.1:" + std::to_string(stub_.port()) + "/dl/";
    const std::string url = base + "telecom/Quillon-sample.zip";
    const auto added = client.AddUri(
        {url},
        {{"out", "sample.zip"}, {"checksum", "sha-1=17E5873DF6363FCE48F26A779466346CFFD2A6A5"}});
    ASSERT_TRUE(added.ok()) << added.message;
    const aria2::Status done = WaitForEnd(client, added.value);
    EXPECT_EQ(done.status, "complete") << done.errorMessage;
    EXPECT_EQ(done.gid, added.value);
    ASSERT_EQ(done.files.size(), 1u);
    EXPECT_EQ(done.files[0], dir_.File("sample.zip"));
    EXPECT_EQ(ReadFile(dir_.File("sample.zip")), "Quillon sample file: Quillon-sample.zip\n");
    EXPECT_EQ(done.totalLength, done.completedLength);

    // A checksum that the file does not match ends the download with an error.
    const auto wrong = client.AddUri(
        {url},
        {{"out", "wrong.zip"}, {"checksum", "sha-1=0000000000000000000000000000000000000000"}});
    ASSERT_TRUE(wrong.ok()) << wrong.message;
    const aria2::Status failed = WaitForEnd(client, wrong.value);
    EXPECT_EQ(failed.status, "error");
    EXPECT_EQ(failed.errorCode, "32");  // aria2's checksum failure
}

TEST_F(Aria2ClientTest, PauseUnpauseAndRemove) {
    Client client = Connected();
    // Paused from the start, so that it is still there to be acted on.
    const auto added =
        client.AddUri({"http://127.0.0.1:" + std::to_string(stub_.port()) + "/dl/backup/x.bin"},
                      {{"pause", "true"}});
    ASSERT_TRUE(added.ok()) << added.message;
    const std::string gid = added.value;
    EXPECT_EQ(client.TellStatus(gid).value.status, "paused");
    const auto unpaused = client.Unpause(gid);
    EXPECT_TRUE(unpaused.ok()) << unpaused.message;
    EXPECT_EQ(unpaused.value, gid);
    const aria2::Status done = WaitForEnd(client, gid);
    EXPECT_EQ(done.status, "complete");

    const auto again = client.AddUri({"http://127.0.0.1:1/never"}, {{"pause", "true"}});
    ASSERT_TRUE(again.ok());
    const auto removed = client.Remove(again.value);
    EXPECT_TRUE(removed.ok()) << removed.message;
    // Gone: reported as removed, or not known any more.
    const auto gone = client.TellStatus(again.value);
    EXPECT_TRUE(gone.ok() ? gone.value.status == "removed" : gone.failure == Failure::Rpc)
        << gone.value.status << gone.message;
    // A GID aria2 does not know: its error object, code and message.
    const auto unknown = client.Pause("0123456789abcdef");
    EXPECT_EQ(unknown.failure, Failure::Rpc);
    EXPECT_EQ(unknown.code, 1);
    EXPECT_FALSE(unknown.message.empty());
}

}  // namespace
}  // namespace quillon::test
