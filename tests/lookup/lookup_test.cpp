/*
 * Exercises the pickup-code lookup from three sides. ReadReply turns a reply text into an Outcome
 * with a message, file name, SHA-1 and three links. NormaliseCode strips share-link prefixes and
 * outer spaces from the input. LookUp combines both with an HTTP fetch against loopback servers:
 * an API stub, hand-written HttpServers and an untrusted TLS server. It reports either the found
 * texts or a Failure with a kind, a message and the fetch result. The LookUpTest fixture clears
 * proxies before each test, and afterwards requires the msInet global handles to be zero and the
 * count of open internet handles to be back where it started.
 */
#include "lookup/Lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/JSON.h"
#include "net/mGetJson.h"
#include "net/msInet.h"
#include "platform/inet.h"
#include "settings/Settings.h"
#include "tests/net/net_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_server.h"
#include "tools/stub/api_stub.h"

namespace quillon::lookup {
namespace {

using test::U;
using test::U8;

// --- Reading a reply --------------------------------------------------------------

const char* OutcomeName(Outcome o) {
    // Gives each Outcome a readable name so that EXPECT_STREQ prints names rather than numbers
    // when a case fails.
    switch (o) {
        case Outcome::NoReply:
            return "NoReply";
        case Outcome::ParseErrors:
            return "ParseErrors";
        case Outcome::Refused:
            return "Refused";
        case Outcome::Filled:
            return "Filled";
    }
    // Reached only when o holds a value that matches none of the enumerators.
    return "?";
}

// One row of the reply table; the defaulted fields let each row give only what its outcome checks.
struct ReplyCase {
    const char* name;
    std::string reply;
    Outcome outcome;
    std::optional<std::string> message = {};  // Refused
    std::vector<std::string> filled = {};     // Filled: file name, SHA-1, the three links
    const char* errorsHave = nullptr;         // ParseErrors: a part of the reader's text
};

TEST(ReadReplyTest, WhatEachReplySays) {
    // The five texts expected for every outcome other than Filled, and for Filled replies where no
    // box gets a value.
    const std::vector<std::string> none = {"", "", "", "", ""};
    // Rows read as, for example, "state \"FALSE\", message a boolean": State counts as false, so
    // the reply is Refused and the boolean true shows as "True". A null, object or list Message
    // leaves message absent, while an absent Message gives an empty one.
    const ReplyCase cases[] = {
        // Nothing parsed
        {"empty", "", Outcome::NoReply},
        {"html page", "<html><body>500 (error) {}</body></html>", Outcome::NoReply},
        {"a bare text", "\"State\"", Outcome::NoReply},
        // The reader's faults
        {"bad null",
         "{\"State\":true,\"FileName\":nul}",
         Outcome::ParseErrors,
         {},
         {},
         "Invalid null value"},
        {"bad literal in a refusal",
         "{\"State\":fals,\"Message\":\"m\"}",
         Outcome::ParseErrors,
         {},
         {},
         ""},
        // Refusals, with the message as the box shows it
        {"refused", "{\"State\":false,\"Message\":\"提取码不存在\"}", Outcome::Refused,
         "提取码不存在"},
        {"state absent", "{\"Message\":\"m\"}", Outcome::Refused, "m"},
        {"state zero, message a number", "{\"State\":0,\"Message\":5}", Outcome::Refused, "5"},
        {"state 0.0, message a real", "{\"State\":0.0,\"Message\":-2.5}", Outcome::Refused, "-2.5"},
        {"state \"FALSE\", message a boolean", "{\"State\":\"FALSE\",\"Message\":true}",
         Outcome::Refused, "True"},
        {"state \"0\"", "{\"State\":\"0\",\"Message\":false}", Outcome::Refused, "False"},
        {"state unreadable", "{\"State\":\"yes\",\"Message\":\"m\"}", Outcome::Refused, "m"},
        {"state an object", "{\"State\":{},\"Message\":\"o\"}", Outcome::Refused, "o"},
        {"message absent", "{\"State\":false}", Outcome::Refused, ""},
        {"message null: no box", "{\"State\":false,\"Message\":null}", Outcome::Refused},
        {"message an object: no box", "{\"State\":false,\"Message\":{\"a\":1}}", Outcome::Refused},
        {"message a list: no box", "{\"State\":false,\"Message\":[\"m\"]}", Outcome::Refused},
        {"a list: no box", "[{\"State\":true,\"Message\":\"m\"}]", Outcome::Refused},
        // Filled, every box by its rules
        {"all five",
         "{\"State\":true,\"FileName\":\"测试.rar\",\"Sha1\":\"AB12\",\"DownloadUrl\":"
         "[{\"Url\":\"http://t/1\"},{\"Url\":\"http://n/2\"},{\"Url\":\"http://b/3\"}]}",
         Outcome::Filled,
         {},
         {"测试.rar", "AB12", "http://t/1", "http://n/2", "http://b/3"}},
        {"state null is not false",
         "{\"State\":null,\"FileName\":\"f\"}",
         Outcome::Filled,
         {},
         {"f", "", "", "", ""}},
        {"state a text of a number",
         "{\"State\":\" 1 \",\"Sha1\":\"s\"}",
         Outcome::Filled,
         {},
         {"", "s", "", "", ""}},
        {"state \"True\", numbers and booleans",
         "{\"State\":\"True\",\"FileName\":12,\"Sha1\":true}",
         Outcome::Filled,
         {},
         {"12", "True", "", "", ""}},
        {"reals and large integers",
         "{\"State\":-1,\"FileName\":1.5e20,\"Sha1\":-9223372036854775808}",
         Outcome::Filled,
         {},
         {"1.5E+20", "-9223372036854775808", "", "", ""}},
        {"one link",
         "{\"State\":true,\"DownloadUrl\":[{\"Url\":\"only\"}]}",
         Outcome::Filled,
         {},
         {"", "", "only", "", ""}},
        {"links by their place, a fourth ignored",
         "{\"State\":true,\"DownloadUrl\":[{\"x\":1},{\"Url\":\"n\"},{\"Url\":\"b\"},{\"Url\":"
         "\"4\"}]}",
         Outcome::Filled,
         {},
         {"", "", "", "n", "b"}},
        {"links that are not texts",
         "{\"State\":true,\"DownloadUrl\":[{\"Url\":7},{\"Url\":false},{\"Url\":{}}]}",
         Outcome::Filled,
         {},
         {"", "", "7", "False", ""}},
        {"elements not objects",
         "{\"State\":true,\"DownloadUrl\":[[\"u1\"],null,\"u3\"]}",
         Outcome::Filled,
         {},
         none},
        {"DownloadUrl an object",
         "{\"State\":true,\"DownloadUrl\":{\"Url\":\"u\"}}",
         Outcome::Filled,
         {},
         none},
        {"values null",
         "{\"State\":true,\"FileName\":null,\"Sha1\":null,\"DownloadUrl\":null}",
         Outcome::Filled,
         {},
         none},
        {"objects and lists",
         "{\"State\":true,\"FileName\":{},\"Sha1\":[\"s\"]}",
         Outcome::Filled,
         {},
         none},
        {"big numbers elsewhere",
         "{\"State\":true,\"FileName\":\"big.iso\",\"FileSize\":4294967296,\"DownloadUrl\":"
         "[{\"Url\":\"t\",\"Size\":9223372036854775807},{\"Url\":\"n\"},{\"Url\":\"b\"}]}",
         Outcome::Filled,
         {},
         {"big.iso", "", "t", "n", "b"}},
    };
    // Each row is checked for outcome, error text, message and the five boxes, with SCOPED_TRACE
    // naming the failing row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = ReadReply(U(c.reply));
        EXPECT_STREQ(OutcomeName(r.outcome), OutcomeName(c.outcome));
        if (c.outcome == Outcome::ParseErrors) {
            // An empty errorsHave, as in "bad literal in a refusal", matches at position 0, so for
            // that row only the next line proves the reader left a fault.
            EXPECT_NE(U8(r.errors).find(c.errorsHave), std::string::npos) << U8(r.errors);
            EXPECT_FALSE(r.errors.empty());
        } else {
            // Every other outcome must come back with no reader text at all.
            EXPECT_EQ(U8(r.errors), "");
        }
        // ASSERT stops the row before *r.message is read when the message is absent.
        ASSERT_EQ(r.message.has_value(), c.message.has_value());
        if (c.message) {
            EXPECT_EQ(U8(*r.message), *c.message);
        }
        const std::vector<std::string> filled = {U8(r.fileName), U8(r.sha1), U8(r.links[0]),
                                                 U8(r.links[1]), U8(r.links[2])};
        // Outcomes other than Filled must leave all five boxes empty even when the reply carried
        // such fields.
        EXPECT_EQ(filled, c.outcome == Outcome::Filled ? c.filled : none);
    }
}

// A parse elsewhere on the thread that left faults does not make a good reply faulty.
TEST(ReadReplyTest, EarlierFaultsOfTheThreadDoNotCount) {
    // Leaves a parse fault recorded on this thread before ReadReply runs; the next line confirms
    // that precondition.
    JSON::ParseJson(u"[nul");
    ASSERT_FALSE(JSON::ParseErrorText().empty());
    const Reply r = ReadReply(u"{\"State\":true,\"FileName\":\"f\"}");
    EXPECT_EQ(r.outcome, Outcome::Filled);
    EXPECT_EQ(r.fileName, u"f");
    // A second stale fault just before an empty reply must still give NoReply, not ParseErrors.
    JSON::ParseJson(u"{\"x\":fals}");
    EXPECT_EQ(ReadReply(u"").outcome, Outcome::NoReply);
}

// Case sensitivity, trimming and single-pass removal. The fifth row shows that removing the inner
// prefix joins the outer pieces into a new prefix, and that new prefix stays. Only spaces are
// trimmed, so the leading tab survives. A bare prefix leaves an empty code.
TEST(NormaliseCodeTest, PrefixesAndSpaces) {
    struct Case {
        const char* input;
        const char* code;
    } cases[] = {
        {"  http://115.com/file/abc  ", "abc"},
        {"http://u.115.com/file/abc", "abc"},
        {"HTTP://115.COM/FILE/abc", "HTTP://115.COM/FILE/abc"},
        {"ab http://115.com/file/cd", "ab cd"},
        {"http://115.chttp://115.com/file/om/file/abc", "http://115.com/file/abc"},
        {"\tabc ", "\tabc"},
        {" http://u.115.com/file/  ", ""},
    };
    // The input is streamed after a mismatch so the failing row is visible.
    for (const auto& c : cases) EXPECT_EQ(U8(NormaliseCode(U(c.input))), c.code) << c.input;
}

TEST(NormaliseCodeTest, EveryShareLinkForm) {
    struct Case {
        const char* input;
        const char* code;
    } cases[] = {
        {"http://115.com/file/c123456789", "c123456789"},
        {"http://u.115.com/file/c123456789", "c123456789"},
        {"https://115.com/file/c123456789", "c123456789"},
        {"https://u.115.com/file/c123456789", "c123456789"},
        {"115.com/file/c123456789", "c123456789"},
        {"u.115.com/file/c123456789", "c123456789"},
        {"  https://115.com/file/c123456789  ", "c123456789"},
        {" https://u.115.com/file/c123456789 ", "c123456789"},
        {"   115.com/file/c123456789", "c123456789"},
        {"u.115.com/file/c123456789   ", "c123456789"},
        // Plain codes, and texts that only resemble a link, stay.
        {"c123456789", "c123456789"},
        {"  z555000111 ", "z555000111"},
        {"115.com", "115.com"},
        {"https://115.com/files/c1", "https://115.com/files/c1"},
        {"HTTPS://115.COM/FILE/c1", "HTTPS://115.COM/FILE/c1"},
        // Case-sensitive like the plain-HTTP forms: no part of another address goes.
        {"HTTPS://115.com/file/c1", "HTTPS://115.com/file/c1"},
        {"http://U.115.com/file/c1", "http://U.115.com/file/c1"},
        {"x.u.115.com/file/c1", "x.u.115.com/file/c1"},
        // Every occurrence, whatever its form, leaving no scheme behind.
        {"https://115.com/file/https://u.115.com/file/c1", "c1"},
        {"115.com/file/ http://u.115.com/file/ https://115.com/file/ c1", "c1"},
        {"ab https://u.115.com/file/cd", "ab cd"},
        {"ab u.115.com/file/cd", "ab cd"},
        {"https://", "https://"},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(NormaliseCode(U(c.input))), c.code) << c.input;
}

// --- Whole lookups ----------------------------------------------------------------------

const char* KindName(FailureKind k) {
    // Readable names for FailureKind, used the same way as OutcomeName so that kind mismatches
    // print names.
    switch (k) {
        case FailureKind::None:
            return "None";
        case FailureKind::NoCode:
            return "NoCode";
        case FailureKind::BadCode:
            return "BadCode";
        case FailureKind::NoReply:
            return "NoReply";
        case FailureKind::NotJson:
            return "NotJson";
        case FailureKind::ParseErrors:
            return "ParseErrors";
        case FailureKind::Refused:
            return "Refused";
    }
    return "?";
}

// Starts from the request settings built from default Settings, then points them at a loopback
// port. The 20-second timeout bounds each request.
mGetJson::Settings At(std::uint16_t port) {
    mGetJson::Settings s = mGetJson::RequestSettings(settings::Settings{});
    s.host = "127.0.0.1";
    s.port = port;
    s.timeoutMs = 20000;
    return s;
}

// Every lookup here goes straight to 127.0.0.1, and none may use the window's slots.
class LookUpTest : public ::testing::Test {
protected:
    // Proxies are cleared so each request goes straight to the loopback server, and the starting
    // handle count is recorded for TearDown.
    void SetUp() override {
        test::ClearProxies(env_);
        handles_ = InternetHandleCount();
    }
    // Lookups must close what they open and leave the window's three global handles at zero.
    void TearDown() override {
        EXPECT_EQ(msInet::hInternetSession, 0u);
        EXPECT_EQ(msInet::hInternetConnect, 0u);
        EXPECT_EQ(msInet::hHttpRequest, 0u);
        EXPECT_EQ(InternetHandleCount(), handles_) << "handles left open";
    }

    test::EnvGuard env_;
    std::size_t handles_ = 0;
};

// Puts the seven texts of a Found in the same order the cases list them.
std::vector<std::string> FoundTexts(const Found& f) {
    return {U8(f.input),    U8(f.code),     U8(f.fileName), U8(f.sha1),
            U8(f.links[0]), U8(f.links[1]), U8(f.links[2])};
}

// The stub's three sample codes: one with three links, one with two and one with a single link, so
// the empty link slots are checked too.
TEST_F(LookUpTest, TheStubsSampleCodes) {
    stub::ApiStub apiStub;
    // The stub's download links all start with this base followed by a line name such as telecom,
    // netcom or backup.
    const std::string dl = "http://127.0.0.1:" + std::to_string(apiStub.port()) + "/dl/";
    // The encoded form of the second sample's file name as it appears in the stub's links.
    const std::string chinese = "%E6%B5%8B%E8%AF%95%E6%96%87%E4%BB%B6.rar";
    struct Case {
        std::string input;
        std::vector<std::string> found;  // input, code, file name, SHA-1, three links
    } cases[] = {
        {" http://115.com/file/c123456789 ",
         {" http://115.com/file/c123456789 ", "c123456789", "Quillon-sample.zip",
          "17E5873DF6363FCE48F26A779466346CFFD2A6A5", dl + "telecom/Quillon-sample.zip",
          dl + "netcom/Quillon-sample.zip", dl + "backup/Quillon-sample.zip"}},
        {"http://u.115.com/file/z555000111",
         {"http://u.115.com/file/z555000111", "z555000111", "测试文件.rar",
          "FD9686F5CFC99E1738B27011E192BB4648945BC3", dl + "telecom/" + chinese,
          dl + "netcom/" + chinese, ""}},
        {"f987654321",
         {"f987654321", "f987654321", "short-list.txt", "5C3F7051C9650BAA738A32061B6964D50532E418",
          dl + "telecom/short-list.txt", "", ""}},
    };
    // The input comes back verbatim, spaces included, while code holds the normalised form.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const LookedUp r = LookUp(U(c.input), At(apiStub.port()));
        // ASSERT keeps *r from being read after a failure, and prints the failure message.
        ASSERT_TRUE(r.ok()) << r.failure().message;
        EXPECT_EQ(FoundTexts(*r), c.found);
    }
}

// One row per FailureKind reachable from a lookup, each with its exact message or its fixed start.
TEST_F(LookUpTest, FailuresSayWhy) {
    stub::ApiStub apiStub;
    // This server answers every request with a reply the JSON reader rejects at "nul".
    test::HttpServer faulty([](const test::HttpRequestSeen&, int) {
        return test::HttpReply{test::HttpResponse(200, "{\"State\":true,\"FileName\":nul}")};
    });
    // A free loopback port with nothing listening, so the connection is refused.
    const std::uint16_t closed = test::FreeLoopbackPort();
    struct Case {
        const char* input;
        std::uint16_t port;
        FailureKind kind;
        std::string code;
        std::string message;  // the whole message, or its start when startOnly
        bool startOnly = false;
        std::optional<std::string> serviceMessage = {};
        mGetJson::FetchFailure fetch = mGetJson::FetchFailure::None;
    } cases[] = {
        {"nosuchcode", apiStub.port(), FailureKind::Refused, "nosuchcode",
         "the service refused the code: 提取码不存在", false, "提取码不存在"},
        {"h000000000", apiStub.port(), FailureKind::NotJson, "h000000000", "the reply is not JSON"},
        {"c123456789",
         closed,
         FailureKind::NoReply,
         "c123456789",
         "no reply: connection refused (",
         true,
         {},
         mGetJson::FetchFailure::Refused},
        {"c123456789", faulty.port(), FailureKind::ParseErrors, "c123456789",
         "the reply is not valid JSON: ", true},
        {" http://u.115.com/file/ ", apiStub.port(), FailureKind::NoCode, "",
         "no pickup code in the input"},
        {"c1\xF0\x9F\x98\x80", apiStub.port(), FailureKind::BadCode, "c1\xF0\x9F\x98\x80",
         "the pickup code holds U+D83D, which the ANSI code page CP936 cannot hold"},
        {"\xED\x95\x9C", faulty.port(), FailureKind::BadCode, "\xED\x95\x9C",
         "the pickup code holds U+D55C, which the ANSI code page CP936 cannot hold"},
    };
    // Rows run in order against servers that stay up across all rows; the request count at the end
    // depends on that.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const LookedUp r = LookUp(U(c.input), At(c.port));
        ASSERT_FALSE(r.ok());
        // The code the request carried, or would have.
        EXPECT_EQ(U8(NormaliseCode(U(c.input))), c.code);
        const Failure& f = r.failure();
        EXPECT_STREQ(KindName(f.kind), KindName(c.kind));
        if (c.startOnly) {
            // rfind at position 0 is a starts-with test. The next line requires text after that
            // start, such as the system detail or the parser's text.
            EXPECT_EQ(f.message.rfind(c.message, 0), 0u) << f.message;
            EXPECT_GT(f.message.size(), c.message.size());
        } else {
            EXPECT_EQ(f.message, c.message);
        }
        ASSERT_EQ(f.serviceMessage.has_value(), c.serviceMessage.has_value());
        if (c.serviceMessage) {
            EXPECT_EQ(U8(*f.serviceMessage), *c.serviceMessage);
        }
        EXPECT_EQ(f.fetch, c.fetch);
        // For ParseErrors the message is exactly the fixed start followed by the reader's fault
        // text.
        if (c.kind == FailureKind::ParseErrors) {
            EXPECT_NE(U8(f.parseErrors).find("Invalid null value"), std::string::npos);
            EXPECT_EQ(f.message, "the reply is not valid JSON: " + U8(f.parseErrors));
        } else {
            // Every other kind carries no parser text.
            EXPECT_EQ(f.parseErrors, u"");
        }
    }
    // A code that would be sent with "?" in place of a character is never sent.
    EXPECT_EQ(faulty.Requests().size(), 1u);
}

// An untrusted certificate is a failure like any other: no box, whichever thread asks.
TEST_F(LookUpTest, AnUntrustedCertificateShowsNoBox) {
    // The TLS server needs the openssl program, so the test is skipped where it is missing.
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl program";
    test::TempDir dir;
    test::UntrustedTlsServer tls(dir);
    if (!tls.running()) GTEST_SKIP() << "openssl s_server did not start";
    stub::ApiStub apiStub;
    // Routes the lookup through an HTTPS proxy whose certificate is not trusted, so the failure
    // comes from the handshake, not from the stub.
    env_.Set("http_proxy", "https://127.0.0.1:" + std::to_string(tls.port()));
    // These record any dialog or pointer change the failed lookup might cause; both must stay
    // empty.
    test::RecordingDialogs dialogs;
    test::RecordingPointer pointer;
    const LookedUp r = LookUp(u"c123456789", At(apiStub.port()));
    ASSERT_FALSE(r.ok());
    EXPECT_STREQ(KindName(r.failure().kind), "NoReply");
    EXPECT_EQ(r.failure().fetch, mGetJson::FetchFailure::CertificateRefused);
    EXPECT_EQ(r.failure().message.rfind("no reply: certificate refused (", 0), 0u)
        << r.failure().message;
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(pointer.changes.empty());
}

// Two lookups on two threads and the window's own request on its session, all three
// in flight at once: the server holds each answer until the three have arrived.
TEST_F(LookUpTest, TwoThreadsAndTheWindowAtOnce) {
    // Each round issues exactly three requests, so request index / 3 gives the round, which the
    // server's handler relies on.
    constexpr int kRounds = 4;
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    int overlapped = 0;
    // Index is the arrival order of requests. A handler waits until the whole round has arrived,
    // for example index 4 is round 1 and waits for waiting ≥ 6. A wait that succeeds within 10 s
    // counts as overlapped.
    test::HttpServer server([&](const test::HttpRequestSeen& seen, int index) {
        {
            std::unique_lock lock(mutex);
            const int round = index / 3;
            ++waiting;
            arrived.notify_all();
            if (arrived.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return waiting >= 3 * (round + 1); }))
                ++overlapped;
        }
        // Matching "pickcode=" plus the code plus "&" tells the three callers apart by the query
        // string alone.
        const auto has = [&](const char* code) {
            return seen.requestLine.find(std::string("pickcode=") + code + "&") !=
                   std::string::npos;
        };
        if (has("one"))
            return test::HttpReply{test::HttpResponse(
                200,
                "{\"State\":true,\"FileName\":\"one.zip\",\"Sha1\":\"S1\",\"DownloadUrl\":"
                "[{\"Url\":\"http://t/1\"}]}")};
        if (has("two"))
            return test::HttpReply{test::HttpResponse(
                200, "{\"State\":false,\"Message\":\"\xCE\xDE\"}")};  // 无 in CP936
        return test::HttpReply{test::HttpResponse(200, "{\"State\":true,\"FileName\":\"w\"}")};
    });
    // All three callers use the same settings, so only the code and the session differ.
    const mGetJson::Settings settings = At(server.port());

    // The window's fetch below uses this global session, while the two LookUp threads must not
    // touch the global slots.
    msInet::OpenInternetSession();
    ASSERT_NE(msInet::hInternetSession, 0u);
    std::vector<LookedUp> ones, twos;
    std::vector<mGetJson::FetchResult> windows;
    for (int round = 0; round < kRounds; ++round) {
        // Each vector is filled by a single thread per round, and both threads are joined before
        // the next round begins.
        std::thread first([&] { ones.push_back(LookUp(u"one", settings)); });
        std::thread second([&] { twos.push_back(LookUp(u" http://115.com/file/two", settings)); });
        windows.push_back(mGetJson::FetchPickCodeReply(u"win", settings));
        // After the window's fetch returns, its connect and request handles stay set in the
        // globals until CloseInternetHandles.
        EXPECT_NE(msInet::hInternetConnect, 0u);
        EXPECT_NE(msInet::hHttpRequest, 0u);
        first.join();
        second.join();
    }
    // Zeroes the globals before TearDown checks them.
    msInet::CloseInternetHandles();

    // 3 × 4 = 12, one for every request, proving all three were in flight at once in every round.
    EXPECT_EQ(overlapped, 3 * kRounds) << "the requests did not overlap";
    ASSERT_EQ(ones.size(), std::size_t{kRounds});
    ASSERT_EQ(twos.size(), std::size_t{kRounds});
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(ones[round].ok()) << ones[round].failure().message;
        EXPECT_EQ(FoundTexts(*ones[round]),
                  (std::vector<std::string>{"one", "one", "one.zip", "S1", "http://t/1", "", ""}));
        ASSERT_FALSE(twos[round].ok());
        EXPECT_STREQ(KindName(twos[round].failure().kind), "Refused");
        // The refusal message, sent in CP936, must come back as its UTF-8 form.
        EXPECT_EQ(twos[round].failure().message, "the service refused the code: \xE6\x97\xA0");
        EXPECT_EQ(windows[round].failure, mGetJson::FetchFailure::None) << windows[round].reason;
        EXPECT_EQ(windows[round].text, u"{\"State\":true,\"FileName\":\"w\"}");
    }
}

// A request that is never answered stops once its cancel flag turns true, on the
// window's session and on one of its own, and says so.
TEST_F(LookUpTest, ACancelledRequestStops) {
    test::HttpServer silent([](const test::HttpRequestSeen&, int) {
        return test::HttpReply{"", true, false};
    });
    mGetJson::Settings settings = At(silent.port());
    // With these limits only the cancel flag can end the request inside the 20-second bound
    // checked below.
    settings.timeoutMs = 30000;
    settings.deadlineMs = 60000;
    msInet::OpenInternetSession();
    // The first pass uses the window's global session opened above; the second uses a session of
    // the fetch's own.
    for (bool ownSession : {false, true}) {
        SCOPED_TRACE(ownSession ? "own session" : "window's session");
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        settings.cancel = cancel;
        const auto start = std::chrono::steady_clock::now();
        // Turns the flag true after 300 ms, while the request is waiting on the silent server.
        std::thread stopper([cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel->store(true);
        });
        const mGetJson::FetchResult r =
            ownSession ? mGetJson::FetchPickCodeReplyOnOwnSession(u"c1", settings)
                       : mGetJson::FetchPickCodeReply(u"c1", settings);
        stopper.join();
        // Far below the 30-second timeout, so the stop came from the flag.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(r.failure, mGetJson::FetchFailure::Cancelled);
        EXPECT_EQ(r.reason, "cancelled");
        EXPECT_EQ(r.text, u"");
    }
    // Closes the window's session before the last check, which opens its own.
    msInet::CloseInternetHandles();
    // A flag already set stops the request before it is sent.
    auto cancelled = std::make_shared<std::atomic<bool>>(true);
    settings.cancel = cancelled;
    // The server's request count before and after must match, proving nothing was sent.
    const std::size_t before = silent.Requests().size();
    EXPECT_EQ(mGetJson::FetchPickCodeReplyOnOwnSession(u"c1", settings).failure,
              mGetJson::FetchFailure::Cancelled);
    EXPECT_EQ(silent.Requests().size(), before);
}

}  // namespace
}  // namespace quillon::lookup
