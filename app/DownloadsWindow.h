// The downloads window (下载列表): every download of the history with its progress, and
// the actions on them, which it passes on to DownloadActions without waiting. Its
// column layout and geometry are kept in the state folder between runs.
#pragma once

#include <QMainWindow>
#include <QSortFilterProxyModel>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/DownloadRows.h"
#include "app/DownloadsModel.h"
#include "settings/Settings.h"

class QAction;
class QLabel;
class QTableView;

namespace quillon::frm115u {

// The aria2 that takes the downloads, as the window tells it, and how files on another
// machine are reached from here.
struct Aria2Place {
    std::string host;     // aria2_rpc's host; empty: Quillon's own aria2 on this machine
    bool remote = false;  // on another machine (aria2_remote)
    settings::PathMap pathMap;  // path_map; none when its remote folder is empty
};

class DownloadsWindow : public QMainWindow {
public:
    enum class DeleteAnswer { Cancel, TaskOnly, TaskAndFile };
    // The name of the layout file in the state folder.
    static constexpr const char* kLayoutFile = "downloads-window.ini";

    // stateDir: $XDG_STATE_HOME/quillon; empty keeps nothing between runs.
    DownloadsWindow(DownloadActions& actions, std::string stateDir, QWidget* parent = nullptr);
    ~DownloadsWindow() override;

    // Takes a refresh of the rows.
    void ShowRows(SharedRows rows);
    // Tells which aria2 takes the downloads (in the status bar), and maps the paths of a
    // remote one's files for 打开文件 and 打开所在文件夹.
    void SetAria2Place(Aria2Place place);
    // Shows and raises the window, and selects and scrolls to the id's row (once it
    // arrives, when a refresh has not brought it yet).
    void Reveal(std::int64_t id);

    // The ids of the selected rows, in the order shown.
    std::vector<std::int64_t> SelectedIds() const;
    DownloadsModel& model() { return model_; }
    QTableView* view() const { return view_; }

    // Asks whether deleting the downloads named takes their files too: a box with
    // 仅删除任务 / 删除任务和文件 / 取消. Tests put their own answer here.
    std::function<DeleteAnswer(const QStringList& names)> askDelete;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    std::vector<const DownloadRow*> SelectedRows() const;
    // The file or folder of a download on this machine (a remote one's through
    // path_map); empty when it cannot be reached from here.
    std::string LocalFile(const DownloadRow& row) const;
    std::string LocalFolder(const DownloadRow& row) const;
    bool Openable(const DownloadRow& row) const;
    bool HasFolder(const DownloadRow& row) const;
    const DownloadRow* FileToOpen() const;
    bool SelectId(std::int64_t id);
    void UpdateActions();
    void Run(DownloadAction action, std::vector<std::int64_t> ids, const QString& what);
    void ActOnSelected(DownloadAction action, bool (*applies)(const DownloadRow&),
                       const QString& what);
    void Delete();
    void OpenFile();
    void OpenFolder();
    void CopyLinks();
    void RestoreLayout();
    void SaveLayout();
    QString LayoutPath() const;
    DeleteAnswer AskDeleteBox(const QStringList& names);

    DownloadActions& actions_;
    std::string stateDir_;
    Aria2Place place_;
    QLabel* aria2Label_ = nullptr;
    DownloadsModel model_;
    QSortFilterProxyModel proxy_;
    QTableView* view_ = nullptr;
    std::optional<std::int64_t> pendingReveal_;
    QAction* pause_ = nullptr;
    QAction* resume_ = nullptr;
    QAction* retry_ = nullptr;
    QAction* remove_ = nullptr;
    QAction* openFile_ = nullptr;
    QAction* openFolder_ = nullptr;
    QAction* copyLinks_ = nullptr;
    QAction* pauseAll_ = nullptr;
    QAction* resumeAll_ = nullptr;
    QAction* clearEnded_ = nullptr;
};

}  // namespace quillon::frm115u
