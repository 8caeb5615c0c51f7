#pragma once
// The port check that runs before every cycle of the activity loop. It holds
// no window of its own: the caller hands in how to tell the user and how to
// ask for a port (the windowed reader a message box and the port dialog, the
// headless one the log).
#include <cstdint>
#include <functional>
#include <string>

namespace krt {

// What EnsureComPortSetUp does with the user. Empty members do nothing: no
// Inform sends the text to Log, no SelectComPort means no port can be chosen.
struct TzComPortPrompts {
    std::function<void(const std::string& Text)> Inform;
    std::function<bool(int32_t& PortNo)> SelectComPort;
    std::function<void(const std::string& Text)> Log;
};

// True at once when PortNo is not 0. Otherwise "Please set up COM port
// before using hardware." and the port selection; a confirmed port is
// written to FileName under Section and Key (both trimmed) and gives true, a
// cancelled one false (the activity then ends). Throws std::system_error
// when the file cannot be written.
bool EnsureComPortSetUp(int32_t& PortNo, const std::string& FileName, const std::string& Section,
                        const std::string& Key, const TzComPortPrompts& Prompts = {});

} // namespace krt
