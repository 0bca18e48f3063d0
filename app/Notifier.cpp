/*
 * Sends a desktop notice when a download ends, and runs openFolder when the user picks that
 * notice's action. Connect subscribes to the service's signals once. Notify sends the call without
 * waiting, and Remember stores the id from the reply with its folder in sent_. ActionInvoked looks
 * ids up in sent_, and NotificationClosed drops them.
 */
#include "app/Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>

namespace quillon::frm115u {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpenFolder = QStringLiteral("open-folder");

QString Text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

Notifier::Notifier(bool enabled, std::function<void(const std::string& folder)> openFolder,
                   QObject* parent)
    : QObject(parent), enabled_(enabled), openFolder_(std::move(openFolder)) {}

bool Notifier::Connect() {
    // The first attempt's outcome is kept: bus_ becomes Absent before any step can fail, so a
    // failure is never retried, and only full success reaches Connected.
    if (bus_ != Bus::Unknown) return bus_ == Bus::Connected;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus_ = Bus::Absent;
    if (!bus.isConnected()) return false;
    // The sender given by its well-known name: another program on the bus cannot
    // open folders by sending these signals.
    if (!bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(ActionInvoked(uint, QString))))
        return false;
    // This subscription's result is unchecked; without it, entries leave sent_ only through the
    // kRemembered bound.
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(NotificationClosed(uint, uint)));
    bus_ = Bus::Connected;
    return true;
}

void Notifier::Notify(const DownloadNotice& notice) {
    if (!enabled_ || !Connect()) return;
    // Services that show markup read the body as markup; a file name is only text.
    QString body = Text(notice.name).toHtmlEscaped() + QLatin1Char('\n');
    if (notice.complete)
        body += notice.checked ? QStringLiteral("SHA-1 校验通过") : QStringLiteral("未校验 SHA-1");
    else
        body += Text(notice.reason).toHtmlEscaped();
    // Actions come as key and label pairs. Clicking the notice (default) and kOpenFolder are both
    // offered, and ActionInvoked handles both alike.
    QStringList actions;
    if (!notice.folder.empty())
        actions << QStringLiteral("default") << QStringLiteral("打开所在文件夹") << kOpenFolder
                << QStringLiteral("打开所在文件夹");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.example.Quillon"));
    hints.insert(QStringLiteral("category"), notice.complete ? QStringLiteral("transfer.complete")
                                                             : QStringLiteral("transfer.error"));

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // In the interface's order: application name, 0 for a new notice rather than a replacement,
    // icon, summary, body, actions, hints, and -1 to leave the timeout to the service.
    call << QStringLiteral("Quillon") << uint{0} << QStringLiteral("org.example.Quillon")
         << (notice.complete ? QStringLiteral("下载完成") : QStringLiteral("下载失败")) << body
         << actions << hints << int{-1};
    // No service answers with an error at once; it is dropped like any other error.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    // The folder is copied because the notice may be gone when the reply arrives; the watcher is
    // deleted after its one reply.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, folder = notice.folder](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (!reply.isError() && !folder.empty()) Remember(reply.value(), folder);
            });
}

// An id reused by the service first loses its older entry. Past kRemembered the oldest goes, so
// the 65th notice pushes out the first.
void Notifier::Remember(std::uint32_t id, std::string folder) {
    std::erase_if(sent_, [id](const auto& entry) { return entry.first == id; });
    sent_.emplace_back(id, std::move(folder));
    if (sent_.size() > kRemembered) sent_.pop_front();
}

void Notifier::ActionInvoked(uint id, const QString& action) {
    if (action != kOpenFolder && action != QStringLiteral("default")) return;
    const auto it = std::find_if(sent_.begin(), sent_.end(),
                                 [id](const auto& entry) { return entry.first == id; });
    if (it == sent_.end()) return;
    // Copied out so the callback may change sent_ safely; the entry stays until the notice closes.
    const std::string folder = it->second;
    if (openFolder_) openFolder_(folder);
}

void Notifier::NotificationClosed(uint id, uint /*reason*/) {
    std::erase_if(sent_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace quillon::frm115u
