// The main window: the input box and fetch button, the four result rows with their
// copy and download buttons, the log list, monitor power-off and the forum link.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "downloads/Downloads.h"
#include "net/mGetJson.h"
#include "settings/Settings.h"

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;

namespace quillon {
class ZoreRuduriButton;
}

namespace quillon::aria2 {
class PrivateAria2User;
}

namespace quillon::lookup {
struct Reply;
}

namespace quillon::frm115u {

class WindowLookupView;
class DownloadWatch;
class DownloadsWindow;
class Notifier;
struct DownloadEnd;
struct DownloadNotice;

// The hidden multi-line box Text1. While it is hidden its text is kept aside and
// reaches the editor only when the box is shown: laying out a long reply in a
// QPlainTextEdit costs seconds per megabyte, for a box nobody sees.
class HiddenTextBox : public QPlainTextEdit {
public:
    explicit HiddenTextBox(QWidget* parent) : QPlainTextEdit(parent) {}
    QString Text() const;
    void SetText(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString pending_;
    bool hasPending_ = false;
};

// The one message at start that lists the settings that could not be used and the
// warnings about them; empty when there are none.
std::u16string SettingsProblemsText(const settings::Loaded& loaded);

class frm115u : public QWidget {
    Q_OBJECT

public:
    // Creates the controls, loads the buttons from the stored design data and runs
    // the window's load with the settings, showing their problems in one box.
    // openSession replaces InternetOpenA for the session of the load (tests).
    explicit frm115u(const settings::Loaded& loaded, QWidget* parent = nullptr,
                     std::function<std::uint32_t()> openSession = nullptr);
    ~frm115u() override;

    // Appends one log line: the time of day, two spaces, strD.
    void dispLST(std::u16string_view strD);
    // Sets the log's horizontal scroll range from its entries (running width rule).
    void UpdateListExtent();
    // Hands a link to Thunder through its automation object, with the SHA-1 box's text
    // as its Sha1 property; a link that is not a download address, and every failing
    // step, is skipped without a report. Downloads given to Quillon's own agent are
    // followed, and their ends logged.
    void AddThunderTask(std::u16string pURL, std::u16string pFileName, std::u16string pPath,
                        std::u16string pComments, std::u16string pReferURL, std::int16_t nStartMode,
                        std::int16_t nOnlyFromOrigin, std::int16_t nOriginThreadCount);

    // The horizontal extent last given to the log (pixels), for tests.
    int ListExtent() const;
    // True while a lookup's request runs.
    bool LookupRunning() const { return lookupRunning_; }
    // Stops the running lookup's request (Esc does the same); the lookup then ends
    // with the boxes empty and says so in the log. Nothing when none runs.
    void CancelLookup();
    // True while downloads handed to aria2 are followed.
    bool FollowingDownloads() const;

    // Opens the downloads list (下载列表; Ctrl+J), or brings it to the front.
    void ShowDownloads();
    // The downloads list once it has been opened; null before.
    DownloadsWindow* Downloads() const { return downloadsWindow_; }

    // What closing the window does while downloads run.
    enum class CloseAnswer { KeepDownloading, PauseAllAndQuit, Cancel };
    // Asks "有 N 个下载正在进行。"; tests replace it.
    std::function<CloseAnswer(std::size_t active)> askClose;
    // Shows a download's end on the desktop; tests replace it.
    std::function<void(const DownloadNotice&)> notify;

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class WindowLookupView;

    void BuildControls();
    void LoadButtons();
    void Form_Load(const std::function<std::uint32_t()>& openSession);
    std::u16string FetchWithoutInput(std::u16string_view code);
    // The log line that ends a lookup that found no file.
    void LogLookupFailure(const lookup::Reply& read);

    void cmdGetURL_Click();
    void txtCode_DblClick();
    // Puts a result box's text on the clipboard as it stands; false when the box is
    // empty or the clipboard cannot take it (then with a message box).
    bool CopyBox(int index);
    void Text3_DblClick(int index);
    void CopyLink(int box, std::u16string_view logLine);
    void ThunderDownload(int box, std::u16string_view comment);
    void BrowserDownload(int box);
    void DownloadEnded(const DownloadEnd& end);
    void HandedOver(std::int64_t id, bool again);
    CloseAnswer AskCloseBox(std::size_t active);
    void btnClosedLCD_Click();
    void LabelLinkQX_Click();
    void List1_DblClick();

    ZoreRuduriButton* Button(const char* name) const;

    const settings::Settings settings_;
    const downloads::CoreSettings coreSettings_;
    // This window's use of Quillon's private aria2: when it closes, the private aria2
    // stops if nobody else uses it and it has nothing left to do.
    std::unique_ptr<aria2::PrivateAria2User> aria2User_;
    QLabel* label1_[6] = {};
    QLineEdit* txtCode_ = nullptr;
    QFrame* frame1_ = nullptr;
    std::array<QLineEdit*, 5> text3_{};
    QListWidget* list1_ = nullptr;
    QLabel* labelLinkQX_ = nullptr;
    HiddenTextBox* text1_ = nullptr;
    std::unique_ptr<WindowLookupView> lookupView_;
    std::unique_ptr<DownloadWatch> downloads_;
    std::unique_ptr<Notifier> notifier_;
    DownloadsWindow* downloadsWindow_ = nullptr;  // a child window, made when first shown
    bool downloadsClosedByUser_ = false;  // the list was closed in this run: no opening by itself
    bool closing_ = false;                // the window's own close closes the list too
    bool quitDecided_ = false;            // the user answered the close question
    bool pausingToQuit_ = false;          // 全部暂停并退出: the window closes once paused
    bool lookupRunning_ = false;
    // The running request's stop flag, shared with its worker.
    std::shared_ptr<std::atomic<bool>> lookupCancel_;
    bool lookupCancelled_ = false;     // the latest lookup was stopped by the user
    bool lookupFetched_ = false;       // the latest lookup sent a request
    mGetJson::FetchResult lastFetch_;  // what the latest lookup's request brought
    std::u16string lookupCode_;        // the code of the lookup running or last run
    std::u16string filledCode_;        // the code of the file the boxes show
    bool closePending_ = false;
    bool followListEnd_ = true;  // the log's view is at its end: new lines stay in view
};

}  // namespace quillon::frm115u
