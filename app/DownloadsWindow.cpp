/*
 * Shows the download history in a sortable table and runs the actions a user picks on it. The
 * table reads DownloadsModel through proxy_, a sorting proxy, so every selected index is mapped
 * back to the model before its row is read. Each refresh arrives through ShowRows, which updates
 * the model, retries a pending Reveal and re-enables the actions. Pause, resume, retry, remove,
 * open and copy work on the selected rows, and the "all" actions work on the whole list. Every
 * request goes through Run to DownloadActions, and any failures come back as a status bar message.
 * Column layout and window geometry are kept in an INI file in the state folder: the constructor
 * restores them, and a hide or destroying the window while visible saves them.
 */
#include "app/DownloadsWindow.h"

#include <sys/stat.h>

#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "aria2/Files.h"
#include "downloads/Downloads.h"
#include "platform/shell.h"
#include "platform/ui.h"

namespace quillon::frm115u {

namespace {

using downloads::State;

// RestoreLayout ignores a stored file whose version differs, so raising this discards every saved
// layout.
constexpr int kLayoutVersion = 1;
// The most failures named in one status message; the rest are only counted.
constexpr int kFailuresShown = 3;

// Uses the string's size instead of stopping at a terminating zero, so the bytes are read exactly
// as UTF-8.
QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// These state tests decide both which actions UpdateActions enables and which selected rows
// ActOnSelected sends, so a mixed selection only sends the rows that qualify.
bool Pausable(const DownloadRow& row) {
    return row.record.state == State::Waiting || row.record.state == State::Active;
}
bool Resumable(const DownloadRow& row) { return row.record.state == State::Paused; }
bool Retriable(const DownloadRow& row) {
    return row.record.state == State::Failed || row.record.state == State::Removed;
}
bool HasLink(const DownloadRow& row) { return !row.record.links.empty(); }

// The folder of the download: its dir, else the parent of its path.
std::string FolderOf(const downloads::Record& record) {
    // For example, an empty dir and the path "/data/a/b.iso" give "/data/a". An empty dir and an
    // empty path give an empty string, which callers read as no folder.
    if (!record.dir.empty()) return record.dir;
    if (record.path.empty()) return {};
    return std::filesystem::path(record.path).parent_path().string();
}

// Makes the folder and its missing parents, each 0700; true when it is a folder.
bool MakeFolder(const std::string& dir) {
    // Creating the folders is not enough: stat must also find a directory, so a plain file at that
    // path gives false.
    struct stat st {};
    return aria2::files::MakeFolders(dir, 0700).ok() && ::stat(dir.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

// For example, "暂停" and Ctrl+P give "暂停 (Ctrl+P)", with the key written in the platform's native
// notation.
QString WithKey(const QString& text, const QKeySequence& key) {
    return QStringLiteral("%1 (%2)").arg(text, key.toString(QKeySequence::NativeText));
}

}  // namespace

// RestoreLayout runs after the default column widths are set, so a saved header state overrides
// them. UpdateActions runs last, so with nothing selected the selection actions start disabled.
DownloadsWindow::DownloadsWindow(DownloadActions& actions, std::string stateDir, QWidget* parent)
    : QMainWindow(parent), actions_(actions), stateDir_(std::move(stateDir)) {
    setObjectName(QStringLiteral("DownloadsWindow"));
    setWindowTitle(QStringLiteral("下载列表"));
    resize(1000, 480);

    // Sorting by kSortRole makes numeric columns order by raw numbers rather than by texts such as
    // "12.0 MiB".
    proxy_.setSourceModel(&model_);
    proxy_.setSortRole(DownloadsModel::kSortRole);
    proxy_.setSortLocaleAware(true);

    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("downloadsView"));
    view_->setModel(&proxy_);
    view_->setItemDelegateForColumn(DownloadsModel::kProgress, new ProgressDelegate(view_));
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    // Long names and paths keep both their ends in view: the folder and the file name.
    view_->setTextElideMode(Qt::ElideMiddle);
    view_->setAlternatingRowColors(true);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = view_->horizontalHeader();
    header->setSectionsMovable(true);
    header->setStretchLastSection(true);
    // A clearable indicator lets a further click on a sorted header go back to the unsorted order.
    header->setSortIndicatorClearable(true);
    // Unsorted until the user picks a column: the history's order.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    view_->setSortingEnabled(true);
    // kLocation gets no width here: as the last section it stretches over the remaining space.
    const std::pair<int, int> widths[] = {
        {DownloadsModel::kName, 200},    {DownloadsModel::kSize, 75},
        {DownloadsModel::kProgress, 90}, {DownloadsModel::kSpeed, 85},
        {DownloadsModel::kTimeLeft, 85}, {DownloadsModel::kConnections, 95},
        {DownloadsModel::kStatus, 165},  {DownloadsModel::kCode, 90}};
    for (const auto& [column, width] : widths) header->resizeSection(column, width);
    setCentralWidget(view_);

    // Each action is also added to the window, so its shortcuts work whenever the window is
    // active. The tooltip names only the first key. A null run means the caller connects the
    // action itself.
    auto make = [this](const char* name, const QString& text, QList<QKeySequence> keys,
                       void (DownloadsWindow::*run)()) {
        auto* action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        action->setShortcuts(keys);
        action->setToolTip(keys.isEmpty() ? text : WithKey(text, keys.front()));
        if (run) connect(action, &QAction::triggered, this, run);
        addAction(action);
        return action;
    };
    // Builds a slot that captures the action kind, the state test and the label, so pause, resume
    // and retry all go through ActOnSelected.
    auto act = [this](DownloadAction action, bool (*applies)(const DownloadRow&), QString what) {
        return [this, action, applies, what] { ActOnSelected(action, applies, what); };
    };
    // No member slot here: these need arguments and are connected below through act.
    pause_ =
        make("pauseAction", QStringLiteral("暂停"), {QKeySequence(Qt::CTRL | Qt::Key_P)}, nullptr);
    resume_ =
        make("resumeAction", QStringLiteral("继续"), {QKeySequence(Qt::CTRL | Qt::Key_R)}, nullptr);
    retry_ = make("retryAction", QStringLiteral("重试"), {QKeySequence(Qt::Key_F5)}, nullptr);
    connect(pause_, &QAction::triggered, this,
            act(DownloadAction::Pause, Pausable, QStringLiteral("暂停")));
    connect(resume_, &QAction::triggered, this,
            act(DownloadAction::Resume, Resumable, QStringLiteral("继续")));
    connect(retry_, &QAction::triggered, this,
            act(DownloadAction::Retry, Retriable, QStringLiteral("重试")));
    remove_ = make("removeAction", QStringLiteral("删除"), {QKeySequence(Qt::Key_Delete)},
                   &DownloadsWindow::Delete);
    openFile_ = make("openFileAction", QStringLiteral("打开文件"),
                     {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)},
                     &DownloadsWindow::OpenFile);
    openFolder_ =
        make("openFolderAction", QStringLiteral("打开所在文件夹"),
             {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)}, &DownloadsWindow::OpenFolder);
    copyLinks_ = make("copyLinksAction", QStringLiteral("复制链接"), {QKeySequence::Copy},
                      &DownloadsWindow::CopyLinks);
    pauseAll_ = make("pauseAllAction", QStringLiteral("全部暂停"),
                     {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)}, nullptr);
    resumeAll_ = make("resumeAllAction", QStringLiteral("全部继续"),
                      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)}, nullptr);
    clearEnded_ = make("clearEndedAction", QStringLiteral("清除已结束"),
                       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)}, nullptr);
    // These work on the whole list, so no selection is read and the id list is empty.
    connect(pauseAll_, &QAction::triggered, this,
            [this] { Run(DownloadAction::PauseAll, {}, QStringLiteral("全部暂停")); });
    connect(resumeAll_, &QAction::triggered, this,
            [this] { Run(DownloadAction::ResumeAll, {}, QStringLiteral("全部继续")); });
    connect(clearEnded_, &QAction::triggered, this,
            [this] { Run(DownloadAction::ClearEnded, {}, QStringLiteral("清除已结束")); });

    auto* tools = addToolBar(QStringLiteral("下载"));
    tools->setObjectName(QStringLiteral("downloadsToolBar"));
    tools->setMovable(false);
    tools->addActions({pause_, resume_, retry_, remove_});
    tools->addSeparator();
    tools->addActions({openFile_, openFolder_, copyLinks_});
    tools->addSeparator();
    tools->addActions({pauseAll_, resumeAll_, clearEnded_});

    // Returns a new action on each call because the context menu below needs two separators.
    auto separator = [this] {
        auto* line = new QAction(this);
        line->setSeparator(true);
        return line;
    };
    // The view's context menu lists these actions. They are the same objects as on the toolbar, so
    // both share one enabled state.
    view_->setContextMenuPolicy(Qt::ActionsContextMenu);
    view_->addActions({openFile_, openFolder_, copyLinks_, separator(), pause_, resume_, retry_,
                       remove_, separator(), pauseAll_, resumeAll_, clearEnded_});

    // A double-click opens through FileToOpen, which prefers the row clicked over the rest of the
    // selection.
    connect(view_, &QAbstractItemView::doubleClicked, this, &DownloadsWindow::OpenFile);
    // Every change of selection re-checks which actions apply.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DownloadsWindow::UpdateActions);
    aria2Label_ = new QLabel(this);
    aria2Label_->setObjectName(QStringLiteral("aria2Label"));
    statusBar()->addPermanentWidget(aria2Label_);
    // Shows the local label until a place is given; this call also runs UpdateActions.
    SetAria2Place({});

    // Delete calls askDelete and treats an empty one as Cancel, so assigning another function
    // replaces the dialog.
    askDelete = [this](const QStringList& names) { return AskDeleteBox(names); };
    RestoreLayout();
    UpdateActions();
}

DownloadsWindow::~DownloadsWindow() {
    // Closing the program with the window open ends here without a hide event.
    if (isVisible()) SaveLayout();
}

// The model keeps the selection itself. A reveal whose row was not yet in the list is retried on
// each refresh until the row appears.
void DownloadsWindow::ShowRows(SharedRows rows) {
    model_.SetRows(std::move(rows));
    if (pendingReveal_ && SelectId(*pendingReveal_)) pendingReveal_.reset();
    UpdateActions();
}

void DownloadsWindow::SetAria2Place(Aria2Place place) {
    place_ = std::move(place);
    // An empty host gives "aria2：本机". Otherwise the host is followed by 远程 or 本机, depending on
    // place_.remote.
    aria2Label_->setText(place_.host.empty()
                             ? QStringLiteral("aria2：本机")
                             : QStringLiteral("aria2：%1（%2）")
                                   .arg(Utf8(place_.host),
                                        place_.remote ? QStringLiteral("远程")
                                                      : QStringLiteral("本机")));
    // A new path map can change which remote files count as local, so the actions are checked
    // again.
    UpdateActions();
}

// A record without a remote host uses its own path. A remote one must map through place_.pathMap,
// and no mapping gives an empty string.
std::string DownloadsWindow::LocalFile(const DownloadRow& row) const {
    const downloads::Record& r = row.record;
    if (downloads::RemoteHost(r).empty()) return r.path;
    return settings::LocalPath(place_.pathMap, r.path).value_or(std::string());
}

std::string DownloadsWindow::LocalFolder(const DownloadRow& row) const {
    const std::string folder = FolderOf(row.record);
    // An empty folder is returned without mapping, since there is nothing to map.
    if (downloads::RemoteHost(row.record).empty() || folder.empty()) return folder;
    return settings::LocalPath(place_.pathMap, folder).value_or(std::string());
}

// Only a complete download whose local path is an existing regular file counts. The disk is
// checked on every call, and UpdateActions calls this for each selected row.
bool DownloadsWindow::Openable(const DownloadRow& row) const {
    if (row.record.state != State::Complete) return false;
    const std::string file = LocalFile(row);
    return !file.empty() && QFileInfo(Utf8(file)).isFile();
}

bool DownloadsWindow::HasFolder(const DownloadRow& row) const {
    const std::string folder = LocalFolder(row);
    return !folder.empty() && QFileInfo(Utf8(folder)).isDir();
}

void DownloadsWindow::Reveal(std::int64_t id) {
    // Clears only the minimized flag, so a minimized window comes back and a maximized one stays
    // maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    // A download that is not in the rows yet is remembered by id, and ShowRows selects it once it
    // arrives.
    if (SelectId(id))
        pendingReveal_.reset();
    else
        pendingReveal_ = id;
}

bool DownloadsWindow::SelectId(std::int64_t id) {
    // The model's index is mapped to its sorted place in the view; an id that is not shown maps to
    // an invalid index.
    const QModelIndex shown = proxy_.mapFromSource(model_.IndexOf(id));
    if (!shown.isValid()) return false;
    // Replaces the selection with the whole row and makes it current, so FileToOpen picks this row
    // first.
    view_->selectionModel()->setCurrentIndex(
        shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view_->scrollTo(shown, QAbstractItemView::PositionAtCenter);
    return true;
}

std::vector<const DownloadRow*> DownloadsWindow::SelectedRows() const {
    // selectedRows gives one index for each fully selected row. Sorting by proxy row puts them in
    // on-screen order, so requests and copied links follow the order on screen.
    QModelIndexList selected = view_->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<const DownloadRow*> rows;
    rows.reserve(selected.size());
    for (const QModelIndex& index : selected) {
        // RowAt returns null for a row outside the model, and such rows are skipped.
        if (const DownloadRow* row = model_.RowAt(proxy_.mapToSource(index).row()))
            rows.push_back(row);
    }
    return rows;
}

std::vector<std::int64_t> DownloadsWindow::SelectedIds() const {
    std::vector<std::int64_t> ids;
    for (const DownloadRow* row : SelectedRows()) ids.push_back(row->record.id);
    return ids;
}

void DownloadsWindow::UpdateActions() {
    const std::vector<const DownloadRow*> rows = SelectedRows();
    // True when at least one selected row passes the test; an empty selection gives false.
    auto any = [&rows](bool (*applies)(const DownloadRow&)) {
        return std::any_of(rows.begin(), rows.end(),
                           [applies](const DownloadRow* row) { return applies(*row); });
    };
    pause_->setEnabled(any(Pausable));
    resume_->setEnabled(any(Resumable));
    retry_->setEnabled(any(Retriable));
    remove_->setEnabled(!rows.empty());
    const bool openable = std::any_of(rows.begin(), rows.end(),
                                      [this](const DownloadRow* row) { return Openable(*row); });
    const bool hasFolder = std::any_of(rows.begin(), rows.end(),
                                       [this](const DownloadRow* row) { return HasFolder(*row); });
    openFile_->setEnabled(openable);
    openFolder_->setEnabled(hasFolder);
    // Files on another machine that no path_map brings here: the actions say where they are.
    std::string elsewhere;
    for (const DownloadRow* row : rows) {
        const std::string host = downloads::RemoteHost(row->record);
        if (!host.empty() && LocalFolder(*row).empty()) {
            elsewhere = host;
            break;
        }
    }
    const QString away =
        elsewhere.empty() ? QString() : QStringLiteral("文件在另一台机器上：") + Utf8(elsewhere);
    // The host is shown only while the action is disabled; otherwise the tooltip is cleared.
    openFile_->setToolTip(!openable && !away.isEmpty() ? away : QString());
    openFolder_->setToolTip(!hasFolder && !away.isEmpty() ? away : QString());
    copyLinks_->setEnabled(any(HasLink));
    // The "all" actions depend on the counts over every shown row, not on the selection.
    pauseAll_->setEnabled(model_.CountOf(State::Waiting) + model_.CountOf(State::Active) > 0);
    resumeAll_->setEnabled(model_.CountOf(State::Paused) > 0);
    clearEnded_->setEnabled(model_.CountOf(State::Complete) + model_.CountOf(State::Failed) +
                                model_.CountOf(State::Removed) >
                            0);
}

void DownloadsWindow::Run(DownloadAction action, std::vector<std::int64_t> ids,
                          const QString& what) {
    // The window may be gone by the time the worker is done.
    QPointer<DownloadsWindow> self(this);
    actions_.Act(action, std::move(ids), [self, what](std::vector<ActionFailure> failures) {
        // A run with no failures leaves the status bar as it was.
        if (!self || failures.empty()) return;
        QStringList parts;
        for (std::size_t i = 0; i < failures.size() && i < kFailuresShown; ++i) {
            // A failed id is looked up in the current rows. A row that has gone since falls back
            // to its id, as in "#42：reason".
            const QModelIndex index = self->model_.IndexOf(failures[i].id);
            const DownloadRow* row = index.isValid() ? self->model_.RowAt(index.row()) : nullptr;
            const QString name = row && !row->record.name.empty()
                                     ? Utf8(row->record.name)
                                     : QStringLiteral("#%1").arg(failures[i].id);
            parts << QStringLiteral("%1：%2").arg(name, Utf8(failures[i].why));
        }
        QString text = QStringLiteral("%1失败：").arg(what) + parts.join(QStringLiteral("；"));
        // For example, five failures name three downloads and then add "（共 5 项）".
        if (failures.size() > kFailuresShown)
            text += QStringLiteral("（共 %1 项）").arg(failures.size());
        self->statusBar()->showMessage(text);
    });
}

// Sends only the selected rows that pass the test; when none do, nothing is sent.
void DownloadsWindow::ActOnSelected(DownloadAction action, bool (*applies)(const DownloadRow&),
                                    const QString& what) {
    std::vector<std::int64_t> ids;
    for (const DownloadRow* row : SelectedRows())
        if (applies(*row)) ids.push_back(row->record.id);
    if (!ids.empty()) Run(action, std::move(ids), what);
}

// Removal takes every selected row whatever its state; the names only serve the question.
void DownloadsWindow::Delete() {
    const std::vector<const DownloadRow*> rows = SelectedRows();
    if (rows.empty()) return;
    std::vector<std::int64_t> ids;
    QStringList names;
    for (const DownloadRow* row : rows) {
        ids.push_back(row->record.id);
        names << Utf8(row->record.name);
    }
    // With no askDelete the answer is Cancel, so nothing is removed unless an answer is given.
    switch (askDelete ? askDelete(names) : DeleteAnswer::Cancel) {
        case DeleteAnswer::TaskOnly:
            Run(DownloadAction::Remove, std::move(ids), QStringLiteral("删除"));
            break;
        case DeleteAnswer::TaskAndFile:
            Run(DownloadAction::RemoveWithFile, std::move(ids), QStringLiteral("删除"));
            break;
        case DeleteAnswer::Cancel:
            break;
    }
}

DownloadsWindow::DeleteAnswer DownloadsWindow::AskDeleteBox(const QStringList& names) {
    // A single download is named in the question; several are only counted.
    const QString question = names.size() == 1
                                 ? QStringLiteral("删除下载任务“%1”？").arg(names.front())
                                 : QStringLiteral("删除这 %1 个下载任务？").arg(names.size());
    QMessageBox box(QMessageBox::Question, QStringLiteral("删除"), question, QMessageBox::NoButton,
                    this);
    box.setInformativeText(
        QStringLiteral("可以只删除任务，也可以连同 Quillon 下载的文件一起删除。"));
    QAbstractButton* taskOnly =
        box.addButton(QStringLiteral("仅删除任务"), QMessageBox::AcceptRole);
    QAbstractButton* withFile =
        box.addButton(QStringLiteral("删除任务和文件"), QMessageBox::DestructiveRole);
    QAbstractButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Enter picks removing the task only, so the files are never deleted by default. Escape maps
    // to cancel.
    box.setDefaultButton(qobject_cast<QPushButton*>(taskOnly));
    box.setEscapeButton(cancel);
    box.exec();
    // Closing the box any other way also ends as Cancel.
    if (box.clickedButton() == taskOnly) return DeleteAnswer::TaskOnly;
    if (box.clickedButton() == withFile) return DeleteAnswer::TaskAndFile;
    return DeleteAnswer::Cancel;
}

// The current index can stay on a row after Ctrl-click unselects it, so the current row counts
// only while it is still selected.
const DownloadRow* DownloadsWindow::FileToOpen() const {
    // The current row first: the one double-clicked or moved to.
    const QModelIndex current = view_->selectionModel()->currentIndex();
    if (current.isValid() && view_->selectionModel()->isRowSelected(current.row())) {
        const DownloadRow* row = model_.RowAt(proxy_.mapToSource(current).row());
        if (row && Openable(*row)) return row;
    }
    // Otherwise the first openable row, in on-screen order.
    for (const DownloadRow* row : SelectedRows())
        if (Openable(*row)) return row;
    return nullptr;
}

void DownloadsWindow::OpenFile() {
    const DownloadRow* row = FileToOpen();
    if (!row) return;
    const std::string file = LocalFile(*row);
    const shell::OpenResult opened = shell::OpenPath(file);
    if (!opened.ok())
        statusBar()->showMessage(
            QStringLiteral("无法打开“%1”：%2").arg(Utf8(file), Utf8(opened.message)));
}

// Opens the folder of the first selected row that has one and stops there, even when opening
// fails.
void DownloadsWindow::OpenFolder() {
    for (const DownloadRow* row : SelectedRows()) {
        if (!HasFolder(*row)) continue;
        const std::string folder = LocalFolder(*row);
        const shell::OpenResult opened = shell::OpenPath(folder);
        if (!opened.ok())
            statusBar()->showMessage(
                QStringLiteral("无法打开“%1”：%2").arg(Utf8(folder), Utf8(opened.message)));
        return;  // one folder, not one window a selected row
    }
}

void DownloadsWindow::CopyLinks() {
    QStringList links;
    for (const DownloadRow* row : SelectedRows())
        if (HasLink(*row)) links << Utf8(row->record.links.front());
    if (links.isEmpty()) return;
    ui::SetClipboardText(links.join(u'\n').toStdU16String());
}

// With no state folder there is no path, and the layout is neither restored nor saved.
QString DownloadsWindow::LayoutPath() const {
    if (stateDir_.empty()) return {};
    return Utf8(stateDir_) + u'/' + QLatin1String(kLayoutFile);
}

void DownloadsWindow::RestoreLayout() {
    const QString path = LayoutPath();
    // With no file yet, the defaults set in the constructor stay.
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    QSettings stored(path, QSettings::IniFormat);
    // A file that cannot be read or parsed, or of another layout, leaves the defaults.
    if (stored.status() != QSettings::NoError) return;
    if (stored.value(QStringLiteral("version")).toInt() != kLayoutVersion) return;
    // A header state saved with another number of columns is skipped, but the geometry is still
    // restored.
    if (stored.value(QStringLiteral("columns")).toInt() == DownloadsModel::kColumnCount)
        view_->horizontalHeader()->restoreState(
            stored.value(QStringLiteral("header")).toByteArray());
    restoreGeometry(stored.value(QStringLiteral("geometry")).toByteArray());
}

void DownloadsWindow::SaveLayout() {
    const QString path = LayoutPath();
    // Creates the state folder first; when that fails nothing is written.
    if (path.isEmpty() || !MakeFolder(stateDir_)) return;
    QSettings stored(path, QSettings::IniFormat);
    // Clears keys left from earlier layouts, so the file holds only what is written below.
    stored.clear();
    stored.setValue(QStringLiteral("version"), kLayoutVersion);
    stored.setValue(QStringLiteral("columns"), int(DownloadsModel::kColumnCount));
    stored.setValue(QStringLiteral("header"), view_->horizontalHeader()->saveState());
    stored.setValue(QStringLiteral("geometry"), saveGeometry());
    // Writes to disk now instead of waiting for the settings object to be destroyed.
    stored.sync();
}

void DownloadsWindow::hideEvent(QHideEvent* event) {
    // Only hides the program asks for save the layout; hides that come from the window system do
    // not.
    if (!event->spontaneous()) SaveLayout();
    QMainWindow::hideEvent(event);
}

}  // namespace quillon::frm115u
