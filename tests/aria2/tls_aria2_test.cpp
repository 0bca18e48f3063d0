// aria2 over https: real aria2c processes with --rpc-secure and certificates the test
// makes. The certificate is always checked (its chain and its host name), aria2_ca_file
// names the authorities to trust, every way it fails says what is wrong and what to
// set, in the client's failure, the look at aria2 and the configured aria2 alike, and
// nothing falls back to http.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "aria2/Aria2Client.h"
#include "aria2/Downloads.h"
#include "aria2/Probe.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/http_server.h"
#include "tests/support/results.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_support.h"

namespace quillon::test {
namespace {

using aria2::Client;
using aria2::Endpoint;

// Every daemon and endpoint here uses this secret, and the failure cases check that it never
// appears in a message.
constexpr const char* kSecret = "tls-s3cret";

// The first line of `aria2c --version`'s output, "aria2 version X": X.
std::string InstalledAria2Version() {
    // This is the same aria2c binary that SetUp requires. Its version is what GetVersion and
    // LookAtAria2 must report.
    const RunResult r = RunProgram({"/usr/bin/aria2c", "--version"});
    const std::string first = r.out.substr(0, r.out.find('\n'));
    constexpr std::string_view kLead = "aria2 version ";
    // rfind at position 0 is a prefix test. A first line without that lead, or empty output, gives
    // "", which the caller asserts against. Output with no newline makes find return npos, so the
    // whole output counts as the first line.
    return first.rfind(kLead, 0) == 0 ? first.substr(kLead.size()) : std::string();
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    // The search resumes after the inserted text, so a replacement that itself contains `what` is
    // not scanned again.
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The settings of an aria2 configured in aria2_rpc at that endpoint.
aria2::DownloadSettings Configured(const Endpoint& endpoint) {
    aria2::DownloadSettings settings;
    settings.endpoint = endpoint;
    // With rpcConfigured set, FindOrStartAria2 reports this endpoint's failure word for word and
    // starts no aria2 of its own, as the failure cases below expect.
    settings.rpcConfigured = true;
    settings.secretOrigin = "aria2_secret";
    return settings;
}

// The certificates, made once for all the tests here.
class TlsAria2Test : public ::testing::Test {
protected:
    // The certificates live across every test of the suite, so they are held through static
    // pointers. folder_ is made first because the certificate files live in it, and
    // TearDownTestSuite deletes them in the reverse order.
    static void SetUpTestSuite() {
        folder_ = new TempDir;
        certificates_ = new TestCertificates(MakeTestCertificates(*folder_));
    }
    static void TearDownTestSuite() {
        delete certificates_;
        delete folder_;
    }
    void SetUp() override {
        // A missing aria2c makes each test here fail rather than be skipped.
        if (::access("/usr/bin/aria2c", X_OK) != 0) GTEST_FAIL() << "aria2c is not installed";
        // If making the certificates failed, each test stops with the reason recorded in why.
        ASSERT_TRUE(certificates_->made) << certificates_->why;
        ClearProxies(env_);
    }
    // An aria2c with https RPC and that certificate.
    std::unique_ptr<Aria2Daemon> Secure(const std::string& certificate) const {
        // Every daemon downloads into dir_ and uses the suite's one key, so only the certificate
        // differs. The first test expects the report's dir to be dir_.
        return std::make_unique<Aria2Daemon>(dir_.path(), kSecret, certificate, certificates_->key);
    }
    static const TestCertificates& Certificates() { return *certificates_; }

    EnvGuard env_;
    TempDir dir_;

private:
    static TempDir* folder_;
    static TestCertificates* certificates_;
};

// Both stay null until SetUpTestSuite runs.
TempDir* TlsAria2Test::folder_ = nullptr;
TestCertificates* TlsAria2Test::certificates_ = nullptr;

TEST_F(TlsAria2Test, WithTheTestAuthorityInCaFileEverythingWorks) {
    const std::unique_ptr<Aria2Daemon> daemon = Secure(Certificates().server);
    ASSERT_TRUE(daemon->running());
    const std::string port = std::to_string(daemon->port());
    const std::string version = InstalledAria2Version();
    ASSERT_FALSE(version.empty());
    // The certificate names both.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const Endpoint endpoint{
            "https://" + host + ":" + port + "/jsonrpc", kSecret, {}, Certificates().ca};
        Client client(endpoint);
        const auto got = client.GetVersion();
        ASSERT_TRUE(got.ok()) << WordsOf(got);
        EXPECT_EQ(got.value(), version);
        // A call that went through has no certificate trouble to tell.
        EXPECT_THROW((void)got.failure(), std::bad_variant_access);

        const aria2::DownloadSettings settings = Configured(endpoint);
        const aria2::Aria2Report report = aria2::LookAtAria2(settings, 5000);
        EXPECT_TRUE(report.usable()) << report.problem;
        EXPECT_EQ(report.problem, "");
        EXPECT_EQ(report.version, version);
        EXPECT_TRUE(report.secretAccepted);
        // The report names the folder the daemon was started with, which shows it read aria2's own
        // settings over https.
        EXPECT_EQ(report.dir, dir_.path());
        const auto found = aria2::FindOrStartAria2(settings);
        EXPECT_TRUE(found.ok()) << WordsOf(found);
    }

    // A download handed over https goes as any other.
    HttpServer site([](const HttpRequestSeen&, int) {
        return HttpReply{HttpResponse(200, "a small file over https RPC\n",
                                      "Content-Type: application/octet-stream\r\n")};
    });
    Client client({daemon->url(), kSecret, {}, Certificates().ca});
    const auto added = client.AddUri(
        {"http://127.0.0.1:" + std::to_string(site.port()) + "/small.txt"}, {{"out", "small.txt"}});
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    aria2::Status status;
    // The loop polls every 25 ms at most 400 times, about 10 s in all, and stops early on Complete
    // or Error. status starts in neither state, so the first poll always runs.
    for (int i = 0;
         i < 400 && status.state != aria2::State::Complete && status.state != aria2::State::Error;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const auto told = client.TellStatus(added.value());
        ASSERT_TRUE(told.ok()) << WordsOf(told);
        status = told.value();
    }
    // If the download ended any other way, aria2's error message is printed.
    EXPECT_EQ(status.state, aria2::State::Complete) << status.errorMessage;
    EXPECT_EQ(ReadFile(dir_.File("small.txt")), "a small file over https RPC\n");
}

// These pick, for each case, which of the five daemons to reach and what aria2_ca_file holds.
enum class Server { Secure, Expired, NotYetValid, OtherHost, Plain };
enum class CaFile { None, Test, Other, Missing, Folder, NotPem };

TEST_F(TlsAria2Test, EachProblemOfTheConnectionIsNamedWithWhatToSet) {
    const TestCertificates& c = Certificates();
    const std::string notPem = dir_.File("not-pem.pem");
    WriteFile(notPem, "these are no certificates\n");
    const std::unique_ptr<Aria2Daemon> secure = Secure(c.server);
    const std::unique_ptr<Aria2Daemon> expired = Secure(c.expired);
    const std::unique_ptr<Aria2Daemon> notYetValid = Secure(c.notYetValid);
    const std::unique_ptr<Aria2Daemon> otherHost = Secure(c.otherHost);
    // This daemon has no certificate and speaks plain http, for the case that sends https to it.
    const auto plain = std::make_unique<Aria2Daemon>(dir_.path(), kSecret);
    for (const Aria2Daemon* d :
         {secure.get(), expired.get(), notYetValid.get(), otherHost.get(), plain.get()})
        ASSERT_TRUE(d->running());

    struct Case {
        const char* name;
        Server server;
        const char* scheme;
        CaFile caFile;
        // This is the libcurl result code expected in failure().code, and its value decides which
        // words the problem gets.
        int curlCode;
        CertificateTrouble certificate;
        // {PORT}: the server's port; {CA}, {OTHER}, {DIR}, {NOTPEM}: the files and the
        // folder.
        const char* problem;
    } cases[] = {
        {"no aria2_ca_file", Server::Secure, "https", CaFile::None, 60,
         CertificateTrouble::Untrusted,
         "aria2 at https://127.0.0.1:{PORT}/jsonrpc: its certificate is not trusted (SSL "
         "certificate problem: unable to get local issuer certificate); for a NAS's own "
         "certificate authority set aria2_ca_file"},
        {"another authority in aria2_ca_file", Server::Secure, "https", CaFile::Other, 60,
         CertificateTrouble::Untrusted,
         "aria2 at https://127.0.0.1:{PORT}/jsonrpc: its certificate is not trusted (SSL "
         "certificate problem: unable to get local issuer certificate); no certificate "
         "authority in aria2_ca_file ({OTHER}) signed it"},
        {"an expired certificate", Server::Expired, "https", CaFile::Test, 60,
         CertificateTrouble::Expired,
         "aria2 at https://127.0.0.1:{PORT}/jsonrpc: its certificate has expired (SSL "
         "certificate problem: certificate has expired); aria2 needs a renewed one "
         "(--rpc-certificate)"},
        {"a certificate not valid yet", Server::NotYetValid, "https", CaFile::Test, 60,
         CertificateTrouble::NotYetValid,
         "aria2 at https://127.0.0.1:{PORT}/jsonrpc: its certificate is not valid yet (SSL "
         "certificate problem: certificate is not yet valid); check the clocks of this machine "
         "and aria2's"},
        {"a certificate for another host", Server::OtherHost, "https", CaFile::Test, 60,
         CertificateTrouble::OtherHost,
         "aria2 at https://127.0.0.1:{PORT}/jsonrpc: its certificate is not made out for "
         "127.0.0.1 (SSL: no alternative certificate subject name matches target host name "
         "'127.0.0.1'); use in aria2_rpc the host name it is made out for"},
        {"aria2_ca_file missing", Server::Secure, "https", CaFile::Missing, 77,
         CertificateTrouble::None,
         "aria2 at https://127.0.0.1:{PORT}/jsonrpc cannot be checked: aria2_ca_file "
         "({DIR}/missing.pem) cannot be read: No such file or directory"},
        {"aria2_ca_file a folder", Server::Secure, "https", CaFile::Folder, 77,
         CertificateTrouble::None,
         "aria2 at https://127.0.0.1:{PORT}/jsonrpc cannot be checked: aria2_ca_file ({DIR}) "
         "cannot be read: Is a directory"},
        {"aria2_ca_file not PEM", Server::Secure, "https", CaFile::NotPem, 77,
         CertificateTrouble::None,
         "aria2 at https://127.0.0.1:{PORT}/jsonrpc cannot be checked: aria2_ca_file "
         "({NOTPEM}) holds no certificate in PEM form (error setting certificate file: "
         "{NOTPEM})"},
        {"http to the https port", Server::Secure, "http", CaFile::Test, 1,
         CertificateTrouble::None,
         "aria2 at http://127.0.0.1:{PORT}/jsonrpc: the answer is no HTTP (Received HTTP/0.9 "
         "when not allowed); an aria2 with --rpc-secure wants an https:// address"},
        {"https to an http port", Server::Plain, "https", CaFile::Test, 35,
         CertificateTrouble::None,
         "aria2 at https://127.0.0.1:{PORT}/jsonrpc: no TLS connection (OpenSSL SSL_connect: "
         "SSL_ERROR_SYSCALL in connection to 127.0.0.1:{PORT} ); an aria2 without "
         "--rpc-secure wants an http:// address"},
    };
    // Each case builds its endpoint from its scheme, the chosen daemon's port and the chosen CA
    // file. The same failure must then come out of three paths: the client, LookAtAria2 and
    // FindOrStartAria2.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Aria2Daemon& daemon = k.server == Server::Secure        ? *secure
                                    : k.server == Server::Expired     ? *expired
                                    : k.server == Server::NotYetValid ? *notYetValid
                                    : k.server == Server::OtherHost   ? *otherHost
                                                                      : *plain;
        const std::string port = std::to_string(daemon.port());
        // CaFile::None gives an empty path, meaning no aria2_ca_file is set.
        const std::string caFile = k.caFile == CaFile::Test      ? c.ca
                                   : k.caFile == CaFile::Other   ? c.otherCa
                                   : k.caFile == CaFile::Missing ? dir_.File("missing.pem")
                                   : k.caFile == CaFile::Folder  ? dir_.path()
                                   : k.caFile == CaFile::NotPem  ? notPem
                                                                 : std::string();
        const Endpoint endpoint{
            std::string(k.scheme) + "://127.0.0.1:" + port + "/jsonrpc", kSecret, {}, caFile};
        // Placeholders are filled only here because the port is known only once the daemon runs;
        // "{PORT}" becomes the daemon's port wherever it appears.
        std::string problem = k.problem;
        ReplaceAll(problem, "{PORT}", port);
        ReplaceAll(problem, "{OTHER}", c.otherCa);
        ReplaceAll(problem, "{NOTPEM}", notPem);
        ReplaceAll(problem, "{DIR}", dir_.path());

        // A single GetVersion call yields the failure whose kind, code and certificate sort feed
        // TlsProblem.
        const auto got = Client(endpoint).GetVersion();
        EXPECT_EQ(got.failure().kind, Failure::Transport);
        EXPECT_EQ(got.failure().code, k.curlCode) << WordsOf(got);
        EXPECT_EQ(got.failure().certificate, k.certificate);
        EXPECT_EQ(aria2::TlsProblem(endpoint, got.failure()), problem);

        // The same words from the look at aria2 and from the configured aria2.
        const aria2::DownloadSettings settings = Configured(endpoint);
        const aria2::Aria2Report report = aria2::LookAtAria2(settings, 5000);
        // No case here reaches aria2, so the report must say it does not answer, not merely that
        // it is unusable.
        EXPECT_FALSE(report.answers);
        EXPECT_FALSE(report.usable());
        EXPECT_EQ(report.problem, problem);
        const auto found = aria2::FindOrStartAria2(settings);
        EXPECT_EQ(found.failure().kind, Failure::Transport);
        EXPECT_EQ(found.failure().message, problem);
        // The failure message repeats the address and the setting names, but never the secret.
        EXPECT_EQ(found.failure().message.find(kSecret), std::string::npos);
    }
}

// Other failures are not the connection's security: no words from TlsProblem.
TEST(TlsProblem, OnlyForTheConnectionsSecurity) {
    // The endpoint is https with no secret and no CA file, so any words TlsProblem gave could come
    // only from the failure's kind and code.
    const Endpoint endpoint{"https://127.0.0.1:6800/jsonrpc", "", {}, ""};
    const struct {
        const char* name;
        Failure::Kind kind;
        int code;
    } cases[] = {
        {"refused", Failure::Transport, 7},
        {"timed out", Failure::Transport, 28},
        {"not JSON-RPC", Failure::Transport, 0},
        {"an answer that is no HTTP over https", Failure::Transport, 1},
        {"an error object", Failure::Rpc, 60},
        {"another user's listener", Failure::Untrusted, 0},
    };
    // Kind and scheme both matter here. An Rpc failure with the same code as a certificate failure
    // gives no words. Code 1, which gave words above for an http address, gives none for this
    // https address.
    for (const auto& k : cases)
        EXPECT_EQ(aria2::TlsProblem(endpoint, Fail(k.kind, "w", k.code)), "") << k.name;
}

}  // namespace
}  // namespace quillon::test
