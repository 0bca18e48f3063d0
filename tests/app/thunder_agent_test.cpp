// "ThunderAgent.Agent" against a real aria2c on 127.0.0.1, downloading the API stub's
// sample links: the tasks, their options and the SHA-1 check.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/ThunderAgent.h"
#include "download/ModDown.h"
#include "platform/error.h"
#include "platform/utf8.h"
#include "settings/Settings.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/results.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::thunder {
namespace {

using automation::Variant;
using test::U;

// The RPC secret given to both the daemon and the endpoint settings, so the agent's calls are
// accepted.
constexpr const char* kSecret = "agent-test-secret";
constexpr const char* kSampleSha1 = "17E5873DF6363FCE48F26A779466346CFFD2A6A5";
// What the stub serves for the sample link; every completed download is compared with it.
constexpr const char* kSampleBody = "Quillon sample file: Quillon-sample.zip\n";

class ThunderAgentTest : public ::testing::Test {
protected:
    // Runs after all members are built, so daemon_.url() and the folder paths are ready to copy
    // into the settings.
    ThunderAgentTest() {
        settings_.aria2.endpoint = {daemon_.url(), kSecret, {}, {}};
        settings_.aria2.downloadDir = dir_.path();
        settings_.aria2.stateDir = state_.path();
    }
    void SetUp() override { QUILLON_REQUIRE_ARIA2(daemon_.running()); }

    // The site segment selects the stub's path; CommitHandsOverEveryTaskAddedBeforeIt uses two
    // sites for two distinct links.
    std::string Link(const std::string& site = "telecom") const {
        return "http://127.0.0.1:" + std::to_string(stub_.port()) + "/dl/" + site +
               "/Quillon-sample.zip";
    }

    // The window's call: eight arguments, texts by reference.
    static void AddTask(ThunderAgent& agent, std::u16string url, std::u16string fileName = u"",
                        std::u16string path = u"", std::u16string referer = u"") {
        // The texts are passed as TextRef, so each must be a named object: comments is a local,
        // and the others are this function's by-value parameters. The sixth argument is the start
        // mode, which ArgumentsAndMembers shows must be a number.
        std::u16string comments = u"电信站点";
        agent.Call(u"AddTask",
                   {Variant::TextRef(url), Variant::TextRef(fileName), Variant::TextRef(path),
                    Variant::TextRef(comments), Variant::TextRef(referer), Variant::Int16(-1),
                    Variant::Int16(0), Variant::Int16(-1)});
    }

    // CommitTasks2 starts the hand-off and LastCommit returns its future. If the future is not
    // ready within 60 s, the EXPECT fails but get() still blocks until it is.
    static Result<HandOff> Commit(ThunderAgent& agent) {
        agent.Call(u"CommitTasks2", {Variant::Int16(1)});
        const std::shared_future<Result<HandOff>> done = agent.LastCommit();
        EXPECT_TRUE(done.valid());
        EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return done.get();
    }

    // Waits until the download has ended (or a minute passed); its last status.
    aria2::Status WaitForEnd(const std::string& gid) {
        aria2::Client client(settings_.aria2.endpoint);
        aria2::Status last;
        // 2400 polls of 25 ms each come to 60 s. A failed TellStatus gives a default Status, and
        // polling goes on.
        for (int i = 0; i < 2400; ++i) {
            last = ValueOrDefault(client.TellStatus(gid));
            if (last.status == "complete" || last.status == "error") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return last;
    }

    // One option of a download as aria2 holds it ("" when it has none).
    std::string OptionOf(const std::string& gid, const char16_t* name) {
        aria2::Client client(settings_.aria2.endpoint);
        const auto r = client.Call("aria2.getOption", {Value(utf8::ToUtf16(gid))});
        EXPECT_TRUE(r.ok()) << r.failure().message;
        // A failed call or a reply that is not a dictionary returns "", the same as an option the
        // download lacks.
        if (!r.ok() || r.value().kind() != Value::Kind::Dictionary) return {};
        const Value* v = r.value().AsDictionary()->Find(name);
        return v && v->IsText() ? utf8::FromUtf16(v->AsText()) : std::string();
    }

    // Order matters: daemon_ is built from dir_.path(), so dir_ must be declared before it.
    // settings_ comes last because the constructor fills it.
    test::TempDir dir_, state_;
    test::Aria2Daemon daemon_{dir_.path(), kSecret};
    stub::ApiStub stub_;
    downloads::CoreSettings settings_;
};

TEST_F(ThunderAgentTest, TasksReachAria2WithTheirOptionsAndTheSha1Check) {
    struct Case {
        const char* label;
        const char* sha1;      // the Sha1 property
        const char* fileName;  // AddTask's file name
        const char* folder;    // AddTask's path, under the test folder; "" for none
        const char* referer;
        const char* status;     // how the download ends
        const char* errorCode;  // for "error"
        const char* file;       // where the file lands, under the test folder
        bool checked;
    };
    const Case cases[] = {
        {"right sha-1", kSampleSha1, "", "", "", "complete", "0", "Quillon-sample.zip", true},
        {"lower-case sha-1, name, folder, referer", "17e5873df6363fce48f26a779466346cffd2a6a5",
         "named.zip", "sub", "http://ref.example/page", "complete", "0", "sub/named.zip", true},
        {"no sha-1", "", "plain.zip", "", "", "complete", "0", "plain.zip", false},
        {"not a sha-1", "17E5873DF6", "short.zip", "", "", "complete", "0", "short.zip", false},
        {"wrong sha-1", "0000000000000000000000000000000000000000", "wrong.zip", "", "", "error",
         "32", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case is a download of its own: the same SHA-1 would otherwise go on with the
        // earlier case's download.
        settings_.historyFile = state_.File(std::string("history-") + c.label);
        ThunderAgent agent(settings_);
        agent.SetProperty(kSha1Property, Variant::Text(U(c.sha1)));
        // Read back through the name "SHA1" although it was set through kSha1Property.
        EXPECT_EQ(test::U8(agent.GetProperty(u"SHA1").AsText()), c.sha1);  // any letter case
        // An empty folder text means no path is passed, and the dir option then falls back to the
        // configured download folder.
        const std::string folder = *c.folder ? dir_.File(c.folder) : std::string();
        AddTask(agent, U(Link()), U(c.fileName), U(folder), U(c.referer));
        const Result<HandOff> handOff = Commit(agent);
        ASSERT_TRUE(handOff.ok()) << WordsOf(handOff);
        EXPECT_TRUE(handOff->refused.empty());
        ASSERT_EQ(handOff->added.size(), 1u);
        const AddedTask& added = handOff->added[0];
        // Only a full 40-digit value is checked: the empty and the 10-digit cases come out
        // unchecked and get no checksum option.
        EXPECT_EQ(added.checked, c.checked);
        EXPECT_EQ(added.task.url, Link());
        EXPECT_EQ(added.task.comments, "电信站点");

        EXPECT_EQ(OptionOf(added.gid, u"user-agent"),
                  "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.3)");
        // Without a name, the link's own, as aria2 would pick it.
        EXPECT_EQ(OptionOf(added.gid, u"out"), *c.fileName ? c.fileName : "Quillon-sample.zip");
        EXPECT_EQ(OptionOf(added.gid, u"dir"), *c.folder ? folder : dir_.path());
        EXPECT_EQ(OptionOf(added.gid, u"referer"), c.referer);
        // The SHA-1 goes in upper case, whichever case it came in.
        std::string upper = c.sha1;
        // The cast to unsigned char keeps std::toupper defined for every byte. For example,
        // "17e5…a5" becomes "17E5…A5".
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(OptionOf(added.gid, u"checksum"),
                  c.checked ? "sha-1=" + upper : std::string());

        const aria2::Status end = WaitForEnd(added.gid);
        EXPECT_EQ(end.status, c.status) << end.errorMessage;
        EXPECT_EQ(end.errorCode, c.errorCode);
        // nullptr for the failing case, whose file is not looked for.
        if (c.file) {
            ASSERT_EQ(end.files.size(), 1u);
            EXPECT_EQ(end.files[0], dir_.File(c.file));
            EXPECT_EQ(test::ReadFile(dir_.File(c.file)), kSampleBody);
        }
    }
}

// Tasks wait for the commit; one commit hands over all of them, the Sha1 each had
// when it was added; a second commit has none left.
TEST_F(ThunderAgentTest, CommitHandsOverEveryTaskAddedBeforeIt) {
    ThunderAgent agent(settings_);
    // No commit yet, so the future is not valid.
    EXPECT_FALSE(agent.LastCommit().valid());
    agent.SetProperty(kSha1Property, Variant::Text(U(kSampleSha1)));
    AddTask(agent, U(Link("telecom")), u"one.zip");
    // Cleared between the two adds: the first task keeps the sample SHA-1 and is checked, the
    // second keeps "" and is not.
    agent.SetProperty(kSha1Property, Variant::Text(u""));
    AddTask(agent, U(Link("netcom")), u"two.zip");
    aria2::Client client(settings_.aria2.endpoint);
    // Asks for up to 10 waiting downloads from offset 0; before the commit there are none.
    const auto waiting = client.Call("aria2.tellWaiting", {Value(0), Value(10)});
    ASSERT_TRUE(waiting.ok()) << waiting.failure().message;
    EXPECT_EQ(waiting.value().AsCollection()->Count(), 0);  // nothing reached aria2 yet

    const Result<HandOff> first = Commit(agent);
    ASSERT_TRUE(first.ok()) << WordsOf(first);
    ASSERT_EQ(first->added.size(), 2u);
    EXPECT_EQ(first->added[0].task.sha1, kSampleSha1);
    EXPECT_TRUE(first->added[0].checked);
    EXPECT_EQ(first->added[1].task.sha1, "");
    EXPECT_FALSE(first->added[1].checked);
    for (const auto& a : first->added) EXPECT_EQ(WaitForEnd(a.gid).status, "complete");
    EXPECT_EQ(test::ReadFile(dir_.File("one.zip")), kSampleBody);
    EXPECT_EQ(test::ReadFile(dir_.File("two.zip")), kSampleBody);

    // The first commit emptied the queue, so this one succeeds with nothing added.
    const Result<HandOff> second = Commit(agent);
    ASSERT_TRUE(second.ok()) << WordsOf(second);
    EXPECT_TRUE(second->added.empty());
}

TEST_F(ThunderAgentTest, Aria2RefusingATaskSaysWhy) {
    ThunderAgent agent(settings_);
    AddTask(agent, u"nothing-here", u"refused.zip");  // no address aria2 can use: not sent
    AddTask(agent, U(Link()), u"taken.zip");
    const Result<HandOff> handOff = Commit(agent);
    ASSERT_TRUE(handOff.ok());
    ASSERT_EQ(handOff->refused.size(), 1u);
    EXPECT_EQ(handOff->refused[0].task.fileName, "refused.zip");
    EXPECT_EQ(handOff->refused[0].reason, "no download address among the links");
    ASSERT_EQ(handOff->added.size(), 1u);
    EXPECT_EQ(handOff->added[0].task.fileName, "taken.zip");
}

// A download tool's own link reaches aria2 as the address inside it.
TEST_F(ThunderAgentTest, APrivateLinkIsHandedOverAsItsAddress) {
    ThunderAgent agent(settings_);
    const std::u16string thunder = u"thunder://" + ModDown::Base64Encode(u"AA" + U(Link()) + u"ZZ");
    AddTask(agent, thunder, u"from-thunder.zip");
    const Result<HandOff> handOff = Commit(agent);
    ASSERT_TRUE(handOff.ok()) << WordsOf(handOff);
    ASSERT_EQ(handOff->added.size(), 1u);
    EXPECT_EQ(handOff->added[0].task.url, Link());
    EXPECT_EQ(WaitForEnd(handOff->added[0].gid).status, "complete");
    EXPECT_EQ(test::ReadFile(dir_.File("from-thunder.zip")), kSampleBody);
}

// No daemon here: argument and member errors are raised by Call, GetProperty or SetProperty
// themselves, and ErrorNumberOf captures their numbers. Nine arguments is one more than the
// window's eight.
TEST(ThunderAgentCalls, ArgumentsAndMembers) {
    downloads::CoreSettings settings;
    ThunderAgent agent(settings);
    std::u16string url = u"http://h/x", name = u"n";
    struct Case {
        const char* label;
        const char16_t* method;
        std::vector<Variant> args;
        int error;
    };
    const Case cases[] = {
        {"no arguments", u"AddTask", {}, kErrInvalidCall},
        {"empty address", u"AddTask", {Variant::Text(u"")}, kErrInvalidCall},
        {"nine arguments", u"AddTask", std::vector<Variant>(9, Variant::Text(u"x")),
         kErrInvalidCall},
        {"a number for the address", u"AddTask", {Variant::Int16(1)}, kErrTypeMismatch},
        {"a text for the start mode",
         u"AddTask",
         {Variant::TextRef(url), Variant::TextRef(name), Variant::Text(u""), Variant::Text(u""),
          Variant::Text(u""), Variant::Text(u"-1")},
         kErrTypeMismatch},
        {"a text for the commit", u"CommitTasks2", {Variant::Text(u"1")}, kErrTypeMismatch},
        {"unknown method", u"AddTask2", {}, kErrMethodNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(test::ErrorNumberOf([&] { agent.Call(c.method, c.args); }), c.error);
    }
    EXPECT_EQ(test::ErrorNumberOf([&] { agent.GetProperty(u"Md5"); }), kErrMethodNotSupported);
    EXPECT_EQ(test::ErrorNumberOf([&] { agent.SetProperty(u"Md5", Variant::Text(u"")); }),
              kErrMethodNotSupported);
    EXPECT_EQ(test::ErrorNumberOf([&] { agent.SetProperty(u"Sha1", Variant::Int16(1)); }),
              kErrTypeMismatch);
    EXPECT_FALSE(agent.LastCommit().valid());  // nothing was added or committed
}

// With no aria2 at the configured address and no aria2c to start, the commit says so.
TEST(ThunderAgentWithoutAria2, TheHandOffFindsNoTool) {
    test::TempDir dir;
    settings::Settings all;
    all.path = dir.path();  // no aria2c to start
    all.runtimeDir = dir.File("run");
    all.stateHome = dir.File("state");
    // A free loopback port, so nothing answers at the RPC address and, with no aria2c in the
    // folder, the commit is expected to fail with NotInstalled.
    all.aria2Rpc = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/jsonrpc";
    all.downloadDir = dir.path();
    downloads::CoreSettings settings;
    settings.aria2 = aria2::DownloadSettingsFrom(all);
    ThunderAgent agent(settings);
    std::u16string url = u"http://127.0.0.1:9/x.zip";
    agent.Call(u"AddTask", {Variant::TextRef(url)});
    agent.Call(u"CommitTasks2", {Variant::Int16(1)});
    const auto done = agent.LastCommit();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Result<HandOff> handOff = done.get();
    ASSERT_FALSE(handOff.ok());
    EXPECT_EQ(handOff.failure().kind, Failure::NotInstalled);
    EXPECT_FALSE(handOff.failure().message.empty());
}

TEST(ThunderAgentRegistration, DefaultOnlyWhereNothingIsRegistered) {
    // Clears any registration of kProgID while `none` lives, so RegisterThunderAgent finds nothing
    // and installs the agent.
    automation::ScopedProgID none(kProgID, nullptr);
    RegisterThunderAgent(downloads::CoreSettings{});
    EXPECT_NE(std::dynamic_pointer_cast<ThunderAgent>(automation::CreateObject(kProgID)), nullptr);

    struct Other : automation::AutomationObject {};
    // With another factory registered, a second RegisterThunderAgent leaves it in place.
    automation::ScopedProgID other(kProgID, [] { return std::make_shared<Other>(); });
    RegisterThunderAgent(downloads::CoreSettings{});
    EXPECT_NE(std::dynamic_pointer_cast<Other>(automation::CreateObject(kProgID)), nullptr);
}

TEST(ThunderAgentNames, TheNameOfATask) {
    struct Case {
        const char* url;
        const char* fileName;
        const char* name;
    } cases[] = {
        {"http://h/dl/a.zip", "", "a.zip"},
        {"http://h/dl/a.zip?x=1#y", "", "a.zip"},
        {"http://h/dl/a.zip", "given.bin", "given.bin"},
        {"http://h/", "", "http://h/"},
    };
    // A given file name wins. Otherwise the last path segment without query or fragment is used,
    // and a URL with no segment is used whole.
    for (const Case& c : cases) {
        Task t;
        t.url = c.url;
        t.fileName = c.fileName;
        EXPECT_EQ(TaskName(t), c.name) << c.url;
    }
}

}  // namespace
}  // namespace quillon::thunder
