#pragma once
// The COM number table: ComPorts.ini in the application directory gives
// every serial device a COM number, so that the rest of the program can keep
// naming ports COM1..COM99 as its settings do.
//
//   [COM5]
//   Device=/dev/ttyUSB0        ; path to open
//   Identity=/dev/serial/by-id/usb-Silicon_Labs_...   ; stable name (the device path for fixed ports)
//   Driver=cp210x              ; kernel driver tag, optional
//
// A COM number without an entry is the plain serial port /dev/ttyS<n-1>.

#include <optional>
#include <string>
#include <vector>

namespace krt {

struct ComPortEntry {
    int comNumber = 0;
    std::string device;
    std::string identity;
    std::string driver;
};

inline constexpr const char* ComPortsFileName = "ComPorts.ini";

// Path of the table in appDir (with or without a trailing "/").
std::string ComPortTablePath(const std::string& appDir);
// Every entry with a valid COM number (1..255) and a device, in file order.
std::vector<ComPortEntry> ReadComPortTable(const std::string& appDir);
std::optional<ComPortEntry> FindComPort(const std::string& appDir, int comNumber);
// Writes (or replaces) the entry's section. Throws std::system_error when
// the table cannot be written, std::invalid_argument for a COM number
// outside 1..255.
void WriteComPortEntry(const std::string& appDir, const ComPortEntry& entry);
void RemoveComPortEntry(const std::string& appDir, int comNumber);

// The device path of a COM number: the table's entry, else /dev/ttyS<n-1>.
std::string ComPortDevicePath(const std::string& appDir, int comNumber);

} // namespace krt
