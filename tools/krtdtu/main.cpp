// krtdtu: the device API from the command line, for installers and the
// hardware tools. Commands run in the order given against the downloader on
// one port, directly or over a modem call:
//
//   krtdtu --port 107 beep
//   krtdtu --port 3 read-button
//   krtdtu --port 107 write-desc-button GATE-1
//   krtdtu --port 7 dial 5551234 status hangup
//
// Exit status: 0 done, 1 the downloader refused or did not answer, or the
// call failed (the reason on stderr), 2 bad usage, 3 the port could not be
// opened.

#include <signal.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/Dtus.h"
#include "device/TextRules.h"
#include "link/DtuAbort.h"
#include "link/DtuSettings.h"
#include "link/DtuTapi.h"
#include "link/Dtuconst.h"
#include "link/Dtudsply.h"
#include "link/Dtuio.h"
#include "link/EventPump.h"
#include "platform/AppPaths.h"
#include "platform/DurableFile.h"
#include "settings/ReadFailure.h"
#include "support/CommandLine.h"
#include "support/TextUtil.h"

namespace {

using krt::TzSSDTU;
using Args = std::vector<std::string>;

using UsageError = krt::TzUsageError;

// The port (or the modem on it) could not be opened.
class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command that did not get done, and why (for the message on stderr).
class CommandFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Declared ahead so that Command can hold a function taking it.
class ModemLine;

// One entry of the command table: name and argument text for help and errors, the argument count
// range ParseStep enforces, and the function that runs it.
struct Command {
    const char* name;
    const char* arguments;
    const char* help;
    // The first minArgs words are taken whatever they are; further words up to maxArgs are taken
    // only while they are not command names.
    size_t minArgs;
    size_t maxArgs;
    // Exactly one of the two: a device command, or one of the modem line.
    std::function<bool(TzSSDTU&, const Args&)> run;
    // A member function pointer such as &ModemLine::Dial is stored here and called as
    // runOnModem(modem, args); CommandsHelp and RunSteps tell the two kinds apart by whether this
    // is set.
    std::function<bool(ModemLine&, const Args&)> runOnModem = nullptr;
};

// Ctrl-C ends the running exchange (2000) instead of the program. The flag
// is detached from the trace first, so that raising it is one atomic store.
krt::TzUserAbort* g_abort = nullptr;
// Runs in signal context, so it only reads g_abort and sets the flag; while g_abort is null it
// does nothing.
extern "C" void OnInterrupt(int)
{
    if (g_abort)
        g_abort->SetAborted(true);
}

void Print(const std::string& caption, const std::string& value)
{
    // The caption with its colon is padded to 22 columns so the values line up.
    std::printf("%-22s %s\n", (caption + ":").c_str(), value.c_str());
}

// A message whose parts are separated by carriage returns, on one line.
std::string OneLine(const std::string& text)
{
    // Each CR and LF becomes a space and the result is trimmed, so "line1\r\nline2\r" gives "line1
    // line2".
    std::string line;
    for (char c : text)
        line += c == '\r' || c == '\n' ? ' ' : c;
    return krt::TrimBlanksAndControls(line);
}

int ParseInt(const std::string& text, int low, int high, const std::string& what)
{
    size_t used = 0;
    int value = 0;
    try {
        // stoi throws on text with no number or one outside int range; used = 0 then makes the
        // check below fail.
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The whole text must be the number: "12x" stops stoi after 2 of 3 characters and is refused,
    // as is any value outside low..high.
    if (text.empty() || used != text.size() || value < low || value > high)
        throw UsageError(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", not \"" + text + "\"");
    return value;
}

// "YYYY-MM-DD HH:MM:SS" (also with a "T"), or the computer's clock when absent.
krt::TzDateTime ParseMoment(const Args& a)
{
    if (a.empty())
        return krt::TzDateTime::Now();
    // Date and time may arrive as two words, so the arguments are joined with a space before
    // parsing.
    std::string text = a[0];
    for (size_t i = 1; i < a.size(); ++i)
        text += " " + a[i];
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0, tail = 0;
    // sscanf must fill exactly seven fields: the trailing %c picks up anything after the seconds,
    // so text with a suffix such as Z fills eight and is refused. The separator must be a space or
    // T.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &y, &mo, &d, &sep, &h, &mi, &s, &tail) != 7 ||
        (sep != ' ' && sep != 'T') || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        throw UsageError("a moment is written YYYY-MM-DD HH:MM:SS, not \"" + text + "\"");
    return krt::TzDateTime::FromCivil(y, mo, d, h, mi, s);
}

std::vector<std::string> ReadLines(const std::string& path)
{
    // The read is capped at the INI file size limit; a file that cannot be read is reported as
    // misuse, at the time the step runs.
    const krt::FileContent file = krt::ReadWholeFile(path, krt::kMaxIniFileBytes);
    if (!file.IsRead())
        throw UsageError("cannot read " + file.problem);
    std::vector<std::string> lines;
    std::istringstream in(file.bytes);
    for (std::string line; std::getline(in, line);) {
        // CR LF line ends lose their CR and blank lines are skipped, so each element is one
        // record.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

krt::QwbCmdBtnTypes ParseCommandButton(const std::string& text)
{
    // Names are matched case-insensitively against every type from cbtPrintSchedule to cbt9; text
    // matching no name must be a number from 1 to cbt9.
    for (int t = krt::cbtPrintSchedule; t <= krt::cbt9; ++t) {
        const auto type = static_cast<krt::QwbCmdBtnTypes>(t);
        const std::string name = krt::CommandButtonName(krt::CommandButtonCode(type), false);
        if (strcasecmp(name.c_str(), text.c_str()) == 0)
            return type;
    }
    return static_cast<krt::QwbCmdBtnTypes>(ParseInt(text, 1, krt::cbt9, "a command button type"));
}

krt::QwbDevCmdBtnTypes ParseDeviceButton(const std::string& text)
{
    // Only these three words are accepted, exactly as written.
    if (text == "dial")
        return krt::dcbtModemDialStr;
    if (text == "init")
        return krt::dcbtModemInitStr;
    if (text == "print-format")
        return krt::dcbtTogglePDTUPrintFmt;
    throw UsageError("the device command is dial, init or print-format, not \"" + text + "\"");
}

bool ShowDeviceStatus(TzSSDTU& dtu, const Args&)
{
    // On failure nothing is printed and the caller reports the device's error code.
    if (!dtu.GetDeviceStatus())
        return false;
    const krt::TzSDevInfo& d = dtu.SmartDeviceInfo();
    Print("Type", d.DeviceTypeStr());
    Print("Hardware id", d.HardWareId());
    Print("Software id", d.SoftwareID());
    Print("Version", d.Version());
    // The dial and init strings are shown only for the two modem types.
    if (d.DeviceType() == krt::sdtModem || d.DeviceType() == krt::sdtModemPrinter) {
        Print("Modem dial string", d.ModemDialStr());
        Print("Modem init string", d.ModemInitStr());
    }
    return true;
}

bool ShowWandStatus(TzSSDTU& dtu, const Args&)
{
    if (!dtu.GetWandStatus())
        return false;
    const krt::TzWandInfo& w = dtu.WandInfo();
    Print("Hardware id", w.HardWareId());
    Print("Software id", w.SoftwareID());
    Print("Version", w.Version());
    Print("Clock", w.CurrentDate() + " " + w.CurrentTime());
    Print("Records", w.NumOfBtns());
    if (w.StatisticsAvailable())
        Print("Battery", w.BatteryStatusStr());
    return true;
}

bool PrintRecords(TzSSDTU& dtu, bool read)
{
    // read is the result of the read call, made before this is entered; false skips printing so
    // that the caller reports the error.
    if (!read)
        return false;
    std::vector<std::string> lines;
    dtu.WandInfo().PutDatainTStrings(lines);
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    return true;
}

bool ShowButton(TzSSDTU& dtu, const Args&)
{
    std::string rom, hex, ram, id;
    std::vector<std::string> captions, values;
    bool hasRam = false, formatted = false;
    // The eight outputs are filled by the call and printed only when it succeeds.
    if (!dtu.ReadButtonInfoList(rom, hex, ram, captions, values, id, hasRam, formatted))
        return false;
    Print("ROM id", hex);
    Print("Kind", std::to_string(krt::ButtonKindOfRomId(rom)));
    Print("Memory", hasRam ? (formatted ? "formatted" : "not formatted") : "none");
    Print("Button id", id);
    // Captions and values are paired by index; extra entries in the longer list are not shown.
    for (size_t i = 0; i < captions.size() && i < values.size(); ++i)
        Print(captions[i], values[i]);
    return true;
}

bool ShowDownloadMode(TzSSDTU& dtu, const Args&)
{
    std::string text;
    int32_t index = 0;
    if (!dtu.GetDeviceDownloadModeStr(text, index))
        return false;
    Print("Download mode", std::to_string(index) + " - " + text);
    return true;
}

bool SetWandClock(TzSSDTU& dtu, const Args& a)
{
    const krt::TzDateTime moment = ParseMoment(a);
    // Date and time come from the same moment, date first; when setting the date fails, the time
    // is not set.
    return dtu.SetWandDate(moment) && dtu.SetWandTime(moment);
}

// A label that prints what it is given, once per change: the call states
// as they come.
class PrintingLabel : public krt::TzProgressLabel {
public:
    explicit PrintingLabel(bool print) : print_(print) {}
    void ShowText(const std::string& Text) override
    {
        // text always keeps the latest trimmed value, which ShowStatus prints, whether or not it
        // is printed here.
        text = krt::TrimBlanksAndControls(Text);
        // Empty text is not printed and does not reset printed_, so Dialing, then empty, then
        // Dialing prints only once.
        if (!print_ || text.empty() || text == printed_)
            return;
        printed_ = text;
        std::printf("modem: %s\n", text.c_str());
        std::fflush(stdout);
    }
    std::string text;

private:
    bool print_;
    std::string printed_;
};

// The modem line of one run: set up by the first dial or answer, hung up at
// the end of the run at the latest.
class ModemLine {
public:
    ModemLine(TzSSDTU& dtu, int port, uint16_t dialAttempts, uint16_t retryWaitSec)
        : dtu_(dtu), port_(port), dialAttempts_(dialAttempts), retryWaitSec_(retryWaitSec)
    {}
    ~ModemLine()
    {
        // A destructor must not throw, so a failure to close is written to stderr instead.
        try {
            Close();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "krtdtu: closing the modem line: %s\n", e.what());
        }
    }
    ModemLine(const ModemLine&) = delete;
    ModemLine& operator=(const ModemLine&) = delete;

    bool InUse() const { return inUse_; }

    bool Dial(const Args& a)
    {
        // The first dial or answer opens the modem; later ones reuse it.
        SetUp();
        dtu_.TapiSetDialVars(dialAttempts_, retryWaitSec_);
        dtu_.TapiDial(a[0]);
        // Without a connection after dialing, the step fails with its own message rather than a
        // device error code.
        if (!dtu_.TapiConnected())
            throw CommandFailed("no connection to " + a[0]);
        return true;
    }

    bool Answer(const Args& a)
    {
        SetUp();
        // RINGS is checked to 1..255 only when the step runs; without it TapiSetAnswerVars is not
        // called.
        if (!a.empty())
            dtu_.TapiSetAnswerVars(static_cast<uint8_t>(ParseInt(a[0], 1, 255, "RINGS")));
        dtu_.TapiAutoAnswer();
        if (!dtu_.TapiConnected())
            throw CommandFailed("no call was answered");
        return true;
    }

    // A call the far end has ended needs no hang-up.
    bool HangUp(const Args&)
    {
        if (!inUse_)
            throw CommandFailed("no modem call (dial or answer first)");
        // Pending events are taken first, so a call the far end ended shows as not connected.
        TakeNews();
        if (!dtu_.TapiConnected())
            return true;
        dtu_.TapiCancelCall();
        // If the modem is not idle after the cancel, the step fails.
        if (!dtu_.TapiIdle())
            throw CommandFailed("the modem did not confirm the hang-up; the line was dropped (DTR off)");
        return true;
    }

    bool ShowStatus(const Args&)
    {
        TakeNews();
        Print("Modem device", inUse_ ? device_.text : "(not in use)");
        Print("Dial or answer", dialOrAnswer_.text);
        Print("Call state", status_.text);
        return true;
    }

    // A device command over the modem needs the call to be up.
    void RequireCall()
    {
        TakeNews();
        if (!dtu_.TapiConnected())
            throw CommandFailed("the modem call has ended");
    }

    // Lets the line tell what happened while no command ran.
    void TakeNews()
    {
        // Without a modem in use there are no events to take, so device commands on the plain port
        // skip this.
        if (inUse_)
            dtu_.IODevice().EventPump().ProcessPendingEvents();
    }

    void Close()
    {
        if (!inUse_)
            return;
        // inUse_ is cleared before TapiClose, so a close that throws is not tried again by the
        // destructor.
        inUse_ = false;
        dtu_.TapiClose();
    }

private:
    void SetUp()
    {
        if (inUse_)
            return;
        // Port numbers above 100 stand for COM(N-100): port 107 opens COM7, port 3 opens COM3.
        const int com = port_ > 100 ? port_ - 100 : port_;
        try {
            // The three labels receive the device, dial-or-answer and call-state texts; the other
            // slots are left null.
            dtu_.TapiSetup("COM" + std::to_string(com), &device_, &dialOrAnswer_, &status_, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
        } catch (const std::exception& e) {
            // Any failure to set up becomes a PortError, which ends the run with status 3.
            throw PortError("cannot open the modem on port " + std::to_string(port_) + ": " + OneLine(e.what()));
        }
        // Set only after a successful setup, so a failed one leaves the line unused.
        inUse_ = true;
    }

    TzSSDTU& dtu_;
    int port_;
    uint16_t dialAttempts_;
    uint16_t retryWaitSec_;
    bool inUse_ = false;
    // Only the call-state label prints as it changes.
    PrintingLabel device_{false}, dialOrAnswer_{false}, status_{true};
};

const std::vector<Command>& Commands()
{
    // Built once on first use; FindCommand returns pointers into it, valid for the rest of the
    // program. The last four entries leave run null and set runOnModem; all others are device
    // commands.
    static const std::vector<Command> commands = {
        {"status", "", "the downloader's status", 0, 0, ShowDeviceStatus},
        {"wand-status", "", "the status of the wand in the downloader", 0, 0, ShowWandStatus},
        {"beep", "", "the wand beeps", 0, 0, [](TzSSDTU& d, const Args&) { return d.Beep(); }},
        {"quad-beep", "", "the wand beeps four times", 0, 0, [](TzSSDTU& d, const Args&) { return d.QuadBeep(); }},
        {"toggle-speaker", "", "switch the wand's speaker (firmware above 3.09)", 0, 0,
         [](TzSSDTU& d, const Args&) { return d.ToggleSpeaker(); }},
        {"device-beep", "", "the downloader beeps", 0, 0, [](TzSSDTU& d, const Args&) { return d.DeviceBeep(); }},
        {"device-error-beep", "", "the downloader's error beep", 0, 0,
         [](TzSSDTU& d, const Args&) { return d.DeviceErrorBeep(); }},
        {"device-quad-beep", "", "the downloader beeps four times", 0, 0,
         [](TzSSDTU& d, const Args&) { return d.DeviceQuadBeep(); }},
        {"device-buzz", "", "the downloader buzzes", 0, 0, [](TzSSDTU& d, const Args&) { return d.DeviceBuzz(); }},
        {"set-wand-clock", "[YYYY-MM-DD HH:MM:SS]", "set the wand's clock (default: this computer's)", 0, 2,
         SetWandClock},
        {"set-wand-hwid", "ID", "set the wand's hardware id", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.SetWandHwId(a[0]); }},
        {"set-wand-swid", "ID", "set the wand's software id", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.SetWandSwId(a[0]); }},
        {"set-device-hwid", "ID", "set the downloader's hardware id", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.SetDeviceHwId(a[0]); }},
        {"set-device-swid", "ID", "set the downloader's software id", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.SetDeviceSwId(a[0]); }},
        {"auto-read-on", "[SECONDS]", "RF-ID wand reads by itself every SECONDS (default 2)", 0, 1,
         [](TzSSDTU& d, const Args& a) {
             // Without SECONDS the value 0 is passed.
             return d.SetRfIdWandAutoReadOn(static_cast<uint8_t>(a.empty() ? 0 : ParseInt(a[0], 0, 255, "SECONDS")));
         }},
        {"auto-read-off", "", "RF-ID wand stops reading by itself", 0, 0,
         [](TzSSDTU& d, const Args&) { return d.SetRfIdWandAutoReadOff(); }},
        {"get-auto-dial", "", "the wand's auto-dial string", 0, 0,
         [](TzSSDTU& d, const Args&) {
             std::string text;
             if (!d.GetAutoDialStr(text))
                 return false;
             Print("Auto-dial string", text);
             return true;
         }},
        {"set-auto-dial", "TEXT", "set the wand's auto-dial string", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.SetAutoDialStr(a[0]); }},
        {"set-modem-dial", "TEXT", "set a modem downloader's dial string", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.SetDeviceModemDialStr(a[0]); }},
        {"set-modem-init", "TEXT", "set a modem downloader's init string", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.SetDeviceModemInitStr(a[0]); }},
        {"printer-text", "TEXT", "text for a modem printer's PC button (1..500 characters)", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.SendDevicePcBtnText(a[0]); }},
        {"pc-message", "TEXT", "message for a modem printer (1..1000 characters)", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.SendDevicePcMsg(a[0]); }},
        {"download-mode", "", "which wands the downloader reads", 0, 0, ShowDownloadMode},
        {"set-download-mode", "1|2|3", "1 two heads only, 2 one head only, 3 one or two heads", 1, 1,
         [](TzSSDTU& d, const Args& a) {
             // The number 1..3 is cast straight to the mode type.
             return d.SetDeviceDownloadMode(
                 static_cast<krt::TuDtuDeviceDownloadModeType>(ParseInt(a[0], 1, 3, "the mode")));
         }},
        {"write-schedule", "FILE", "the wand's schedule: 20-character records, one a line", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.WriteWandSchedule(ReadLines(a[0])); }},
        {"read-schedule", "", "print the wand's schedule", 0, 0,
         [](TzSSDTU& d, const Args&) { return PrintRecords(d, d.GetWandSchedule()); }},
        {"last-download", "", "print the records of the last download", 0, 0,
         [](TzSSDTU& d, const Args&) { return PrintRecords(d, d.GetLastDownLoadWandData()); }},
        {"history", "", "print the wand's historical records", 0, 0,
         [](TzSSDTU& d, const Args&) { return PrintRecords(d, d.GetHistoryWandData()); }},
        {"read-button", "", "the button on the downloader: ROM id, memory, description", 0, 0, ShowButton},
        {"write-desc-button", "TEXT", "make the button a description button (12 characters)", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.WriteQWBDescButton(a[0]); }},
        {"write-command-button", "NAME|NUMBER", "make the button a command button (\"Start Guard\", 21, ...)", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.WriteQWBCommandButton(ParseCommandButton(a[0])); }},
        {"write-custom-button", "TEXT", "a command button with any text", 1, 1,
         [](TzSSDTU& d, const Args& a) { return d.WriteQWBCustomCommandButton(a[0]); }},
        {"write-device-button", "dial|init|print-format TEXT", "a device command button", 2, 2,
         [](TzSSDTU& d, const Args& a) { return d.WriteQWBDeviceCommandButton(ParseDeviceButton(a[0]), a[1]); }},
        {"end-session", "", "end the downloader's session", 0, 0,
         [](TzSSDTU& d, const Args&) { return d.SendDeviceEndSession(); }},
        {"dial", "NUMBER", "call the downloader through the modem on the port", 1, 1, nullptr, &ModemLine::Dial},
        {"answer", "[RINGS]", "wait for a call and answer it on ring RINGS (default 2)", 0, 1, nullptr,
         &ModemLine::Answer},
        {"hangup", "", "end the modem call", 0, 0, nullptr, &ModemLine::HangUp},
        {"modem-status", "", "the modem line: device, dial or answer, call state", 0, 0, nullptr,
         &ModemLine::ShowStatus},
    };
    return commands;
}

std::string CommandsHelp(bool modem)
{
    std::string text;
    for (const Command& c : Commands()) {
        // Lists either the device commands or the modem-line commands, in table order.
        if (static_cast<bool>(c.runOnModem) != modem)
            continue;
        // A command without arguments shows its name alone.
        const std::string head = std::string(c.name) + (c.arguments[0] ? std::string(" ") + c.arguments : "");
        char line[200];
        // Each line passes through a 200-byte buffer, so a longer line would be cut.
        std::snprintf(line, sizeof line, "  %-38s %s\n", head.c_str(), c.help);
        text += line;
    }
    return text;
}

krt::TzCommandLine MakeCommandLine()
{
    krt::TzProgramText text;
    text.Name = "krtdtu";
    text.Usage = {"--port N [OPTION]... COMMAND [ARGUMENTS] [COMMAND [ARGUMENTS] ...]"};
    text.Description = "Runs the commands in the order given on the downloader at port N (1..100 serial\n"
                       "port COMn, 101..200 USB port COM(N-100); the COM numbers are looked up in\n"
                       "DIR/ComPorts.ini, see krtar --list-ports). The first command that fails ends\n"
                       "the run. Options come before the first command.";
    text.Details = "Commands:\n" + CommandsHelp(false) +
                   "\nModem line (a Hayes AT modem on port N): after dial or answer the commands that\n"
                   "follow run over the call, which is hung up at the end of the run at the latest.\n"
                   "The call states are printed as they change (\"modem: Dialing 5551234\").\n" +
                   CommandsHelp(true);
    // Drops the newline after the last command line.
    text.Details.pop_back();
    text.ExitCodes = {{0, "done"},
                      {1, "the downloader refused or did not answer, or the call failed (the\n"
                          "reason on standard error)"},
                      {2, "bad usage"},
                      {3, "the port could not be opened"}};
    text.MoreInfo = "man krtdtu; README.md, section \"Using a real downloader\"";
    krt::TzCommandLineRules rules;
    // Options must come before the first command, so every word after it is left for ParseStep.
    rules.OptionsBeforeOperandsOnly = true;
    rules.MinOperands = 1;
    rules.MissingOperands = "which command? (krtdtu --help lists them)";
    return krt::TzCommandLine(
        text,
        {{"port", 0, "N", "the downloader's port number; required"},
         {"home", 0, "DIR", "the application directory\n(default: $KRTAR_HOME, else ~/.local/share/krtar)"},
         {"retries", 0, "N", "how often to ask again while no wand or button is there\n(default 3, 0: until Ctrl-C)"},
         {"timeout", 0, "SECONDS", "how long to wait for the first byte of a reply\n(default 4)"},
         {"dial-attempts", 0, "N", "how often dial tries (default 1)"},
         {"retry-wait", 0, "SECONDS", "the pause between two dial attempts (default 60)"}},
        rules);
}

struct Step {
    const Command* command = nullptr;
    Args args;
};

struct Options {
    // 0 means not given, which OptionsFrom refuses.
    int port = 0;
    int retries = 3;
    int timeoutSec = 4;
    int dialAttempts = 1;
    int retryWaitSec = 60;
    std::vector<Step> steps;
};

const Command* FindCommand(const std::string& name)
{
    for (const Command& c : Commands())
        if (name == c.name)
            return &c;
    return nullptr;
}

// A command takes its required arguments whatever they are, and optional
// ones up to the next command name.
Step ParseStep(const Args& words, size_t& i)
{
    // i is advanced past the name and every argument taken, so the caller's loop continues at the
    // next command.
    const std::string& name = words[i++];
    Step step;
    step.command = FindCommand(name);
    if (!step.command)
        throw UsageError("unknown command \"" + name + "\" (krtdtu --help lists them)");
    const Command& c = *step.command;
    // Required arguments are taken even when they look like command names; optional ones stop at a
    // command name or at maxArgs. For answer status, answer takes nothing because status is a
    // command; for answer 3 status it takes 3.
    while (i < words.size() && step.args.size() < c.maxArgs && (step.args.size() < c.minArgs || !FindCommand(words[i])))
        step.args.push_back(words[i++]);
    // After the arguments the next word must be a command: beep loud fails with beep takes no
    // arguments.
    if (step.args.size() < c.minArgs || (i < words.size() && !FindCommand(words[i])))
        throw UsageError(std::string(c.name) + " takes " +
                         (c.arguments[0] ? c.arguments : std::string("no arguments")));
    return step;
}

Options OptionsFrom(const krt::TzParsedArgs& parsed)
{
    Options o;
    // The port has no default: 0 comes back when it is absent and is caught below.
    o.port = parsed.IntValue("port", 1, 200, 0);
    o.retries = parsed.IntValue("retries", 0, 100000, o.retries);
    o.timeoutSec = parsed.IntValue("timeout", 1, 3600, o.timeoutSec);
    o.dialAttempts = parsed.IntValue("dial-attempts", 1, 100, o.dialAttempts);
    o.retryWaitSec = parsed.IntValue("retry-wait", 0, 3600, o.retryWaitSec);
    // The directory is set before any command is parsed or run.
    if (parsed.Has("home"))
        krt::SetApplicationDirectory(parsed.Value("home"));
    if (o.port == 0)
        throw UsageError("--port is required");
    // All commands are parsed before any runs, so an unknown command or a wrong argument count
    // ends the run with nothing done.
    for (size_t i = 0; i < parsed.Operands().size();)
        o.steps.push_back(ParseStep(parsed.Operands(), i));
    return o;
}

// A device command runs over the modem call when there is one, else on the
// port itself, which is opened for the first one.
bool RunDeviceCommand(TzSSDTU& dtu, ModemLine& modem, int port, const Step& step)
{
    // With a modem in use the port is not opened directly, but the call must still be up.
    if (modem.InUse()) {
        modem.RequireCall();
    } else if (!dtu.Open()) {
        try {
            dtu.SetCommNo(static_cast<uint16_t>(port));
            dtu.SetOpen(true);
        } catch (const krt::EzDTUPortOpenError& e) {
            // The reader's own words for it, with the fix where there is one.
            throw PortError("cannot open port " + std::to_string(port) + ": " +
                            krt::PortOpenFailureText(e.ComNumber(), e.DevicePath(), e.Errno()));
        } catch (const std::exception& e) {
            throw PortError("cannot open port " + std::to_string(port) + ": " + OneLine(e.what()));
        }
    }
    const bool ok = step.command->run(dtu, step.args);
    // Call-state changes from the command's exchange are taken afterwards, printing any new state.
    modem.TakeNews();
    return ok;
}

void ReportFailure(TzSSDTU& dtu, const Step& step)
{
    // The code is the device layer's last communication error, printed with its text on one line.
    const int code = dtu.CommError();
    const std::string reason = OneLine(krt::CommErrorText(static_cast<uint16_t>(code)));
    std::fprintf(stderr, "krtdtu: %s failed: %d %s\n", step.command->name, code, reason.c_str());
}

int RunSteps(TzSSDTU& dtu, const Options& o)
{
    ModemLine modem(dtu, o.port, static_cast<uint16_t>(o.dialAttempts), static_cast<uint16_t>(o.retryWaitSec));
    for (const Step& step : o.steps) {
        try {
            // Modem commands fail by throwing CommandFailed, device commands by returning false;
            // either ends the run with status 1 at the first failure, and the ModemLine destructor
            // then closes the line.
            const bool ok = step.command->runOnModem ? step.command->runOnModem(modem, step.args)
                                                     : RunDeviceCommand(dtu, modem, o.port, step);
            if (!ok) {
                ReportFailure(dtu, step);
                return 1;
            }
        } catch (const CommandFailed& e) {
            std::fprintf(stderr, "krtdtu: %s failed: %s\n", step.command->name, e.what());
            return 1;
        }
    }
    return 0;
}

int Run(const Options& o)
{
    TzSSDTU dtu;
    dtu.SetMissingWandOrBtnRetires(o.retries);
    // Seconds become ticks: the default 4 seconds gives 72.
    dtu.SetFirstCharRecvTimeOutTicks(o.timeoutSec * 18);
    // g_abort is set before the handler is installed, so a Ctrl-C always finds the flag.
    g_abort = dtu.IODevice().UserAbort();
    g_abort->SetDTUTrace(nullptr);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt; // no SA_RESTART: a wait returns and sees the abort
    sigaction(SIGINT, &sa, nullptr);
    // Clears g_abort on every way out of Run, exceptions included, before dtu and its flag are
    // destroyed.
    struct ClearAbort {
        ~ClearAbort() { g_abort = nullptr; }
    } clearAbort;
    try {
        // A PortError from any step ends the run with status 3; the modem line is closed as
        // RunSteps unwinds.
        return RunSteps(dtu, o);
    } catch (const PortError& e) {
        std::fprintf(stderr, "krtdtu: %s\n", e.what());
        return 3;
    }
}

} // namespace

int main(int argc, char** argv)
{
    krt::TzCommandLine commandLine = MakeCommandLine();
    if (const auto exitCode = commandLine.ParseOrExit(argc, argv))
        return *exitCode;
    Options options;
    try {
        // Usage errors in the options or command words are reported before any port is opened.
        options = OptionsFrom(commandLine.Args());
    } catch (const UsageError& e) {
        return commandLine.ReportMisuse(e.what());
    }
    try {
        return Run(options);
    } catch (const UsageError& e) {
        // A UsageError can also arise while steps run, from a bad moment, RINGS value or schedule
        // file, after earlier steps have already been done.
        return commandLine.ReportMisuse(e.what());
    } catch (const std::exception& e) {
        // Misuse caught by the device layer (a type it does not know, ...).
        std::fprintf(stderr, "krtdtu: %s\n", e.what());
        return 1;
    }
}
