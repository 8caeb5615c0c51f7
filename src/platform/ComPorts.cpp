/*
 * Maps COM numbers to device paths through ComPorts.ini. Reads take an IniSnapshot of the whole
 * file and accept only sections named COM1 to COM255 that have a Device key. Writes and removals
 * go through IniFile, one section at a time. ComPortDevicePath falls back to a serial port name
 * derived from the number.
 */
#include "platform/ComPorts.h"

#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "platform/IniFile.h"

namespace krt {

namespace {

constexpr int MaxComNumber = 255;

std::string SectionName(int comNumber)
{
    return "COM" + std::to_string(comNumber);
}

// "COM12" (any case) gives 12; anything else 0.
int ComNumberOfSection(const std::string& section)
{
    // Four to six characters leave one to three digits after "COM".
    if (section.size() < 4 || section.size() > 6)
        return 0;
    for (size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(section[i])) != "COM"[i])
            return 0;
    int number = 0;
    for (size_t i = 3; i < section.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(section[i])))
            return 0;
        // Leading zeros are accepted, so "com007" gives 7, while "COM0" and "COM256" end up as 0
        // below.
        number = number * 10 + (section[i] - '0');
    }
    return number >= 1 && number <= MaxComNumber ? number : 0;
}

void CheckComNumber(int comNumber)
{
    if (comNumber < 1 || comNumber > MaxComNumber)
        throw std::invalid_argument("COM number out of range: " + std::to_string(comNumber));
}

std::optional<ComPortEntry> ReadEntry(const IniSnapshot& ini, const std::string& section, int comNumber)
{
    ComPortEntry entry;
    entry.comNumber = comNumber;
    entry.device = ini.ReadString(section, "Device", "");
    // A section without Device is not an entry at all.
    if (entry.device.empty())
        return std::nullopt;
    entry.identity = ini.ReadString(section, "Identity", entry.device);
    entry.driver = ini.ReadString(section, "Driver", "");
    return entry;
}

} // namespace

std::string ComPortTablePath(const std::string& appDir)
{
    return (std::filesystem::path(appDir) / ComPortsFileName).string();
}

std::vector<ComPortEntry> ReadComPortTable(const std::string& appDir)
{
    const IniSnapshot ini = IniSnapshot::Read(ComPortTablePath(appDir));
    std::vector<ComPortEntry> table;
    for (const std::string& section : ini.ReadSections()) {
        const int number = ComNumberOfSection(section);
        if (number == 0)
            continue;
        if (auto entry = ReadEntry(ini, section, number))
            table.push_back(std::move(*entry));
    }
    return table;
}

std::optional<ComPortEntry> FindComPort(const std::string& appDir, int comNumber)
{
    if (comNumber < 1 || comNumber > MaxComNumber)
        return std::nullopt;
    const IniSnapshot ini = IniSnapshot::Read(ComPortTablePath(appDir));
    return ReadEntry(ini, SectionName(comNumber), comNumber);
}

void WriteComPortEntry(const std::string& appDir, const ComPortEntry& entry)
{
    CheckComNumber(entry.comNumber);
    IniFile ini(ComPortTablePath(appDir));
    const std::string section = SectionName(entry.comNumber);
    // Rewrite the section whole, so that no key of an earlier device survives.
    ini.EraseSection(section);
    ini.WriteString(section, "Device", entry.device);
    // An empty identity is written as the device path, which is also the value ReadEntry falls
    // back to. Driver is left out when it is empty.
    ini.WriteString(section, "Identity", entry.identity.empty() ? entry.device : entry.identity);
    if (!entry.driver.empty())
        ini.WriteString(section, "Driver", entry.driver);
}

void RemoveComPortEntry(const std::string& appDir, int comNumber)
{
    // A number outside 1..255 cannot have a section, so it is ignored instead of raising an error.
    if (comNumber < 1 || comNumber > MaxComNumber)
        return;
    IniFile(ComPortTablePath(appDir)).EraseSection(SectionName(comNumber));
}

std::string ComPortDevicePath(const std::string& appDir, int comNumber)
{
    if (auto entry = FindComPort(appDir, comNumber))
        return entry->device;
    // COM1 maps to /dev/ttyS0 and COM5 to /dev/ttyS4.
    return "/dev/ttyS" + std::to_string(comNumber - 1);
}

} // namespace krt
