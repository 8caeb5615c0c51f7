#include "app/HeadlessView.h"

#include "app/QzAutoRdr.h"
#include "session/QtEventPump.h"
#include "settings/KrtAuGlb.h"
#include "support/Language.h"

#include <QCoreApplication>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

namespace krt {

namespace {

std::string WithoutTrailingBlanks(const std::string& text)
{
    const auto last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string OnOneLine(std::string text)
{
    for (std::size_t pos = 0; (pos = text.find('\n', pos)) != std::string::npos;)
        text.replace(pos, 1, " / ");
    return text;
}

const char* SeverityOf(bool warning, bool error)
{
    return error ? "error" : warning ? "warning" : "info";
}

TzLinePriority PriorityOf(bool warning, bool error)
{
    return error ? TzLinePriority::Failure : warning ? TzLinePriority::Warning : TzLinePriority::Info;
}

// The main window's part in the headless program: nothing to show, and
// closing it ends the event loop.
class HeadlessHost : public TzMainWindowHost {
public:
    HeadlessHost(QCoreApplication& app, TzActivityLoop& loop, TzHeadlessView& view)
        : app_(app), loop_(loop), view_(view)
    {}

    void RestoreApplication() override { view_.Print("Restore requested (no window to show)"); }
    void RestoreFromSecondStart() override { view_.Print("Started a second time (no window to show)"); }
    void RetranslateWindows() override {}

    bool CloseMainWindow() override
    {
        if (!loop_.CanClose())
            return false;
        Close();
        return true;
    }

    // A signal ends the program once the running loop has returned.
    void EndOnSignal(int signalNumber)
    {
        view_.Print(std::string("Signal ") + (signalNumber == SIGINT ? "SIGINT" : "SIGTERM") + " received");
        loop_.CancelActivity(signalNumber == SIGINT, false);
        loop_.WhenLoopHasEnded([this] { Close(); });
    }

    bool Closed() const { return closed_; }

private:
    void Close()
    {
        if (closed_)
            return;
        closed_ = true;
        loop_.StoreLogFileName();
        app_.quit();
    }

    QCoreApplication& app_;
    TzActivityLoop& loop_;
    TzHeadlessView& view_;
    bool closed_ = false;
};

} // namespace

bool IsJournalStream(int fd)
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char end = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2)
        return false;
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

TzHeadlessView::TzHeadlessView(std::FILE* out) : TzHeadlessView(out, IsJournalStream(::fileno(out))) {}

void TzHeadlessView::Print(const std::string& line, TzLinePriority priority)
{
    if (priorityPrefixes_)
        std::fprintf(out_, "<%d>", static_cast<int>(priority));
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void TzHeadlessView::ShowActivity(const std::string& Text)
{
    // A new read shows that the cause of the last failure has gone.
    if (!Text.empty() && failCurrent_.empty())
        failShown_.clear();
}

void TzHeadlessView::ShowFailMessage(const std::string& Text)
{
    failCurrent_ = Text;
    if (Text.empty() || Text == failShown_)
        return;
    failShown_ = Text;
    Print("Fail: " + Text, TzLinePriority::Failure);
}

void TzHeadlessView::ShowWaitToEndMessage(const std::string& Text)
{
    if (!Text.empty())
        Print("Wait: " + Text);
}

void TzHeadlessView::ShowLogFileName(const std::string& FileName)
{
    Print("Log file: " + FileName);
}

void TzHeadlessView::AddLogLine(TzLogList List, const std::string& Line)
{
    // Error lines are on the Log page too; they are printed from there.
    if (List == TzLogList::ErrorLogList) {
        errorLinePending_ = Line;
        return;
    }
    const bool error = Line == errorLinePending_;
    errorLinePending_.clear();
    Print(WithoutTrailingBlanks(Line), error ? TzLinePriority::Failure : TzLinePriority::Info);
}

void TzHeadlessView::ShowFadeMessage(const std::string& Title, const std::string& Msg, int, bool Warning, bool Error)
{
    Print("Popup (" + std::string(SeverityOf(Warning, Error)) + "): " + Title + ": " + OnOneLine(Msg),
          PriorityOf(Warning, Error));
}

TzCancelAnswer TzHeadlessView::AskYesNoCancel(const std::string& Question)
{
    Print("Question: " + Question + " Yes");
    return TzCancelAnswer::Yes;
}

void TzHeadlessView::ShowInformation(const std::string& Text)
{
    Print("Info: " + Text, TzLinePriority::Warning);
}

void TzHeadlessView::ShowError(const std::string& Text)
{
    std::fputs(("krtar: " + Text + "\n").c_str(), stderr);
    std::fflush(stderr);
    Print("Error: " + Text, TzLinePriority::Failure);
}

int RunHeadlessReader(QCoreApplication& app, TzAppContext& context, ControlMessageListener& listener,
                      TerminationSignalWatcher& termination)
{
    TzQtEventPumpInstaller pump;
    TzHeadlessView view;
    TzTcpStatusServer socket(context.ConfigFileName);
    TzActivityServices services;
    services.Socket = &socket;
    TzActivityLoop loop(view, context, std::move(services));
    HeadlessHost host(app, loop, view);

    // InitMainWindow: with the companion program running, it is asked to
    // come to the front and this window takes no control messages.
    const bool hookInstalled = !FindCompanionWindow(context.ApplicationTitle);
    if (!hookInstalled)
        RestoreCompanionWindow(context.ApplicationTitle);
    TzAppMessageHook hook(loop, host, hookInstalled);

    QObject::connect(&listener, &ControlMessageListener::messageReceived, &app,
                     [&view, &hook](const QString& name, qint64 wParam, qint64 lParam) {
                         view.Print("Control message: " + name.toStdString() + " (" + std::to_string(wParam) + ", " +
                                    std::to_string(lParam) + ")");
                         hook.Handle(name.toStdString(), wParam, lParam);
                     });
    QObject::connect(&termination, &TerminationSignalWatcher::terminationRequested, &app,
                     [&host](int signalNumber) { host.EndOnSignal(signalNumber); });

    view.Print(context.ApplicationTitle + " running in " + context.ExeDirectory);
    // The first activity starts inside the event loop: a signal caught before
    // then is served by the loop too, and its quit is not lost.
    QMetaObject::invokeMethod(
        &app,
        [&loop, &host] {
            if (!host.Closed())
                loop.FirstActivation(true);
        },
        Qt::QueuedConnection);
    app.exec();
    loop.LogEnd();
    return 0;
}

} // namespace krt
