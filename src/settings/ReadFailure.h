#pragma once
// Why a read could not take place, in one line for the log: the downloader's
// port that does not open and the download files directory that cannot be
// used, each with the system's reason and, where there is one, the fix.
#include <string>

namespace krt {

// "COM5 (/dev/ttyUSB0) cannot be opened: Permission denied. ..." with the
// fix for a refused permission, a missing device, a busy port, a device
// that has gone and a path that is no serial port.
std::string PortOpenFailureText(int ComNumber, const std::string& DevicePath, int Errno);

// A download file that could not be written into Directory; Reason is the
// system's text ("Permission denied", "No space left on device").
std::string DwlWriteFailureText(const std::string& Directory, const std::string& Reason);

// Why the configured download files directory cannot be used (missing, not
// a directory, not configured at all).
std::string DwlDirectoryFailureText(const std::string& Directory);

} // namespace krt
