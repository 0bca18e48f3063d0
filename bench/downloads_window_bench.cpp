// One refresh of the downloads window, offscreen: 1,000 downloads of history and 50
// running ones whose bytes and speed change every refresh. The window's model updates
// in place by id; beside it the plain way, a table model reset on every refresh, with
// the same view, proxy and progress bars. Each case takes the new rows and paints.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <memory>
#include <string>
#include <vector>

#include "app/DownloadsModel.h"
#include "app/DownloadsWindow.h"

namespace {

using namespace quillon::frm115u;
using quillon::downloads::Check;
using quillon::downloads::State;

// The 1,000 history rows get ids 1 to 1000 and the 50 running rows get ids 1001 to 1050. The timed
// loops cycle through the 16 snapshots, so almost every refresh carries new bytes and speeds; the
// exception is a first iteration that wraps to the snapshot already shown.
constexpr int kHistory = 1000, kRunning = 50, kSnapshots = 16;
// Sizes are (1 + i % 97) MiB, so between 1 and 97 MiB; for example, id 96 is 97 MiB and id 97 is 1
// MiB.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Snapshots as the worker sends them, one a refresh, the running rows a little further
// on in each.
std::vector<SharedRows> Snapshots() {
    // One working set of rows is built once. Each snapshot is then a copy of it, taken after the
    // running rows have been advanced.
    DownloadRows rows;
    for (int i = 1; i <= kHistory + kRunning; ++i) {
        DownloadRow row;
        auto& r = row.record;
        r.id = i;
        r.code = "c" + std::to_string(100000 + i);
        r.name = "下载文件-" + std::to_string(i) + ".zip";
        r.sha1 = "AEF4250608E96FB23378A5868DD54A22EACBBD5C";
        r.links = {"http://127.0.0.1:1/" + std::to_string(i), "http://127.0.0.2:1/x"};
        r.dir = "/home/user/Downloads";
        r.path = r.dir + "/" + r.name;
        r.size = (1 + i % 97) * kMiB;
        if (i <= kHistory) {
            // Every tenth history row fails (ids 10, 20, … 1000), which gives 100 failed rows and
            // 900 complete ones.
            r.state = i % 10 == 0 ? State::Failed : State::Complete;
            r.check = Check::Verified;
            // A failed row stops a third of the way through its size; a complete row has all its
            // bytes.
            r.bytes = r.state == State::Complete ? r.size : r.size / 3;
            r.reason = r.state == State::Failed ? "all links dead" : "";
        } else {
            r.state = State::Active;
            // A running row starts a tenth of the way in and advances on each snapshot.
            r.bytes = r.size / 10;
            row.connections = 4;
            row.sites = 2;
        }
        rows.push_back(std::move(row));
    }
    std::vector<SharedRows> snapshots;
    for (int s = 0; s < kSnapshots; ++s) {
        // Row index i holds id i + 1, so indexes 1000 to 1049 are exactly the running rows.
        for (int i = kHistory; i < kHistory + kRunning; ++i) {
            // Each snapshot adds 97 KiB to every running row, and std::min keeps bytes from
            // passing the row's size.
            rows[i].record.bytes = std::min(rows[i].record.size, rows[i].record.bytes + 97 * 1024);
            // Speed is 0 to 4999 KiB/s and shifts with s. For example, index 1000 gives 2000 KiB/s
            // in snapshot 0 and 2031 KiB/s in snapshot 1, so a sort by speed reorders rows between
            // refreshes.
            rows[i].speed = (s * 31 + i * 7) % 5000 * 1024;
        }
        // Every snapshot is its own immutable copy, made before any timing starts. Copying 1,050
        // rows therefore stays outside both loops.
        snapshots.push_back(std::make_shared<const DownloadRows>(rows));
    }
    return snapshots;
}

// Gives the window a DownloadActions that ignores every request and never calls the callback,
// because the benchmark only refreshes and paints.
class NoActions final : public DownloadActions {
public:
    void Act(DownloadAction, std::vector<std::int64_t>,
             std::function<void(std::vector<ActionFailure>)>) override {}
};

// The plain way: the rows replaced with a model reset.
class ResetModel final : public QAbstractTableModel {
public:
    // A reset makes the proxy and the view drop every index and read all rows again. The proxy's
    // sort and the repaint are redone from scratch on each refresh, whatever changed.
    void SetRows(SharedRows rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    // Before the first SetRows, rows_ is null and the table has no rows. A valid parent also gives
    // zero rows, keeping the model flat.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() || !rows_ ? 0 : static_cast<int>(rows_->size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : DownloadsModel::kColumnCount;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Guards against an index that outlives a shorter snapshot, as well as against the null
        // state.
        if (!index.isValid() || !rows_ || index.row() >= static_cast<int>(rows_->size())) return {};
        // Cells and headers come from DownloadsModel's own static functions, so both cases paint
        // the same text and roles.
        return DownloadsModel::CellData((*rows_)[index.row()], index.column(), role);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        return DownloadsModel::Header(section, orientation, role);
    }

private:
    SharedRows rows_;
};

// Runs the queued events, so the layout and paint caused by a refresh happen inside the timed
// iteration.
void Settle() { QApplication::processEvents(); }

void BM_RefreshInPlace(benchmark::State& state, bool sorted) {
    const std::vector<SharedRows> snapshots = Snapshots();
    NoActions actions;
    DownloadsWindow window(actions, std::string());
    window.resize(1200, 700);
    window.show();
    // The first snapshot fills the window before timing. The loop then measures updates only, not
    // the first load.
    window.ShowRows(snapshots[0]);
    // In descending speed order, each refresh moves running rows about as their speeds change.
    if (sorted) window.view()->sortByColumn(DownloadsModel::kSpeed, Qt::DescendingOrder);
    // A running row in sight, so that each refresh repaints the rows it changed.
    window.Reveal(kHistory + kRunning / 2);
    // Lets the initial show, sort and scroll finish before the first timed iteration.
    Settle();
    // Snapshot 0 is already shown, so iteration k shows snapshot k % 16; for example, iteration 16
    // shows snapshot 0 again.
    std::size_t n = 1;
    for (auto _ : state) {
        window.ShowRows(snapshots[n++ % kSnapshots]);
        Settle();
    }
    // Counts every row of the table once per refresh, 1,050 per iteration.
    state.SetItemsProcessed(state.iterations() * (kHistory + kRunning));
}

void BM_RefreshByReset(benchmark::State& state, bool sorted) {
    const std::vector<SharedRows> snapshots = Snapshots();
    ResetModel model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // Sorts on the same role as the window's model, so both cases order by speed alike.
    proxy.setSortRole(DownloadsModel::kSortRole);
    QTableView view;
    view.setModel(&proxy);
    // The delegate is parented to the view, which deletes it.
    view.setItemDelegateForColumn(DownloadsModel::kProgress, new ProgressDelegate(&view));
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // With no sort column set first, turning sorting on leaves the proxy in source order until
    // sortByColumn asks for one.
    view.horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    view.setSortingEnabled(true);
    view.resize(1200, 700);
    view.show();
    model.SetRows(snapshots[0]);
    if (sorted) view.sortByColumn(DownloadsModel::kSpeed, Qt::DescendingOrder);
    // Puts a running row in sight, as the window case does. Unsorted, proxy row 1025 holds id
    // 1026; sorted, the row 25 places down in speed order is shown.
    view.scrollTo(proxy.index(sorted ? kRunning / 2 : kHistory + kRunning / 2, 0),
                  QAbstractItemView::PositionAtCenter);
    Settle();
    std::size_t n = 1;
    for (auto _ : state) {
        model.SetRows(snapshots[n++ % kSnapshots]);
        Settle();
    }
    state.SetItemsProcessed(state.iterations() * (kHistory + kRunning));
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is constructed, because the platform plugin is picked then. The
    // benchmark runs with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Each refresh function is registered twice, once unsorted and once sorted by speed.
    struct Case {
        const char* name;
        void (*run)(benchmark::State&, bool);
        bool sorted;
    } const cases[] = {
        {"window_refresh/quillon/1000+50", BM_RefreshInPlace, false},
        {"window_refresh/reset/1000+50", BM_RefreshByReset, false},
        {"window_refresh/quillon/1000+50-by-speed", BM_RefreshInPlace, true},
        {"window_refresh/reset/1000+50-by-speed", BM_RefreshByReset, true},
    };
    // RegisterBenchmark passes c.sorted to c.run as its extra argument.
    for (const Case& c : cases)
        benchmark::RegisterBenchmark(c.name, c.run, c.sorted)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    // Stops with status 1 on any command-line argument the library does not know.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
