#pragma once
// The reader's main procedure (krtar) and its command line.
//
//   krtar [--home DIR] [--headless]   run the reader (one instance per user)
//   krtar --send NAME                 post a control message to the running reader
//   krtar [--home DIR] --list-ports   which COM number is which device
//   krtar --help | --version
//
// krtar itself holds no window code, so that the headless reader stays small;
// asked for windows it becomes its sibling krtar-windows, which takes the
// same command line.
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCoreApplication;
class QSocketNotifier;

namespace krt {

class BusWindow;
struct TzAppContext;

struct KrtArOptions {
    std::string home;       // --home DIR: the application directory
    bool headless = false;  // --headless: no window, log lines on stdout
    std::string sendName;   // --send NAME: post and exit
    bool listPorts = false; // --list-ports: print the port table and exit
    bool help = false;
    bool version = false;
};

// Exit codes of krtar beyond 0 (done), 1 (failure) and 2 (bad usage, or
// windows asked for without a display).
inline constexpr int KrtArExitConfigMissing = 78; // EX_CONFIG: KrtAr.INI missing (headless)

// Parses the arguments after the program name. Returns the one-line reason
// for an unknown option or a missing value.
std::optional<std::string> ParseKrtArCommandLine(const std::vector<std::string>& args, KrtArOptions& options);

// Whether the arguments ask for the windowed reader (so that a QApplication,
// and a display, is needed).
bool KrtArNeedsWindows(const std::vector<std::string>& args);

// Why windows cannot be shown: neither DISPLAY nor WAYLAND_DISPLAY is set and
// no platform of the windowing toolkit that needs none is named (by
// QT_QPA_PLATFORM or a -platform option). nullopt when they can.
std::optional<std::string> MissingDisplayReason(const std::vector<std::string>& args);

// The message name for a --send NAME: the friendly names end-now, end-wait,
// restore, close, open and language, or one of the raw message names.
std::optional<std::string> ControlMessageForSendName(std::string_view sendName);

std::string KrtArUsage();

// Receives the control messages posted to the main window's bus
// registration and hands them on as a signal, on the event loop.
class ControlMessageListener : public QObject {
    Q_OBJECT
public:
    explicit ControlMessageListener(std::unique_ptr<BusWindow> window, QObject* parent = nullptr);
    ~ControlMessageListener() override;

signals:
    void messageReceived(const QString& name, qint64 wParam, qint64 lParam);

private:
    void ReadMessages();

    std::unique_ptr<BusWindow> window_;
    QSocketNotifier* notifier_ = nullptr;
};

// From now on SIGTERM and SIGINT are caught and written to a pipe that lives
// as long as the process; a TerminationSignalWatcher hands them to the event
// loop. Called first thing, so that a signal in the first instant of a start
// is not lost (it waits in the pipe until the loop runs).
void CatchTerminationSignals();

// Turns SIGTERM and SIGINT into a quit of the event loop, through the pipe of
// CatchTerminationSignals (a signal handler may do nothing more than write).
class TerminationSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignalWatcher(QObject* parent = nullptr);
    ~TerminationSignalWatcher() override;

signals:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier* notifier_ = nullptr;
};

// The windowed reader, as the program with windows hands it in.
struct KrtArWindowedReader {
    // The application object of a windowed run; it takes the windowing
    // toolkit's own options out of argc and argv.
    std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)> CreateApplication;
    // How a failed start is reported (a message box).
    std::function<void(const std::string& message)> Report;
    // Runs the main window on the application object CreateApplication made.
    std::function<int(QCoreApplication& app, TzAppContext& context, ControlMessageListener& listener,
                      TerminationSignalWatcher& termination)>
        Run;
};

// The whole program: returns the process exit code. Without windowed, a
// command line that asks for windows replaces this process with
// kWindowedReaderProgram.
int RunKrtAutoReader(int argc, char** argv, const KrtArWindowedReader* windowed = nullptr);

} // namespace krt
