// The table of the downloads window: one row a download of the history, updated in
// place from each refresh's rows so that the selection and the scroll position stay.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/DownloadRows.h"

namespace quillon::frm115u {

// The texts of the cells.
QString SizeText(std::uint64_t bytes);            // "512 B", "12.0 MiB"
QString SpeedText(std::uint64_t bytesPerSecond);  // "1.5 MiB/s"
QString DurationText(std::uint64_t seconds);      // "45 秒", "1 分 20 秒", "2 小时 5 分"
QString StatusText(const downloads::Record& record);
// Seconds until the download ends at its current speed; none when not running or
// when the size or the speed is not known.
std::optional<std::uint64_t> SecondsLeft(const DownloadRow& row);

class DownloadsModel : public QAbstractTableModel {
public:
    enum Column {
        kName,
        kSize,
        kProgress,
        kSpeed,
        kTimeLeft,
        kConnections,
        kStatus,
        kCode,
        kLocation,
        kColumnCount
    };
    // The raw value a column sorts by (numbers for the numeric columns).
    static constexpr int kSortRole = Qt::UserRole + 1;
    // The row's history id, in every column.
    static constexpr int kIdRole = Qt::UserRole + 2;
    // The progress column: per mille done, 0 to 1000.
    static constexpr int kPermilleRole = Qt::UserRole + 3;

    explicit DownloadsModel(QObject* parent = nullptr);

    // Takes a refresh: rows are matched by id; a changed row reports dataChanged for
    // itself only, new rows are inserted and vanished ones removed, never a reset.
    void SetRows(SharedRows rows);

    // The row shown at a row of this model (not of a proxy); null outside.
    const DownloadRow* RowAt(int row) const;
    // The id of the row of any index of this model or of a proxy over it; 0 for none.
    static std::int64_t IdOf(const QModelIndex& index);
    // The index of the id's row in this model; invalid when it is not shown.
    QModelIndex IndexOf(std::int64_t id, int column = 0) const;

    // What each state counts among the rows shown, for the actions on all of them.
    int CountOf(downloads::State state) const;

    // One cell's data and the headers, also for other models over the same rows.
    static QVariant CellData(const DownloadRow& row, int column, int role);
    static QVariant Header(int section, Qt::Orientation orientation, int role);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    SharedRows snapshot_;                   // keeps alive what rows_ points into
    std::vector<const DownloadRow*> rows_;  // ordered by id
    std::vector<int> counts_;               // by downloads::State
};

// Draws the progress column as a progress bar.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace quillon::frm115u
