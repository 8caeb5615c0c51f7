/*
 * The reader's main procedure decides from the command line whether windows are needed, and then
 * either replaces itself with the windowed program, refuses for want of a display, or goes on in
 * this process. Once the arguments are parsed, help, version, --send (one message posted on the
 * bus to a running reader) and --list-ports each end the process before any reader starts.
 * RunReader loads the settings, keeps one instance through the bus window registration, and hands
 * the listener and the signal watcher to the headless loop or to the windowed program's Run.
 * Caught SIGTERM and SIGINT reach the event loop through a pipe kept in two process-wide
 * descriptors.
 */
#include "app/QzAutoRdr.h"

#include "app/HeadlessView.h"
#include "platform/AppPaths.h"
#include "platform/MessageBus.h"
#include "settings/KrtAuGlb.h"
#include "settings/PortListing.h"
#include "settings/ProgramPaths.h"
#include "support/CommandLine.h"
#include "support/Language.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#ifndef KRT_SOURCE_DIR
#define KRT_SOURCE_DIR ""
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

// Friendly --send names mapped to message names; ControlMessageForSendName looks here first.
constexpr std::array<SendName, 6> kSendNames = {{
    {"end-now", kMsgEndActyHandlerNow},
    {"end-wait", kMsgEndActyHandlerWait},
    {"restore", kMsgInstanceRestore},
    {"close", kMsgCloseActyHandler},
    {"open", kMsgOpenActyHandler},
    {"language", kLanguageChangingMessage},
}};

// Message names --send also takes verbatim; kMsgLaunchPgmRestore has no friendly name, so only its
// raw name sends it.
constexpr std::array<std::string_view, 7> kRawMessageNames = {
    kMsgLaunchPgmRestore,   kMsgCloseActyHandler, kMsgOpenActyHandler,      kMsgEndActyHandlerNow,
    kMsgEndActyHandlerWait, kMsgInstanceRestore,  kLanguageChangingMessage,
};

// Drops the program name; with argc of 1 or less the list is empty.
std::vector<std::string> ArgumentsOf(int argc, char** argv)
{
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

TzCommandLineRules NoOperands()
{
    TzCommandLineRules rules;
    rules.MaxOperands = 0;
    return rules;
}

// Built fresh on each call, so help text, parsing and misuse reports all come from the same
// definition.
TzCommandLine KrtArCommandLine()
{
    TzProgramText text;
    text.Name = "krtar";
    text.Usage = {"[--home DIR] [--headless]", "--send NAME", "[--home DIR] --list-ports"};
    text.Description = "Quorzan KRT Auto Reader: reads guard-tour wands through the downloader into\n"
                       "DWL files, clears them and sets their clocks. Without --headless it is the\n"
                       "tray application with its windows (krtar-windows; a display is needed).";
    text.ExitCodes = {{kExitOk, "ended normally, or another reader runs already (it is brought to the\n"
                                "front), or KrtAr.INI is missing in the windowed reader"},
                      {kExitFailure, "a working directory cannot be created, the running reader cannot be\n"
                                     "reached, or the ports cannot be read"},
                      {kExitUsage, "bad usage, or windows asked for without a display"},
                      {KrtArExitConfigMissing, "KrtAr.INI is missing (--headless; the message names a template)"}};
    text.MoreInfo = "man krtar; README.md, sections \"Running the reader without windows\"\n"
                    "and \"Using a real downloader\"";
    return TzCommandLine(text,
                         {{"home", 0, "DIR",
                           "the application directory (KrtAr.INI, DwlFiles/, Logs/,\n"
                           "ComPorts.ini); default: $KRTAR_HOME, else $XDG_DATA_HOME/krtar\n"
                           "(~/.local/share/krtar), made from the installed template\n"
                           "on the first start"},
                          {"headless", 0, "", "run without any window; log lines go to standard output"},
                          {"send", 0, "NAME",
                           "post a control message to the running reader and exit;\n"
                           "NAME is end-now, end-wait, restore, close, open, language\n"
                           "or a message name"},
                          {"list-ports", 0, "",
                           "print which COM number is which device (driver,\n"
                           "/dev/serial/by-id name, label, reservation in ComPorts.ini)\n"
                           "and what port 100 selects; needs neither a display nor\n"
                           "KrtAr.INI"}},
                         NoOperands());
}

// Flushed at once, so each line is out even when the process exits or is replaced right
// afterwards.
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
    // execv returns only on failure, so errno still holds its reason here.
    PrintLine(stderr, "krtar: cannot start the reader with windows " + windowed + ": " + std::strerror(errno) +
                          " (krtar --headless runs without windows)");
    return kExitFailure;
}

int SendControlMessage(const std::string& sendName)
{
    // An unknown name exits with 2 before the bus is touched.
    const std::optional<std::string> message = ControlMessageForSendName(sendName);
    if (!message) {
        PrintLine(stderr, "krtar: unknown control message \"" + sendName + "\"; see krtar --help");
        return kExitUsage;
    }
    try {
        // Addressed to the class name RunReader registers its BusWindow under; wParam and lParam
        // are 0.
        const auto result = MessageBus().PostMessage(kMainWindowClassName, "", BusMessage{*message, 0, 0});
        if (result == MessageBus::PostResult::Delivered)
            return kExitOk;
        // Any result other than Delivered exits with 1; NoSuchWindow means no reader is
        // registered.
        PrintLine(stderr, result == MessageBus::PostResult::NoSuchWindow
                              ? "krtar: no running Quorzan KRT Auto Reader to send " + *message + " to"
                              : "krtar: the running reader does not take messages at the moment");
    } catch (const std::exception& e) {
        PrintLine(stderr, std::string("krtar: cannot reach the running reader: ") + e.what());
    }
    return kExitFailure;
}

// The installation's KrtAr.INI, else the one of the source tree a build runs
// from; empty when neither is there.
std::string KrtArIniTemplate()
{
    // The error-code overload keeps weakly_canonical from throwing; an installed template wins
    // over the source tree.
    const std::string installed = FindInstalledDataFile("KrtAr.INI");
    std::error_code error;
    if (!installed.empty())
        return std::filesystem::weakly_canonical(installed, error).string();
    const std::filesystem::path source = std::filesystem::path(KRT_SOURCE_DIR) / "dist" / "KrtAr.INI";
    return std::filesystem::is_regular_file(source, error) ? source.string() : std::string();
}

std::string ConfigTemplateHint(const std::string& configFileName)
{
    const std::string found = KrtArIniTemplate();
    const std::string source =
        found.empty() ? "the KrtAr.INI of the installation (dist/KrtAr.INI in the source tree)" : found;
    return "krtar: start from the template: cp " + source + " " + configFileName +
           " and set DwlFileDirectory in it (README.md, \"Using a real downloader\")";
}

// krtar --list-ports: the port table of the application directory.
int ListPorts(const KrtArOptions& options)
{
    // Set before listing, so the ports are read for the chosen directory.
    if (!options.home.empty())
        SetApplicationDirectory(options.home);
    try {
        std::fputs(FormatPortListing(ListComPorts(DefaultPortSource())).c_str(), stdout);
        return kExitOk;
    } catch (const std::exception& e) {
        PrintLine(stderr, std::string("krtar: cannot read the serial ports: ") + e.what());
        return kExitFailure;
    }
}

int RunReader(QCoreApplication& app, const KrtArOptions& options, const KrtArWindowedReader* windowed)
{
    if (!options.home.empty())
        SetApplicationDirectory(options.home);
    // One reporter for every start-up failure: the windowed program's message box, else a line on
    // standard error.
    const StartupReporter report =
        windowed ? StartupReporter(windowed->Report) : [](const std::string& message) { PrintLine(stderr, message); };

    InitLanguage();
    TzAppContext context;
    switch (InitGlobals(context, report)) {
    case StartupResult::ConfigMissing:
        // The windowed reader keeps the installation's behaviour; a service
        // must see the failure, or it would never be restarted once fixed.
        if (windowed)
            return kExitOk;
        PrintLine(stderr, ConfigTemplateHint(context.ConfigFileName));
        return KrtArExitConfigMissing;
    // A directory that cannot be created exits with 1, with no further message here.
    case StartupResult::DirectoryFailed:
        return kExitFailure;
    case StartupResult::Ready:
        break;
    }

    std::unique_ptr<BusWindow> window;
    try {
        // A second instance exits with 0 at once.
        if (!IsFirstInstance())
            return kExitOk;
        // Registers under kMainWindowClassName, the address SendControlMessage posts to; a failed
        // registration is reported and exits with 1.
        window = std::make_unique<BusWindow>(std::string(kMainWindowClassName), context.ApplicationTitle);
    } catch (const std::exception& e) {
        report(e.what());
        return kExitFailure;
    }
    QCoreApplication::setApplicationName(
        QString::fromUtf8(kApplicationTitleText.data(), static_cast<qsizetype>(kApplicationTitleText.size())));

    // The listener takes ownership of the bus window, so the registration lasts exactly as long as
    // the listener.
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

// Runs in signal context, so it only writes one byte and puts errno back as the interrupted code
// left it. The byte is the signal number, e.g. 15 for SIGTERM; with the non-blocking pipe full the
// write fails and that signal is dropped instead of blocking the handler.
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
    TzCommandLine line = KrtArCommandLine();
    switch (line.Parse(args)) {
    case TzCommandLine::Outcome::Misuse:
        return line.Error();
    case TzCommandLine::Outcome::Help:
        options.help = true;
        return std::nullopt;
    case TzCommandLine::Outcome::Version:
        options.version = true;
        return std::nullopt;
    case TzCommandLine::Outcome::Run:
        break;
    }
    const TzParsedArgs& parsed = line.Args();
    // Values already in options act as defaults, and the two flags are only ever turned on.
    options.home = parsed.Value("home", options.home);
    options.sendName = parsed.Value("send", options.sendName);
    options.headless = options.headless || parsed.Has("headless");
    options.listPorts = options.listPorts || parsed.Has("list-ports");
    return std::nullopt;
}

bool KrtArNeedsWindows(const std::vector<std::string>& args)
{
    KrtArOptions options;
    if (ParseKrtArCommandLine(args, options)) {
        // Options of the windowing toolkit (-platform, -style, ...) are taken
        // by the QApplication before ours are checked again.
        return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
            // When our own parse fails, any single-dash option other than -h counts as a toolkit
            // option and so as a wish for windows: "-platform offscreen" gives true, "--bogus"
            // alone gives false.
            return arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg != "-h";
        });
    }
    // No arguments give true; "--headless" or "--send close" give false.
    return !options.headless && !options.help && !options.version && !options.listPorts && options.sendName.empty();
}

std::optional<std::string> MissingDisplayReason(const std::vector<std::string>& args)
{
    const auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"))
        return std::nullopt;
    // A platform plug-in that draws without a display server (offscreen,
    // vnc, eglfs, linuxfb, ...) needs no display.
    const auto drawsWithoutServer = [](const std::string& platform) {
        // rfind(prefix, 0) == 0 is a prefix test: "xcb" and "wayland-egl" need a server,
        // "offscreen" does not; an empty name counts as needing one.
        return !platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0;
    };
    if (isSet("QT_QPA_PLATFORM") && drawsWithoutServer(std::getenv("QT_QPA_PLATFORM")))
        return std::nullopt;
    // i + 1 < size keeps args[i + 1] in range, so a trailing "-platform" without a value is
    // ignored.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-platform" && drawsWithoutServer(args[i + 1]))
            return std::nullopt;
    }
    return std::string("no display to show the windows on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                       "krtar --headless reads without windows");
}

std::optional<std::string> ControlMessageForSendName(std::string_view sendName)
{
    // Friendly names are checked before raw ones; the result is always a raw message name.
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
    return KrtArCommandLine().HelpText();
}

ControlMessageListener::ControlMessageListener(std::unique_ptr<BusWindow> window, QObject* parent)
    : QObject(parent), window_(std::move(window))
{
    // The notifier is a child of the listener and dies with it; it fires whenever the bus window's
    // descriptor is readable.
    notifier_ = new QSocketNotifier(window_->Fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadMessages(); });
}

ControlMessageListener::~ControlMessageListener() = default;

void ControlMessageListener::ReadMessages()
{
    // Drains every pending message per wake-up, one signal each, in the order ReadPending gives
    // them.
    for (const BusMessage& message : window_->ReadPending())
        emit messageReceived(QString::fromStdString(message.name), message.wParam, message.lParam);
}

void CatchTerminationSignals()
{
    // The pipe is made only on the first call; later calls, such as each watcher's, only reinstall
    // the handlers. Non-blocking keeps the handler's write and the loop's read from hanging;
    // close-on-exec keeps the descriptors out of programs exec'd later.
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
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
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
        // Reads until the non-blocking pipe is empty, one emit per byte, so two quick signals give
        // two emits.
        while (::read(gSignalPipeRead, &byte, 1) == 1)
            emit terminationRequested(byte);
    });
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    // From here these signals end the process by default again; the pipe stays open for a later
    // watcher.
    for (const int signalNumber : kTerminationSignals)
        ::signal(signalNumber, SIG_DFL);
    delete notifier_;
}

int RunKrtAutoReader(int argc, char** argv, const KrtArWindowedReader* windowed)
{
    // Without windows even krtar-windows runs headless, so windowed is dropped.
    if (!KrtArNeedsWindows(ArgumentsOf(argc, argv))) {
        windowed = nullptr;
    } else if (const auto reason = MissingDisplayReason(ArgumentsOf(argc, argv))) {
        // Said before the windowing toolkit starts: without a display it aborts.
        PrintLine(stderr, "krtar: " + *reason);
        return kExitUsage;
    } else if (!windowed) {
        // Reached only in krtar itself; on success this call does not return.
        return ExecWindowedReader(argv);
    }
    // Installed before the application object exists, so a signal during start waits in the pipe.
    CatchTerminationSignals();
    std::unique_ptr<QCoreApplication> app;
    // The windowed application is made before parsing because it takes the toolkit's options out
    // of argc and argv; the arguments are then read again below.
    if (windowed)
        app = windowed->CreateApplication(argc, argv);

    TzCommandLine line = KrtArCommandLine();
    KrtArOptions options;
    // The command-line object reports misuse and gives the exit code.
    if (const auto error = ParseKrtArCommandLine(ArgumentsOf(argc, argv), options))
        return line.ReportMisuse(*error);
    if (options.help || options.version)
        return *line.Finish(options.help ? TzCommandLine::Outcome::Help : TzCommandLine::Outcome::Version);
    if (!options.sendName.empty())
        return SendControlMessage(options.sendName);
    if (options.listPorts)
        return ListPorts(options);

    // Headless runs get a plain QCoreApplication only now, after every early exit.
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    return RunReader(*app, options, windowed);
}

} // namespace krt
