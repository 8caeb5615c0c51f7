#pragma once
// The port tests and port lists of the port dialogs, over the port table
// (platform/PortTable.h): "installed" is a COM number reserved in
// ComPorts.ini, "available" a COM number whose device is present now.
//
// The driver of a port decides whether it is a USB serial port and which
// label it carries in the lists (the driver text is tested, lower-cased, for
// these parts):
//   "cp210x"               " (KRT)"       the downloader's Silicon Labs chip
//   "pl2303"               " (QZA)"       the sibling family's Prolific chip
//   "ftdi_sio", "cdc_acm"  " (Usb Wand)"  a wand's own USB port
// The wand test comes last and its label replaces any other.
//
// Nothing is cached: each call (each whole scan) looks at the machine afresh.
// Failures are raised as EzComPortError with the text to show.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/PortTable.h"

namespace krt {

class EzComPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the ports are looked up: the directory of ComPorts.ini and the
// machine's sysfs and device trees.
struct TzPortSource {
    std::string AppDir;
    PortTableRoots Roots;
};
// The ports of the application directory appDir and the trees named by the
// environment.
TzPortSource PortSourceFor(const std::string& appDir);
// The same for the process's application directory.
TzPortSource DefaultPortSource();

// Port numbers of the settings: 0 or less none, 1..99 COMn, 100 automatic
// USB selection, 101..200 the USB virtual COM port COM(n - 100).
inline constexpr int32_t AutomaticUsbPortNumber = 100;
inline constexpr int32_t UsbPortNumberOffset = 100;
// Highest port number the lists and the USB encoding can carry.
inline constexpr int MaxListedPortNumber = 100;

// The number of a port name: the text after its first three characters as a
// decimal integer (blanks before it allowed); 0 when it is not a number.
int ComPortNumber(const std::string& PortName);
// The number of a list entry: its text before the first "(" (the whole text
// when there is none), trimmed, read as ComPortNumber does.
int EntryPortNumber(const std::string& Entry);

bool IsComPortInstalled(const std::string& PortName, const TzPortSource& Source = DefaultPortSource());
bool IsComPortAvailable(const std::string& PortName, const TzPortSource& Source = DefaultPortSource());
bool IsUsbSerialPort(const std::string& PortName, const TzPortSource& Source = DefaultPortSource());
std::string GetUsbSerialPortCaption(const std::string& PortName, const TzPortSource& Source = DefaultPortSource());

// The plain serial ports (not USB, number at most 100), ascending.
void GetSerialPortList(std::vector<std::string>& Items, const TzPortSource& Source = DefaultPortSource());
// The present USB serial ports COM1..COM100 with their labels, ascending.
void ScanUsbSerialPorts(std::vector<std::string>& Items, const TzPortSource& Source = DefaultPortSource());
// "Automatic USB Selection" (translated), then every present USB serial port
// with its label and every installed and present plain port, COM1..COM100,
// ascending.
void ScanAllComPorts(std::vector<std::string>& Items, const TzPortSource& Source = DefaultPortSource());

// The automatic resolution on a ScanAllComPorts list: when exactly one entry
// after the first carries a label, its COM number + 100.
std::optional<int32_t> ResolveAutomaticUsbPort(const std::vector<std::string>& Items);

// With PortNo 100 or above: when exactly one USB serial port is present,
// PortNo becomes its COM number + 100; otherwise it stays. Writes nothing to
// the configuration file.
void AutoSelectUsbComPort(int32_t& PortNo, const TzPortSource& Source = DefaultPortSource());

// Driver rules, for the tests and the table of the setup documentation.
bool IsUsbSerialDriver(const std::string& Driver);
std::string UsbSerialDriverLabel(const std::string& Driver);

} // namespace krt
