#pragma once
// The port check before every cycle of the activity loop, for a reader
// without port dialogs: the automatic choice of the single USB downloader,
// and the refusal to read without a configured port.
#include <cstdint>
#include <functional>
#include <string>

namespace krt {

// Port numbers: 0 or less none, 1..99 COMn, 100 automatic USB selection,
// 101..200 the USB virtual COM port COM(n - 100).
inline constexpr int32_t AutomaticUsbPortNumber = 100;
inline constexpr int32_t UsbPortNumberOffset = 100;

// Kernel drivers of the USB-to-serial chips in the downloaders (Silicon
// Labs and Prolific).
bool IsUsbDownloaderDriver(const std::string& driver);

// With a port number of 100 or above: when the COM table of appDir holds
// exactly one present USB downloader, PortNo becomes its COM number + 100.
// Otherwise PortNo stays. Nothing is written to the configuration file.
void AutoSelectUsbComPort(int32_t& PortNo, const std::string& appDir);

// What EnsureComPortSetUp may ask of the user.
struct TzPortPrompts {
    // The information box before the port is chosen.
    std::function<void(const std::string& Text)> Inform;
    // Chooses a port; true when the choice was confirmed (none offered:
    // always false).
    std::function<bool(int32_t& PortNo)> SelectComPort;
};

// True at once when a port is configured (PortNo not 0). Otherwise informs
// "Please set up COM port before using hardware." and asks for a port; a
// confirmed choice is written to FileName under Section and Key, a refused
// one gives false (the activity then ends).
bool EnsureComPortSetUp(int32_t& PortNo, const std::string& FileName, const std::string& Section,
                        const std::string& Key, const TzPortPrompts& Prompts);

} // namespace krt
