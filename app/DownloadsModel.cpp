/*
 * Turns the shared rows made by the download watcher into a Qt table model for the downloads
 * window, and paints the progress column as a bar. SetRows brings each new snapshot into id order,
 * removes vanished rows in runs, inserts new ones in runs, points kept rows at the new data and
 * reports only the column ranges that changed, then recounts rows per state. rows_ holds pointers
 * into snapshot_, so a snapshot must outlive every pointer into it. CellData and Header are static
 * and serve the display, sort, tooltip, alignment, id and permille roles; the delegate reads the
 * permille role and the display text.
 */
#include "app/DownloadsModel.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "downloads/Downloads.h"

namespace quillon::frm115u {

namespace {

using downloads::Check;
using downloads::State;

// Sizes counts_: one slot for each state value from zero up to Removed; SetRows and CountOf skip
// any value outside that range.
constexpr int kStateCount = static_cast<int>(State::Removed) + 1;

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Only Active counts as running here, so a waiting row shows no speed, connections or time left.
bool Running(const downloads::Record& record) { return record.state == State::Active; }

// Parts per thousand of the file: 999 of 1000 bytes gives 0.999 × 1000 = 999, shown as 99.9%. An
// unknown size (zero) reads as 0 unless the download is complete, and the clamp holds bytes beyond
// the size at 1000.
int Permille(const downloads::Record& record) {
    if (record.state == State::Complete) return 1000;
    if (record.size == 0) return 0;
    // Rounded down, so that a download one byte short never reads as done.
    const double share = static_cast<double>(record.bytes) / static_cast<double>(record.size);
    return std::clamp(static_cast<int>(share * 1000.0), 0, 1000);
}

// One decimal from the permille: 999 gives "99.9%", 5 gives "0.5%".
QString ProgressText(int permille) {
    return QString::number(permille / 10, 10) + u'.' + QString::number(permille % 10) + u'%';
}

// Empty for any row that is not active; the site count is added only when known, as in "4（2 个站点）".
QString ConnectionsText(const DownloadRow& row) {
    if (!Running(row.record)) return {};
    QString text = QString::number(row.connections);
    if (row.sites > 0) text += QStringLiteral("（%1 个站点）").arg(row.sites);
    return text;
}

// The columns whose cells differ between two versions of a row, as a first and last;
// none when only fields that no column shows differ. A refresh that moves a running
// download on repaints its progress, speed and time left, not its name and folder.
std::optional<std::pair<int, int>> ChangedColumns(const DownloadRow& a, const DownloadRow& b) {
    // The flags follow the order of the columns, one per column: a speed change alone sets the
    // fourth and fifth flags and gives (3, 4), while a state change alone spans columns 1 to 6.
    const downloads::Record &x = a.record, &y = b.record;
    const bool state = x.state != y.state;
    const bool changed[DownloadsModel::kColumnCount] = {
        x.name != y.name,
        state || x.size != y.size,
        state || x.size != y.size || x.bytes != y.bytes,
        state || a.speed != b.speed,
        state || x.size != y.size || x.bytes != y.bytes || a.speed != b.speed,
        state || a.connections != b.connections || a.sites != b.sites,
        state || x.check != y.check || x.reason != y.reason,
        x.code != y.code,
        x.path != y.path,
    };
    const auto first = std::find(std::begin(changed), std::end(changed), true);
    if (first == std::end(changed)) return std::nullopt;
    // Converts the reverse hit to a forward index: with nine flags and the last one set at index
    // 4, rend minus last is 5, less one is 4.
    const auto last = std::find(std::rbegin(changed), std::rend(changed), true);
    return std::pair<int, int>(static_cast<int>(first - std::begin(changed)),
                               static_cast<int>(std::rend(changed) - last) - 1);
}

// Strictly ascending: a repeated id also fails, so SetRows repairs it. An empty or one-row list
// passes.
bool OrderedById(const DownloadRows& rows) {
    return std::adjacent_find(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
               return a.record.id >= b.record.id;
           }) == rows.end();
}

}  // namespace

// Below 1024 the exact byte count shows. Otherwise the value is divided by 1024 until it would no
// longer print as 1024.0 or more: 1048575 bytes is 1023.999 KiB, which steps up to "1.0 MiB"
// rather than "1024.0 KiB". EiB is the last unit.
QString SizeText(std::uint64_t bytes) {
    static constexpr std::array<const char*, 7> kUnits = {"B",   "KiB", "MiB", "GiB",
                                                          "TiB", "PiB", "EiB"};
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    std::size_t unit = 0;
    double value = static_cast<double>(bytes);
    // Steps up while the value would print as 1024.0 or more.
    while (unit + 1 < kUnits.size() && value >= 1023.95) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', 1) + u' ' + QLatin1String(kUnits[unit]);
}

QString SpeedText(std::uint64_t bytesPerSecond) {
    return SizeText(bytesPerSecond) + QStringLiteral("/s");
}

// Two units at most, the smaller one truncated: 3725 seconds gives "1 小时 2 分".
QString DurationText(std::uint64_t seconds) {
    constexpr std::uint64_t kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour;
    if (seconds < kMinute) return QStringLiteral("%1 秒").arg(seconds);
    if (seconds < kHour)
        return QStringLiteral("%1 分 %2 秒").arg(seconds / kMinute).arg(seconds % kMinute);
    if (seconds < kDay)
        return QStringLiteral("%1 小时 %2 分").arg(seconds / kHour).arg(seconds % kHour / kMinute);
    return QStringLiteral("%1 天 %2 小时").arg(seconds / kDay).arg(seconds % kDay / kHour);
}

// A checksum mismatch is named before any failure reason. The empty result after the switch covers
// a state value outside the enumeration.
QString StatusText(const downloads::Record& record) {
    switch (record.state) {
        case State::Waiting:
            return QStringLiteral("等待");
        case State::Active:
            return QStringLiteral("下载中");
        case State::Paused:
            return QStringLiteral("已暂停");
        case State::Complete:
            if (record.check == Check::Verified) return QStringLiteral("已完成（SHA-1 校验通过）");
            if (record.check == Check::Mismatch) return QStringLiteral("校验不符");
            return QStringLiteral("已完成（未校验）");
        case State::Failed:
            if (record.check == Check::Mismatch) return QStringLiteral("校验不符");
            if (record.reason.empty()) return QStringLiteral("失败");
            return QStringLiteral("失败：") + Utf8(record.reason);
        case State::Removed:
            return QStringLiteral("已删除");
    }
    return {};
}

// Rounds up, so a partial second counts: 1500 bytes left at 1000 bytes/s gives 1 + 1 = 2 seconds.
// Nothing when the row is not active, or when its size or speed is zero; 0 once every byte is in.
std::optional<std::uint64_t> SecondsLeft(const DownloadRow& row) {
    const downloads::Record& r = row.record;
    if (!Running(r) || r.size == 0 || row.speed == 0) return std::nullopt;
    if (r.bytes >= r.size) return 0;
    const std::uint64_t left = r.size - r.bytes;
    return left / row.speed + (left % row.speed != 0 ? 1 : 0);
}

DownloadsModel::DownloadsModel(QObject* parent)
    : QAbstractTableModel(parent), counts_(kStateCount, 0) {}

// A null snapshot is taken as an empty one, which removes every row.
void DownloadsModel::SetRows(SharedRows rows) {
    if (!rows) rows = std::make_shared<const DownloadRows>();
    // Stable sort then unique keeps the first row of each repeated id, as it came.
    if (!OrderedById(*rows)) {
        // Put in order; of a repeated id the first row counts.
        DownloadRows ordered = *rows;
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& a, const auto& b) { return a.record.id < b.record.id; });
        ordered.erase(
            std::unique(ordered.begin(), ordered.end(),
                        [](const auto& a, const auto& b) { return a.record.id == b.record.id; }),
            ordered.end());
        rows = std::make_shared<const DownloadRows>(std::move(ordered));
    }
    const DownloadRows& next = *rows;

    // Vanished rows, removed in runs from the end so the earlier positions hold.
    std::vector<std::pair<int, int>> runs;
    // Both lists are ascending by id, so one walk finds the rows missing from next. Old ids 1, 2,
    // 3, 5 against next ids 1, 5 give the run (1, 2).
    for (std::size_t i = 0, j = 0; i < rows_.size(); ++i) {
        const std::int64_t id = rows_[i]->record.id;
        while (j < next.size() && next[j].record.id < id) ++j;
        if (j < next.size() && next[j].record.id == id) continue;
        const int at = static_cast<int>(i);
        if (!runs.empty() && runs.back().second == at - 1)
            runs.back().second = at;
        else
            runs.emplace_back(at, at);
    }
    // From the last run back, so the positions of earlier runs still hold while later ones are
    // erased.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        beginRemoveRows({}, run->first, run->second);
        rows_.erase(rows_.begin() + run->first, rows_.begin() + run->second + 1);
        endRemoveRows();
    }

    // Every id left is in next: new rows go in between, in runs; the others take
    // their new data, and the cells that differ are reported below.
    struct Change {
        int row;
        std::pair<int, int> columns;
    };
    std::vector<Change> changes;
    std::size_t i = 0;
    // After the removals every id in rows_ is also in next, so a next row whose id differs from
    // rows_[i] is new. New rows up to the next kept one go in as one block: rows_ ids 1, 5 against
    // next 1, 3, 4, 5 insert two rows at position 1, and i moves to 3.
    for (std::size_t j = 0; j < next.size();) {
        if (i < rows_.size() && rows_[i]->record.id == next[j].record.id) {
            if (const auto columns = ChangedColumns(*rows_[i], next[j]))
                changes.push_back({static_cast<int>(i), *columns});
            // The kept row now points into the new snapshot. The old snapshot stays alive until
            // snapshot_ is replaced below, so the pointers not yet moved remain valid.
            rows_[i++] = &next[j++];
            continue;
        }
        std::size_t end = j;
        while (end < next.size() &&
               !(i < rows_.size() && rows_[i]->record.id == next[end].record.id))
            ++end;
        const int first = static_cast<int>(i), count = static_cast<int>(end - j);
        beginInsertRows({}, first, first + count - 1);
        std::vector<const DownloadRow*> added;
        added.reserve(end - j);
        for (std::size_t k = j; k < end; ++k) added.push_back(&next[k]);
        rows_.insert(rows_.begin() + first, added.begin(), added.end());
        endInsertRows();
        i += end - j;
        j = end;
    }
    // Keeps alive the rows that every pointer in rows_ now refers to.
    snapshot_ = std::move(rows);

    std::fill(counts_.begin(), counts_.end(), 0);
    for (const DownloadRow* row : rows_) {
        const int state = static_cast<int>(row->record.state);
        if (state >= 0 && state < kStateCount) ++counts_[state];
    }
    // Emitted last, so views read the new data and counts. The row numbers still hold: each block
    // was inserted at or after every row recorded before it.
    for (const Change& change : changes)
        emit dataChanged(index(change.row, change.columns.first),
                         index(change.row, change.columns.second));
}

const DownloadRow* DownloadsModel::RowAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return rows_[row];
}

// Reads the id through the index's own model, so any model that passes kIdRole on gives the id; an
// invalid index gives 0.
std::int64_t DownloadsModel::IdOf(const QModelIndex& index) {
    return index.isValid() ? index.data(kIdRole).toLongLong() : 0;
}

// A binary search, which depends on rows_ staying ascending by id as SetRows keeps it. An unknown
// id gives an invalid index.
QModelIndex DownloadsModel::IndexOf(std::int64_t id, int column) const {
    const auto found = std::lower_bound(
        rows_.begin(), rows_.end(), id,
        [](const DownloadRow* row, std::int64_t wanted) { return row->record.id < wanted; });
    if (found == rows_.end() || (*found)->record.id != id) return {};
    return index(static_cast<int>(found - rows_.begin()), column);
}

int DownloadsModel::CountOf(downloads::State state) const {
    const int at = static_cast<int>(state);
    return at >= 0 && at < kStateCount ? counts_[at] : 0;
}

QVariant DownloadsModel::CellData(const DownloadRow& row, int column, int role) {
    const downloads::Record& r = row.record;
    const bool running = Running(r);
    switch (role) {
        case Qt::DisplayRole:
            switch (column) {
                case kName:
                    return Utf8(r.name);
                case kSize:
                    // A size of zero is unknown until the download completes, so the cell stays
                    // blank.
                    return r.size == 0 && r.state != State::Complete ? QString() : SizeText(r.size);
                case kProgress:
                    return ProgressText(Permille(r));
                case kSpeed:
                    return running ? SpeedText(row.speed) : QString();
                case kTimeLeft: {
                    const auto left = SecondsLeft(row);
                    return left ? DurationText(*left) : QString();
                }
                case kConnections:
                    return ConnectionsText(row);
                case kStatus:
                    return StatusText(r);
                case kCode:
                    return Utf8(r.code);
                case kLocation:
                    return Utf8(downloads::ShownPath(r));
            }
            break;
        case kSortRole:
            switch (column) {
                case kName:
                    return Utf8(r.name);
                case kSize:
                    return qulonglong(r.size);
                case kProgress:
                    return Permille(r);
                case kSpeed:
                    return qulonglong(running ? row.speed : 0);
                case kTimeLeft:
                    // Unknown sorts after every known time.
                    return qulonglong(
                        SecondsLeft(row).value_or(std::numeric_limits<qulonglong>::max()));
                case kConnections:
                    return running ? row.connections : 0;
                case kStatus:
                    // Orders by state first, then by check within the same state.
                    return static_cast<int>(r.state) * 10 + static_cast<int>(r.check);
                case kCode:
                    return Utf8(r.code);
                case kLocation:
                    return Utf8(downloads::ShownPath(r));
            }
            break;
        case Qt::ToolTipRole:
            // Tooltips only for the text columns that may be too long to show in full.
            if (column == kName || column == kStatus || column == kLocation)
                return CellData(row, column, Qt::DisplayRole);
            break;
        case Qt::TextAlignmentRole:
            if (column == kSize || column == kSpeed || column == kTimeLeft ||
                column == kConnections)
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            break;
        case kIdRole:
            return qlonglong(r.id);
        case kPermilleRole:
            return Permille(r);
    }
    return {};
}

QVariant DownloadsModel::Header(int section, Qt::Orientation orientation, int role) {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case kName:
            return QStringLiteral("文件名");
        case kSize:
            return QStringLiteral("大小");
        case kProgress:
            return QStringLiteral("进度");
        case kSpeed:
            return QStringLiteral("速度");
        case kTimeLeft:
            return QStringLiteral("剩余时间");
        case kConnections:
            return QStringLiteral("连接");
        case kStatus:
            return QStringLiteral("状态");
        case kCode:
            return QStringLiteral("提取码");
        case kLocation:
            return QStringLiteral("保存位置");
    }
    return {};
}

int DownloadsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DownloadsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant DownloadsModel::data(const QModelIndex& index, int role) const {
    const DownloadRow* row = index.isValid() ? RowAt(index.row()) : nullptr;
    return row ? CellData(*row, index.column(), role) : QVariant();
}

QVariant DownloadsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return Header(section, orientation, role);
}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // Draws the item's background and selection first, so the bar sits on the row's usual look.
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, item.widget);

    QStyleOptionProgressBar bar;
    if (item.widget) bar.initFrom(item.widget);
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.palette = option.palette;
    bar.fontMetrics = option.fontMetrics;
    bar.direction = option.direction;
    bar.state = (option.state & QStyle::State_Enabled) | QStyle::State_Horizontal;
    bar.minimum = 0;
    // The range matches the permille role. The value is clamped again because the role is read
    // through the index and may come from any model.
    bar.maximum = 1000;
    bar.progress = std::clamp(index.data(DownloadsModel::kPermilleRole).toInt(), 0, 1000);
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, item.widget);
}

}  // namespace quillon::frm115u
