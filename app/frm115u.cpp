/*
 * The main window. The constructor builds every control from design geometry in twips, reads each
 * push button's stored properties by object name and opens the internet session. Pressing the
 * fetch button hands a WindowLookupView to RunLookup, which calls back into FetchWithoutInput;
 * that runs the blocking request on a worker thread under a local event loop and fills the five
 * result boxes. The link buttons copy a box, pass it to the Thunder agent object (whose commit
 * DownloadWatch then follows), or pass it to the browser. Finished downloads come back through
 * DownloadEnded into the log and the notifier. closeEvent waits for a running lookup, and for any
 * pause of active downloads, before it lets the window close.
 */
#include "app/frm115u.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QFrame>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <cmath>
#include <thread>
#include <utility>

#include "app/DownloadWatch.h"
#include "app/DownloadsWindow.h"
#include "app/Lookup.h"
#include "app/Notifier.h"
#include "app/ThunderAgent.h"
#include "app/design.h"
#include "aria2/PrivateAria2.h"
#include "aria2/Probe.h"
#include "controls/ZoreRuduriButton.h"
#include "download/ModDown.h"
#include "net/mGetJson.h"
#include "net/msInet.h"
#include "platform/automation.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "platform/shell.h"
#include "platform/ui.h"
#include "platform/utf8.h"

namespace quillon::frm115u {

namespace {

// Builds the QString from pointer and length, so the view needs no terminating zero and may hold
// embedded zeros.
QString Q(std::u16string_view s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
std::u16string U16(const QString& s) { return s.toStdU16String(); }

// Design units are twips, 15 to a pixel at 96 dots per inch.
int Px(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }
// Each of the four values is rounded on its own, e.g. TwipRect(1920, 180, 1935, 255) gives x 128,
// y 12, width 129, height 17.
QRect TwipRect(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

// With back null only the text roles change and the widget keeps its background. Base is the
// colour line edits and lists paint with, while Window is the one labels and frames use, so both
// are set.
void SetColours(QWidget* w, const QColor* back, const QColor& text) {
    QPalette p = w->palette();
    if (back) {
        p.setColor(QPalette::Base, *back);
        p.setColor(QPalette::Window, *back);
    }
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::WindowText, text);
    w->setPalette(p);
}

// The box for a link that is not handed on; title is the button's caption.
void RefuseLink(std::u16string_view url, std::u16string_view title) {
    // The refused URL is appended to the text, so the user sees exactly what was rejected.
    CurrentDialogs().MsgBox(u"不是下载地址（只接受 http、https、ftp 链接）：" + std::u16string(url),
                            title, MsgBoxIcon::Warning);
}

// The package's icon from the icon theme; in a build tree, or where it is not
// installed, the packaged sizes compiled into the program.
QIcon WindowIcon() {
    // Each packaged size is registered with its own QSize, so the icon can choose the closest
    // image for each use.
    QIcon packaged;
    for (int size : {16, 32, 48, 64, 128, 256})
        packaged.addFile(
            QStringLiteral(":/icons/hicolor/%1x%1/apps/org.example.Quillon.png").arg(size),
            QSize(size, size));
    // fromTheme returns the packaged icon whenever the theme has no icon by that name.
    return QIcon::fromTheme(QStringLiteral("org.example.Quillon"), packaged);
}

}  // namespace

// While a text is held for a box that has not been shown yet, that held text is the box's content.
QString HiddenTextBox::Text() const { return hasPending_ ? pending_ : toPlainText(); }

// A hidden box only stores the text and puts it in on its next show. A second SetText before that
// replaces the stored one, so only the latest text reaches the editor.
void HiddenTextBox::SetText(const QString& text) {
    if (isVisible()) {
        setPlainText(text);
        return;
    }
    pending_ = text;
    hasPending_ = true;
}

// exchange empties pending_ as it hands the text over, so a later show puts nothing in again.
void HiddenTextBox::showEvent(QShowEvent* event) {
    if (hasPending_) {
        hasPending_ = false;
        setPlainText(std::exchange(pending_, QString()));
    }
    QPlainTextEdit::showEvent(event);
}

// The heading appears only when there are errors, so warnings alone get no heading. At most
// kErrorsKept lines are printed across errors and warnings together. Each line past that, plus
// every problem dropped when the settings were loaded, goes into the closing count line.
std::u16string SettingsProblemsText(const settings::Loaded& loaded) {
    std::string text;
    if (!loaded.errors.empty()) text = "以下设置无法使用，各自保留默认值（或设置文件中的值）：\n";
    // The first problems only, then their count: a box of a million lines never shows.
    std::size_t shown = 0, more = loaded.errorsLeftOut + loaded.warningsLeftOut;
    const auto add = [&](const std::string& line) {
        if (shown == settings::kErrorsKept) {
            ++more;
            return;
        }
        text += line + "\n";
        ++shown;
    };
    for (const std::string& e : loaded.errors) add(e);
    for (const std::string& w : loaded.warnings) add("警告：" + w);
    if (more > 0) text += "……另有 " + std::to_string(more) + " 条\n";
    // Every line added ends in a newline, so removing the final character leaves no blank line at
    // the end. The result is empty only when there are no errors, no warnings and no left-out
    // counts.
    if (!text.empty()) text.pop_back();
    return utf8::ToUtf16(text);
}

// The lookup's view of the window: the boxes, the fetch button and the log.
class WindowLookupView final : public LookupView {
public:
    explicit WindowLookupView(frm115u& w) : w_(w) {}

    std::u16string CodeText() override { return U16(w_.txtCode_->text()); }
    void SetCodeText(std::u16string_view text) override { w_.txtCode_->setText(Q(text)); }
    std::u16string ResultText(int index) override { return U16(w_.text3_.at(index)->text()); }
    void SetResultText(int index, std::u16string_view text) override {
        w_.text3_.at(index)->setText(Q(text));
        // Moves the cursor back to the start, so a long link shows its beginning instead of its
        // end.
        w_.text3_.at(index)->setCursorPosition(0);
    }
    std::u16string ReplyText() override { return U16(w_.text1_->Text()); }
    void SetReplyText(std::u16string_view text) override { w_.text1_->SetText(Q(text)); }
    void SetFetchEnabled(bool enabled) override {
        // Enter in the code box checks this same Enabled state before it starts a lookup.
        w_.Button("cmdGetURL")->Control().Enabled(enabled);
    }
    void dispLST(std::u16string_view strD) override { w_.dispLST(strD); }
    void UpdateListExtent() override { w_.UpdateListExtent(); }
    std::u16string Fetch(std::u16string_view code) override { return w_.FetchWithoutInput(code); }
    void MsgBox(std::u16string_view text, std::u16string_view title) override {
        CurrentDialogs().MsgBox(text, title, MsgBoxIcon::Information);
    }

private:
    frm115u& w_;
};

// Member initialisers run in declaration order, and aria2User_ and downloads_ are built from
// coreSettings_, so coreSettings_ must be declared before them.
frm115u::frm115u(const settings::Loaded& loaded, QWidget* parent,
                 std::function<std::uint32_t()> openSession)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      settings_(loaded.settings),
      coreSettings_(downloads::CoreSettingsFrom(loaded)),
      aria2User_(std::make_unique<aria2::PrivateAria2User>(coreSettings_.aria2)),
      lookupView_(std::make_unique<WindowLookupView>(*this)),
      downloads_(std::make_unique<DownloadWatch>(
          [this](const DownloadEnd& end) { DownloadEnded(end); }, coreSettings_)),
      notifier_(std::make_unique<Notifier>(
          settings_.notifications, [](const std::string& folder) { shell::OpenPath(folder); })) {
    // closeEvent and DownloadEnded go through these function members and not through AskCloseBox
    // or the notifier directly.
    askClose = [this](std::size_t active) { return AskCloseBox(active); };
    notify = [this](const DownloadNotice& notice) { notifier_->Notify(notice); };
    downloads_->OnHandedOver([this](std::int64_t id, bool again) { HandedOver(id, again); });
    setObjectName("frm115u");
    setWindowTitle("Corrisk Build 2010.11.07");
    setWindowIcon(WindowIcon());
    // 11655 by 4710 twips gives a fixed 777 by 314 pixel window.
    setFixedSize(Px(11655), Px(4710));
    // This order is required: the buttons must exist before LoadButtons finds them by name, and
    // Form_Load then sets the starting texts and tooltips. The settings problem box comes last,
    // once the window is complete.
    BuildControls();
    LoadButtons();
    Form_Load(openSession);
    if (const std::u16string problems = SettingsProblemsText(loaded); !problems.empty())
        CurrentDialogs().MsgBox(problems, u"Quillon", MsgBoxIcon::Warning);
}

frm115u::~frm115u() = default;

void frm115u::BuildControls() {
    // The grey background and blue text of the five read-only result boxes.
    const QColor resultBack(224, 224, 224), resultText(0, 0, 192);

    // The label helper gives each label its own point size and weight, since the design's labels
    // differ (8.25 or 9, one bold).
    auto label = [this](QWidget* parent, const char* name, const char16_t* text, QRect geometry,
                        double points, bool bold = false) {
        auto* l = new QLabel(Q(text), parent);
        l->setObjectName(name);
        l->setGeometry(geometry);
        l->setFont(design::WindowFont(points, bold));
        return l;
    };
    // Result boxes pass locked true, so they are read-only but still selectable and can be
    // double-clicked to copy. The code box stays editable.
    auto textBox = [](QWidget* parent, QString name, QRect geometry, const QColor& back,
                      const QColor& text, bool locked) {
        auto* t = new QLineEdit(parent);
        t->setObjectName(name);
        t->setGeometry(geometry);
        t->setFont(design::WindowFont(9));
        t->setReadOnly(locked);
        SetColours(t, &back, text);
        return t;
    };

    label1_[0] =
        label(this, "Label1_0", u"提取码或者完整链接：", TwipRect(1920, 180, 1935, 255), 8.25);
    txtCode_ = textBox(this, "txtCode", TwipRect(3840, 120, 4095, 345), QColor(255, 255, 192),
                       QColor(0, 64, 0), false);
    txtCode_->setAlignment(Qt::AlignCenter);
    // The code box starts with the main prefix and a sample code.
    txtCode_->setText(Q(kMainPrefix) + QStringLiteral("c123456789"));

    frame1_ = new QFrame(this);
    frame1_->setObjectName("Frame1");
    frame1_->setGeometry(TwipRect(60, 480, 11535, 1755));
    frame1_->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frame1_->setFont(design::WindowFont(12));

    label1_[1] = label(frame1_, "Label1_1", u"文件名：", TwipRect(240, 300, 855, 255), 9);
    label1_[2] = label(frame1_, "Label1_2", u"SHA1值：", TwipRect(6060, 300, 855, 255), 8.25);
    label1_[3] = label(frame1_, "Label1_3", u"电信链接：", TwipRect(60, 660, 1035, 255), 9);
    label1_[4] = label(frame1_, "Label1_4", u"网通链接：", TwipRect(60, 1020, 1035, 255), 9);
    label1_[5] = label(frame1_, "Label1_5", u"备份链接：", TwipRect(60, 1380, 1035, 255), 9);
    // Box order, which the handlers rely on: 0 file name, 1 SHA-1, then 2, 3 and 4 are the three
    // links, matching labels 3 to 5.
    const QRect resultBoxes[5] = {TwipRect(1140, 240, 3495, 345), TwipRect(7000, 240, 4455, 345),
                                  TwipRect(1140, 600, 7575, 345), TwipRect(1140, 960, 7575, 345),
                                  TwipRect(1140, 1320, 7575, 345)};
    for (int i = 0; i < 5; ++i)
        text3_[i] = textBox(frame1_, QStringLiteral("Text3_%1").arg(i), resultBoxes[i], resultBack,
                            resultText, true);

    // Where each design button sits. inFrame places it inside Frame1, whose own origin then
    // offsets its geometry.
    struct ButtonPlace {
        const char* name;
        bool inFrame;
        QRect geometry;
    };
    const ButtonPlace places[] = {
        {"cmdGetURL", false, TwipRect(8040, 120, 1515, 315)},
        {"Command3", true, TwipRect(8760, 615, 695, 315)},
        {"cmdTD1", true, TwipRect(9500, 615, 975, 315)},
        {"btnIED1", true, TwipRect(10515, 615, 930, 315)},
        {"Command4", true, TwipRect(8760, 975, 695, 315)},
        {"cmdTD2", true, TwipRect(9500, 975, 975, 315)},
        {"btnIED2", true, TwipRect(10500, 975, 930, 315)},
        {"Command5", true, TwipRect(8760, 1335, 695, 315)},
        {"cmdTD3", true, TwipRect(9500, 1335, 975, 315)},
        {"btnIED3", true, TwipRect(10500, 1335, 930, 315)},
        {"btnClosedLCD", false, TwipRect(60, 4320, 2415, 315)},
    };
    // Buttons are created in two different parents, but Button() uses findChild, which searches
    // the whole tree, so the ones inside the frame are still found by name.
    for (const auto& place : places) {
        auto* b = new ZoreRuduriButton(QString::fromLatin1(place.name),
                                       place.inFrame ? static_cast<QWidget*>(frame1_) : this);
        b->setGeometry(place.geometry);
    }

    list1_ = new QListWidget(this);
    list1_->setObjectName("List1");
    list1_->setGeometry(TwipRect(60, 2280, 11535, 1950));
    list1_->setFont(design::WindowFont(9));
    list1_->setSelectionMode(QAbstractItemView::SingleSelection);
    list1_->setSortingEnabled(false);
    {
        const QColor back(224, 224, 224);
        SetColours(list1_, &back, QColor(0, 64, 64));
    }

    // The log follows its newest line until the user scrolls away from the end, and
    // again once the user scrolls back to it.
    QScrollBar* bar = list1_->verticalScrollBar();
    // Following stays on only while the scroll bar sits at its maximum. Any scroll away turns it
    // off, and scrolling back to the end turns it on again.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { followListEnd_ = value == bar->maximum(); });
    // New rows raise the maximum. While following, the bar jumps to the new maximum so the newest
    // line stays in view.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (followListEnd_) bar->setValue(max);
    });

    labelLinkQX_ = label(this, "LabelLinkQX", u"进入 Dravonel 论坛软件下载区...",
                         TwipRect(8100, 4380, 3375, 255), 9, true);
    labelLinkQX_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labelLinkQX_->setCursor(Qt::WhatsThisCursor);
    labelLinkQX_->setToolTip(QStringLiteral("点击此处反馈问题..."));
    SetColours(labelLinkQX_, nullptr, QColor(0, 0, 192));
    labelLinkQX_->setMouseTracking(true);

    text1_ = new HiddenTextBox(this);
    text1_->setObjectName("Text1");
    text1_->setGeometry(TwipRect(60, 5700, 11415, 915));
    text1_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text1_->setVisible(false);

    // Keyboard focus order of the design (labels and the frame hold places but never
    // take the focus; the hidden box is skipped).
    QWidget* const order[] = {Button("cmdGetURL"),
                              Button("Command3"),
                              Button("Command4"),
                              Button("Command5"),
                              Button("btnClosedLCD"),
                              text3_[0],
                              text3_[1],
                              text3_[2],
                              text3_[3],
                              text3_[4],
                              list1_,
                              Button("cmdTD1"),
                              Button("cmdTD2"),
                              Button("cmdTD3"),
                              txtCode_,
                              Button("btnIED1"),
                              Button("btnIED2"),
                              Button("btnIED3")};
    // Chains each pair in turn, so focus moves through the array in order from first to last.
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    // Handlers.
    connect(Button("cmdGetURL"), &ZoreRuduriButton::Click, this, [this] { cmdGetURL_Click(); });
    connect(Button("Command3"), &ZoreRuduriButton::Click, this,
            [this] { CopyLink(2, u"电信链接地址已经复制到剪贴板..."); });
    connect(Button("Command4"), &ZoreRuduriButton::Click, this,
            [this] { CopyLink(3, u"网通链接地址已经复制到剪贴板..."); });
    connect(Button("Command5"), &ZoreRuduriButton::Click, this,
            [this] { CopyLink(4, u"备份链接地址已经复制到剪贴板..."); });
    connect(Button("cmdTD1"), &ZoreRuduriButton::Click, this,
            [this] { ThunderDownload(2, u"电信站点"); });
    connect(Button("cmdTD2"), &ZoreRuduriButton::Click, this,
            [this] { ThunderDownload(3, u"网通站点"); });
    connect(Button("cmdTD3"), &ZoreRuduriButton::Click, this,
            [this] { ThunderDownload(4, u"备份站点"); });
    connect(Button("btnIED1"), &ZoreRuduriButton::Click, this, [this] { BrowserDownload(2); });
    connect(Button("btnIED2"), &ZoreRuduriButton::Click, this, [this] { BrowserDownload(3); });
    connect(Button("btnIED3"), &ZoreRuduriButton::Click, this, [this] { BrowserDownload(4); });
    connect(Button("btnClosedLCD"), &ZoreRuduriButton::Click, this,
            [this] { btnClosedLCD_Click(); });

    // Enter in the code box is a press of the fetch button, which is disabled while a
    // lookup runs; Esc anywhere in the window stops the running lookup.
    connect(txtCode_, &QLineEdit::returnPressed, this, [this] {
        // Checks the same Enabled flag the lookup clears, so Enter does nothing while a lookup
        // runs.
        if (Button("cmdGetURL")->Control().Enabled()) cmdGetURL_Click();
    });
    // WindowShortcut context: Esc works with focus on any child of this window, but not in the
    // separate downloads window.
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancel->setContext(Qt::WindowShortcut);
    connect(cancel, &QShortcut::activated, this, [this] { CancelLookup(); });
    // Ctrl+J opens or raises the downloads list.
    auto* list = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_J), this);
    list->setContext(Qt::WindowShortcut);
    connect(list, &QShortcut::activated, this, [this] { ShowDownloads(); });

    // The filters send double-clicks and the label's mouse events to eventFilter. The list's
    // clicks arrive at its viewport, so the filter is installed there.
    txtCode_->installEventFilter(this);
    for (auto* t : text3_) t->installEventFilter(this);
    list1_->viewport()->installEventFilter(this);
    labelLinkQX_->installEventFilter(this);
    // Without tracking, mouseMoveEvent would fire only while a button is held, and the label's
    // colour would not reset.
    setMouseTracking(true);
}

// Returns null when no button has that name.
ZoreRuduriButton* frm115u::Button(const char* name) const {
    return findChild<ZoreRuduriButton*>(QString::fromLatin1(name));
}

void frm115u::LoadButtons() {
    // A button with no entry in the design reads an empty bag.
    const auto bags = design::LoadButtonDesign();
    // The host's ambient font: the window's (Tahoma 8.25, or its fallback).
    auto ambient = std::make_shared<StdFont>();
    for (auto* b : findChildren<ZoreRuduriButton*>()) {
        b->SetAmbientFont(ambient);
        const auto it = bags.find(b->objectName().toStdU16String());
        b->ReadProperties(it != bags.end() ? it->second : PropertyBag{});
    }
}

void frm115u::Form_Load(const std::function<std::uint32_t()>& openSession) {
    text1_->SetText(QString());
    txtCode_->setToolTip(QStringLiteral("双击从剪贴板中复制..."));
    for (auto* t : text3_) t->setToolTip(QStringLiteral("双击复制到剪贴板..."));
    list1_->clear();
    thunder::RegisterThunderAgent(coreSettings_);
    // A supplied opener replaces the default way of opening the session.
    if (openSession)
        msInet::OpenInternetSessionWith(openSession);
    else
        msInet::OpenInternetSession();
    // The window measures in pixels (the geometry above) and takes the log's size.
    QFont f = font();
    // The window takes the log's point size (9). UpdateListExtent measures with the window's font,
    // so its widths match the log's text.
    f.setPointSizeF(list1_->font().pointSizeF());
    setFont(f);
}

void frm115u::dispLST(std::u16string_view strD) {
    // addItem neither selects nor scrolls; the view moves only while it follows the end.
    list1_->addItem(Q(LogLine(strD)));
    if (followListEnd_) list1_->scrollToBottom();
}

// w holds 40 more than the length that set it, and a line replaces it only if longer than that
// sum. For lines of 10 and 30 characters, the first sets w to 50 and the second, not over 50,
// leaves it there. The extent is then 50 widths of 'A'.
void frm115u::UpdateListExtent() {
    std::int64_t w = 0;
    for (int i = 0; i < list1_->count(); ++i) {
        const std::int64_t n = list1_->item(i)->text().size();
        if (n > w) w = n + 40;
    }
    const double widthOfA = QFontMetricsF(font()).horizontalAdvance(QChar(u'A'));
    const auto extent =
        static_cast<std::uintptr_t>(std::llround(widthOfA * static_cast<double>(w)));
    // Sends the list-box horizontal-extent message through the ui layer. ListExtent reads back the
    // value stored there.
    ui::SendMessageA(list1_, ui::LB_SETHORIZONTALEXTENT, extent, 0);
}

int frm115u::ListExtent() const { return ui::HorizontalExtent(list1_); }

std::u16string frm115u::FetchWithoutInput(std::u16string_view code) {
    // A request is about to go out: no earlier file's results can be acted on while it
    // runs, nor after it fails.
    for (auto* t : text3_) t->clear();
    filledCode_.clear();
    // This flag tells cmdGetURL_Click that a request actually went out, so a failed lookup gets
    // logged only then.
    lookupFetched_ = true;
    // The request blocks; it runs on a worker while this thread runs a local loop, so
    // the window repaints and takes input meanwhile. Handlers that run then see the
    // emptied boxes; the fetch button stays disabled and a second lookup does nothing.
    const std::u16string pickcode(code);
    lookupCode_ = pickcode;
    mGetJson::Settings request = mGetJson::RequestSettings(settings_);
    lookupCancel_ = std::make_shared<std::atomic<bool>>(false);
    request.cancel = lookupCancel_;
    mGetJson::FetchResult fetched;
    QEventLoop loop;
    lookupRunning_ = true;
    std::thread worker;
    {
        // Declared before the worker starts: the certificate box of the request, asked
        // for on the worker, shows while this thread runs the loop.
        const ui::GuiLoopScope serving;
        // The worker captures by reference. fetched, request, pickcode and loop all outlive it,
        // because join runs before this function returns.
        worker = std::thread([&] {
            fetched = mGetJson::FetchPickCodeReply(pickcode, request);
            // Queued, so quit runs on this thread. A reply that arrives before exec starts is
            // still in the queue and ends the loop once exec runs.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
    }
    // The loop also ends when the application quits: the request then stops at once.
    lookupCancel_->store(true);
    worker.join();
    lookupRunning_ = false;
    // Once the pointer is reset, a late Esc finds no lookup in CancelLookup and does nothing.
    lookupCancel_.reset();
    lastFetch_ = std::move(fetched);
    return lastFetch_.text;
}

void frm115u::CancelLookup() {
    if (!lookupRunning_ || !lookupCancel_) return;
    // Marks the stop as the user's, so LogLookupFailure logs it as cancelled rather than as a
    // failure.
    lookupCancelled_ = true;
    lookupCancel_->store(true);
}

void frm115u::LogLookupFailure(const lookup::Reply& read) {
    if (lookupCancelled_) {
        dispLST(u"读取已取消");
    } else {
        // The reader's faults quote the reply: the log takes their first line.
        std::string reason = lookup::FailureOf(lastFetch_, read).message;
        // Keeps the reason only up to its first line break, e.g. "timeout\r\nbody" logs as
        // "timeout".
        if (const std::size_t end = reason.find_first_of("\r\n"); end != std::string::npos)
            reason.resize(end);
        dispLST(u"读取失败：" + utf8::ToUtf16(reason));
    }
    UpdateListExtent();
}

void frm115u::cmdGetURL_Click() {
    // Guards against a second lookup started while the local loop of the first is running.
    if (lookupRunning_) return;
    lookupCancelled_ = false;
    lookupFetched_ = false;
    lastFetch_ = {};
    lookup::Reply read;
    // The code whose file the boxes show: 迅雷下载 gives it to the download, which asks
    // again with it when its links die.
    if (RunLookup(*lookupView_, &read) == LookupOutcome::Filled)
        filledCode_ = lookupCode_;
    else if (lookupFetched_)
        LogLookupFailure(read);
    // A close that came in during the lookup was held back by closeEvent and is carried out now.
    if (closePending_) {
        closePending_ = false;
        close();
    }
}

void frm115u::txtCode_DblClick() {
    const auto text = ui::ClipboardText();
    // An empty or missing clipboard, or one holding only spaces, leaves the box unchanged.
    const std::u16string code(TrimSpaces(text.value_or(std::u16string())));
    if (!code.empty()) txtCode_->setText(Q(code));
}

// Returns false on an empty box, which shows nothing, or when the clipboard cannot be written,
// which shows a warning. Callers report success only on true.
bool frm115u::CopyBox(int index) {
    const std::u16string text = U16(text3_.at(index)->text());
    if (text.empty()) return false;
    if (!ui::SetClipboardText(text)) {
        CurrentDialogs().MsgBox(u"无法写入系统剪贴板，请稍后再试。", u"提示", MsgBoxIcon::Warning);
        return false;
    }
    return true;
}

void frm115u::Text3_DblClick(int index) {
    if (CopyBox(index))
        CurrentDialogs().MsgBox(u"内容已复制到系统剪贴板！", u"提示", MsgBoxIcon::Information);
}

void frm115u::CopyLink(int box, std::u16string_view logLine) {
    if (CopyBox(box)) dispLST(logLine);
}

// A box that is empty or holds only spaces is ignored without a message. Text that is not a
// download address gets the refusal box.
void frm115u::ThunderDownload(int box, std::u16string_view comment) {
    const std::u16string url = U16(text3_.at(box)->text());
    if (TrimSpaces(url).empty()) return;
    if (!ModDown::IsDownloadAddress(url)) {
        RefuseLink(url, u"迅雷下载");
        return;
    }
    dispLST(u"启动迅雷进行下载...");
    // Only the URL and the comment are given; file name, path and referrer are empty and the three
    // numbers are passed exactly as written.
    AddThunderTask(url, u"", u"", std::u16string(comment), u"", -1, 0, -1);
}

void frm115u::AddThunderTask(std::u16string pURL, std::u16string pFileName, std::u16string pPath,
                             std::u16string pComments, std::u16string pReferURL,
                             std::int16_t nStartMode, std::int16_t nOnlyFromOrigin,
                             std::int16_t nOriginThreadCount) {
    // The address check is repeated here, so it holds for every caller and not only
    // ThunderDownload.
    if (!ModDown::IsDownloadAddress(pURL)) return;
    using automation::Variant;
    std::shared_ptr<automation::AutomationObject> thunder;
    try {
        thunder = automation::CreateObject(u"ThunderAgent.Agent");
    } catch (const quillon::Error&) {
    }
    // A failure to create the object is swallowed, so nothing happens and no message is shown.
    if (!thunder) return;  // the calls on a missing object would fail as well
    try {
        // The file's details and the pick code are set before AddTask. A failure in this block is
        // swallowed and AddTask is still tried.
        thunder->SetProperty(thunder::kSha1Property, Variant::Text(U16(text3_[1]->text())));
        thunder->SetProperty(thunder::kCodeProperty, Variant::Text(filledCode_));
        thunder->SetProperty(thunder::kFileNameProperty, Variant::Text(U16(text3_[0]->text())));
        // The lookup's other links are the mirrors of this one.
        std::u16string mirrors;
        // For boxes holding A, B and empty with pURL equal to A, mirrors becomes "B\n".
        for (int box = 2; box < 5; ++box) {
            const std::u16string link = U16(text3_[box]->text());
            if (!link.empty() && link != pURL) mirrors += link + u"\n";
        }
        thunder->SetProperty(thunder::kMirrorsProperty, Variant::Text(mirrors));
    } catch (const quillon::Error&) {
    }
    // AddTask and CommitTasks2 each have their own try, so a failed AddTask does not stop the
    // commit.
    try {
        thunder->Call(
            u"AddTask",
            {Variant::TextRef(pURL), Variant::TextRef(pFileName), Variant::TextRef(pPath),
             Variant::TextRef(pComments), Variant::TextRef(pReferURL), Variant::Int16(nStartMode),
             Variant::Int16(nOnlyFromOrigin), Variant::Int16(nOriginThreadCount)});
    } catch (const quillon::Error&) {
    }
    try {
        thunder->Call(u"CommitTasks2", {Variant::Int16(1)});
    } catch (const quillon::Error&) {
    }
    // The commit is followed only when the object created is this program's ThunderAgent, which
    // Form_Load registers.
    if (auto agent = std::dynamic_pointer_cast<thunder::ThunderAgent>(thunder))
        downloads_->Follow(agent->LastCommit());
}

bool frm115u::FollowingDownloads() const { return downloads_->Busy(); }

void frm115u::DownloadEnded(const DownloadEnd& end) {
    switch (end.kind) {
        case DownloadEnd::Kind::Complete: {
            // A file on another machine: its path there, and the SHA-1 checked by the aria2
            // there.
            dispLST(u"下载完成：" + utf8::ToUtf16(downloads::ShownPath(end.host, end.path)) +
                    (!end.checked        ? u""
                     : end.host.empty() ? u"（SHA-1 校验通过）"
                                         : u"（SHA-1 已由 " + utf8::ToUtf16(end.host) +
                                               u" 上的 aria2 校验通过）"));
            // A file that was complete before this hand-off was told of when it ended.
            if (end.already) break;
            // The notice's action opens the folder only when it can be reached from here.
            const std::string local =
                end.host.empty()
                    ? end.path
                    : settings::LocalPath(coreSettings_.aria2.pathMap, end.path).value_or("");
            const std::size_t slash = local.rfind('/');
            notify({true,
                    end.name,
                    slash == std::string::npos ? std::string() : local.substr(0, slash + !slash),
                    end.checked,
                    {}});
            break;
        }
        case DownloadEnd::Kind::Failed:
            dispLST(u"下载失败：" + (end.name.empty() ? u"" : utf8::ToUtf16(end.name) + u"：") +
                    utf8::ToUtf16(end.reason));
            notify({false, end.name, {}, false, end.reason});
            break;
        case DownloadEnd::Kind::Renewed:
            dispLST(u"下载地址已失效，已重新获取：" + utf8::ToUtf16(end.name));
            break;
        // Logged only, with no notice.
        case DownloadEnd::Kind::NoTool:
            dispLST(u"未找到下载工具：请安装 aria2（sudo apt install aria2）");
            break;
    }
    // Every outcome adds a log line, so the horizontal extent is measured again.
    UpdateListExtent();
}

void frm115u::BrowserDownload(int box) {
    const std::u16string url = U16(text3_.at(box)->text());
    if (TrimSpaces(url).empty()) return;
    if (!ModDown::IsDownloadAddress(url)) {
        RefuseLink(url, u"IE下载");
        return;
    }
    dispLST(u"调用IE进行下载...");
    try {
        ModDown::DownloadWithBrowser(url);
    } catch (const quillon::Error& e) {
        CurrentDialogs().MsgBox(u"无法调用浏览器下载：" + utf8::ToUtf16(e.description()), u"IE下载",
                                MsgBoxIcon::Warning);
    }
}

// Minimises first, then asks for monitor power state 2. A build without X11 support logs both
// lines.
void frm115u::btnClosedLCD_Click() {
    showMinimized();
    ui::SendMessageA(this, ui::WM_SYSCOMMAND, ui::SC_MONITORPOWER, 2);
    dispLST(u"关闭显示器休息...");
    if (!ui::MonitorPowerBuilt()) dispLST(u"无法关闭显示器：此版本编译时未带 X11 支持");
}

void frm115u::LabelLinkQX_Click() {
    dispLST(u"访问Dravonel论坛...");
    try {
        // A failure while creating the object or calling it is shown in a box, after the log line
        // has already been written.
        auto ie = automation::CreateObject(u"InternetExplorer.Application");
        ie->SetProperty(u"Visible", automation::Variant::Bool(true));
        ie->Call(u"Navigate", {automation::Variant::Text(utf8::ToUtf16(settings_.forumUrl))});
    } catch (const quillon::Error& e) {
        CurrentDialogs().MsgBox(u"无法打开论坛页面：" + utf8::ToUtf16(e.description()), u"错误",
                                MsgBoxIcon::Warning);
    }
}

// Double-clicking the log empties it, and the extent is reset to match.
void frm115u::List1_DblClick() {
    list1_->clear();
    UpdateListExtent();
}

void frm115u::closeEvent(QCloseEvent* event) {
    // A lookup's handler is still on the stack under its local loop. Closing now would remove the
    // window under it, so the close waits for cmdGetURL_Click.
    if (lookupRunning_) {
        // The lookup's handler is still running: its request stops now, and the window
        // closes as the handler ends.
        CancelLookup();
        closePending_ = true;
        event->ignore();
        return;
    }
    // The pause callback sets quitDecided_ before calling close again, so the second pass skips
    // the question and closes.
    if (!quitDecided_) {
        // Pausing every download before the close: a second close waits for that too.
        if (pausingToQuit_) {
            event->ignore();
            return;
        }
        if (const std::size_t active = downloads_->ActiveDownloads(); active > 0) {
            switch (askClose(active)) {
                case CloseAnswer::Cancel:
                    event->ignore();
                    return;
                case CloseAnswer::PauseAllAndQuit:
                    // The window closes once aria2 has paused them (or said why not).
                    dispLST(u"正在暂停全部下载...");
                    pausingToQuit_ = true;
                    event->ignore();
                    downloads_->Act(DownloadAction::PauseAll, {},
                                    [this](std::vector<ActionFailure>) {
                                        quitDecided_ = true;
                                        close();
                                    });
                    return;
                case CloseAnswer::KeepDownloading:
                    // Falls through and closes, leaving the downloads running.
                    break;
            }
        }
    }
    quitDecided_ = true;
    // Set before the downloads window is closed, so eventFilter does not count that close as the
    // user's.
    closing_ = true;
    if (downloadsWindow_) downloadsWindow_->close();
    msInet::CloseInternetHandles();
    event->accept();
}

// Escape, or closing the box, gives the cancel button or no button at all, and both return Cancel.
frm115u::CloseAnswer frm115u::AskCloseBox(std::size_t active) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quillon"),
                    QStringLiteral("有 %1 个下载正在进行。").arg(active), QMessageBox::NoButton,
                    this);
    QPushButton* keep = box.addButton(QStringLiteral("继续在后台下载"), QMessageBox::AcceptRole);
    QPushButton* pause =
        box.addButton(QStringLiteral("全部暂停并退出"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == keep) return CloseAnswer::KeepDownloading;
    if (box.clickedButton() == pause) return CloseAnswer::PauseAllAndQuit;
    return CloseAnswer::Cancel;
}

void frm115u::ShowDownloads() {
    // The list is created once, as a child of this window, and then reused. The filter lets
    // eventFilter see it close and hide.
    if (!downloadsWindow_) {
        downloadsWindow_ = new DownloadsWindow(*downloads_, coreSettings_.aria2.stateDir, this);
        downloadsWindow_->setWindowIcon(windowIcon());
        downloadsWindow_->installEventFilter(this);
        // The configured aria2 by its host; Quillon's own (or the user's at the default
        // address) as this machine's.
        const aria2::DownloadSettings& a = coreSettings_.aria2;
        Aria2Place place;
        // A host is given only for an explicitly configured RPC endpoint. Otherwise host stays
        // empty, meaning this machine.
        if (a.rpcConfigured) {
            place.host = aria2::HostOf(a.endpoint.url);
            place.remote = aria2::IsRemoteAria2(a, a.endpoint);
        }
        place.pathMap = a.pathMap;
        downloadsWindow_->SetAria2Place(std::move(place));
    }
    // Registered again on every show, because hiding the list clears the watch in eventFilter.
    downloads_->WatchRows(
        [list = downloadsWindow_](SharedRows rows) { list->ShowRows(std::move(rows)); });
    downloadsWindow_->show();
    downloadsWindow_->raise();
    downloadsWindow_->activateWindow();
}

void frm115u::HandedOver(std::int64_t id, bool again) {
    // A file already in the list is shown there rather than started again; a new one
    // opens the list, unless the user closed it in this run.
    if (!again && downloadsClosedByUser_ && !(downloadsWindow_ && downloadsWindow_->isVisible()))
        return;
    ShowDownloads();
    downloadsWindow_->Reveal(id);
}

void frm115u::mouseMoveEvent(QMouseEvent* event) {
    // Moves reach the window itself only over its bare surface.
    if (!childAt(event->position().toPoint())) SetColours(labelLinkQX_, nullptr, QColor(0, 0, 255));
    QWidget::mouseMoveEvent(event);
}

bool frm115u::eventFilter(QObject* watched, QEvent* event) {
    if (downloadsWindow_ && watched == downloadsWindow_) {
        // Any close not started by the window's own closeEvent counts as the user's, and it stops
        // later hand-offs from reopening the list.
        if (event->type() == QEvent::Close && !closing_) downloadsClosedByUser_ = true;
        // Nobody looks at the rows: the status calls for them stop.
        if (event->type() == QEvent::Hide) downloads_->WatchRows({});
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == txtCode_) {
            txtCode_DblClick();
        } else if (watched == list1_->viewport()) {
            List1_DblClick();
            // The double-click is consumed, so the list does not also handle it. The other
            // double-clicks pass on to the widget.
            return true;
        } else {
            for (int i = 0; i < 5; ++i)
                if (watched == text3_[i]) Text3_DblClick(i);
        }
    } else if (watched == labelLinkQX_) {
        if (event->type() == QEvent::MouseMove) {
            SetColours(labelLinkQX_, nullptr, QColor(255, 0, 0));
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            // A release counts as a click only inside the label, so pressing and then dragging off
            // the label cancels it.
            if (me->button() == Qt::LeftButton &&
                labelLinkQX_->rect().contains(me->position().toPoint()))
                LabelLinkQX_Click();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quillon::frm115u
