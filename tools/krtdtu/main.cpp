// krtdtu: the device API from the command line, for installers and the
// hardware tools. One command per run against the downloader on one port:
//
//   krtdtu --port 107 beep
//   krtdtu --port 3 read-button
//   krtdtu --port 107 write-desc-button GATE-1
//
// Exit status: 0 done, 1 the downloader refused or did not answer (the
// reason and its code on stderr), 2 bad usage, 3 the port could not be opened.

#include <signal.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/Dtus.h"
#include "device/TextRules.h"
#include "link/DtuAbort.h"
#include "link/DtuSettings.h"
#include "link/Dtuio.h"
#include "platform/AppPaths.h"
#include "support/TextUtil.h"

namespace {

using krt::TzSSDTU;
using Args = std::vector<std::string>;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Command {
  const char* name;
  const char* arguments;
  const char* help;
  size_t minArgs;
  size_t maxArgs;
  std::function<bool(TzSSDTU&, const Args&)> run;
};

// Ctrl-C ends the running exchange (2000) instead of the program. The flag
// is detached from the trace first, so that raising it is one atomic store.
krt::TzUserAbort* g_abort = nullptr;
extern "C" void OnInterrupt(int) {
  if (g_abort) g_abort->SetAborted(true);
}

void Print(const std::string& caption, const std::string& value) {
  std::printf("%-22s %s\n", (caption + ":").c_str(), value.c_str());
}

// A message whose parts are separated by carriage returns, on one line.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) line += c == '\r' || c == '\n' ? ' ' : c;
  return krt::TrimBlanksAndControls(line);
}

int ParseInt(const std::string& text, int low, int high, const std::string& what) {
  size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || value < low || value > high)
    throw UsageError(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not \"" + text + "\"");
  return value;
}

// "YYYY-MM-DD HH:MM:SS" (also with a "T"), or the computer's clock when absent.
krt::TzDateTime ParseMoment(const Args& a) {
  if (a.empty()) return krt::TzDateTime::Now();
  std::string text = a[0];
  for (size_t i = 1; i < a.size(); ++i) text += " " + a[i];
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep = 0, tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &y, &mo, &d, &sep, &h, &mi, &s, &tail) != 7 ||
      (sep != ' ' && sep != 'T') || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
    throw UsageError("a moment is written YYYY-MM-DD HH:MM:SS, not \"" + text + "\"");
  return krt::TzDateTime::FromCivil(y, mo, d, h, mi, s);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw UsageError("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

krt::QwbCmdBtnTypes ParseCommandButton(const std::string& text) {
  for (int t = krt::cbtPrintSchedule; t <= krt::cbt9; ++t) {
    const auto type = static_cast<krt::QwbCmdBtnTypes>(t);
    const std::string name = krt::CommandButtonName(krt::CommandButtonCode(type), false);
    if (strcasecmp(name.c_str(), text.c_str()) == 0) return type;
  }
  return static_cast<krt::QwbCmdBtnTypes>(ParseInt(text, 1, krt::cbt9, "a command button type"));
}

krt::QwbDevCmdBtnTypes ParseDeviceButton(const std::string& text) {
  if (text == "dial") return krt::dcbtModemDialStr;
  if (text == "init") return krt::dcbtModemInitStr;
  if (text == "print-format") return krt::dcbtTogglePDTUPrintFmt;
  throw UsageError("the device command is dial, init or print-format, not \"" + text + "\"");
}

bool ShowDeviceStatus(TzSSDTU& dtu, const Args&) {
  if (!dtu.GetDeviceStatus()) return false;
  const krt::TzSDevInfo& d = dtu.SmartDeviceInfo();
  Print("Type", d.DeviceTypeStr());
  Print("Hardware id", d.HardWareId());
  Print("Software id", d.SoftwareID());
  Print("Version", d.Version());
  if (d.DeviceType() == krt::sdtModem || d.DeviceType() == krt::sdtModemPrinter) {
    Print("Modem dial string", d.ModemDialStr());
    Print("Modem init string", d.ModemInitStr());
  }
  return true;
}

bool ShowWandStatus(TzSSDTU& dtu, const Args&) {
  if (!dtu.GetWandStatus()) return false;
  const krt::TzWandInfo& w = dtu.WandInfo();
  Print("Hardware id", w.HardWareId());
  Print("Software id", w.SoftwareID());
  Print("Version", w.Version());
  Print("Clock", w.CurrentDate() + " " + w.CurrentTime());
  Print("Records", w.NumOfBtns());
  if (w.StatisticsAvailable()) Print("Battery", w.BatteryStatusStr());
  return true;
}

bool PrintRecords(TzSSDTU& dtu, bool read) {
  if (!read) return false;
  std::vector<std::string> lines;
  dtu.WandInfo().PutDatainTStrings(lines);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return true;
}

bool ShowButton(TzSSDTU& dtu, const Args&) {
  std::string rom, hex, ram, id;
  std::vector<std::string> captions, values;
  bool hasRam = false, formatted = false;
  if (!dtu.ReadButtonInfoList(rom, hex, ram, captions, values, id, hasRam, formatted)) return false;
  Print("ROM id", hex);
  Print("Kind", std::to_string(krt::ButtonKindOfRomId(rom)));
  Print("Memory", hasRam ? (formatted ? "formatted" : "not formatted") : "none");
  Print("Button id", id);
  for (size_t i = 0; i < captions.size() && i < values.size(); ++i) Print(captions[i], values[i]);
  return true;
}

bool ShowDownloadMode(TzSSDTU& dtu, const Args&) {
  std::string text;
  int32_t index = 0;
  if (!dtu.GetDeviceDownloadModeStr(text, index)) return false;
  Print("Download mode", std::to_string(index) + " - " + text);
  return true;
}

bool SetWandClock(TzSSDTU& dtu, const Args& a) {
  const krt::TzDateTime moment = ParseMoment(a);
  return dtu.SetWandDate(moment) && dtu.SetWandTime(moment);
}

const std::vector<Command>& Commands() {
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
         return d.SetRfIdWandAutoReadOn(static_cast<uint8_t>(a.empty() ? 0 : ParseInt(a[0], 0, 255, "SECONDS")));
       }},
      {"auto-read-off", "", "RF-ID wand stops reading by itself", 0, 0,
       [](TzSSDTU& d, const Args&) { return d.SetRfIdWandAutoReadOff(); }},
      {"get-auto-dial", "", "the wand's auto-dial string", 0, 0,
       [](TzSSDTU& d, const Args&) {
         std::string text;
         if (!d.GetAutoDialStr(text)) return false;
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
         return d.SetDeviceDownloadMode(static_cast<krt::TuDtuDeviceDownloadModeType>(ParseInt(a[0], 1, 3, "the mode")));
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
  };
  return commands;
}

void PrintHelp() {
  std::printf(
      "usage: krtdtu --port N [--home DIR] [--retries N] [--timeout SECONDS] COMMAND [ARGUMENTS]\n"
      "\n"
      "Runs one command on the downloader at port N (1..100 serial port COMn, 101..200 USB\n"
      "port COM(N-100); numbers are looked up in DIR/ComPorts.ini).\n"
      "  --home DIR         the application directory (default: $KRTAR_HOME, else ~/.local/share/krtar)\n"
      "  --retries N        how often to ask again while no wand or button is there (default 3, 0: until Ctrl-C)\n"
      "  --timeout SECONDS  how long to wait for the first byte of a reply (default 4)\n"
      "\nCommands:\n");
  for (const Command& c : Commands()) {
    const std::string head = std::string(c.name) + (c.arguments[0] ? std::string(" ") + c.arguments : "");
    std::printf("  %-38s %s\n", head.c_str(), c.help);
  }
}

struct Options {
  int port = 0;
  int retries = 3;
  int timeoutSec = 4;
  const Command* command = nullptr;
  Args args;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") throw UsageError("");
    if (arg == "--port") o.port = ParseInt(value(), 1, 200, "--port");
    else if (arg == "--home") krt::SetApplicationDirectory(value());
    else if (arg == "--retries") o.retries = ParseInt(value(), 0, 100000, "--retries");
    else if (arg == "--timeout") o.timeoutSec = ParseInt(value(), 1, 3600, "--timeout");
    else throw UsageError("unknown option " + arg);
  }
  if (o.port == 0) throw UsageError("--port is required");
  if (i >= argc) throw UsageError("which command? (krtdtu --help lists them)");
  const std::string name = argv[i++];
  for (const Command& c : Commands())
    if (name == c.name) o.command = &c;
  if (!o.command) throw UsageError("unknown command \"" + name + "\" (krtdtu --help lists them)");
  o.args.assign(argv + i, argv + argc);
  if (o.args.size() < o.command->minArgs || o.args.size() > o.command->maxArgs)
    throw UsageError(std::string(o.command->name) + " takes " +
                     (o.command->arguments[0] ? o.command->arguments : std::string("no arguments")));
  return o;
}

int Run(const Options& o) {
  TzSSDTU dtu;
  dtu.SetMissingWandOrBtnRetires(o.retries);
  dtu.SetFirstCharRecvTimeOutTicks(o.timeoutSec * 18);
  try {
    dtu.SetCommNo(static_cast<uint16_t>(o.port));
    dtu.SetOpen(true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "krtdtu: cannot open port %d: %s\n", o.port, e.what());
    return 3;
  }
  g_abort = dtu.IODevice().UserAbort();
  g_abort->SetDTUTrace(nullptr);
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;  // no SA_RESTART: a wait returns and sees the abort
  sigaction(SIGINT, &sa, nullptr);
  const bool ok = o.command->run(dtu, o.args);
  g_abort = nullptr;
  if (ok) return 0;
  const int code = dtu.CommError();
  const std::string reason = OneLine(krt::CommErrorText(static_cast<uint16_t>(code)));
  std::fprintf(stderr, "krtdtu: %s failed: %d %s\n", o.command->name, code, reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const UsageError& e) {
    if (e.what()[0] == '\0') {
      PrintHelp();
      return 0;
    }
    std::fprintf(stderr, "krtdtu: %s\n", e.what());
    return 2;
  }
  try {
    return Run(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "krtdtu: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    // Misuse caught by the device layer (a type it does not know, ...).
    std::fprintf(stderr, "krtdtu: %s\n", e.what());
    return 1;
  }
}
