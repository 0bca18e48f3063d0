// The browser hand-offs start the opener set at start; here that is a script that
// records its arguments, never a real browser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "download/ModDown.h"
#include "platform/automation.h"
#include "platform/error.h"
#include "platform/shell.h"
#include "tests/download/download_addresses.h"
#include "tests/support/browser_opener.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::U;

// A recording opener: each start appends "[argument count]<arg>...<arg>\n".
class RecordingBrowser {
public:
    RecordingBrowser() {
        test::WriteFile(dir_.File("opener"),
                        "#!/bin/sh\n"
                        "{ printf '[%d]' \"$#\"; for a in \"$@\"; do printf '<%s>' \"$a\"; done; "
                        "printf '\\n'; } >> '" +
                            Log() + "'\n");
        chmod(dir_.File("opener").c_str(), 0755);
    }
    std::string Log() const { return dir_.File("log"); }
    const test::TempDir& dir() const { return dir_; }

    // The log once it holds want, or what it holds after ten seconds.
    std::string WaitFor(const std::string& want) const {
        std::string got;
        for (int i = 0; i < 1000; ++i) {
            if (access(Log().c_str(), F_OK) == 0) got = test::ReadFile(Log());
            if (got == want || got.size() > want.size()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }

private:
    test::TempDir dir_;
    test::ScopedBrowserOpener opener_{dir_.File("opener")};
};

using test::ErrorNumberOf;

// Addresses that a shell would split or run; the opener must get each whole.
const char* const kAddresses[] = {
    "http://example.com/file.zip",
    "  http://example.com/a b/c d.zip  ",
    "http://example.com/\"quoted\" and 'single'",
    "http://example.com/a;touch pwned;b",
    "http://example.com/$(touch pwned)/`touch pwned`",
    "http://例子.cn/文件 名.rar?q=中文&x=|<>*",
};

TEST(BrowserDownload, HandsTheAddressAsExactlyOneArgument) {
    RecordingBrowser browser;
    std::string want;
    for (const char* address : kAddresses) {
        ModDown::DownloadWithBrowser(U(address));
        want += "[1]<" + std::string(address) + ">\n";
        EXPECT_EQ(browser.WaitFor(want), want);
    }
    EXPECT_NE(access(browser.dir().File("pwned").c_str(), F_OK), 0);
    EXPECT_NE(access("pwned", F_OK), 0);
}

TEST(BrowserDownload, OnlyDownloadAddressesReachTheBrowser) {
    RecordingBrowser browser;
    std::string want;
    for (const char* link : test::kDownloadAddresses) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(ModDown::IsDownloadAddress(U(link)));
        ModDown::DownloadWithBrowser(U(link));
        want += "[1]<" + std::string(link) + ">\n";
        EXPECT_EQ(browser.WaitFor(want), want);
    }

    // With an opener that cannot start, any attempt to start it would fail with
    // error 53: error 5 shows that the link was refused before.
    test::ScopedBrowserOpener missing(browser.dir().File("missing"));
    for (const char* link : test::kNotDownloadAddresses) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(ModDown::IsDownloadAddress(U(link)));
        try {
            ModDown::DownloadWithBrowser(U(link));
            ADD_FAILURE() << "handed to the browser";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), kErrInvalidCall);
            EXPECT_EQ(e.description(),
                      std::string("not a download address (http, https or ftp): ") + link);
        }
    }
    EXPECT_EQ(test::ReadFile(browser.Log()), want);
}

// The opener is xdg-open until one is set; setting one gives back the one before, and
// an empty name is xdg-open again.
TEST(BrowserDownload, TheOpenerIsXdgOpenUntilOneIsSet) {
    const std::string before = shell::SetBrowserOpener("");
    EXPECT_EQ(shell::BrowserOpener(), "xdg-open");
    EXPECT_EQ(shell::SetBrowserOpener("/opt/browser"), "xdg-open");
    EXPECT_EQ(shell::BrowserOpener(), "/opt/browser");
    EXPECT_EQ(shell::SetBrowserOpener(""), "/opt/browser");
    EXPECT_EQ(shell::BrowserOpener(), "xdg-open");
    shell::SetBrowserOpener(before);
}

TEST(BrowserDownload, DoFileDownloadEndsTheAddressAtItsZero) {
    RecordingBrowser browser;
    const char16_t address[] = u"http://a/b\0rest";
    shell::DoFileDownload(address);
    EXPECT_EQ(browser.WaitFor("[1]<http://a/b>\n"), "[1]<http://a/b>\n");
    EXPECT_EQ(ErrorNumberOf([] { shell::DoFileDownload(nullptr); }), kErrInvalidCall);
}

TEST(BrowserDownload, AnOpenerThatCannotStartIsAnError) {
    test::TempDir dir;
    test::WriteFile(dir.File("not-executable"), "#!/bin/sh\n");
    for (std::string opener :
         {dir.File("missing"), dir.File("not-executable"), std::string("quillon-no-such-opener")}) {
        SCOPED_TRACE(opener);
        test::ScopedBrowserOpener scoped(opener);
        EXPECT_EQ(ErrorNumberOf([] { ModDown::DownloadWithBrowser(u"http://x/"); }),
                  kErrFileNotFound);
        auto browser = automation::CreateObject(u"InternetExplorer.Application");
        EXPECT_EQ(ErrorNumberOf([&] {
                      browser->Call(u"Navigate", {automation::Variant::Text(u"http://x/")});
                  }),
                  kErrFileNotFound);
    }
}

TEST(BrowserApplication, VisibleIsStoredAndNavigateOpensTheAddress) {
    RecordingBrowser browser;
    using automation::Variant;
    auto ie = automation::CreateObject(u"InternetExplorer.Application");
    EXPECT_FALSE(ie->GetProperty(u"Visible").AsBool());
    ie->SetProperty(u"Visible", Variant::Bool(true));
    EXPECT_TRUE(ie->GetProperty(u"Visible").AsBool());
    EXPECT_EQ(ErrorNumberOf([&] { ie->SetProperty(u"Visible", Variant::Text(u"yes")); }),
              kErrTypeMismatch);

    // Openers run on their own: wait for each before starting the next, or the two
    // could append to the log in either order.
    ie->Call(u"Navigate", {Variant::Text(u"http://bbs.example.cn/thread 1;$(x)")});
    const std::string first = "[1]<http://bbs.example.cn/thread 1;$(x)>\n";
    ASSERT_EQ(browser.WaitFor(first), first);
    std::u16string byRef = u"http://b/";
    ie->Call(u"Navigate", {Variant::TextRef(byRef)});
    const std::string want = first + "[1]<http://b/>\n";
    EXPECT_EQ(browser.WaitFor(want), want);

    EXPECT_EQ(ErrorNumberOf([&] { ie->Call(u"Navigate", {}); }), kErrInvalidCall);
    EXPECT_EQ(ErrorNumberOf([&] { ie->Call(u"Navigate", {Variant::Int16(1)}); }), kErrTypeMismatch);
    EXPECT_EQ(ErrorNumberOf([&] { ie->Call(u"GoSomewhere", {}); }), kErrMethodNotSupported);
    EXPECT_EQ(ErrorNumberOf([&] { ie->GetProperty(u"Height"); }), kErrMethodNotSupported);
}

}  // namespace
}  // namespace quillon
