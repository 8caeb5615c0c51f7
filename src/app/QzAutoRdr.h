#pragma once
// The reader's main procedure (krtar) and its command line.
//
//   krtar [--home DIR] [--headless]   run the reader (one instance per user)
//   krtar --send NAME                 post a control message to the running reader
//   krtar --help | --version
#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace krt {

class BusWindow;

struct KrtArOptions {
    std::string home;        // --home DIR: the application directory
    bool headless = false;   // --headless: no window, log lines on stdout
    std::string sendName;    // --send NAME: post and exit
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name. Returns an error text for an
// unknown option or a missing value.
std::optional<std::string> ParseKrtArCommandLine(const std::vector<std::string>& args, KrtArOptions& options);

// Whether the arguments ask for the windowed reader (so that a QApplication,
// and a display, is needed).
bool KrtArNeedsWindows(const std::vector<std::string>& args);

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

// Turns SIGTERM and SIGINT into a quit of the event loop, through a pipe
// watched by the loop (a signal handler may do nothing more than write).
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

// The whole program: returns the process exit code.
int RunKrtAutoReader(int argc, char** argv);

} // namespace krt
