#pragma once
// TKrtAuRdForm: the reader's main window. It lives in the notification area:
// after its first activation it hides itself and comes back on a double
// click of the tray icon or through its menu.
//
// The work (start, the activity loop, cancel, the report of every read, the
// log) is TzActivityLoop's; the window is its view, turns clicks and menu
// commands into its operations, and decides when the program may close.
#include "app/ExternalControl.h"
#include "app/KrtAuRdLoop.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QApplication;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSessionManager;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;

namespace krt {

struct TzAppContext;

class ControlMessageListener;
class TerminationSignalWatcher;

class TKrtAuRdForm : public QMainWindow, public TzActivityView, public TzMainWindowHost {
    Q_OBJECT
public:
    // Picture cycling interval of Timer1 and the frame interval of the tray
    // animations.
    static constexpr int PictureIntervalMs = 1500;
    static constexpr int TrayFrameIntervalMs = 200;
    // Index of the hidden "Data" page.
    static constexpr int DataPageIndex = 3;
    // The Data page shows at most this much of a download file.
    static constexpr std::size_t MaxDataViewBytes = 4 * 1024 * 1024;

    // FormCreate. Services go to the activity loop; without a socket the
    // window opens its own listening socket on the configured port.
    explicit TKrtAuRdForm(TzAppContext& Context, TzActivityServices Services = {}, QWidget* parent = nullptr);
    ~TKrtAuRdForm() override;

    TzActivityLoop& Loop() { return *FLoop; }

    // A control message posted to the main window (the application hook and
    // the window's own instance-restore handling).
    void HandleControlMessage(const std::string& Name, int64_t wParam, int64_t lParam);
    // SIGTERM ends as the end-after-read request does, SIGINT as the
    // end-now request; the program leaves once the running loop returned.
    void EndOnSignal(int SignalNumber);

    // Commands of the buttons, menus and the tray.
    void StartBtnClick();
    void StopBtnClick();
    void MiniBtnClick();
    void ExitBtnClick();
    void Restore1Click();
    void Setting1Click();
    void KRTCommunicationPort1Click();
    void WMSelectComPort();
    void HardwareTools1Click();
    void About1Click();
    void LogNameLabelClick();
    void Timer1Timer();

    // What the tests and the screenshots look at.
    int PictureTag() const { return FPictureTag; }
    TzTrayAnimation TrayAnimation() const { return FTrayAnimation; }
    QString TrayHint() const;
    int TrayFrameCount(TzTrayAnimation Animation) const;
    bool FormActived() const { return FFormActived; }

    // TzActivityView
    void ShowStatus(const std::string& Text) override;
    void ShowActivity(const std::string& Text) override;
    void ShowActivityTime(const std::string& Text) override;
    void ShowStatistics(int32_t NSuccRec, int32_t NFailRec, int32_t NTotalRec) override;
    void ShowFailMessage(const std::string& Text) override;
    void ShowWaitToEndMessage(const std::string& Text) override;
    void ShowControls(const TzMainControls& Controls) override;
    void ShowLogFileName(const std::string& FileName) override;
    void ShowLastDownloadFile(const std::string& FileName) override;
    void AddLogLine(TzLogList List, const std::string& Line) override;
    void DeleteOldestLogLines(TzLogList List, int Count) override;
    void SetTrayHint(const std::string& Hint) override;
    void SetTrayAnimation(TzTrayAnimation Animation) override;
    void ShowFadeMessage(const std::string& Title, const std::string& Msg, int Seconds, bool Warning,
                         bool Error) override;
    void CloseFadeMessage() override;
    TzCancelAnswer AskYesNoCancel(const std::string& Question) override;
    void ShowInformation(const std::string& Text) override;
    void ShowError(const std::string& Text) override;

    // TzMainWindowHost
    void RestoreApplication() override;
    void RestoreFromSecondStart() override;
    bool CloseMainWindow() override;
    void RetranslateWindows() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateToolBar();
    void CreateMenus();
    void CreatePages();
    QWidget* CreateProgressPage();
    QWidget* CreateStatisticsPage();
    QWidget* CreateLogPage();
    QWidget* CreateDataPage();
    QWidget* CreateErrorPage();
    QWidget* CreateTitlePanel();
    void CreateTray();
    void LoadTrayIcons();
    void InitMainWindow();
    void FormActivate();
    void HideToTray();
    void StoreStateForNextStart();
    void OnCommitDataRequest(QSessionManager& manager);
    void NextTrayFrame();
    QPlainTextEdit* ListOf(TzLogList List) const;
    void ShowDataFile(const std::string& FileName);

    TzAppContext& FContext;
    TKrtArSettings& FSettings;
    std::unique_ptr<TzTcpStatusServer> FOwnSocket;
    std::unique_ptr<TzActivityLoop> FLoop;
    std::unique_ptr<TzAppMessageHook> FHook;

    // Components, named as the window's object tree names them.
    QToolButton* StartBtn = nullptr;
    QToolButton* StopBtn = nullptr;
    QToolButton* MiniBtn = nullptr;
    QToolButton* ExitBtn = nullptr;
    QMenu* File1 = nullptr;
    QAction* Start1 = nullptr;
    QAction* Cancel1 = nullptr;
    QAction* MenuItem1 = nullptr;
    QMenu* Setup = nullptr;
    QAction* KRTCommunicationPort1 = nullptr;
    QAction* Varible1 = nullptr;
    QMenu* Utilities1 = nullptr;
    QAction* HardwareTools1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* About1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Restore1 = nullptr;
    QAction* Setting1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QLabel* InStatusMsgLb = nullptr;
    QLabel* ActivityLb = nullptr;
    QLabel* WaitToEndMsgPanel = nullptr;
    QLabel* FailMsgPanel = nullptr;
    QLabel* SuccTimesLb = nullptr;
    QLabel* FailTimesLb = nullptr;
    QLabel* TotalRecsLb = nullptr;
    QLabel* ActyTimeLb = nullptr;
    QLabel* LogNameLabel = nullptr;
    QPlainTextEdit* MsgLogList = nullptr;
    QPlainTextEdit* tfvData = nullptr;
    QPlainTextEdit* ErrorLogList = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* fcLabel1 = nullptr;
    QTimer* Timer1 = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QTimer* TrayAnimationTimer = nullptr;
    QList<QIcon> ImageList1;
    QList<QIcon> ImageList2;
    QIcon FRestingTrayIcon;

    int FPictureTag = 0;
    TzTrayAnimation FTrayAnimation = TzTrayAnimation::Off;
    int FTrayFrame = 0;
    bool FFormActived = false;
    bool FClosed = false;
    std::string FShownDataFile;
};

// The windowed reader: the main window on app's event loop until it closes.
// Returns the exit code.
int RunWindowedReader(QApplication& app, TzAppContext& context, ControlMessageListener& listener,
                      TerminationSignalWatcher& termination);

} // namespace krt
