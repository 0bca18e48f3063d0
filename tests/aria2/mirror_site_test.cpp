// The loopback download site of the tests against libcurl and a real aria2c, and the
// API stub's files set by a test.
#include "tests/support/mirror_site.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aria2/Aria2Client.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/results.h"
#include "tests/support/test_support.h"
#include "tools/stub/api_stub.h"

namespace quillon::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    long newConnections = 0;                     // 0 when a kept connection served it
    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

std::size_t KeepBody(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

std::size_t KeepHeader(char* data, std::size_t size, std::size_t n, void* out) {
    const std::string line(data, size * n);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * n;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

Curl NewCurl() {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
    return Curl(curl_easy_init());
}

// One request on the handle (kept connections are used again); range is the whole
// Range header value, none when empty.
Fetched Fetch(CURL* curl, const std::string& url, const std::string& range = {},
              bool head = false) {
    Fetched f;
    curl_slist* headers = nullptr;
    if (!range.empty()) headers = curl_slist_append(headers, ("Range: " + range).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOBODY, head ? 1L : 0L);
    if (!head) curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &f.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    f.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &f.newConnections);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return f;
}

Fetched Fetch(const std::string& url, const std::string& range = {}) {
    const Curl curl = NewCurl();
    return Fetch(curl.get(), url, range);
}

// Waits up to ten seconds for done(); whether it came.
template <typename F>
bool WaitFor(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

std::shared_ptr<const std::string> Shared(std::string bytes) {
    return std::make_shared<const std::string>(std::move(bytes));
}

// n bytes that repeat nowhere near (xorshift32 from a fixed seed, the top byte of each).
std::string NoiseBytes(std::size_t n) {
    std::string out(n, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

constexpr const char* kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";  // 64 bytes

TEST(MirrorSite, AnswersRangesOnOneKeptConnection) {
    MirrorSite site(Shared(kAlphabet), "tok1", "alphabet.txt");
    EXPECT_EQ(site.url(),
              "http://127.0.0.1:" + std::to_string(site.port()) + "/dl/tok1/alphabet.txt");
    struct Case {
        std::string range;
        bool head;
        long status;
        std::string contentRange;  // empty: none
        std::string contentLength;
        std::string body;
    } cases[] = {
        {"", false, 200, "", "64", kAlphabet},
        {"bytes=0-", false, 206, "bytes 0-63/64", "64", kAlphabet},
        {"bytes=10-19", false, 206, "bytes 10-19/64", "10", "klmnopqrst"},
        {"bytes=63-63", false, 206, "bytes 63-63/64", "1", "_"},
        {"bytes=60-1000", false, 206, "bytes 60-63/64", "4", "89-_"},
        {"bytes=-4", false, 206, "bytes 60-63/64", "4", "89-_"},
        {"bytes=64-", false, 416, "bytes */64", "26", "416 Range Not Satisfiable\n"},
        {"bytes=100-200", false, 416, "bytes */64", "26", "416 Range Not Satisfiable\n"},
        // Not one valid range: the whole file.
        {"bytes=19-10", false, 200, "", "64", kAlphabet},
        {"items=0-1", false, 200, "", "64", kAlphabet},
        {"bytes=0-1,5-6", false, 200, "", "64", kAlphabet},
        {"bytes=10-19", true, 206, "bytes 10-19/64", "10", ""},
        {"", true, 200, "", "64", ""},
    };
    const Curl curl = NewCurl();
    int i = 0;
    for (const Case& c : cases) {
        const Fetched f = Fetch(curl.get(), site.url(), c.range, c.head);
        const std::string what = c.range + (c.head ? " HEAD" : " GET");
        EXPECT_EQ(f.code, CURLE_OK) << what;
        EXPECT_EQ(f.status, c.status) << what;
        EXPECT_EQ(f.Header("content-range"), c.contentRange) << what;
        EXPECT_EQ(f.Header("content-length"), c.contentLength) << what;
        EXPECT_EQ(f.body, c.body) << what;
        // Each answer ends where its length says: the next request goes on the same
        // connection.
        EXPECT_EQ(f.newConnections, i++ == 0 ? 1 : 0) << what;
    }
    EXPECT_EQ(site.Requests(), 13);
    // The file's bytes only: 64 * 5 + 10 + 1 + 4 + 4.
    EXPECT_EQ(site.BytesServed(), 339u);
    EXPECT_EQ(site.PeakConnections(), 1);
    EXPECT_EQ(site.RangesSeen().size(), 13u);
    EXPECT_EQ(site.RangesSeen()[2], "bytes=10-19");
}

TEST(MirrorSite, OtherPathsMethodsAndADeadSite) {
    MirrorSite site(Shared(kAlphabet), "tok1", "alphabet.txt");
    const std::string base = "http://127.0.0.1:" + std::to_string(site.port());
    EXPECT_EQ(Fetch(base + "/dl/tok2/alphabet.txt").status, 404);
    EXPECT_EQ(Fetch(base + "/").status, 404);
    {
        const Curl curl = NewCurl();
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "DELETE");
        EXPECT_EQ(Fetch(curl.get(), site.url()).status, 405);
    }
    EXPECT_EQ(site.BytesServed(), 0u);

    MirrorSite dead(Shared(kAlphabet), "tok1", "alphabet.txt");
    dead.SetStatusAlways(404);
    const Fetched f = Fetch(dead.url(), "bytes=0-");
    EXPECT_EQ(f.status, 404);
    EXPECT_EQ(f.body, "404 Not Found\n");
    dead.SetStatusAlways(0);
    EXPECT_EQ(Fetch(dead.url()).body, kAlphabet);
}

TEST(MirrorSite, TheThirdTransferAtOnceIsRefused) {
    const std::string body = NoiseBytes(200 * 1024);
    MirrorSite site(Shared(body), "cap", "noise.bin");
    site.SetMaxTransfers(2);
    site.SetRateLimit(100 * 1024);  // about two seconds a transfer
    Fetched first, second;
    std::thread a([&] { first = Fetch(site.url()); });
    std::thread b([&] { second = Fetch(site.url(), "bytes=1000-"); });
    ASSERT_TRUE(WaitFor([&] { return site.Transfers() == 2; }));
    const Fetched third = Fetch(site.url(), "bytes=0-99");
    // A HEAD sends no body, so it is not a transfer.
    const Curl curl = NewCurl();
    const Fetched head = Fetch(curl.get(), site.url(), "", true);
    a.join();
    b.join();
    EXPECT_EQ(third.status, 403);
    EXPECT_EQ(third.body, "403 Forbidden\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(first.body == body);
    EXPECT_EQ(second.status, 206);
    EXPECT_TRUE(second.body == body.substr(1000));
    EXPECT_EQ(site.Refused(), 1);
    EXPECT_EQ(site.PeakTransfers(), 2);
    EXPECT_EQ(site.Transfers(), 0);
    // With the two done, another goes through.
    EXPECT_EQ(Fetch(site.url(), "bytes=0-99").status, 206);
}

TEST(MirrorSite, KillCutsARunningTransferAndReviveServesUnderANewPath) {
    const std::string body = NoiseBytes(1 << 20);
    MirrorSite site(Shared(body), "old", "noise.bin");
    site.SetRateLimit(64 * 1024);  // sixteen seconds for the whole file
    const std::string oldUrl = site.url();
    Fetched cut;
    std::thread t([&] { cut = Fetch(oldUrl); });
    ASSERT_TRUE(WaitFor([&] { return site.BytesServed() >= 32 * 1024; }));
    const Clock::time_point killed = Clock::now();
    site.Kill(410);
    t.join();
    EXPECT_LT(Clock::now() - killed, std::chrono::seconds(5));
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
    EXPECT_LT(cut.body.size(), body.size());
    EXPECT_TRUE(cut.body == body.substr(0, cut.body.size()));
    EXPECT_EQ(site.Transfers(), 0);

    EXPECT_EQ(Fetch(oldUrl).status, 410);
    site.Revive("new");
    EXPECT_EQ(site.url(), "http://127.0.0.1:" + std::to_string(site.port()) + "/dl/new/noise.bin");
    site.SetRateLimit(0);
    const Fetched again = Fetch(site.url(), "bytes=1000-1999");
    EXPECT_EQ(again.status, 206);
    EXPECT_TRUE(again.body == body.substr(1000, 1000));
    EXPECT_EQ(Fetch(oldUrl).status, 410);
}

TEST(MirrorSite, TheRateCapHoldsOnEachConnection) {
    const std::string body = NoiseBytes(300 * 1024);
    MirrorSite site(Shared(body), "slow", "noise.bin");
    site.SetRateLimit(100 * 1024);
    const Clock::time_point start = Clock::now();
    Fetched a, b;
    std::thread ta([&] { a = Fetch(site.url()); });
    std::thread tb([&] { b = Fetch(site.url()); });
    ta.join();
    tb.join();
    // Three seconds at the cap; each connection has its own.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_TRUE(a.body == body);
    EXPECT_TRUE(b.body == body);
    EXPECT_EQ(site.BytesServed(), 2u * body.size());
}

TEST(MirrorSite, StopsWhileAClientHoldsAConnection) {
    auto site = std::make_unique<MirrorSite>(Shared(NoiseBytes(1 << 20)), "t", "n.bin");
    site->SetRateLimit(16 * 1024);
    Fetched f;
    const std::string url = site->url();
    std::thread t([&] { f = Fetch(url); });
    ASSERT_TRUE(WaitFor([&] { return site->BytesServed() > 0; }));
    const Clock::time_point start = Clock::now();
    site.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    t.join();
    EXPECT_EQ(f.code, CURLE_PARTIAL_FILE);
}

class MirrorSiteAria2 : public ::testing::Test {
protected:
    static constexpr const char* kSecret = "mirror-site-secret";
    static constexpr std::size_t kSize = std::size_t{12} << 20;

    void SetUp() override { QUILLON_REQUIRE_ARIA2(daemon_.running()); }
    // The file from the three sites, split in six, two connections to each site; the
    // download's GID.
    std::string Add(std::uint64_t rate) {
        for (MirrorSite* site : sites_) {
            site->SetMaxTransfers(2);
            site->SetRateLimit(rate);
        }
        const auto added =
            client_.AddUri({telecom_.url(), netcom_.url(), backup_.url()},
                           {{"out", "big.bin"},
                            {"split", "6"},
                            {"max-connection-per-server", "2"},
                            {"min-split-size", "1M"},
                            {"checksum", "sha-1=C6B35E72F0F6C1181A1E1FEED75C4FA4E5011AD6"}});
        EXPECT_TRUE(added.ok()) << WordsOf(added);
        return added.value();
    }
    aria2::Status WaitForEnd(const std::string& gid) {
        aria2::Status last;
        for (int i = 0; i < 1200; ++i) {
            const auto r = client_.TellStatus(gid);
            EXPECT_TRUE(r.ok()) << WordsOf(r);
            last = r.value();
            if (last.status == "complete" || last.status == "error" || last.status == "removed")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return last;
    }

    TempDir dir_;
    Aria2Daemon daemon_{dir_.path(), kSecret};
    aria2::Client client_{{daemon_.url(), kSecret, {}, {}}};
    const std::shared_ptr<const std::string> body_ = Shared(NoiseBytes(kSize));
    // On three loopback addresses: aria2 counts its connections per host.
    MirrorSite telecom_{body_, "t1", "big.bin"};
    MirrorSite netcom_{body_, "n1", "big.bin", "127.0.0.2"};
    MirrorSite backup_{body_, "b1", "big.bin", "127.0.0.3"};
    MirrorSite* const sites_[3] = {&telecom_, &netcom_, &backup_};
};

TEST_F(MirrorSiteAria2, SegmentsFromThreeSites) {
    const std::string gid = Add(4 << 20);
    const aria2::Status done = WaitForEnd(gid);
    ASSERT_EQ(done.status, "complete") << done.errorCode << " " << done.errorMessage;
    EXPECT_TRUE(ReadFile(dir_.File("big.bin")) == *body_);
    std::uint64_t served = 0;
    for (MirrorSite* site : sites_) {
        served += site->BytesServed();
        EXPECT_EQ(site->Refused(), 0) << site->url();
        EXPECT_LE(site->PeakTransfers(), 2) << site->url();
        EXPECT_GT(site->BytesServed(), 0u) << site->url();
    }
    EXPECT_GE(served, kSize);
    EXPECT_LE(served, kSize * 13 / 10);
}

// One site's links die part-way (the service's 403 to every request from then on):
// aria2 ends the file from the other two.
TEST_F(MirrorSiteAria2, ASiteKilledOnTheWay) {
    const std::string gid = Add(1 << 20);
    ASSERT_TRUE(WaitFor([&] { return telecom_.BytesServed() > (1u << 20); }));
    telecom_.Kill(403);
    const std::uint64_t atKill = telecom_.BytesServed();
    const aria2::Status done = WaitForEnd(gid);
    ASSERT_EQ(done.status, "complete") << done.errorCode << " " << done.errorMessage;
    EXPECT_TRUE(ReadFile(dir_.File("big.bin")) == *body_);
    // The cut transfers sent at most what was on its way when the site died.
    EXPECT_LT(telecom_.BytesServed() - atKill, 256u * 1024);
    EXPECT_EQ(telecom_.Transfers(), 0);
    EXPECT_GE(netcom_.BytesServed() + backup_.BytesServed(), kSize - telecom_.BytesServed());
}

// The API stub's set files, through a GET of its lookup path as the lookup sends it.
std::string LookUp(const stub::ApiStub& stub, const std::string& code) {
    const Fetched f = Fetch("http://127.0.0.1:" + std::to_string(stub.port()) +
                            "/?ct=upload_api&ac=get_pick_code_info&pickcode=" + code +
                            "&checksum=Q7x3K9m&version=1169");
    EXPECT_EQ(f.status, 200) << code;
    EXPECT_EQ(f.Header("content-type"), "application/json") << code;
    return f.body;
}

TEST(ApiStubFiles, SetFilesAnswerInTheSamplesShape) {
    stub::ApiStub stub;
    const std::string sha1 = "C6B35E72F0F6C1181A1E1FEED75C4FA4E5011AD6";
    struct Case {
        std::string code;
        std::u16string fileName;
        std::string sha1;
        std::vector<std::string> links;
        std::string reply;
    } cases[] = {
        {"r000000001",
         u"续传测试.bin",
         sha1,
         {"http://127.0.0.1:1/dl/a/x.bin", "http://127.0.0.1:2/dl/b/x.bin"},
         R"({"State":true,"Message":"","FileName":"\u7eed\u4f20\u6d4b\u8bd5.bin","Sha1":")" + sha1 +
             R"(","DownloadUrl":[{"Url":"http://127.0.0.1:1/dl/a/x.bin"},{"Url":"http://127.0.0.1:2/dl/b/x.bin"}]})"},
        {"r000000002",
         u"a\"b\\c.txt",
         "",
         {},
         R"({"State":true,"Message":"","FileName":"a\"b\\c.txt","Sha1":"","DownloadUrl":[]})"},
        // A sample code answers with what was set.
        {std::string(stub::kOneLinkCode),
         u"other.txt",
         "AB",
         {"http://h/1", "http://h/2", "http://h/3"},
         R"({"State":true,"Message":"","FileName":"other.txt","Sha1":"AB","DownloadUrl":[{"Url":"http://h/1"},{"Url":"http://h/2"},{"Url":"http://h/3"}]})"},
    };
    for (const Case& c : cases) {
        stub.SetFile(c.code, c.fileName, c.sha1, c.links);
        EXPECT_EQ(LookUp(stub, c.code), c.reply) << c.code;
        EXPECT_EQ(stub.LookupsOf(c.code), 1) << c.code;
    }

    // Renewal: fresh links and another SHA-1 for the same code.
    stub.SetFile("r000000001", u"x.bin", "0123", {"http://127.0.0.1:3/dl/c/x.bin"});
    EXPECT_EQ(
        LookUp(stub, "r000000001"),
        R"({"State":true,"Message":"","FileName":"x.bin","Sha1":"0123","DownloadUrl":[{"Url":"http://127.0.0.1:3/dl/c/x.bin"}]})");
    EXPECT_EQ(stub.LookupsOf("r000000001"), 2);

    // The other samples answer as before, and every code asked for is counted.
    const std::string dl = "http://127.0.0.1:" + std::to_string(stub.port()) + "/dl/";
    EXPECT_EQ(
        LookUp(stub, std::string(stub::kChineseNameCode)),
        R"({"State":true,"Message":"","FileName":"\u6d4b\u8bd5\u6587\u4ef6.rar","Sha1":"FD9686F5CFC99E1738B27011E192BB4648945BC3","DownloadUrl":[{"Url":")" +
            dl + R"(telecom/%E6%B5%8B%E8%AF%95%E6%96%87%E4%BB%B6.rar"},{"Url":")" + dl +
            R"(netcom/%E6%B5%8B%E8%AF%95%E6%96%87%E4%BB%B6.rar"}]})");
    EXPECT_EQ(LookUp(stub, "unknown001"),
              R"({"State":false,"Message":"\u63d0\u53d6\u7801\u4e0d\u5b58\u5728"})");
    EXPECT_EQ(stub.LookupsOf(stub::kChineseNameCode), 1);
    EXPECT_EQ(stub.LookupsOf("unknown001"), 1);
    EXPECT_EQ(stub.LookupsOf("never00001"), 0);
}

TEST(ApiStubFiles, SetWhileLookupsRun) {
    stub::ApiStub stub;
    std::thread setter([&] {
        for (int i = 0; i < 50; ++i)
            stub.SetFile("r000000009", u"f.bin", std::to_string(i),
                         {"http://h/" + std::to_string(i)});
    });
    for (int i = 0; i < 20; ++i) {
        const std::string reply = LookUp(stub, "r000000009");
        EXPECT_TRUE(reply.rfind(R"({"State":true,"Message":"","FileName":"f.bin",)", 0) == 0 ||
                    reply.rfind(R"({"State":false,)", 0) == 0)
            << reply;
    }
    setter.join();
    EXPECT_EQ(stub.LookupsOf("r000000009"), 20);
}

}  // namespace
}  // namespace quillon::test
