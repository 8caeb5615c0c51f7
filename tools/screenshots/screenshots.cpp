// screenshots: draws the reader's windows into PNG files for the
// documentation, in the states a user meets them: the main window while a
// wand is read (Progress and Log pages), the session window in prompt mode
// with the records of a wand listed, the communication status window with
// its trace, and the result popup in its three colours.
//
//   screenshots OUT_DIR      (scripts/screenshots.sh runs it under Xvfb)
//
// The session window reads from krtsim; the main window's reads are
// scripted, so that its pages show a few reads without waiting for them.
#include "app_ui/KrtAuRd.h"
#include "platform/AppPaths.h"
#include "session/QtEventPump.h"
#include "session_ui/zKRTAutoRdrForm.h"
#include "session_ui/zKrtAutoRdrComStat.h"
#include "settings/KrtAuGlb.h"
#include "support/RegValues.h"
#include "support_ui/ZBottomRightFadeMessage.h"

#include "common/KrtSim.h"
#include "common/TempDir.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace krt {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds a throwaway installation in a temporary directory, then draws three groups of windows in
// order from main: the scripted main window, the session and status windows read from krtsim, and
// the popups. WaitUntil and Settle run the Qt event loop in 20 ms slices, so each window can reach
// its state and paint before Save grabs it. The app context made by PrepareHome is shared by both
// window stages. kComNumber is the port given to both the simulator and the session arguments, so
// the session reads from the simulator.
constexpr int kComNumber = 5;

// Its TCP server start and stop do nothing, so the main window runs without listening on a socket.
class NoSocket : public TzActivitySocket {
public:
    void StartTcpServer() override {}
    void StopTcpServer() override {}
};

// Checks the condition before each event slice and throws once timeoutMs has passed, so a window
// stuck in the wrong state fails the run instead of hanging it.
void WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            throw std::runtime_error("a window did not reach the state to be drawn");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Processes events for a fixed time whatever the state, so layout and painting finish before a
// grab.
void Settle(int ms = 200)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Prints each written path on stdout, one per line, so the calling script sees every file
// produced.
void Save(QWidget* window, const fs::path& file)
{
    if (!window->grab().save(QString::fromStdString(file.string()), "PNG"))
        throw std::runtime_error("cannot write " + file.string());
    std::printf("%s\n", file.string().c_str());
}

// The installation: pictures, icons, a KrtAr.INI and the directories.
TzAppContext PrepareHome(const fs::path& home)
{
    // copy_file with default options throws if a target already exists, which a fresh home
    // directory avoids.
    const fs::path dist = fs::path(KRT_SOURCE_DIR) / "dist";
    for (const char* name : {"QZ1.Jpg", "QZ4.Jpg", "KRT.Jpg", "Version.ini", "KrtAr.INI"})
        fs::copy_file(dist / name, home / name);
    fs::copy(dist / "icons", home / "icons", fs::copy_options::recursive);
    fs::create_directories(home / "DwlFiles");
    fs::create_directories(home / "OrvLogs");
    SetApplicationDirectory(home.string());
    return MakeAppContext(home.string());
}

// Creates the file empty, so the result names a file that really exists on disk.
TzReadResult Downloaded(const fs::path& file, std::string errMsg = {})
{
    testing::WriteFile(file, "");
    return {true, file.string(), false, std::move(errMsg)};
}

void DrawMainWindow(TzAppContext& context, const fs::path& home, const fs::path& out)
{
    TKrtArSettings& settings = context.Settings;
    settings.KrtArLogFilePath = (home / "OrvLogs").string() + "/";
    settings.DwlFileDirectory = (home / "DwlFiles").string() + "/";
    settings.KrtArComPort = 105;
    settings.KrtArAutoReadModeCB = true;
    settings.KrtArErrorDebuggingModeCB = true;
    NoSocket socket;
    int reads = 0;
    TKrtAuRdForm* shown = nullptr;
    TzActivityServices services;
    services.Socket = &socket;
    services.AutoSelectUsbComPort = [](int32_t&) {};
    services.EnsureComPortSetUp = [](int32_t&) { return true; };
    // Each call is one scripted read. Call 1 downloads QZ001, call 2 returns a default result, and
    // call 3 downloads QZ002 with an error message. Call 4 and later take both screenshots from
    // inside the read, so the window shows a read in progress. The callback then cancels the loop
    // so that no fifth read starts.
    services.ReadWand = [&](const TzDownloadSession::Arguments& args) -> TzReadResult {
        ++reads;
        args.OnGeneralMsg(tgmsgDetectingWandPresence, "");
        switch (reads) {
        case 1:
            args.OnGeneralMsg(tgmsgDownloadingFile, "");
            return Downloaded(home / "DwlFiles" / "QZ001.DWL");
        case 2:
            return {};
        case 3:
            args.OnGeneralMsg(tgmsgDownloadingFile, "");
            return Downloaded(home / "DwlFiles" / "QZ002.DWL", "Wand Clear Failed");
        default:
            args.OnGeneralMsg(tgmsgDownloadingFile, "");
            // shown is set right after the form is built and is only used from the fourth read on.
            // Restore1Click brings back the window, which hid itself at start.
            shown->Restore1Click();
            Settle();
            Save(shown, out / "mainwindow.png");
            // Page index 2 is grabbed as the Log page.
            shown->findChild<QTabWidget*>("PageControl1")->setCurrentIndex(2);
            Settle();
            Save(shown, out / "mainwindow-log.png");
            shown->Loop().CancelActivity(false, false);
            return Downloaded(home / "DwlFiles" / "QZ003.DWL");
        }
    };
    TKrtAuRdForm form(context, std::move(services));
    shown = &form;
    form.show();
    // Waits until the form has activated and hidden itself, before Start is clicked.
    WaitUntil([&] { return form.FormActived() && !form.isVisible(); });
    form.findChild<QToolButton*>("StartBtn")->click();
    // Both conditions are needed: four reads done and the loop stopped by the fourth read's
    // cancel.
    WaitUntil([&] { return reads >= 4 && !form.Loop().LoopRunning(); });
    form.Loop().CancelActivity(true, false);
}

void DrawSessionAndStatusWindows(const TzAppContext& context, const fs::path& home, const fs::path& out)
{
    // Turning the trace on under the form's key is what fills the trace in the status window.
    const std::string regPath = context.FormInfoKey;
    WriteRegString(regPath, "CommunicationTraceOn", "On");
    // Twelve records give the session window a list of records to show.
    testing::KrtSim sim(R"({"wand": {"records": {"count": 12}}})", home.string(), kComNumber);
    InstallSessionForm();
    // Queued before the blocking RunDownloadSession, so it fires on the first pass of the event
    // loop that runs the modal session window. If no modal session window is up then, it throws.
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TKRTAutoRdrForm*>(QApplication::activeModalWidget());
        if (!form)
            throw std::runtime_error("the session window is not up");
        form->NewDwlBtn->click();
        Settle();
        Save(form, out / "sessionwindow.png");
        form->ExitBtn->click();
    });
    // Ignores every message except downloading-file. On that one it grabs the status window, found
    // as a child of the modal window, while the transfer runs.
    const TGeneralMsgEvent onMsg = [&](TGeneralMsgTypes type, const std::string&) {
        if (type != tgmsgDownloadingFile)
            return;
        auto* status = QApplication::activeModalWidget()->findChild<TKrtAutoRdrComStatForm*>();
        Settle();
        Save(status, out / "statuswindow.png");
    };
    TzDownloadSession::Arguments args;
    args.DwlDir = (home / "DwlFiles").string() + "/";
    args.CommunicationPort = kComNumber;
    args.Caption = "QzAutoRdr Read Download Data Via KRT";
    args.FileNameMode = 0;
    args.RegPath = regPath;
    args.CanAppend = true;
    args.CanSelectDwlFileName = true;
    args.WandComputerTimeDiffTolerance = 1;
    args.CanSyncWand = true;
    args.EncryptData = false;
    args.Options = TAutoReadOptions{taroShowMainForm, taroShowProgressForm};
    args.OnGeneralMsg = onMsg;
    args.FirstCharRecvTimeOutSecs = 3;
    args.InterCharRecvTimeOutSecs = 3;
    args.MissingWandOrBtnRetires = 2;
    args.CommandSpacingMs = 20;
    const TzDownloadSession::Result result = RunDownloadSession(args);
    UninstallSessionForm();
    // A run that draws the windows but downloads nothing still fails.
    if (!result.Downloaded)
        throw std::runtime_error("the session read nothing: " + result.ErrMsg);
}

void DrawPopups(const fs::path& home, const fs::path& out)
{
    // Set before the first ShowFadeMessage, so all three popups use these timings.
    SetFadeMessageTimings({100, 50, 5});
    const std::string dir = (home / "DwlFiles").string() + "/";
    struct Popup {
        const char* file;
        std::string msg;
        bool warning, error;
    };
    // Neither flag gives the normal colour; the warning or the error flag gives the other two.
    const Popup popups[] = {
        {"popup-normal.png", "File Downloaded \n" + dir + "\nQZ004.DWL", false, false},
        {"popup-warning.png", "Empty Wand Detected\nplease Remove Wand from \nthe Downloader", true, false},
        {"popup-error.png", "File Downloaded \n" + dir + "\nQZ005.DWL\nerror: Wand Clear Failed", false, true},
    };
    // A popup is saved only after Current() exists and is visible, then after a settle.
    for (const Popup& p : popups) {
        ShowFadeMessage("Qz Auto Reader", p.msg, 30, p.warning, p.error);
        WaitUntil(
            [] { return TFrmBottomRightFadeMessage::Current() && TFrmBottomRightFadeMessage::Current()->isVisible(); });
        Settle();
        Save(TFrmBottomRightFadeMessage::Current(), out / p.file);
    }
    // Closes the popup still showing from the last pass.
    CloseFadeMessage();
}

} // namespace
} // namespace krt

int main(int argc, char** argv)
{
    // The QApplication is built before any widget. Keeping it alive when windows close lets the
    // stages follow one another.
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // Exit codes: 2 for wrong usage, 1 for any exception from a stage, and 0 when every file was
    // written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshots OUT_DIR\n");
        return 2;
    }
    try {
        const std::filesystem::path out = std::filesystem::absolute(argv[1]);
        std::filesystem::create_directories(out);
        krt::testing::TempDir home;
        krt::TzAppContext context = krt::PrepareHome(home.path());
        // The pump installer is made before the first stage and lasts through all three.
        krt::TzQtEventPumpInstaller pump;
        krt::DrawMainWindow(context, home.path(), out);
        krt::DrawSessionAndStatusWindows(context, home.path(), out);
        krt::DrawPopups(home.path(), out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "screenshots: %s\n", e.what());
        return 1;
    }
    return 0;
}
