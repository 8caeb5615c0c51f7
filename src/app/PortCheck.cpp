#include "app/PortCheck.h"

#include "platform/ComPorts.h"
#include "platform/IniFile.h"
#include "support/Language.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

namespace krt {

namespace {

std::string TrimBlanks(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The single present USB downloader of the table, if there is exactly one.
std::optional<int> SingleUsbDownloader(const std::string& appDir)
{
    std::optional<int> found;
    for (const ComPortEntry& entry : ReadComPortTable(appDir)) {
        // A USB device that was unplugged keeps its entry; it does not count.
        if (!IsUsbDownloaderDriver(entry.driver) || ::access(entry.device.c_str(), F_OK) != 0)
            continue;
        if (found)
            return std::nullopt;
        found = entry.comNumber;
    }
    return found;
}

} // namespace

bool IsUsbDownloaderDriver(const std::string& driver)
{
    return driver == "cp210x" || driver == "pl2303";
}

void AutoSelectUsbComPort(int32_t& PortNo, const std::string& appDir)
{
    if (PortNo < AutomaticUsbPortNumber)
        return;
    const std::optional<int> comNumber = SingleUsbDownloader(appDir);
    // The device link opens 101..200 as USB ports, so only COM1..COM100 fit.
    if (comNumber && *comNumber >= 1 && *comNumber <= 100)
        PortNo = *comNumber + UsbPortNumberOffset;
}

bool EnsureComPortSetUp(int32_t& PortNo, const std::string& FileName, const std::string& Section,
                        const std::string& Key, const TzPortPrompts& Prompts)
{
    if (PortNo != 0)
        return true;
    if (Prompts.Inform)
        Prompts.Inform(Translate("Please set up COM port before using hardware."));
    if (!Prompts.SelectComPort || !Prompts.SelectComPort(PortNo))
        return false;
    IniFile(FileName).WriteInteger(TrimBlanks(Section), TrimBlanks(Key), PortNo);
    return true;
}

} // namespace krt
