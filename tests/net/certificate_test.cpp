// A server whose certificate nobody trusts. Met as the request's https proxy, the
// call shows the certificate message and fails; the certificate is never accepted.
// A redirect to it leaves http and is refused before it connects, with no message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "net/mGetJson.h"
#include "net/msInet.h"
#include "settings/Settings.h"
#include "tests/net/net_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_server.h"

namespace quillon::test {
namespace {

TEST(CertificateTest, AnUntrustedCertificateShowsTheMessageAndFails) {
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl program";
    TempDir dir;
    UntrustedTlsServer tls(dir);
    if (!tls.running()) GTEST_SKIP() << "openssl s_server did not start";
    const std::string https = "https://127.0.0.1:" + std::to_string(tls.port());
    struct Case {
        const char* name;
        bool viaProxy;  // the untrusted server is the proxy; else a redirect points at it
        mGetJson::FetchFailure failure;
        std::size_t boxes;
    } cases[] = {
        {"https proxy", true, mGetJson::FetchFailure::CertificateRefused, 1},
        {"redirect to https", false, mGetJson::FetchFailure::RedirectRefused, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server([&](const HttpRequestSeen&, int) {
            return HttpReply{HttpResponse(302, "", "Location: " + https + "/\r\n")};
        });
        EnvGuard env;
        ClearProxies(env);
        mGetJson::Settings settings = mGetJson::RequestSettings(settings::Settings{});
        settings.host = "127.0.0.1";
        settings.port = server.port();
        if (c.viaProxy) env.Set("http_proxy", https);
        RecordingDialogs dialogs;
        msInet::OpenInternetSession();
        const mGetJson::FetchResult r = mGetJson::FetchPickCodeReply(u"abc", settings);
        msInet::CloseInternetHandles();
        EXPECT_EQ(r.text, u"");
        EXPECT_EQ(r.failure, c.failure) << r.reason;
        ASSERT_EQ(dialogs.shown.size(), c.boxes);
        if (c.boxes == 1) {
            EXPECT_EQ(dialogs.shown[0].text, U("验证出错！"));
            EXPECT_EQ(dialogs.shown[0].caption, u"Quillon");
            EXPECT_EQ(dialogs.shown[0].icon, MsgBoxIcon::None);
        }
        // No resend that would accept it; through the proxy nothing reaches the server.
        EXPECT_EQ(server.Requests().size(), c.viaProxy ? 0u : 1u);
    }
}

}  // namespace
}  // namespace quillon::test
