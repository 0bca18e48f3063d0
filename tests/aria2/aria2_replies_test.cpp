// aria2's words read into names, and the client against a stand-in for aria2 on
// 127.0.0.1 whose answers are wrong in every way a reply can be: none of them may
// crash Quillon, and a field that cannot be read keeps its default.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "aria2/Aria2Client.h"
#include "aria2/States.h"
#include "tests/support/http_server.h"
#include "tests/support/results.h"

namespace quillon::test {
namespace {

using aria2::Client;
using aria2::State;
using aria2::UriState;

TEST(Aria2States, EachWordOfAria2HasItsName) {
    struct Case {
        std::string_view text;
        State state;
        bool stopped;
    } cases[] = {
        {"active", State::Active, false},    {"waiting", State::Waiting, false},
        {"paused", State::Paused, false},    {"error", State::Error, true},
        {"complete", State::Complete, true}, {"removed", State::Removed, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(aria2::ParseState(c.text), c.state) << c.text;
        EXPECT_EQ(aria2::StateName(c.state), c.text);
        EXPECT_EQ(aria2::IsStopped(c.state), c.stopped) << c.text;
    }
    // Only aria2's exact words.
    for (std::string_view other :
         {std::string_view(""), std::string_view("Active"), std::string_view("complete "),
          std::string_view("seeding"), std::string_view("active\0", 7), std::string_view("32")}) {
        EXPECT_EQ(aria2::ParseState(other), State::Unknown) << other;
    }
    EXPECT_EQ(aria2::StateName(State::Unknown), "unknown");
    EXPECT_FALSE(aria2::IsStopped(State::Unknown));

    EXPECT_EQ(aria2::ParseUriState("used"), UriState::Used);
    EXPECT_EQ(aria2::ParseUriState("waiting"), UriState::Waiting);
    EXPECT_EQ(aria2::ParseUriState("Used"), UriState::Unknown);
    EXPECT_EQ(aria2::ParseUriState(""), UriState::Unknown);
}

// A stand-in for aria2 that answers every call with the same body.
class FakeAria2 {
public:
    explicit FakeAria2(std::string body)
        : server_([body = std::move(body)](const HttpRequestSeen&, int) {
              return HttpReply{HttpResponse(
                  200, body, "Content-Type: application/json\r\nConnection: close\r\n")};
          }) {}
    // Owned by this user, so any process of the user's passes the listener check.
    Client Connected() {
        return Client({"http://127.0.0.1:" + std::to_string(server_.port()) + "/jsonrpc",
                       "s3cr3t-for-tests",
                       {},
                       {}},
                      3000);
    }
    std::size_t Requests() const { return server_.Requests().size(); }

private:
    HttpServer server_;
};

// The body of an answer with this result.
std::string Answer(std::string_view result) {
    return R"({"jsonrpc":"2.0","id":"quillon-1","result":)" + std::string(result) + "}";
}

TEST(Aria2Replies, AStatusIsReadFieldByFieldAndAnUnreadableFieldKeepsItsDefault) {
    constexpr std::uint64_t kMax = 18446744073709551615u;
    struct Case {
        const char* name;
        std::string body;
        Outcome failure;
        State state;
        const char* status;  // the text kept for older callers
        int error;
        std::uint64_t total, completed;
        int connections;
        std::size_t files;
    } cases[] = {
        {"all as aria2 writes them",
         Answer(R"({"gid":"2089b05ecca3d829","status":"error","errorCode":"32",)"
                R"("totalLength":"1000","completedLength":"999","connections":"4",)"
                R"("files":[{"path":"/d/a"}]})"),
         kSucceeded, State::Error, "error", 32, 1000, 999, 4, 1},
        {"numbers as JSON numbers, a status that is not a text",
         Answer(R"({"status":5,"errorCode":32,"totalLength":1000,"completedLength":2.5,)"
                R"("connections":true,"files":{"path":"/d/a"}})"),
         kSucceeded, State::Unknown, "", 0, 0, 0, 0, 0},
        {"negative numbers",
         Answer(R"({"status":"paused","errorCode":"-1","totalLength":"-5",)"
                R"("completedLength":"-0","connections":"-2"})"),
         kSucceeded, State::Paused, "paused", 0, 0, 0, 0, 0},
        {"numbers beyond their range, and the largest that fits",
         Answer(R"({"status":"active","errorCode":"2147483648","totalLength":)"
                R"("18446744073709551616","completedLength":"18446744073709551615",)"
                R"("connections":"99999999999999999999999999999999999999"})"),
         kSucceeded, State::Active, "active", 0, 0, kMax, 0, 0},
        {"texts that only begin with digits, or are no decimal numbers",
         Answer(R"({"status":"complete","errorCode":"3.0","totalLength":"12abc",)"
                R"("completedLength":" 7","downloadSpeed":"+3","connections":"0x10"})"),
         kSucceeded, State::Complete, "complete", 0, 0, 0, 0, 0},
        // Numbers past what the reader holds make the reply faulty: refused whole.
        {"a JSON integer beyond 64 bits",
         Answer(R"({"status":"waiting","completedLength":123456789012345678901234567890})"),
         Failure::Transport, State::Unknown, "", 0, 0, 0, 0, 0},
        {"a JSON number beyond a double", Answer(R"({"status":"waiting","totalLength":1e99999})"),
         Failure::Transport, State::Unknown, "", 0, 0, 0, 0, 0},
        {"a negative JSON number beyond a double",
         Answer(R"({"status":"waiting","connections":-1e400})"), Failure::Transport, State::Unknown,
         "", 0, 0, 0, 0, 0},
        {"a word aria2 does not use", Answer(R"({"status":"Complete","errorCode":"0"})"),
         kSucceeded, State::Unknown, "Complete", 0, 0, 0, 0, 0},
        {"nothing at all", Answer("{}"), kSucceeded, State::Unknown, "", 0, 0, 0, 0, 0},
        {"a list for the status", Answer(R"([{"status":"complete"}])"), Failure::Transport,
         State::Unknown, "", 0, 0, 0, 0, 0},
        {"a text for the status", Answer(R"("complete")"), Failure::Transport, State::Unknown, "",
         0, 0, 0, 0, 0},
        {"null for the status", Answer("null"), Failure::Transport, State::Unknown, "", 0, 0, 0, 0,
         0},
        {"no result", R"({"jsonrpc":"2.0","id":"quillon-1"})", Failure::Transport, State::Unknown,
         "", 0, 0, 0, 0, 0},
        {"an error object of the wrong types",
         R"({"jsonrpc":"2.0","id":"quillon-1","error":{"code":"1","message":7}})", Failure::Rpc,
         State::Unknown, "", 0, 0, 0, 0, 0},
        {"no JSON", "<html>aria2</html>", Failure::Transport, State::Unknown, "", 0, 0, 0, 0, 0},
        {"nested deeper than the reader goes", Answer(std::string(5000, '[')), Failure::Transport,
         State::Unknown, "", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FakeAria2 fake(c.body);
        const auto r = fake.Connected().TellStatus("2089b05ecca3d829");
        EXPECT_EQ(OutcomeOf(r), c.failure) << c.name << ": " << WordsOf(r);
        const aria2::Status s = ValueOrDefault(r);
        EXPECT_EQ(s.state, c.state) << c.name;
        EXPECT_EQ(s.status, c.status) << c.name;
        EXPECT_EQ(s.error, c.error) << c.name;
        EXPECT_EQ(s.totalLength, c.total) << c.name;
        EXPECT_EQ(s.completedLength, c.completed) << c.name;
        EXPECT_EQ(s.downloadSpeed, 0u) << c.name;
        EXPECT_EQ(s.connections, c.connections) << c.name;
        EXPECT_EQ(s.fileList.size(), c.files) << c.name;
        EXPECT_EQ(s.files.size(), c.files) << c.name;
    }
}

TEST(Aria2Replies, FilesAndTheirLinksSkipWhatIsNoObject) {
    FakeAria2 fake(Answer(
        R"({"gid":"a","status":"active","dir":"/srv/d","files":[)"
        R"({"index":"1","path":"/srv/d/f.zip","length":"100","completedLength":"40",)"
        R"("selected":"true","uris":[{"uri":"http://a/f","status":"used"},)"
        R"({"uri":"http://b/f","status":"waiting"},{"uri":"http://c/f","status":"gone"},7]},)"
        R"(1,"x",null,[],)"
        R"({"index":"x","path":7,"selected":"no","uris":{"uri":"http://d/f"}},)"
        R"({"index":"3","path":"/srv/d/g","selected":"false","uris":[{"uri":5,"status":1}]}]})"));
    const auto r = fake.Connected().TellStatus("a");
    ASSERT_TRUE(r.ok()) << WordsOf(r);
    const aria2::Status& s = r.value();
    EXPECT_EQ(s.dir, "/srv/d");
    ASSERT_EQ(s.fileList.size(), 3u);
    EXPECT_EQ(s.files, (std::vector<std::string>{"/srv/d/f.zip", "", "/srv/d/g"}));

    const aria2::FileStatus& f = s.fileList[0];
    EXPECT_EQ(f.index, 1);
    EXPECT_EQ(f.path, "/srv/d/f.zip");
    EXPECT_EQ(f.length, 100u);
    EXPECT_EQ(f.completedLength, 40u);
    EXPECT_TRUE(f.selected);
    ASSERT_EQ(f.uris.size(), 3u);
    EXPECT_EQ(f.uris[0].uri, "http://a/f");
    EXPECT_EQ(f.uris[0].state, UriState::Used);
    EXPECT_EQ(f.uris[1].uri, "http://b/f");
    EXPECT_EQ(f.uris[1].state, UriState::Waiting);
    EXPECT_EQ(f.uris[2].state, UriState::Unknown);

    const aria2::FileStatus& odd = s.fileList[1];
    EXPECT_EQ(odd.index, 0);
    EXPECT_EQ(odd.path, "");
    EXPECT_TRUE(odd.selected);
    EXPECT_TRUE(odd.uris.empty());

    const aria2::FileStatus& g = s.fileList[2];
    EXPECT_EQ(g.index, 3);
    EXPECT_FALSE(g.selected);
    ASSERT_EQ(g.uris.size(), 1u);
    EXPECT_EQ(g.uris[0].uri, "");
    EXPECT_EQ(g.uris[0].state, UriState::Unknown);
}

TEST(Aria2Replies, EveryDownloadInOneRequestAndAFailedCallFailsTheWhole) {
    struct Case {
        const char* name;
        std::string result;
        Outcome failure;
        int code;
        const char* message;  // the start of it
        const char* gids;     // the statuses' GIDs in order, joined with ','
    } cases[] = {
        {"the three lists",
         R"([[[{"gid":"a","status":"active"}]],)"
         R"([[{"gid":"b","status":"waiting"},{"gid":"c","status":"paused"}]],)"
         R"([[{"gid":"d","status":"error","errorCode":"32"}]]])",
         kSucceeded, 0, "", "a,b,c,d"},
        {"empty lists", "[[[]],[[]],[[]]]", kSucceeded, 0, "", ""},
        {"elements that are no objects", R"([[[1,"x",null,[]]],[[{"gid":"z"}]],[[]]])", kSucceeded,
         0, "", "z"},
        {"a call that failed", R"([[[]],{"code":1,"message":"Unauthorized"},[[]]])", Failure::Rpc,
         1, "Unauthorized", ""},
        {"a failure of the wrong types", R"([{"code":"1","message":2},[[]],[[]]])", Failure::Rpc, 0,
         "an error without words", ""},
        {"two answers for three calls", "[[[]],[[]]]", Failure::Transport, 0, "", ""},
        {"four answers for three calls", "[[[]],[[]],[[]],[[]]]", Failure::Transport, 0, "", ""},
        {"a result not wrapped in a list", R"([[[]],[],[[]]])", Failure::Transport, 0, "", ""},
        {"a wrapper of two", R"([[[]],[[],[]],[[]]])", Failure::Transport, 0, "", ""},
        {"a result that is no list", R"([[[]],[[]],[{"gid":"a"}]])", Failure::Transport, 0, "", ""},
        {"a number for an answer", "[[[]],5,[[]]]", Failure::Transport, 0, "", ""},
        {"an object for the answers", R"({"gid":"a"})", Failure::Transport, 0, "", ""},
    };
    for (const Case& c : cases) {
        FakeAria2 fake(Answer(c.result));
        const auto r = fake.Connected().TellAll({"gid", "status"});
        EXPECT_EQ(fake.Requests(), 1u) << c.name;
        EXPECT_EQ(OutcomeOf(r), c.failure) << c.name << ": " << WordsOf(r);
        EXPECT_EQ(CodeOf(r), c.code) << c.name;
        EXPECT_EQ(WordsOf(r).rfind(c.message, 0), 0u) << c.name << ": " << WordsOf(r);
        std::string gids;
        for (const aria2::Status& s : ValueOrDefault(r)) gids += (gids.empty() ? "" : ",") + s.gid;
        EXPECT_EQ(gids, c.gids) << c.name;
    }
}

TEST(Aria2Replies, ChangeUriWantsTwoCountsAndOptionsOnlyTexts) {
    struct Count {
        const char* result;
        bool ok;
        int deleted, added;
    } counts[] = {
        {"[1,2]", true, 1, 2},
        {"[0,0]", true, 0, 0},
        {"[1]", false, 0, 0},
        {"[1,2,3]", false, 0, 0},
        {R"(["1","2"])", false, 0, 0},
        {"[-1,2]", false, 0, 0},
        {"[1,2147483648]", false, 0, 0},
        {"[1.5,2]", false, 0, 0},
        {R"({"deleted":1})", false, 0, 0},
        {R"("OK")", false, 0, 0},
    };
    for (const Count& c : counts) {
        FakeAria2 fake(Answer(c.result));
        const auto r = fake.Connected().ChangeUri("a", {"http://a/f"}, {"http://b/f"});
        EXPECT_EQ(OutcomeOf(r), c.ok ? kSucceeded : Outcome(Failure::Transport))
            << c.result << ": " << WordsOf(r);
        EXPECT_EQ(ValueOrDefault(r).deleted, c.deleted) << c.result;
        EXPECT_EQ(ValueOrDefault(r).added, c.added) << c.result;
    }

    FakeAria2 options(Answer(R"({"out":"f.zip","max-tries":5,"dir":"/d","split":null,)"
                             R"("header":["a"],"referer":""})"));
    const auto read = options.Connected().GetOption("a");
    ASSERT_TRUE(read.ok()) << WordsOf(read);
    EXPECT_EQ(read.value(), (aria2::Options{{"out", "f.zip"}, {"dir", "/d"}, {"referer", ""}}));

    FakeAria2 list(Answer(R"(["out","f.zip"])"));
    EXPECT_EQ(list.Connected().GetGlobalOption().failure().kind, Failure::Transport);
    FakeAria2 number(Answer("200"));
    EXPECT_EQ(number.Connected().RemoveDownloadResult("a").failure().kind, Failure::Transport);
}

}  // namespace
}  // namespace quillon::test
