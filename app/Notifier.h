// Notifier: the desktop notice when a download ends, sent to the notification service
// over the session bus (the Desktop Notifications interface, org.freedesktop.Notifications).
#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace quillon::frm115u {

// What a notice says about one download that ended.
struct DownloadNotice {
    bool complete = false;  // else it failed
    std::string name;       // the file's name
    std::string folder;     // the folder it lies in; empty: no "open the folder" action
    bool checked = false;   // complete: aria2 checked the SHA-1
    std::string reason;     // failed: why
};

class Notifier : public QObject {
    Q_OBJECT

public:
    // openFolder runs on this object's thread when the user picks a notice's action.
    Notifier(bool enabled, std::function<void(const std::string& folder)> openFolder,
             QObject* parent = nullptr);

    // Sends the notice without waiting for the service. Nothing happens when notices
    // are off, or without a session bus or a notification service.
    void Notify(const DownloadNotice& notice);

    // The most notices whose actions are remembered: a service that never reports a
    // notice closed cannot make the list grow without bound.
    static constexpr std::size_t kRemembered = 64;

private slots:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    bool Connect();
    void Remember(std::uint32_t id, std::string folder);

    bool enabled_;
    std::function<void(const std::string&)> openFolder_;
    enum class Bus { Unknown, Connected, Absent } bus_ = Bus::Unknown;
    std::deque<std::pair<std::uint32_t, std::string>> sent_;  // id, folder
};

}  // namespace quillon::frm115u
