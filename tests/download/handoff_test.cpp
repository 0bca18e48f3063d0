/*
 * Checks each ModDown hand-off function against a RecordingTool registered under that function's
 * ProgID. It covers the method called, each argument's kind and order, the CommitTasks that
 * follows for two rows, and the return codes. Every RecordingTool appends to a log shared with the
 * fixture and then overwrites its text references. That lets the tests confirm the caller's URL
 * and the module's texts stay unchanged. Links come from the shared lists of accepted and refused
 * addresses, and a last test checks the eleven-slot DownTools table.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "download/ModDown.h"
#include "platform/automation.h"
#include "platform/error.h"
#include "tests/download/download_addresses.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

using automation::Variant;
using Kind = Variant::Kind;

// One argument as the tool received it.
struct Arg {
    // Text is empty unless the argument was text, and number is set only for Int16. Defaulted
    // equality compares all three fields, so expected Args are built with Ref, Str and I2 to match
    // what RecordingTool stores.
    Kind kind;
    std::u16string text;
    int number = 0;
    bool operator==(const Arg&) const = default;
};

struct CallRecord {
    std::u16string method;
    std::vector<Arg> args;
    bool operator==(const CallRecord&) const = default;
};

// kNames is indexed by the Kind value, so it assumes Kind runs Empty, TextRef, Text, Int16, Bool
// from 0; gtest calls this overload to print mismatches.
void PrintTo(const Arg& a, std::ostream* os) {
    static const char* kNames[] = {"Empty", "TextRef", "Text", "Int16", "Bool"};
    *os << kNames[static_cast<int>(a.kind)] << "(";
    if (a.kind == Kind::Int16)
        *os << a.number;
    else
        *os << '"' << test::U8(a.text) << '"';
    *os << ")";
}

void PrintTo(const CallRecord& c, std::ostream* os) {
    *os << test::U8(c.method) << "(";
    for (const auto& a : c.args) {
        PrintTo(a, os);
        *os << " ";
    }
    *os << ")";
}

// Ref and Str leave number at 0, which is what RecordingTool records for text arguments.
Arg Ref(std::u16string t) { return {Kind::TextRef, std::move(t)}; }
Arg Str(std::u16string t) { return {Kind::Text, std::move(t)}; }
Arg I2(int n) { return {Kind::Int16, u"", n}; }

// A download manager's object that records every call; fails the method named
// failOn with an error of its own, and scribbles over its text references.
class RecordingTool : public automation::AutomationObject {
public:
    RecordingTool(std::shared_ptr<std::vector<CallRecord>> log, std::u16string failOn)
        : log_(std::move(log)), failOn_(std::move(failOn)) {}

    // Logs first and only then throws, so a failing method still shows in the log; the failure
    // test relies on this to count one or two entries.
    Variant Call(std::u16string_view method, std::vector<Variant> args) override {
        CallRecord call{std::u16string(method), {}};
        for (const auto& v : args) {
            // Non-text arguments get empty text, matching the Arg built by I2.
            Arg a{v.kind(), v.IsText() ? v.AsText() : u""};
            if (v.kind() == Kind::Int16) a.number = v.AsInt16();
            call.args.push_back(a);
        }
        log_->push_back(call);
        for (const auto& v : args)
            if (v.kind() == Kind::TextRef) v.SetReferencedText(u"changed by the tool");
        if (method == failOn_) throw Error(1001, "tool failure");
        return Variant::Int16(1);
    }

private:
    std::shared_ptr<std::vector<CallRecord>> log_;
    std::u16string failOn_;
};

// One row per hand-off: the function under test, the ProgID it must create, the method it must
// call, and whether CommitTasks must follow.
struct HandOffCase {
    const char* name;
    std::int32_t (*send)(const std::u16string&);
    const char16_t* progId;
    const char16_t* method;
    bool commits;
};

const HandOffCase kHandOffs[] = {
    {"thunder", ModDown::SendToThunder, u"ThunderAgent.Agent", u"AddTask", true},
    {"minithunder", ModDown::SendToMiniThunder, u"ToolbarThunder.DownloadAgent.1", u"AddTask",
     true},
    {"webthunder", ModDown::SendToWebThunder, u"ThunderServer.WebThunder.1", u"CallAddTask2",
     false},
    {"bitspirit", ModDown::SendToBitSpirit, u"BLink.Link", u"AddUrl", false},
    {"qqdownload", ModDown::SendToQQDownload, u"QQIEHelper.QQRightClick.2", u"SendUrl2", false},
    {"flashget", ModDown::SendToFlashGet, u"BHO.IFlashGetNetscapeEx", u"AddUrlEx", false},
    {"jetcar", ModDown::SendToJetCar, u"JetCar.Netscape", u"AddUrl", false},
    {"netants", ModDown::SendToNetAnts, u"NetAnts.API", u"AddUrl", false},
    {"tuotu", ModDown::SendToTuoTu, u"TuoTuHelper.RDown", u"AddText", false},
};

// The arguments each row passes, for a URL and the four module texts.
std::vector<Arg> ExpectedArgs(const std::string& name, const std::u16string& url,
                              const std::u16string& file, const std::u16string& path,
                              const std::u16string& comments, const std::u16string& refer) {
    // Texts that a row does not pass are simply absent. For example, jetcar and netants send the
    // URL, an empty Text and the referrer, and only thunder passes the file name.
    if (name == "thunder")
        return {Ref(url), Ref(file), Ref(path), Ref(comments), Ref(refer), I2(-1), I2(0), I2(-1)};
    if (name == "minithunder") return {Ref(url), Ref(path), Ref(comments), I2(0), I2(0)};
    if (name == "webthunder")
        return {Ref(url), Ref(comments), Ref(path), I2(2), I2(0), I2(0), I2(0)};
    if (name == "bitspirit") return {Ref(url), Ref(comments), Ref(path)};
    if (name == "qqdownload") return {Ref(url), Ref(path), Ref(comments), Str(u""), I2(0), I2(0)};
    if (name == "flashget")
        return {Ref(url), Ref(comments), Ref(path), Str(u"FlashGet3"), Str(u""), I2(0)};
    if (name == "jetcar" || name == "netants") return {Ref(url), Str(u""), Ref(refer)};
    if (name == "tuotu") return {Ref(url), Ref(comments), Ref(path)};
    // A row added to kHandOffs without a branch here fails, instead of quietly expecting no
    // arguments.
    ADD_FAILURE() << "no expectation for " << name;
    return {};
}

class HandOff : public ::testing::Test {
protected:
    void SetTexts(std::u16string file, std::u16string path, std::u16string comments,
                  std::u16string refer) {
        ModDown::DownFileName = std::move(file);
        ModDown::DownPath = std::move(path);
        ModDown::DownComments = std::move(comments);
        ModDown::DownReferURL = std::move(refer);
    }
    // The four texts are module-wide globals, so they are cleared after each test to keep them out
    // of later tests.
    void TearDown() override { SetTexts(u"", u"", u"", u""); }

    // Registers a recording tool under the row's ProgID for the life of the scope.
    std::unique_ptr<automation::ScopedProgID> Install(const HandOffCase& c,
                                                      std::u16string failOn = u"") {
        // The shared log is captured by value, so every object this factory makes appends to the
        // fixture's log.
        return std::make_unique<automation::ScopedProgID>(c.progId, [log = log_, failOn] {
            return std::make_shared<RecordingTool>(log, failOn);
        });
    }

    std::shared_ptr<std::vector<CallRecord>> log_ = std::make_shared<std::vector<CallRecord>>();
};

// Runs every row with the texts set and then empty. The expected arguments are read back from
// ModDown, and the URL's spaces, quotes and non-ASCII characters must arrive unchanged.
TEST_F(HandOff, EachToolGetsItsMethodWithArgumentsOfTheExactKindAndOrder) {
    const std::u16string url = u" http://下载.example.cn/a b.zip?x=1&y=\"2\" ";
    for (bool textsSet : {true, false}) {
        if (textsSet)
            SetTexts(u"名字.zip", u"/home/me/下载", u"注释", u"http://refer.example/");
        else
            SetTexts(u"", u"", u"", u"");
        for (const auto& c : kHandOffs) {
            SCOPED_TRACE(std::string(c.name) + (textsSet ? " with texts" : " without texts"));
            log_->clear();
            auto installed = Install(c);
            std::u16string callerUrl = url;
            // 0 is success; every failure path in this file gives -1.
            EXPECT_EQ(c.send(callerUrl), 0);

            std::vector<CallRecord> expected = {
                {c.method, ExpectedArgs(c.name, url, ModDown::DownFileName, ModDown::DownPath,
                                        ModDown::DownComments, ModDown::DownReferURL)}};
            if (c.commits) expected.push_back({u"CommitTasks", {}});
            EXPECT_EQ(*log_, expected);
            // The tool wrote through its references; neither the caller's URL nor
            // the module's texts change.
            EXPECT_EQ(callerUrl, url);
            EXPECT_EQ(ModDown::DownPath, textsSet ? u"/home/me/下载" : u"");
            EXPECT_EQ(ModDown::DownReferURL, textsSet ? u"http://refer.example/" : u"");
        }
    }
}

// Each accepted link creates exactly one tool object and arrives unchanged as the first argument.
// Each refused link returns -1 with no call logged, and the unchanged created count shows that no
// object was made.
TEST_F(HandOff, ADownloadAddressIsPassedAsItIsAndAnyOtherLinkIsRefused) {
    for (const auto& c : kHandOffs) {
        SCOPED_TRACE(c.name);
        int created = 0;
        automation::ScopedProgID installed(c.progId, [&created, log = log_] {
            ++created;
            return std::make_shared<RecordingTool>(log, u"");
        });
        for (const char* link : test::kDownloadAddresses) {
            log_->clear();
            EXPECT_EQ(c.send(test::U(link)), 0) << link;
            ASSERT_FALSE(log_->empty()) << link;
            EXPECT_EQ((*log_)[0].args.at(0), Ref(test::U(link))) << link;
        }
        const int accepted = static_cast<int>(std::size(test::kDownloadAddresses));
        EXPECT_EQ(created, accepted);

        log_->clear();
        for (const char* link : test::kNotDownloadAddresses)
            EXPECT_EQ(c.send(test::U(link)), -1) << link;
        EXPECT_TRUE(log_->empty());
        EXPECT_EQ(created, accepted);  // no tool object was made for a refused link
    }
}

// Each row is tried with no registration, a throwing method, an object without the method and a
// null factory, plus a throwing CommitTasks for committing rows; every case must return -1.
TEST_F(HandOff, FailuresGiveMinusOneAndSkipTheRemainingCalls) {
    for (const auto& c : kHandOffs) {
        SCOPED_TRACE(c.name);
        // Not installed: no ProgID registered.
        log_->clear();
        EXPECT_EQ(c.send(u"http://x/"), -1);
        EXPECT_TRUE(log_->empty());

        {  // The method reports an error: CommitTasks is not called.
            log_->clear();
            auto installed = Install(c, c.method);
            EXPECT_EQ(c.send(u"http://x/"), -1);
            ASSERT_EQ(log_->size(), 1u);
            EXPECT_EQ((*log_)[0].method, c.method);
        }
        {  // An object without the method.
            automation::ScopedProgID plain(
                c.progId, [] { return std::make_shared<automation::AutomationObject>(); });
            EXPECT_EQ(c.send(u"http://x/"), -1);
        }
        {  // A factory that gives no object.
            automation::ScopedProgID none(c.progId, [] { return nullptr; });
            EXPECT_EQ(c.send(u"http://x/"), -1);
        }
        if (c.commits) {  // CommitTasks alone fails.
            log_->clear();
            auto installed = Install(c, u"CommitTasks");
            EXPECT_EQ(c.send(u"http://x/"), -1);
            // Two entries: the method succeeded, then CommitTasks was logged before it threw.
            EXPECT_EQ(log_->size(), 2u);
        }
    }
}

// Requires DownTools to be empty when this test starts, before anything in the process fills it.
// The second round spoils one title to show that InitDownTools rebuilds the whole table instead of
// keeping or appending to old entries.
TEST(DownTools, InitBuildsElevenSlotsWithTheLastOneEmpty) {
    EXPECT_TRUE(ModDown::DownTools.empty());
    const std::pair<std::u16string, std::u16string> expected[] = {
        {u"sysdown", u"目标另存为"},
        {u"thunder", u"迅雷"},
        {u"minithunder", u"迷你迅雷"},
        {u"webthunder", u"网页迅雷"},
        {u"qqdownload", u"QQ旋风"},
        {u"flashget", u"FlashGet"},
        {u"bitspirit", u"比特精灵"},
        {u"jetcarcatch", u"网际快车"},
        {u"netants", u"网络蚂蚁"},
        {u"tuotu", u"脱兔"},
        {u"", u""},
    };
    for (int round = 0; round < 2; ++round) {
        if (round == 1) ModDown::DownTools[3].Title = u"stale";
        ModDown::InitDownTools();
        ASSERT_EQ(ModDown::DownTools.size(), 11u);
        for (std::size_t i = 0; i < 11; ++i) {
            // Compared as UTF-8 so that a mismatch prints as readable text, with the slot index.
            EXPECT_EQ(test::U8(ModDown::DownTools[i].Key), test::U8(expected[i].first)) << i;
            EXPECT_EQ(test::U8(ModDown::DownTools[i].Title), test::U8(expected[i].second)) << i;
        }
    }
}

}  // namespace
}  // namespace quillon
