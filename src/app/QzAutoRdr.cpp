#include "app/QzAutoRdr.h"

#include "app/HeadlessView.h"
#include "settings/KrtAuGlb.h"
#include "settings/ProgramPaths.h"
#include "platform/AppPaths.h"
#include "platform/MessageBus.h"
#include "support/Language.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#ifndef KRT_VERSION_TEXT
#define KRT_VERSION_TEXT "unknown"
#endif

namespace krt {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct SendName {
    std::string_view friendly;
    std::string_view message;
};

constexpr std::array<SendName, 6> kSendNames = {{
    {"end-now", kMsgEndActyHandlerNow},
    {"end-wait", kMsgEndActyHandlerWait},
    {"restore", kMsgInstanceRestore},
    {"close", kMsgCloseActyHandler},
    {"open", kMsgOpenActyHandler},
    {"language", kLanguageChangingMessage},
}};

constexpr std::array<std::string_view, 7> kRawMessageNames = {
    kMsgLaunchPgmRestore, kMsgCloseActyHandler,  kMsgOpenActyHandler,      kMsgEndActyHandlerNow,
    kMsgEndActyHandlerWait, kMsgInstanceRestore, kLanguageChangingMessage,
};

std::vector<std::string> ArgumentsOf(int argc, char** argv)
{
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

// "--name=value" or "--name value"; false when the option is not this one.
bool TakeValueOption(const std::vector<std::string>& args, std::size_t& index, std::string_view name,
                     std::string& value, std::optional<std::string>& error)
{
    const std::string& arg = args[index];
    if (arg == name) {
        if (index + 1 >= args.size() || args[index + 1].empty()) {
            error = "option " + std::string(name) + " needs a value";
            return true;
        }
        value = args[++index];
        return true;
    }
    const std::string withEquals = std::string(name) + "=";
    if (arg.starts_with(withEquals)) {
        value = arg.substr(withEquals.size());
        if (value.empty())
            error = "option " + std::string(name) + " needs a value";
        return true;
    }
    return false;
}

void PrintLine(std::FILE* stream, const std::string& line)
{
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Where the windowed program is: beside this one (a build tree), else the
// installation's private program directory, found from this program's
// directory (a moved installation) or where the build put it.
// Replaces this process with the windowed program, with the same arguments;
// returns only when that fails.
int ExecWindowedReader(char** argv)
{
    const std::string windowed = WindowedReaderPath();
    ::execv(windowed.c_str(), argv);
    PrintLine(stderr, "krtar: cannot start the reader with windows " + windowed + ": " + std::strerror(errno) +
                          " (krtar --headless runs without windows)");
    return kExitFailure;
}

int SendControlMessage(const std::string& sendName)
{
    const std::optional<std::string> message = ControlMessageForSendName(sendName);
    if (!message) {
        PrintLine(stderr, "krtar: unknown control message \"" + sendName + "\"; see krtar --help");
        return kExitUsage;
    }
    try {
        const auto result = MessageBus().PostMessage(kMainWindowClassName, "", BusMessage{*message, 0, 0});
        if (result == MessageBus::PostResult::Delivered)
            return kExitOk;
        PrintLine(stderr, result == MessageBus::PostResult::NoSuchWindow
                              ? "krtar: no running Quorzan KRT Auto Reader to send " + *message + " to"
                              : "krtar: the running reader does not take messages at the moment");
    } catch (const std::exception& e) {
        PrintLine(stderr, std::string("krtar: cannot reach the running reader: ") + e.what());
    }
    return kExitFailure;
}

int RunReader(QCoreApplication& app, const KrtArOptions& options, const KrtArWindowedReader* windowed)
{
    if (!options.home.empty())
        SetApplicationDirectory(options.home);
    const StartupReporter report = windowed ? StartupReporter(windowed->Report) : [](const std::string& message) {
        PrintLine(stderr, message);
    };

    InitLanguage();
    TzAppContext context;
    switch (InitGlobals(context, report)) {
    case StartupResult::ConfigMissing:
        return kExitOk; // the installation's own behaviour: scripts rely on it
    case StartupResult::DirectoryFailed:
        return kExitFailure;
    case StartupResult::Ready:
        break;
    }

    std::unique_ptr<BusWindow> window;
    try {
        if (!IsFirstInstance())
            return kExitOk;
        window = std::make_unique<BusWindow>(std::string(kMainWindowClassName), context.ApplicationTitle);
    } catch (const std::exception& e) {
        report(e.what());
        return kExitFailure;
    }
    QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitleText.data(),
                                                           static_cast<qsizetype>(kApplicationTitleText.size())));

    ControlMessageListener listener(std::move(window));
    TerminationSignalWatcher termination;
    if (!windowed)
        return RunHeadlessReader(app, context, listener, termination);
    return windowed->Run(app, context, listener, termination);
}

// The pipe that carries caught signals to the event loop; made once and kept
// for the life of the process, so a signal is never written to a closed end.
int gSignalPipeRead = -1;
int gSignalPipeWrite = -1;

void OnTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipeWrite, &byte, 1);
    errno = savedErrno;
}

constexpr std::array<int, 2> kTerminationSignals = {SIGTERM, SIGINT};

} // namespace

std::optional<std::string> ParseKrtArCommandLine(const std::vector<std::string>& args, KrtArOptions& options)
{
    std::optional<std::string> error;
    for (std::size_t i = 0; i < args.size() && !error; ++i) {
        const std::string& arg = args[i];
        if (TakeValueOption(args, i, "--home", options.home, error) ||
            TakeValueOption(args, i, "--send", options.sendName, error))
            continue;
        if (arg == "--headless")
            options.headless = true;
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--version")
            options.version = true;
        else
            error = "unknown argument \"" + arg + "\"";
    }
    return error;
}

bool KrtArNeedsWindows(const std::vector<std::string>& args)
{
    KrtArOptions options;
    if (ParseKrtArCommandLine(args, options)) {
        // Options of the windowing toolkit (-platform, -style, ...) are taken
        // by the QApplication before ours are checked again.
        return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
            return arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg != "-h";
        });
    }
    return !options.headless && !options.help && !options.version && options.sendName.empty();
}

std::optional<std::string> ControlMessageForSendName(std::string_view sendName)
{
    for (const SendName& entry : kSendNames) {
        if (entry.friendly == sendName)
            return std::string(entry.message);
    }
    for (const std::string_view raw : kRawMessageNames) {
        if (raw == sendName)
            return std::string(raw);
    }
    return std::nullopt;
}

std::string KrtArUsage()
{
    return "Usage: krtar [--home DIR] [--headless]\n"
           "       krtar --send NAME\n"
           "       krtar --help | --version\n"
           "\n"
           "Quorzan KRT Auto Reader: reads guard-tour wands through the downloader.\n"
           "\n"
           "  --home DIR    application directory (KrtAr.INI, DwlFiles/, Logs/, ...);\n"
           "                default: $KRTAR_HOME, else $XDG_DATA_HOME/krtar\n"
           "                (~/.local/share/krtar), made from the installed template\n"
           "                on the first start\n"
           "  --headless    run without any window; log lines go to standard output\n"
           "  --send NAME   post a control message to the running reader and exit;\n"
           "                NAME is end-now, end-wait, restore, close, open, language\n"
           "                or a message name\n"
           "  --help        show this text\n"
           "  --version     show the version\n";
}

ControlMessageListener::ControlMessageListener(std::unique_ptr<BusWindow> window, QObject* parent)
    : QObject(parent), window_(std::move(window))
{
    notifier_ = new QSocketNotifier(window_->Fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadMessages(); });
}

ControlMessageListener::~ControlMessageListener() = default;

void ControlMessageListener::ReadMessages()
{
    for (const BusMessage& message : window_->ReadPending())
        emit messageReceived(QString::fromStdString(message.name), message.wParam, message.lParam);
}

void CatchTerminationSignals()
{
    if (gSignalPipeWrite < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::system_error(errno, std::generic_category(), "signal pipe");
        gSignalPipeRead = fds[0];
        gSignalPipeWrite = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kTerminationSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignalWatcher::TerminationSignalWatcher(QObject* parent) : QObject(parent)
{
    CatchTerminationSignals();
    // Signals caught before the loop runs wait in the pipe: the notifier
    // reports them once the loop is entered.
    notifier_ = new QSocketNotifier(gSignalPipeRead, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(gSignalPipeRead, &byte, 1) == 1)
            emit terminationRequested(byte);
    });
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    for (const int signalNumber : kTerminationSignals)
        ::signal(signalNumber, SIG_DFL);
    delete notifier_;
}

int RunKrtAutoReader(int argc, char** argv, const KrtArWindowedReader* windowed)
{
    if (!KrtArNeedsWindows(ArgumentsOf(argc, argv)))
        windowed = nullptr;
    else if (!windowed)
        return ExecWindowedReader(argv);
    CatchTerminationSignals();
    std::unique_ptr<QCoreApplication> app;
    if (windowed)
        app = windowed->CreateApplication(argc, argv);

    KrtArOptions options;
    if (const auto error = ParseKrtArCommandLine(ArgumentsOf(argc, argv), options)) {
        PrintLine(stderr, "krtar: " + *error + "; see krtar --help");
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(KrtArUsage().c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        PrintLine(stdout, "krtar " KRT_VERSION_TEXT);
        return kExitOk;
    }
    if (!options.sendName.empty())
        return SendControlMessage(options.sendName);

    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    return RunReader(*app, options, windowed);
}

} // namespace krt
