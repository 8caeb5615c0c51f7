#pragma once
// The "Hardware Tools" command: hands the configured downloader port to the
// installation's hardware tool program through QZUTIL.INI and starts the
// tool, without waiting for it or talking to it.
#include <string>

namespace krt {

inline constexpr const char* kHardwareToolProgram = "QzUtil";
inline constexpr const char* kHardwareToolConfigName = "QZUTIL.INI";

// Writes the keys of the tool's configuration file one by one, so that other
// keys in it stay as they are. Throws std::system_error when the file cannot
// be written.
void WriteHardwareToolsConfig(const std::string& IniPath, int ComPort);

// The tool program: "QzUtil" in the application directory when it is an
// executable file there, else the first one found in PATH; empty when none.
std::string FindHardwareTool(const std::string& AppDirectory);

// What the main window's HardwareTools1Click does: writes
// AppDirectory + "QZUTIL.INI" (an error propagates and nothing is started),
// then starts the tool detached, without a shell and without waiting, in the
// application directory. Returns whether the tool was started; a tool that
// cannot be started is not an error.
bool LaunchHardwareTools(const std::string& AppDirectory, int ComPort);

} // namespace krt
