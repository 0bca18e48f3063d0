// An https redirect to a server whose certificate nobody trusts: the call shows the
// certificate message and fails; the certificate is never accepted.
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
    const std::string target = "https://127.0.0.1:" + std::to_string(tls.port()) + "/";
    HttpServer server([&](const HttpRequestSeen&, int) {
        return HttpReply{HttpResponse(302, "", "Location: " + target + "\r\n")};
    });
    EnvGuard env;
    ClearProxies(env);
    mGetJson::Settings settings = mGetJson::RequestSettings(settings::Settings{});
    settings.host = "127.0.0.1";
    settings.port = server.port();
    RecordingDialogs dialogs;
    msInet::OpenInternetSession();
    EXPECT_EQ(mGetJson::FetchPickCodeInfo(u"abc", settings), u"");
    msInet::CloseInternetHandles();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, U("验证出错！"));
    EXPECT_EQ(dialogs.shown[0].caption, u"Quillon");
    EXPECT_EQ(dialogs.shown[0].icon, MsgBoxIcon::None);
    EXPECT_EQ(server.Requests().size(), 1u);  // no resend that would accept it
}

}  // namespace
}  // namespace quillon::test
