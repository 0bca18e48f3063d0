// The download notices on a private session bus that the test starts (dbus-daemon),
// with a stand-in notification service of the test's own on a second connection;
// and, run as a process of its own (--no-bus), a bus address where nothing listens.
#include "app/Notifier.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QVariantMap>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Set by main from --no-bus before any test runs. The fixture tests skip when it is set and the
// no-bus test skips when it is not, so one run of the binary exercises only one of the two groups.
bool gNoBus = false;
QString gBusAddress;  // the private bus; empty in --no-bus runs

// Qt's warnings and messages while a test runs: the notices must cause none.
std::vector<std::string>& Messages() {
    // A function-local static, so the handler installed in main and the tests share one vector.
    // SetUp and the no-bus test clear it, so each test sees only what was logged while it ran.
    static std::vector<std::string> messages;
    return messages;
}
// Installed around RUN_ALL_TESTS, it keeps every Qt message whatever its type. An empty Messages()
// therefore means Qt printed nothing at all, not just no warnings.
void Record(QtMsgType, const QMessageLogContext&, const QString& text) {
    Messages().push_back(text.toStdString());
}

}  // namespace

// The notification service as far as the notices use it: it records each Notify and
// answers with ids from 41 on.
class StandInService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The arguments of one Notify in their wire order, so tests can compare each field separately.
    struct Call {
        QString appName;
        uint replacesId;
        QString appIcon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
    };
    std::vector<Call> calls;

public slots:
    // Exported as a D-Bus method through ExportAllSlots. The id is 40 plus the count after the
    // push: the first call gets 41 and the second 42, the ids that TheActionOpensThatNoticesFolder
    // signals back.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        calls.push_back(
            {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        return 40 + static_cast<uint>(calls.size());
    }
};

namespace quillon::frm115u {
namespace {

class NotifierTest : public ::testing::Test {
protected:
    // Opens a second connection named "server" to the private bus, exports the service object at
    // the standard path and claims the well-known name, so the notifier's own session connection
    // reaches it. Messages are cleared last, so anything logged during this setup does not count
    // against the test.
    void SetUp() override {
        if (gNoBus) GTEST_SKIP() << "run without a bus";
        server_ = QDBusConnection::connectToBus(gBusAddress, QStringLiteral("server"));
        ASSERT_TRUE(server_.isConnected()) << server_.lastError().message().toStdString();
        ASSERT_TRUE(server_.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                           &service_, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server_.registerService(QStringLiteral("org.freedesktop.Notifications")));
        Messages().clear();
    }
    // Undoes SetUp in reverse. Dropping the "server" connection by name lets the next SetUp's
    // connectToBus open a fresh connection rather than reuse this one. Nothing was set up in
    // --no-bus runs.
    void TearDown() override {
        if (gNoBus) return;
        server_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        server_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    // The stand-in's calls once n have arrived.
    const std::vector<StandInService::Call>& WaitForCalls(std::size_t n) {
        (void)QTest::qWaitFor([&] { return service_.calls.size() >= n; }, 5000);
        // The qWaitFor result is ignored: after 5000 ms the vector may hold fewer than n calls,
        // and the callers' size assertions catch that. qWaitFor spins the event loop, which is how
        // incoming Notify calls get dispatched on this thread.
        return service_.calls;
    }

    // Broadcasts ActionInvoked(id, action key) from the service's path and interface, as a
    // notification server does when the user picks an action.
    void EmitAction(uint id, const QString& action) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        signal << id << action;
        ASSERT_TRUE(server_.send(signal));
    }

    // Built with an empty connection name and not connected; SetUp replaces it with the connection
    // from connectToBus.
    QDBusConnection server_{QString()};
    StandInService service_;
};

// The cases show the notice's parts: the first flag picks 下载完成 or 下载失败, the fourth picks the SHA-1
// line of a finished download, the last text is the failure reason, and an empty folder means no
// actions are offered.
TEST_F(NotifierTest, WhatEachNoticeSays) {
    struct Case {
        DownloadNotice notice;
        const char* summary;
        const char* body;
        bool actions;
        const char* category;
    } cases[] = {
        {{true, "报告.pdf", "/home/u/Downloads", true, ""},
         "下载完成",
         "报告.pdf\nSHA-1 校验通过",
         true,
         "transfer.complete"},
        {{true, "a.iso", "/srv/dl", false, ""},
         "下载完成",
         "a.iso\n未校验 SHA-1",
         true,
         "transfer.complete"},
        {{false, "b.zip", "/srv/dl", false, "文件校验失败"},
         "下载失败",
         "b.zip\n文件校验失败",
         true,
         "transfer.error"},
        // Markup in a name or a reason is shown as text.
        {{false, "<b>x</b>&y.txt", "", false, "服务器 <返回> 404"},
         "下载失败",
         "&lt;b&gt;x&lt;/b&gt;&amp;y.txt\n服务器 &lt;返回&gt; 404",
         false,
         "transfer.error"},
    };
    Notifier notifier(true, [](const std::string&) {});
    for (const Case& c : cases) notifier.Notify(c.notice);
    const auto& calls = WaitForCalls(std::size(cases));
    // ASSERT rather than EXPECT, because WaitForCalls may return fewer calls after its timeout and
    // the loop below indexes cases by call.
    ASSERT_EQ(calls.size(), std::size(cases));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(cases[i].body);
        const StandInService::Call& call = calls[i];
        EXPECT_EQ(call.appName, QStringLiteral("Quillon"));
        EXPECT_EQ(call.replacesId, 0u);
        EXPECT_EQ(call.appIcon, QStringLiteral("org.example.Quillon"));
        EXPECT_EQ(call.summary, QString::fromUtf8(cases[i].summary));
        EXPECT_EQ(call.body, QString::fromUtf8(cases[i].body));
        // A flat list of key/label pairs, as the notification spec defines: both "default" and
        // "open-folder" carry the same label.
        const QStringList actions = {"default", "打开所在文件夹", "open-folder", "打开所在文件夹"};
        EXPECT_EQ(call.actions, cases[i].actions ? actions : QStringList());
        EXPECT_EQ(call.hints.value("category").toString(), QString::fromUtf8(cases[i].category));
        EXPECT_EQ(call.hints.value("desktop-entry").toString(), "org.example.Quillon");
        // -1 leaves the expiry to the server.
        EXPECT_EQ(call.expireTimeout, -1);
    }
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// The notice from the enabled notifier serves as a marker. After it arrives, a further 200 ms
// gives any call from the disabled notifier time to show up before the count is checked.
TEST_F(NotifierTest, NoticesOffSendNothing) {
    Notifier off(false, [](const std::string&) {});
    off.Notify({true, "a.iso", "/srv/dl", true, ""});
    off.Notify({false, "b.zip", "/srv/dl", false, "x"});
    // A notice sent after them arrives alone.
    Notifier on(true, [](const std::string&) {});
    on.Notify({true, "c.txt", "/srv/c", true, ""});
    const auto& calls = WaitForCalls(1);
    QTest::qWait(200);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body, QStringLiteral("c.txt\nSHA-1 校验通过"));
}

// The action opens the folder of the notice it belongs to; an id this notifier did
// not send, or an action it did not offer, opens nothing.
TEST_F(NotifierTest, TheActionOpensThatNoticesFolder) {
    std::vector<std::string> opened;
    // The callback records folders instead of opening them, so each case can compare exactly which
    // folders an action opened.
    Notifier notifier(true, [&](const std::string& folder) { opened.push_back(folder); });
    notifier.Notify({true, "a.iso", "/srv/first", true, ""});
    notifier.Notify({false, "b.zip", "/srv/second", false, "文件校验失败"});
    ASSERT_EQ(WaitForCalls(2).size(), 2u);
    QTest::qWait(100);  // the replies with the ids reach the notifier

    struct Case {
        uint id;
        const char* action;
        std::vector<std::string> opened;
    } cases[] = {
        {42, "open-folder", {"/srv/second"}}, {41, "open-folder", {"/srv/first"}},
        {41, "default", {"/srv/first"}},      {7, "open-folder", {}},
        {41, "something-else", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.action);
        opened.clear();
        // The case's signal and the marker are sent on the same connection, so the marker is
        // handled after the case's action.
        EmitAction(c.id, QString::fromUtf8(c.action));
        // A marker signal after it: once the marker is seen, the action has been handled.
        EmitAction(41, "open-folder");
        (void)QTest::qWaitFor(
            [&] {
                // The size condition keeps the wait from ending on a case's own "/srv/first". For
                // {41, "default"}, the case adds "/srv/first" and the marker adds another, giving
                // size 2 ≥ 1 + 1; popping the marker leaves ["/srv/first"]. For {7, …}, only the
                // marker arrives: size 1, and popping it leaves [].
                return !opened.empty() && opened.back() == "/srv/first" &&
                       opened.size() >= c.opened.size() + 1;
            },
            5000);
        ASSERT_FALSE(opened.empty());
        opened.pop_back();
        EXPECT_EQ(opened, c.opened);
    }
}

// No notification service on the bus: the call fails at once, quietly.
TEST_F(NotifierTest, WithoutAServiceNothingHappens) {
    // Only the name is released; the object stays exported on server_. With no owner of the name,
    // the bus answers the notifier's call with an error.
    server_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    std::vector<std::string> opened;
    Notifier notifier(true, [&](const std::string& folder) { opened.push_back(folder); });
    QElapsedTimer timer;
    timer.start();
    notifier.Notify({true, "a.iso", "/srv/dl", true, ""});
    // Times only the Notify call itself: under 500 ms means it did not block waiting for a reply.
    EXPECT_LT(timer.elapsed(), 500);
    QTest::qWait(300);
    EXPECT_TRUE(service_.calls.empty());
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// DBUS_SESSION_BUS_ADDRESS names a socket where nothing listens.
TEST(NotifierWithoutBus, NotifyReturnsQuietlyAndQuickly) {
    // In bus runs, main points DBUS_SESSION_BUS_ADDRESS at the live private bus, so this case
    // would not test the unreachable socket.
    if (!gNoBus) GTEST_SKIP() << "run with --no-bus";
    Messages().clear();
    Notifier notifier(true, [](const std::string&) { ADD_FAILURE() << "opened a folder"; });
    QElapsedTimer timer;
    timer.start();
    notifier.Notify({true, "a.iso", "/srv/dl", true, ""});
    notifier.Notify({false, "b.zip", "/srv/dl", false, "x"});
    // The limit covers both calls together.
    EXPECT_LT(timer.elapsed(), 1000);
    QTest::qWait(200);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillon::frm115u

int main(int argc, char** argv) {
    // The QCoreApplication exists before InitGoogleTest. InitGoogleTest strips gtest's own flags
    // from argv, leaving --no-bus for the loop below.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-bus") == 0) gNoBus = true;

    // Declared before daemon, so the directory holding the socket is removed only after the daemon
    // object is destroyed.
    quillon::test::TempDir dir;
    const std::string socket = dir.File("bus");
    QProcess daemon;
    // -1 marks that there is no socket to close at the end.
    int unbound = -1;
    if (gNoBus) {
        // A socket file that was bound and never listened on: connecting is refused.
        unbound = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // address is zero-initialised and at most size − 1 bytes are copied, so sun_path stays
        // terminated; a longer path would be cut short.
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (::bind(unbound, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("bind");
            return 1;
        }
        // Set before RUN_ALL_TESTS, so any session-bus connection made during the tests reads this
        // address.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + socket.c_str());
    } else {
        // --nofork keeps the daemon a child of this QProcess so terminate reaches it.
        // --print-address writes the bus address as a line on stdout.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {"--session", "--nofork", "--print-address",
                      "--address=unix:path=" + QString::fromStdString(socket)});
        if (!daemon.waitForStarted(5000)) {
            std::fprintf(stderr, "dbus-daemon does not start (scripts/deps.sh installs it)\n");
            return 1;
        }
        // Stops once a whole line is buffered, or when waitForReadyRead fails or times out. In
        // that case readLine yields nothing and the empty check below reports it.
        while (!daemon.canReadLine() && daemon.waitForReadyRead(5000)) {
        }
        gBusAddress = QString::fromUtf8(daemon.readLine()).trimmed();
        if (gBusAddress.isEmpty()) {
            std::fprintf(stderr, "dbus-daemon printed no address\n");
            return 1;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", gBusAddress.toUtf8());
    }
    // Installed only after the bus is set up, so only messages logged during the tests are
    // recorded.
    qInstallMessageHandler(Record);
    const int result = RUN_ALL_TESTS();
    qInstallMessageHandler(nullptr);
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    // terminate asks the daemon to quit; if it is still running after 5 s, kill ends it.
    if (daemon.state() != QProcess::NotRunning) {
        daemon.terminate();
        if (!daemon.waitForFinished(5000)) daemon.kill();
        daemon.waitForFinished(5000);
    }
    if (unbound >= 0) ::close(unbound);
    return result;
}

#include "notifier_test.moc"
