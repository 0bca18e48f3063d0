// The downloads window over literal rows: the cells' texts, sorting, refreshes that keep
// the selection, which actions apply to a selection and what they ask of
// DownloadActions, the delete question, opening through the file opener, copying
// links, and the layout kept in the state folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <clocale>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/DownloadsModel.h"
#include "app/DownloadsWindow.h"
#include "platform/shell.h"
#include "tests/support/test_support.h"

namespace quillon::frm115u {
namespace {

using downloads::Check;
using downloads::State;
using Answer = DownloadsWindow::DeleteAnswer;

// Binary units, so the expected texts follow directly: 3 * kGiB + 512 * kMiB is 3.5 GiB, and 75000
// * kKiB is 76,800,000 bytes, about 73.2 MiB.
constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB, kGiB = 1024 * kMiB;

// Act does nothing but append the request, completion callback included. Nothing is answered until
// a test calls a kept done itself, which is how the status bar tests feed failures back to the
// window.
class RecordingActions final : public DownloadActions {
public:
    // One request exactly as the window made it: which action, the ids it chose, and the callback
    // it expects to receive failures through.
    struct Call {
        DownloadAction action;
        std::vector<std::int64_t> ids;
        // Kept beyond the request so a test can call it later, more than once, or after the window
        // is gone.
        std::function<void(std::vector<ActionFailure>)> done;
    };
    void Act(DownloadAction action, std::vector<std::int64_t> ids,
             std::function<void(std::vector<ActionFailure>)> done) override {
        // Calls accumulate in arrival order. Tests clear the list before each trigger and then
        // assert that exactly one call arrived.
        calls.push_back({action, std::move(ids), std::move(done)});
    }
    std::vector<Call> calls;
};

// Builds a row with the name file<id>.bin and two links that differ in host. The folder does not
// exist, so completed rows made here have no file or folder to open. The path is dir + "/" + name,
// e.g. id 7 gives /nonexistent/quillon-dl/file7.bin. Size and bytes default to 0, which the cells
// treat as unknown size and no progress.
DownloadRow Row(std::int64_t id, State state, std::uint64_t size = 0, std::uint64_t bytes = 0) {
    DownloadRow row;
    row.record.id = id;
    row.record.name = "file" + std::to_string(id) + ".bin";
    row.record.state = state;
    row.record.size = size;
    row.record.bytes = bytes;
    // Two links per row; the copy tests expect only the first one, ending in "/a", to be taken
    // from each row.
    row.record.links = {"http://127.0.0.1:1/" + std::to_string(id) + "/a",
                        "http://127.0.0.2:1/" + std::to_string(id) + "/b"};
    row.record.dir = "/nonexistent/quillon-dl";
    row.record.path = row.record.dir + "/" + row.record.name;
    return row;
}

// ShowRows and SetRows take the rows behind a shared const pointer; a null pointer is accepted too
// and empties the table.
SharedRows Rows(DownloadRows rows) { return std::make_shared<const DownloadRows>(std::move(rows)); }

std::string Text(const QVariant& value) { return value.toString().toStdString(); }

// The ids in the order the view shows them.
std::vector<std::int64_t> ShownIds(const DownloadsWindow& window) {
    // Reads through the view's own model, which is the sorting proxy, so the order reflects the
    // current sort rather than the source order.
    std::vector<std::int64_t> ids;
    const QAbstractItemModel* shown = window.view()->model();
    for (int r = 0; r < shown->rowCount(); ++r)
        ids.push_back(DownloadsModel::IdOf(shown->index(r, 0)));
    return ids;
}

// The view's index of the id's row.
QModelIndex Shown(DownloadsWindow& window, std::int64_t id) {
    // Assumes the view's model is a QSortFilterProxyModel over window.model(). An id the model
    // lacks yields an invalid source index, which maps to an invalid view index.
    auto* proxy = static_cast<QSortFilterProxyModel*>(window.view()->model());
    return proxy->mapFromSource(window.model().IndexOf(id));
}

// Replaces the selection rather than adding to it, selecting whole rows. An id that is not shown
// fails the test with that id; the ASSERT returns only from this helper.
void Select(DownloadsWindow& window, const std::vector<std::int64_t>& ids) {
    QItemSelectionModel* selection = window.view()->selectionModel();
    selection->clearSelection();
    for (std::int64_t id : ids) {
        const QModelIndex index = Shown(window, id);
        ASSERT_TRUE(index.isValid()) << id;
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Actions are found by object name. A missing one is recorded as a failure naming it, and null is
// returned.
QAction* ActionNamed(DownloadsWindow& window, const char* name) {
    auto* action = window.findChild<QAction*>(QLatin1String(name));
    EXPECT_NE(action, nullptr) << name;
    return action;
}

// Cell texts ---------------------------------------------------------------------------

TEST(DownloadsCells, StatusTexts) {
    // Each case maps state, check result and failure reason to the status cell's text. Complete
    // with a pending check reads the same as unchecked. A checksum mismatch shows a fixed text
    // whatever the reason. Other failures append the reason after a fixed prefix, and a removed
    // row ignores its reason.
    struct Case {
        State state;
        Check check;
        const char* reason;
        const char* text;
    } const cases[] = {
        {State::Waiting, Check::Pending, "", "等待"},
        {State::Active, Check::Pending, "", "下载中"},
        {State::Paused, Check::Pending, "", "已暂停"},
        {State::Complete, Check::Verified, "", "已完成（SHA-1 校验通过）"},
        {State::Complete, Check::Unchecked, "", "已完成（未校验）"},
        {State::Complete, Check::Pending, "", "已完成（未校验）"},
        {State::Failed, Check::Mismatch, "checksum mismatch", "校验不符"},
        {State::Failed, Check::Pending, "all links dead", "失败：all links dead"},
        {State::Failed, Check::Unchecked, "磁盘已满", "失败：磁盘已满"},
        {State::Removed, Check::Pending, "removed by the user", "已删除"},
    };
    // Every case uses the same id-1 row, changing only state, check and reason, so nothing else
    // can alter the text.
    for (const Case& c : cases) {
        DownloadRow row = Row(1, c.state);
        row.record.check = c.check;
        row.record.reason = c.reason;
        EXPECT_EQ(Text(DownloadsModel::CellData(row, DownloadsModel::kStatus, Qt::DisplayRole)),
                  c.text)
            << c.text;
    }
}

TEST(DownloadsCells, SizesSpeedsAndDurations) {
    // Below 1024 the size is whole bytes; from 1024 up it is one decimal in the largest unit. kMiB
    // - 1 is 1,048,575 bytes, 1023.999 KiB, which rounds to 1024.0, so the text moves up to 1.0
    // MiB instead. The largest uint64 checks the top unit without overflow.
    struct Size {
        std::uint64_t bytes;
        const char* text;
    } const sizes[] = {{0, "0 B"},
                       {1023, "1023 B"},
                       {1024, "1.0 KiB"},
                       {1536, "1.5 KiB"},
                       {12 * kMiB, "12.0 MiB"},
                       {kMiB - 1, "1.0 MiB"},  // not "1024.0 KiB"
                       {3 * kGiB + 512 * kMiB, "3.5 GiB"},
                       {~std::uint64_t{0}, "16.0 EiB"}};
    // The byte count is streamed with each failure so a mismatch names its input.
    for (const Size& s : sizes) EXPECT_EQ(Text(SizeText(s.bytes)), s.text) << s.bytes;
    // 3 * kMiB / 2 is 1,572,864 bytes per second, one and a half MiB; a zero speed still prints a
    // value, in bytes.
    EXPECT_EQ(Text(SpeedText(3 * kMiB / 2)), "1.5 MiB/s");
    EXPECT_EQ(Text(SpeedText(0)), "0 B/s");

    // Under a minute shows seconds only, under an hour shows minutes and seconds, then hours and
    // minutes with seconds dropped (7559 s is 2 h 5 min), then days and hours (273,600 s is 3 days
    // 4 hours).
    struct Duration {
        std::uint64_t seconds;
        const char* text;
    } const durations[] = {{0, "0 秒"},
                           {59, "59 秒"},
                           {80, "1 分 20 秒"},
                           {3599, "59 分 59 秒"},
                           {2 * 3600 + 5 * 60 + 59, "2 小时 5 分"},
                           {3 * 86400 + 4 * 3600, "3 天 4 小时"}};
    for (const Duration& d : durations)
        EXPECT_EQ(Text(DurationText(d.seconds)), d.text) << d.seconds;
}

// For each row, the expected texts of the size, progress, speed, time-left and connections cells,
// plus progress as an integer in thousandths.
TEST(DownloadsCells, ProgressSpeedTimeAndConnectionColumns) {
    struct Case {
        const char* what;
        DownloadRow row;
        const char* size;
        const char* progress;
        int permille;
        const char* speed;
        const char* left;
        const char* connections;
    };
    // Builds an active row with the given speed, connection count and site count; state Active is
    // what makes speed, time left and connections show.
    auto active = [](std::uint64_t size, std::uint64_t bytes, std::uint64_t speed, int conns,
                     int sites) {
        DownloadRow row = Row(1, State::Active, size, bytes);
        row.speed = speed;
        row.connections = conns;
        row.sites = sites;
        return row;
    };
    // A paused row that still carries a speed and connections; its case expects speed, time left
    // and connections to be empty regardless.
    DownloadRow pausedWithSpeed = Row(1, State::Paused, 10 * kMiB, 5 * kMiB);
    pausedWithSpeed.speed = kMiB;
    pausedWithSpeed.connections = 2;
    // Worked cases: 3 of 12 MiB is 25.0%, 250 permille, with 9 MiB left at 1 MiB/s giving 9
    // seconds. 999 of 1000 bytes is 99.9% and the one byte left at 7 B/s rounds up to 1 second. A
    // size of 0 leaves the size and time-left cells empty. More bytes than the size clamps to 100%
    // with 0 seconds left. Zero connections with no sites shows only "0".
    const Case cases[] = {
        {"running", active(12 * kMiB, 3 * kMiB, kMiB, 4, 3), "12.0 MiB", "25.0%", 250, "1.0 MiB/s",
         "9 秒", "4（3 个站点）"},
        // 80 MiB left at 1 MiB/s; 2 h 5 min left at 10 KiB/s.
        {"minutes", active(100 * kMiB, 20 * kMiB, kMiB, 2, 1), "100.0 MiB", "20.0%", 200,
         "1.0 MiB/s", "1 分 20 秒", "2（1 个站点）"},
        {"hours", active(75000 * kKiB, 0, 10 * kKiB, 1, 1), "73.2 MiB", "0.0%", 0, "10.0 KiB/s",
         "2 小时 5 分", "1（1 个站点）"},
        // A part second left counts as a whole one; a byte short is not 100%.
        {"a byte short", active(1000, 999, 7, 1, 1), "1000 B", "99.9%", 999, "7 B/s", "1 秒",
         "1（1 个站点）"},
        {"no speed yet", active(10 * kMiB, 0, 0, 0, 0), "10.0 MiB", "0.0%", 0, "0 B/s", "", "0"},
        {"size unknown", active(0, 5 * kMiB, kMiB, 1, 1), "", "0.0%", 0, "1.0 MiB/s", "",
         "1（1 个站点）"},
        {"paused", pausedWithSpeed, "10.0 MiB", "50.0%", 500, "", "", ""},
        {"complete", Row(1, State::Complete, 2 * kMiB, 2 * kMiB), "2.0 MiB", "100.0%", 1000, "", "",
         ""},
        {"waiting", Row(1, State::Waiting, 0, 0), "", "0.0%", 0, "", "", ""},
        {"more bytes than size", active(100, 250, 10, 1, 1), "100 B", "100.0%", 1000, "10 B/s",
         "0 秒", "1（1 个站点）"},
    };
    using M = DownloadsModel;
    // SCOPED_TRACE tags every failure inside the loop with the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Text(M::CellData(c.row, M::kSize, Qt::DisplayRole)), c.size);
        EXPECT_EQ(Text(M::CellData(c.row, M::kProgress, Qt::DisplayRole)), c.progress);
        // The permille role holds the same progress as the text in thousandths, e.g. 25.0% is 250
        // and 100.0% is 1000.
        EXPECT_EQ(M::CellData(c.row, M::kProgress, M::kPermilleRole).toInt(), c.permille);
        EXPECT_EQ(Text(M::CellData(c.row, M::kSpeed, Qt::DisplayRole)), c.speed);
        EXPECT_EQ(Text(M::CellData(c.row, M::kTimeLeft, Qt::DisplayRole)), c.left);
        EXPECT_EQ(Text(M::CellData(c.row, M::kConnections, Qt::DisplayRole)), c.connections);
    }
}

// Checks the nine column headers in fixed order, then the name, code and location cells and IdOf
// on a model used without a window.
TEST(DownloadsCells, HeadersNameAndLocation) {
    DownloadsModel model;
    const char* headers[] = {"文件名", "大小", "进度",   "速度",    "剩余时间",
                             "连接",   "状态", "提取码", "保存位置"};
    // Stopping here keeps the loop from reading past the nine headers if the count differs.
    ASSERT_EQ(model.columnCount(), 9);
    for (int c = 0; c < 9; ++c)
        EXPECT_EQ(Text(model.headerData(c, Qt::Horizontal, Qt::DisplayRole)), headers[c]);
    DownloadRow row = Row(7, State::Complete, 1, 1);
    row.record.name = "资料.zip";
    row.record.code = "abcd";
    row.record.path = "/home/u/下载/资料.zip";
    // The rows are set on the model directly, with no window or proxy involved.
    model.SetRows(Rows({row}));
    EXPECT_EQ(Text(model.index(0, DownloadsModel::kName).data()), "资料.zip");
    EXPECT_EQ(Text(model.index(0, DownloadsModel::kCode).data()), "abcd");
    // The location cell shows the record's full path, not its folder.
    EXPECT_EQ(Text(model.index(0, DownloadsModel::kLocation).data()), "/home/u/下载/资料.zip");
    // IdOf answers from an index in any column, here the status column.
    EXPECT_EQ(DownloadsModel::IdOf(model.index(0, DownloadsModel::kStatus)), 7);
}

// The window's table ---------------------------------------------------------------------

class DownloadsWindowTest : public ::testing::Test {
protected:
    // Each test gets a new window using the recording actions and a state folder two levels deep
    // inside a fresh temporary folder. The folder is not created here; the layout tests rely on
    // the window making it.
    void SetUp() override { window_ = std::make_unique<DownloadsWindow>(actions_, StateDir()); }
    // Destroys the window explicitly while the actions and temporary folder it was built with
    // still exist.
    void TearDown() override { window_.reset(); }
    // The state folder path is derived from the temporary folder rather than stored, so every call
    // gives the same string.
    std::string StateDir() const { return dir_.File("state/quillon"); }
    QAction* Action(const char* name) { return ActionNamed(*window_, name); }

    // Declared before window_, so both dir_ and actions_ outlive the window even without TearDown.
    test::TempDir dir_;
    RecordingActions actions_;
    std::unique_ptr<DownloadsWindow> window_;
};

// Sizes 900, 10 KiB, 2 MiB, 5 and 100 KiB sort as numbers to 4, 1, 2, 5, 3. Sorting the texts
// instead would put "5 B" and "900 B" after the KiB and MiB entries.
TEST_F(DownloadsWindowTest, SortsBySizeAsNumbers) {
    window_->ShowRows(Rows({Row(1, State::Complete, 900), Row(2, State::Complete, 10 * kKiB),
                            Row(3, State::Complete, 2 * kMiB), Row(4, State::Complete, 5),
                            Row(5, State::Complete, 100 * kKiB)}));
    // Before any sort, rows appear in the order given.
    EXPECT_EQ(ShownIds(*window_), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));  // history order
    window_->view()->sortByColumn(DownloadsModel::kSize, Qt::AscendingOrder);
    EXPECT_EQ(ShownIds(*window_), (std::vector<std::int64_t>{4, 1, 2, 5, 3}));
    window_->view()->sortByColumn(DownloadsModel::kSize, Qt::DescendingOrder);
    EXPECT_EQ(ShownIds(*window_), (std::vector<std::int64_t>{3, 5, 2, 1, 4}));
    // A refresh that changes a size moves its row.
    window_->ShowRows(Rows({Row(1, State::Complete, 900), Row(2, State::Complete, 10 * kKiB),
                            Row(3, State::Complete, 2 * kMiB), Row(4, State::Complete, 5 * kGiB),
                            Row(5, State::Complete, 100 * kKiB)}));
    // Id 4 grows to 5 GiB and moves to the top: the descending sort stays in force across a
    // refresh.
    EXPECT_EQ(ShownIds(*window_), (std::vector<std::int64_t>{4, 3, 5, 2, 1}));
}

// A refresh of 200 rows must report only what differs, without a model reset or layout change,
// keeping both the selection and the scroll position.
TEST_F(DownloadsWindowTest, RefreshChangesOnlyTheRowsThatChanged) {
    DownloadRows rows;
    // Bytes grow with the id (id * KiB), so every row's progress differs.
    for (int id = 1; id <= 200; ++id) rows.push_back(Row(id, State::Active, 100 * kMiB, id * kKiB));
    // A 300-pixel-high shown window leaves row 150 below the fold. Waiting for exposure gives the
    // scroll bar a real range before scrolling.
    window_->resize(800, 300);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->ShowRows(Rows(rows));
    QApplication::processEvents();
    Select(*window_, {150});
    window_->view()->scrollTo(Shown(*window_, 150));
    QApplication::processEvents();
    // The position reached by scrolling to id 150, compared after each later refresh.
    const int scrolled = window_->view()->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    // The spies watch the source model, whose row numbers are the order given, not the sorted
    // view.
    QSignalSpy changed(&window_->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&window_->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&window_->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&window_->model(), &QAbstractItemModel::modelReset);
    QSignalSpy layout(&window_->model(), &QAbstractItemModel::layoutChanged);

    // Index 119 holds id 120 because ids start at 1.
    rows[119].record.bytes += kMiB;  // id 120
    rows[119].speed = 5 * kMiB;
    window_->ShowRows(Rows(rows));
    // One signal covering one row. Progress, speed and time left are adjacent columns, so a single
    // range spans all three.
    ASSERT_EQ(changed.count(), 1);
    const auto top = changed[0][0].value<QModelIndex>(),
               bottom = changed[0][1].value<QModelIndex>();
    EXPECT_EQ(top.row(), 119);
    EXPECT_EQ(bottom.row(), 119);
    // Progress, speed and time left; not the name and folder.
    EXPECT_EQ(top.column(), DownloadsModel::kProgress);
    EXPECT_EQ(bottom.column(), DownloadsModel::kTimeLeft);
    EXPECT_EQ(Text(window_->model().index(119, DownloadsModel::kSpeed).data()), "5.0 MiB/s");

    // The same rows again: nothing to report.
    window_->ShowRows(Rows(rows));
    // Identical rows produce no new signal; the count stays at the one from the previous refresh.
    EXPECT_EQ(changed.count(), 1);
    // The selection is kept by id across the refresh.
    EXPECT_EQ(window_->SelectedIds(), (std::vector<std::int64_t>{150}));
    QApplication::processEvents();
    EXPECT_EQ(window_->view()->verticalScrollBar()->value(), scrolled);

    // New ids come in, vanished ones go, without a reset.
    rows.erase(rows.begin(), rows.begin() + 10);  // ids 1..10
    rows.erase(rows.begin() + 50);                // id 61
    rows.push_back(Row(300, State::Waiting));
    rows.push_back(Row(301, State::Waiting));
    window_->ShowRows(Rows(rows));
    EXPECT_EQ(removed.count(), 2);
    EXPECT_EQ(inserted.count(), 1);
    // The removals and insertions bring no dataChanged beyond the earlier one.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(layout.count(), 0);
    EXPECT_EQ(window_->model().rowCount(), 191);
    EXPECT_EQ(window_->model().IndexOf(300).row(), 189);
    EXPECT_FALSE(window_->model().IndexOf(61).isValid());

    // Id 150 stays selected, and the scroll value is expected unchanged even though rows above it
    // were removed.
    EXPECT_EQ(window_->SelectedIds(), (std::vector<std::int64_t>{150}));
    QApplication::processEvents();
    EXPECT_EQ(window_->view()->verticalScrollBar()->value(), scrolled);
}

// Each case changes one field of the third row (model row 2) and expects one dataChanged over the
// smallest to largest affected column. A state change spans size to status, because state decides
// what several of those cells show. Name and code lie far apart, so their single range covers
// everything between. A change only to the gid touches no cell: nothing is reported, yet the
// stored row is replaced.
TEST_F(DownloadsWindowTest, ARefreshReportsTheCellsThatChanged) {
    using M = DownloadsModel;
    struct Case {
        const char* what;
        void (*change)(DownloadRow&);
        // The first and last expected columns of the reported range.
        int first, last;  // -1: nothing reported
    } const cases[] = {
        {"name", [](DownloadRow& r) { r.record.name = "renamed.bin"; }, M::kName, M::kName},
        {"bytes", [](DownloadRow& r) { r.record.bytes += 1; }, M::kProgress, M::kTimeLeft},
        {"speed", [](DownloadRow& r) { r.speed += 1; }, M::kSpeed, M::kTimeLeft},
        {"sites", [](DownloadRow& r) { r.sites += 1; }, M::kConnections, M::kConnections},
        {"state", [](DownloadRow& r) { r.record.state = State::Paused; }, M::kSize, M::kStatus},
        {"reason", [](DownloadRow& r) { r.record.reason = "x"; }, M::kStatus, M::kStatus},
        {"path", [](DownloadRow& r) { r.record.path = "/x"; }, M::kLocation, M::kLocation},
        {"code and name",
         [](DownloadRow& r) {
             r.record.code = "c";
             r.record.name = "n";
         },
         M::kName, M::kCode},
        {"only the gid", [](DownloadRow& r) { r.record.gid = "0123456789abcdef"; }, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The base row is active with a speed, so the speed and time-left cells are not empty and
        // can change.
        DownloadRow before = Row(3, State::Active, 10 * kMiB, kMiB);
        before.speed = kMiB;
        before.connections = 2;
        before.sites = 1;
        // The spy is made after this first refresh, so it counts only the second one.
        window_->ShowRows(Rows({Row(1, State::Complete), Row(2, State::Complete), before}));
        QSignalSpy changed(&window_->model(), &QAbstractItemModel::dataChanged);
        // A copy of the base row with a single field changed by the case.
        DownloadRow after = before;
        c.change(after);
        window_->ShowRows(Rows({Row(1, State::Complete), Row(2, State::Complete), after}));
        if (c.first < 0) {
            EXPECT_EQ(changed.count(), 0);
            // RowAt gives the stored row, proving the gid was taken in even though no signal went
            // out.
            EXPECT_EQ(window_->model().RowAt(2)->record.gid, "0123456789abcdef");
            continue;
        }
        ASSERT_EQ(changed.count(), 1);
        const auto top = changed[0][0].value<QModelIndex>(),
                   bottom = changed[0][1].value<QModelIndex>();
        EXPECT_EQ(top.row(), 2);
        EXPECT_EQ(bottom.row(), 2);
        EXPECT_EQ(top.column(), c.first);
        EXPECT_EQ(bottom.column(), c.last);
    }
}

// Duplicates are dropped and ids sorted. Id 5 appears first as Waiting and later as Active; the
// status cell shows the waiting text, so the first occurrence wins.
TEST_F(DownloadsWindowTest, RowsOutOfOrderOrRepeatedAreShownOnceInIdOrder) {
    window_->ShowRows(Rows({Row(5, State::Waiting), Row(2, State::Paused), Row(5, State::Active),
                            Row(1, State::Failed)}));
    EXPECT_EQ(ShownIds(*window_), (std::vector<std::int64_t>{1, 2, 5}));
    EXPECT_EQ(Text(window_->model().index(2, DownloadsModel::kStatus).data()), "等待");
    // A null row set empties the model.
    window_->ShowRows(nullptr);
    EXPECT_EQ(window_->model().rowCount(), 0);
}

TEST_F(DownloadsWindowTest, ActionsApplyToTheSelection) {
    // A real file makes row 5 complete with its file and folder present, so both open actions
    // apply to it.
    const std::string present = dir_.File("present.bin");
    test::WriteFile(present, "x");
    DownloadRow complete = Row(5, State::Complete, 1, 1);
    complete.record.dir = dir_.path();
    complete.record.path = present;
    // Row 8 has no links, so copying does not apply to it.
    DownloadRow noLinks = Row(8, State::Paused);
    noLinks.record.links.clear();
    // Row 9 has an empty folder and a missing file. Its folder comes from the path, which is the
    // temporary folder, so only opening the folder applies.
    DownloadRow noDir = Row(9, State::Complete, 1, 1);  // file gone; folder from the path
    noDir.record.dir.clear();
    noDir.record.path = dir_.File("gone.bin");
    window_->ShowRows(Rows({Row(1, State::Waiting), Row(2, State::Active), Row(3, State::Paused),
                            Row(4, State::Failed), complete, Row(6, State::Removed),
                            Row(7, State::Complete, 1, 1), noLinks, noDir}));

    // The seven actions whose enabled state depends on the selection.
    const char* names[] = {"pauseAction",    "resumeAction",     "retryAction",    "removeAction",
                           "openFileAction", "openFolderAction", "copyLinksAction"};
    // Actions listed are expected enabled, all others disabled. From the table: Waiting and Active
    // allow pause, Paused allows resume, and Failed and Removed allow retry. Remove applies to any
    // selection, copy applies to rows with links, and a mixed selection enables the union.
    struct Case {
        std::vector<std::int64_t> selected;
        std::set<std::string> enabled;
    } const cases[] = {
        {{}, {}},
        {{1}, {"pauseAction", "removeAction", "copyLinksAction"}},
        {{2}, {"pauseAction", "removeAction", "copyLinksAction"}},
        {{3}, {"resumeAction", "removeAction", "copyLinksAction"}},
        {{4}, {"retryAction", "removeAction", "copyLinksAction"}},
        {{6}, {"retryAction", "removeAction", "copyLinksAction"}},
        {{5}, {"removeAction", "openFileAction", "openFolderAction", "copyLinksAction"}},
        // Complete, but neither its file nor its folder is there.
        {{7}, {"removeAction", "copyLinksAction"}},
        {{8}, {"resumeAction", "removeAction"}},
        {{9}, {"removeAction", "openFolderAction", "copyLinksAction"}},
        {{2, 3, 4},
         {"pauseAction", "resumeAction", "retryAction", "removeAction", "copyLinksAction"}},
    };
    // Each case replaces the selection and checks all seven actions, streaming the action's name,
    // the selection size and its first id on failure.
    for (const Case& c : cases) {
        Select(*window_, c.selected);
        for (const char* name : names)
            EXPECT_EQ(Action(name)->isEnabled(), c.enabled.count(name) == 1)
                << name << " with " << c.selected.size() << " selected, first "
                << (c.selected.empty() ? 0 : c.selected[0]);
    }

    // The actions on every row follow what the rows hold, not the selection.
    EXPECT_TRUE(Action("pauseAllAction")->isEnabled());
    // The first table's rows include active, paused and ended rows. With a single paused row,
    // pause-all and clear-ended turn off; with active and removed rows, resume-all turns off, and
    // a removed row counts as ended.
    EXPECT_TRUE(Action("resumeAllAction")->isEnabled());
    EXPECT_TRUE(Action("clearEndedAction")->isEnabled());
    window_->ShowRows(Rows({Row(3, State::Paused)}));
    EXPECT_FALSE(Action("pauseAllAction")->isEnabled());
    EXPECT_TRUE(Action("resumeAllAction")->isEnabled());
    EXPECT_FALSE(Action("clearEndedAction")->isEnabled());
    window_->ShowRows(Rows({Row(2, State::Active), Row(4, State::Removed)}));
    EXPECT_TRUE(Action("pauseAllAction")->isEnabled());
    EXPECT_FALSE(Action("resumeAllAction")->isEnabled());
    EXPECT_TRUE(Action("clearEndedAction")->isEnabled());

    // A refresh that changes the selected row's state changes what applies.
    Select(*window_, {2});
    // Id 2 is active here, so pause applies to it.
    EXPECT_TRUE(Action("pauseAction")->isEnabled());
    // The refresh makes row 2 paused. The actions are recomputed from the new state with no change
    // to the selection.
    window_->ShowRows(Rows({Row(2, State::Paused), Row(4, State::Removed)}));
    EXPECT_FALSE(Action("pauseAction")->isEnabled());
    EXPECT_TRUE(Action("resumeAction")->isEnabled());
}

// Triggering an action sends only the selected rows it applies to: pause gets waiting and active
// (1, 2), resume gets paused (3, 7), retry gets failed and removed (4, 6). The all-row actions
// send an empty id list.
TEST_F(DownloadsWindowTest, ActionsAskForTheirIds) {
    window_->ShowRows(Rows({Row(1, State::Waiting), Row(2, State::Active), Row(3, State::Paused),
                            Row(4, State::Failed), Row(5, State::Complete), Row(6, State::Removed),
                            Row(7, State::Paused)}));
    struct Case {
        const char* action;
        DownloadAction expected;
        std::vector<std::int64_t> ids;
    } const cases[] = {
        {"pauseAction", DownloadAction::Pause, {1, 2}},
        {"resumeAction", DownloadAction::Resume, {3, 7}},
        {"retryAction", DownloadAction::Retry, {4, 6}},
        {"pauseAllAction", DownloadAction::PauseAll, {}},
        {"resumeAllAction", DownloadAction::ResumeAll, {}},
        {"clearEndedAction", DownloadAction::ClearEnded, {}},
    };
    for (const Case& c : cases) {
        actions_.calls.clear();
        // Id 7 is selected first, yet resume asks for 3, 7: ids follow the shown order, not the
        // order of selection.
        Select(*window_, {7, 1, 2, 3, 4, 5, 6});
        Action(c.action)->trigger();
        ASSERT_EQ(actions_.calls.size(), 1u) << c.action;
        EXPECT_EQ(actions_.calls[0].action, c.expected) << c.action;
        EXPECT_EQ(actions_.calls[0].ids, c.ids) << c.action;
    }

    // In the order shown: sorted by size descending, 3 before 7.
    std::vector<DownloadRow> rows = {Row(3, State::Paused, 10), Row(7, State::Paused, 20)};
    // Row 7 (20 bytes) sorts above row 3 (10 bytes) in descending size, so the request lists 7
    // then 3.
    window_->ShowRows(Rows(rows));
    window_->view()->sortByColumn(DownloadsModel::kSize, Qt::DescendingOrder);
    Select(*window_, {3, 7});
    actions_.calls.clear();
    Action("resumeAction")->trigger();
    ASSERT_EQ(actions_.calls.size(), 1u);
    EXPECT_EQ(actions_.calls[0].ids, (std::vector<std::int64_t>{7, 3}));
}

// Remove asks through askDelete, set here so no dialog appears. It receives the selected rows'
// file names. TaskOnly sends Remove, TaskAndFile sends RemoveWithFile, and Cancel sends nothing.
// Row 2 is not selected, so its name is absent.
TEST_F(DownloadsWindowTest, DeleteAsksWhetherTheFilesGoToo) {
    window_->ShowRows(
        Rows({Row(1, State::Active), Row(2, State::Complete), Row(3, State::Paused)}));
    struct Case {
        Answer answer;
        std::optional<DownloadAction> expected;
    } const cases[] = {
        {Answer::TaskOnly, DownloadAction::Remove},
        {Answer::TaskAndFile, DownloadAction::RemoveWithFile},
        {Answer::Cancel, std::nullopt},
    };
    for (const Case& c : cases) {
        actions_.calls.clear();
        QStringList asked;
        // The hook records the names it was asked about and returns the case's answer.
        window_->askDelete = [&](const QStringList& names) {
            asked = names;
            return c.answer;
        };
        Select(*window_, {1, 3});
        Action("removeAction")->trigger();
        EXPECT_EQ(asked, (QStringList{QStringLiteral("file1.bin"), QStringLiteral("file3.bin")}));
        if (!c.expected) {
            EXPECT_TRUE(actions_.calls.empty());
            continue;
        }
        ASSERT_EQ(actions_.calls.size(), 1u);
        EXPECT_EQ(actions_.calls[0].action, *c.expected);
        EXPECT_EQ(actions_.calls[0].ids, (std::vector<std::int64_t>{1, 3}));
    }
}

// Failures reported through done appear in the status bar, prefixed by the action's name, with
// each row shown as file name and reason.
TEST_F(DownloadsWindowTest, FailuresShowInTheStatusBar) {
    window_->ShowRows(Rows({Row(1, State::Active), Row(2, State::Active), Row(3, State::Active),
                            Row(4, State::Active), Row(5, State::Active)}));
    Select(*window_, {1, 2});
    Action("pauseAction")->trigger();
    ASSERT_EQ(actions_.calls.size(), 1u);
    // An empty failure list leaves the status bar empty.
    actions_.calls[0].done({});
    EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(), "");
    // A second call on the same callback is honoured, and its message replaces any earlier one.
    actions_.calls[0].done({{2, "aria2 is not running"}});
    EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(),
              "暂停失败：file2.bin：aria2 is not running");

    Action("pauseAllAction")->trigger();
    ASSERT_EQ(actions_.calls.size(), 2u);
    // Only the first three failures are listed. An id the table lacks (99) is shown as #99, and
    // the total of five is appended.
    actions_.calls[1].done({{1, "a"}, {2, "b"}, {99, "c"}, {4, "d"}, {5, "e"}});
    EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(),
              "全部暂停失败：file1.bin：a；file2.bin：b；#99：c（共 5 项）");

    // An answer after the window is gone goes nowhere.
    auto done = actions_.calls[1].done;
    // The callback was copied before the window was destroyed. Calling it afterwards must neither
    // change nor reach the window.
    window_.reset();
    done({{1, "late"}});
}

// Reveal shows the window, selects the row, makes it current and scrolls it into view. An id not
// yet present is remembered and selected by the first refresh that brings it, and only then.
TEST_F(DownloadsWindowTest, RevealSelectsAndScrollsToTheRow) {
    DownloadRows rows;
    // 300 rows in a 300-pixel-high window put row 250 well below the fold.
    for (int id = 1; id <= 300; ++id) rows.push_back(Row(id, State::Complete));
    window_->resize(800, 300);
    window_->ShowRows(Rows(rows));
    window_->Reveal(250);
    QApplication::processEvents();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->SelectedIds(), (std::vector<std::int64_t>{250}));
    const QModelIndex shown = window_->view()->currentIndex();
    EXPECT_EQ(DownloadsModel::IdOf(shown), 250);
    // The row's rectangle overlapping the viewport means it was scrolled into view.
    EXPECT_TRUE(window_->view()->viewport()->rect().intersects(window_->view()->visualRect(shown)));

    // An id not yet shown is selected when a refresh brings it.
    window_->Reveal(301);
    // Id 301 is not shown yet, so the selection is left as it was.
    EXPECT_EQ(window_->SelectedIds(), (std::vector<std::int64_t>{250}));
    rows.push_back(Row(301, State::Waiting));
    window_->ShowRows(Rows(rows));
    EXPECT_EQ(window_->SelectedIds(), (std::vector<std::int64_t>{301}));
    // Only once: the user's later choice stands.
    Select(*window_, {5});
    window_->ShowRows(Rows(rows));
    // The later refresh does not reselect 301: the remembered id is used once.
    EXPECT_EQ(window_->SelectedIds(), (std::vector<std::int64_t>{5}));
}

// The file opener ------------------------------------------------------------------------

// A stand-in opener that writes its arguments, one a line, to a file beside it.
class OpenerTest : public DownloadsWindowTest {
protected:
    // The script prints its argument count and then each argument on its own line to a .tmp file,
    // then renames it to .args. The .args file therefore appears only once complete. SetFileOpener
    // returns the previous opener, which is kept for TearDown.
    void SetUp() override {
        DownloadsWindowTest::SetUp();
        test::WriteFile(dir_.File("opener"),
                        "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" "
                        "\"$0.args\"\n");
        ::chmod(dir_.File("opener").c_str(), 0700);
        // From here on, every open the window asks for runs this script.
        saved_ = shell::SetFileOpener(dir_.File("opener"));
    }
    void TearDown() override {
        // The previous opener is restored before the base destroys the window.
        shell::SetFileOpener(saved_);
        DownloadsWindowTest::TearDown();
    }
    // What the opener was started with, once it has run (empty after 10 s).
    std::string Opened() {
        // The opener runs as a separate process, so this polls every 10 ms, up to 1000 times. The
        // file is deleted once read, so the next call waits for a new run.
        const std::string args = dir_.File("opener.args");
        for (int i = 0; i < 1000; ++i) {
            struct stat st {};
            if (::stat(args.c_str(), &st) == 0) {
                const std::string text = test::ReadFile(args);
                ::unlink(args.c_str());
                return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    std::string saved_;
};

// The file name holds a space, parentheses and non-ASCII text, and must still reach the opener as
// one argument. Opening the folder uses the record's folder when set (dl, not dl/sub), and
// otherwise the file's parent folder.
TEST_F(OpenerTest, OpensTheFileAndItsFolder) {
    ::mkdir(dir_.File("dl").c_str(), 0700);
    ::mkdir(dir_.File("dl/sub").c_str(), 0700);
    const std::string file = dir_.File("dl/sub/资料 (1).zip");
    test::WriteFile(file, "x");
    DownloadRow inDir = Row(1, State::Complete, 1, 1);
    inDir.record.dir = dir_.File("dl");
    inDir.record.path = file;
    DownloadRow noDir = Row(2, State::Complete, 1, 1);
    noDir.record.dir.clear();
    noDir.record.path = file;
    window_->ShowRows(Rows({inDir, noDir}));

    Select(*window_, {1});
    Action("openFileAction")->trigger();
    // The expected output is the argument count, 1, then the path, each followed by a newline.
    EXPECT_EQ(Opened(), "1\n" + file + "\n");
    Action("openFolderAction")->trigger();
    // Row 1's folder is set to dl, so that folder is opened even though the file lies in dl/sub.
    EXPECT_EQ(Opened(), "1\n" + dir_.File("dl") + "\n");
    Select(*window_, {2});
    Action("openFolderAction")->trigger();
    // Row 2 has no folder, so the file's parent folder is opened.
    EXPECT_EQ(Opened(), "1\n" + dir_.File("dl/sub") + "\n");

    // Double-clicking a row opens its file.
    window_->show();
    // A click selects the row first; the double-click at the same point then opens its file.
    const QPoint at = window_->view()->visualRect(Shown(*window_, 1)).center();
    QTest::mouseClick(window_->view()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(window_->view()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(Opened(), "1\n" + file + "\n");
}

TEST_F(OpenerTest, AnOpenerThatCannotStartIsReported) {
    // The opener path does not exist, so starting it fails and the status bar must carry the
    // failure text.
    shell::SetFileOpener(dir_.File("no-such-opener"));
    const std::string file = dir_.File("f.bin");
    test::WriteFile(file, "x");
    DownloadRow row = Row(1, State::Complete, 1, 1);
    row.record.path = file;
    window_->ShowRows(Rows({row}));
    Select(*window_, {1});
    Action("openFileAction")->trigger();
    EXPECT_NE(window_->statusBar()->currentMessage().indexOf(QStringLiteral("无法打开")), -1)
        << window_->statusBar()->currentMessage().toStdString();

    // OpenPath refuses an empty path. Building the string with an explicit length of 8 keeps the
    // embedded NUL, and that path is refused as well.
    EXPECT_FALSE(shell::OpenPath("").ok());
    EXPECT_FALSE(shell::OpenPath(std::string("/tmp/a\0b", 8)).ok());
}

// Files of an aria2 on another machine: the location column says where they are, and
// they open here only through path_map; without it the open actions are disabled and
// say why.
TEST_F(OpenerTest, RemoteFilesOpenThroughThePathMapOnly) {
    ::mkdir(dir_.File("nas").c_str(), 0700);
    // The local file that the mapped remote path should resolve to.
    const std::string local = dir_.File("nas/file1.bin");
    test::WriteFile(local, "x");
    // Rows whose files lie at /srv/nas-dl on the host named in the endpoint. The first two
    // endpoints carry a "remote:" prefix; the third does not.
    const auto remoteRow = [](std::int64_t id, const std::string& endpoint) {
        DownloadRow row = Row(id, State::Complete, 1, 1);
        row.record.endpoint = endpoint;
        row.record.dir = "/srv/nas-dl";
        row.record.path = "/srv/nas-dl/file1.bin";
        return row;
    };
    // Row 1's path starts with the mapped prefix /srv/nas-dl, so it resolves to the temporary nas
    // folder.
    const DownloadRow mapped = remoteRow(1, "remote:https://nas.local:6800/jsonrpc");
    // Row 2 lies under /volume1/other, outside the map, on a host given as a bracketed IPv6
    // address.
    const DownloadRow outside = [&] {
        DownloadRow row = remoteRow(2, "remote:http://[fd00::5]:6800/jsonrpc");
        row.record.dir = "/volume1/other";
        row.record.path = "/volume1/other/file1.bin";
        return row;
    }();
    // The same path on this machine's aria2 is a local path that does not exist here.
    const DownloadRow here = remoteRow(3, "http://127.0.0.1:6800/jsonrpc");
    window_->ShowRows(Rows({mapped, outside, here}));
    // The place names the host, marks it remote, and maps the prefix /srv/nas-dl to the local nas
    // folder.
    window_->SetAria2Place({"nas.local", true, {"/srv/nas-dl", dir_.File("nas")}});

    // Column 8 is the location column. Remote rows show host:path, an IPv6 host keeps its
    // brackets, and the row without the prefix shows the bare path.
    const QModelIndex location = window_->model().IndexOf(1).siblingAtColumn(8);
    EXPECT_EQ(Text(location.data()), "nas.local:/srv/nas-dl/file1.bin");
    EXPECT_EQ(Text(window_->model().IndexOf(2).siblingAtColumn(8).data()),
              "[fd00::5]:/volume1/other/file1.bin");
    EXPECT_EQ(Text(window_->model().IndexOf(3).siblingAtColumn(8).data()),
              "/srv/nas-dl/file1.bin");
    // The label shows the place's host with a remote or local marker; an empty place gives a plain
    // local text.
    auto* label = window_->findChild<QLabel*>(QStringLiteral("aria2Label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "aria2：nas.local（远程）");

    Select(*window_, {1});
    ASSERT_TRUE(Action("openFileAction")->isEnabled());
    Action("openFileAction")->trigger();
    EXPECT_EQ(Opened(), "1\n" + local + "\n");
    Action("openFolderAction")->trigger();
    EXPECT_EQ(Opened(), "1\n" + dir_.File("nas") + "\n");
    // While the action applies, its tooltip is the plain one.
    EXPECT_EQ(Action("openFileAction")->toolTip().toStdString(), "打开文件");

    Select(*window_, {2});
    // Row 2 is outside the map, so neither open action applies. The tooltips name the host without
    // brackets.
    EXPECT_FALSE(Action("openFileAction")->isEnabled());
    EXPECT_FALSE(Action("openFolderAction")->isEnabled());
    EXPECT_EQ(Action("openFileAction")->toolTip().toStdString(), "文件在另一台机器上：fd00::5");
    EXPECT_EQ(Action("openFolderAction")->toolTip().toStdString(), "文件在另一台机器上：fd00::5");

    // Without a map nothing of the other machine opens here.
    window_->SetAria2Place({"nas.local", true, {}});
    // With an empty map even row 1 cannot open, and the tooltip names its host.
    Select(*window_, {1});
    EXPECT_FALSE(Action("openFileAction")->isEnabled());
    EXPECT_EQ(Action("openFolderAction")->toolTip().toStdString(),
              "文件在另一台机器上：nas.local");
    // Row 3 has no remote prefix. It is disabled only because its path does not exist here, so its
    // tooltip stays plain.
    Select(*window_, {3});
    EXPECT_FALSE(Action("openFileAction")->isEnabled());
    EXPECT_EQ(Action("openFileAction")->toolTip().toStdString(), "打开文件");

    // A non-remote place changes only the label's marker.
    window_->SetAria2Place({"127.0.0.1", false, {}});
    EXPECT_EQ(label->text().toStdString(), "aria2：127.0.0.1（本机）");
    window_->SetAria2Place({});
    EXPECT_EQ(label->text().toStdString(), "aria2：本机");
}

// Keys and the clipboard ----------------------------------------------------------------

TEST_F(DownloadsWindowTest, CopyLinksPutsEachFirstLinkOnALine) {
    // Copying takes the first link of each selected row, one per line with no trailing newline,
    // and skips rows without links.
    DownloadRow noLinks = Row(2, State::Failed);
    noLinks.record.links.clear();
    window_->ShowRows(Rows({Row(1, State::Active), noLinks, Row(3, State::Complete)}));
    Select(*window_, {1, 2, 3});
    Action("copyLinksAction")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "http://127.0.0.1:1/1/a\nhttp://127.0.0.1:1/3/a");
}

// Shortcuts pressed in the focused view reach the actions, which requires an active window. Delete
// goes through askDelete, answered here with TaskOnly, so it sends Remove.
TEST_F(DownloadsWindowTest, KeysReachTheActions) {
    window_->ShowRows(Rows({Row(1, State::Active), Row(2, State::Paused)}));
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    window_->view()->setFocus();
    Select(*window_, {1, 2});
    int asked = 0;
    // Counts how often the delete question is asked.
    window_->askDelete = [&](const QStringList&) {
        ++asked;
        return Answer::TaskOnly;
    };
    struct Case {
        QKeySequence key;
        std::optional<DownloadAction> expected;
    } const cases[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_P), DownloadAction::Pause},
        {QKeySequence(Qt::CTRL | Qt::Key_R), DownloadAction::Resume},
        {QKeySequence(Qt::Key_Delete), DownloadAction::Remove},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), DownloadAction::PauseAll},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), DownloadAction::ResumeAll},
    };
    for (const Case& c : cases) {
        actions_.calls.clear();
        // Keys are sent to the view, where the focus was placed.
        QTest::keySequence(window_->view(), c.key);
        ASSERT_EQ(actions_.calls.size(), 1u) << c.key.toString().toStdString();
        EXPECT_EQ(actions_.calls[0].action, *c.expected) << c.key.toString().toStdString();
    }
    // Of the five keys only Delete asks the question.
    EXPECT_EQ(asked, 1);
    QGuiApplication::clipboard()->clear();
    // The standard copy key copies the selected rows' first links, like the copy action.
    QTest::keySequence(window_->view(), QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "http://127.0.0.1:1/1/a\nhttp://127.0.0.1:1/2/a");
    // Each action's tooltip names its key.
    EXPECT_EQ(Action("pauseAction")->toolTip().toStdString(), "暂停 (Ctrl+P)");
    // A tooltip appends its key in parentheses.
    EXPECT_EQ(Action("removeAction")->toolTip().toStdString(), "删除 (Del)");
}

// The layout kept between runs -----------------------------------------------------------

TEST_F(DownloadsWindowTest, LayoutSurvivesANewWindow) {
    // Moves the status column to the first visual position, widens the name column to 333, sorts
    // by size descending and resizes the window. Showing then closing it writes the layout, which
    // a second window then restores.
    window_->ShowRows(Rows({Row(1, State::Active, 5), Row(2, State::Active, 9)}));
    QHeaderView* header = window_->view()->horizontalHeader();
    header->moveSection(header->visualIndex(DownloadsModel::kStatus), 0);
    header->resizeSection(DownloadsModel::kName, 333);
    window_->view()->sortByColumn(DownloadsModel::kSize, Qt::DescendingOrder);
    window_->resize(700, 420);
    window_->show();
    // The layout file exists after this close, so closing writes it.
    window_->close();

    // Made on the way, private to the user.
    struct stat st {};
    // Both levels of the state folder were made along the way, with mode 0700.
    ASSERT_EQ(::stat(StateDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((StateDir() + "/downloads-window.ini").c_str(), &st), 0);

    DownloadsWindow again(actions_, StateDir());
    again.ShowRows(Rows({Row(1, State::Active, 5), Row(2, State::Active, 9)}));
    QHeaderView* restored = again.view()->horizontalHeader();
    EXPECT_EQ(restored->visualIndex(DownloadsModel::kStatus), 0);
    EXPECT_EQ(restored->sectionSize(DownloadsModel::kName), 333);
    EXPECT_EQ(restored->sortIndicatorSection(), DownloadsModel::kSize);
    EXPECT_EQ(restored->sortIndicatorOrder(), Qt::DescendingOrder);
    // The restored sort applies to the new rows: 9 bytes before 5.
    EXPECT_EQ(ShownIds(again), (std::vector<std::int64_t>{2, 1}));
    // The window's size is restored too.
    EXPECT_EQ(again.size(), QSize(700, 420));
}

// A window with an unrelated state folder gives the default header bytes. Each bad file (raw
// bytes, corrupt header and geometry, a column count of 4 instead of 9, a different version) must
// leave those defaults in place. Closing then writes a valid file that a later window reads back.
TEST_F(DownloadsWindowTest, ABadLayoutFileIsIgnored) {
    DownloadsWindow fresh(actions_, dir_.File("elsewhere"));
    const QByteArray defaults = fresh.view()->horizontalHeader()->saveState();
    const std::string file = StateDir() + "/downloads-window.ini";
    // Both folder levels are made here, and the asserts confirm neither existed yet.
    ASSERT_EQ(::mkdir(dir_.File("state").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(StateDir().c_str(), 0700), 0);
    // The first content holds a NUL, so it is built with an explicit length of 16.
    const std::string contents[] = {
        std::string("\x00\xff\xfe garbage \x01[[[", 16),
        "[General]\nversion=1\ncolumns=9\nheader=@ByteArray(\\0\\0\\0\\xff not a header)\n"
        "geometry=@ByteArray(junk)\n",
        "[General]\nversion=1\ncolumns=4\nheader=@ByteArray()\n",
        "[General]\nversion=99\n",
    };
    for (const std::string& content : contents) {
        test::WriteFile(file, content);
        DownloadsWindow window(actions_, StateDir());
        EXPECT_EQ(window.view()->horizontalHeader()->saveState(), defaults);
        // And it is written afresh when the window goes.
        window.view()->horizontalHeader()->resizeSection(DownloadsModel::kName, 321);
        // Showing then hiding is enough to write the layout; closing is not needed.
        window.show();
        window.hide();
        DownloadsWindow after(actions_, StateDir());
        EXPECT_EQ(after.view()->horizontalHeader()->sectionSize(DownloadsModel::kName), 321);
    }
    // An unreadable file too.
    ::chmod(file.c_str(), 0);
    // With the file at mode 0, the defaults are checked only when it is really unreadable, since
    // some users can read a file whatever its mode.
    DownloadsWindow unreadable(actions_, StateDir());
    if (::access(file.c_str(), R_OK) != 0) {
        EXPECT_EQ(unreadable.view()->horizontalHeader()->saveState(), defaults);
    }
    ::chmod(file.c_str(), 0600);
}

}  // namespace
}  // namespace quillon::frm115u
