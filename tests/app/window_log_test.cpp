// The main window's log: its lines with their time of day, the horizontal range its
// longest line needs, emptying it by a double-click, and following its end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QListWidget>
#include <QScrollBar>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "app/frm115u.h"
#include "tests/app/window_fixture.h"

namespace quillon::frm115u {
namespace {

using namespace window_test;

TEST_F(WindowTest, LogLinesAndHorizontalExtent) {
    window_->dispLST(u"开始解析...");
    const std::string entry = List()->item(0)->text().toStdString();
    EXPECT_TRUE(std::regex_match(entry, std::regex(R"(\d\d:\d\d:\d\d  开始解析\.\.\.)"))) << entry;
    EXPECT_EQ(List()->currentRow(), -1);  // not selected
    EXPECT_EQ(List()->selectedItems().size(), 0);

    const double widthOfA = QFontMetricsF(window_->font()).horizontalAdvance(QChar(u'A'));
    struct Row {
        std::vector<int> lengths;
        int w;
    };
    const Row rows[] = {
        {{10, 30}, 50}, {{10, 30, 100}, 140}, {{30, 10}, 70}, {{10, 60}, 100}, {{}, 0}};
    for (const auto& row : rows) {
        List()->clear();
        for (int n : row.lengths) List()->addItem(QString(n, QChar(u'x')));
        window_->UpdateListExtent();
        EXPECT_EQ(window_->ListExtent(), static_cast<int>(std::lround(widthOfA * row.w)));
    }
    // Double-clicking the log empties it and removes the range.
    List()->addItem(QString(200, QChar(u'x')));
    window_->UpdateListExtent();
    EXPECT_GT(window_->ListExtent(), 0);
    DoubleClick(List()->viewport());
    EXPECT_EQ(List()->count(), 0);
    EXPECT_EQ(window_->ListExtent(), 0);
}

// The log keeps its newest line in view until the user scrolls up; then the view stays
// where the user put it, and scrolling back to the end follows again.
TEST_F(WindowTest, LogFollowsItsEndUntilScrolledUp) {
    QListWidget* list = List();
    auto lastLineShown = [list] {
        const QRect line = list->visualItemRect(list->item(list->count() - 1));
        return list->viewport()->rect().contains(line);
    };
    for (int i = 0; i < 50; ++i) window_->dispLST(QString("line %1").arg(i).toStdU16String());
    EXPECT_TRUE(lastLineShown());
    QApplication::processEvents();  // the delayed layout changes nothing
    EXPECT_TRUE(lastLineShown());
    QScrollBar* bar = list->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);

    bar->setValue(0);  // the user scrolls to the top
    window_->dispLST(u"line 50");
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(lastLineShown());

    bar->setValue(bar->maximum());  // and back to the end
    window_->dispLST(u"line 51");
    QApplication::processEvents();
    EXPECT_TRUE(lastLineShown());
    EXPECT_EQ(Log().back(), "line 51");
    EXPECT_EQ(list->currentRow(), -1);  // adding a line selects nothing
    EXPECT_TRUE(list->selectedItems().isEmpty());
}

}  // namespace
}  // namespace quillon::frm115u
