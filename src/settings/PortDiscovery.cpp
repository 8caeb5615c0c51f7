/*
 * Answers the port dialogs' questions about COM ports by taking one fresh snapshot of the port
 * table per call: name tests, plain and USB port lists, and the automatic USB choice. Every public
 * entry point goes through ReadPorts, which refreshes the table and turns its failures into
 * EzComPortError texts. Names are matched against present ports by rebuilding "COMn" from each
 * port's number. The scans walk COM1 to COM100 on one snapshot and let window events through
 * between numbers. AutoSelectUsbComPort feeds a ScanAllComPorts list to ResolveAutomaticUsbPort.
 */
#include "settings/PortDiscovery.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <system_error>

#include "link/EventPump.h"
#include "platform/AppPaths.h"
#include "support/Language.h"
#include "support/TextUtil.h"

namespace krt {

namespace {

// Highest port name the installation test accepts.
constexpr int MaxInstalledPortNumber = 256;

std::string PortName(int number)
{
    return "COM" + std::to_string(number);
}

std::string WithName(const char* format, const std::string& name)
{
    // The format is translated first, then its first "%s" takes the name; a translation that lost
    // its "%s" still shows the name, appended after a blank.
    std::string text = Translate(format);
    const auto at = text.find("%s");
    return at == std::string::npos ? text + " " + name : text.replace(at, 2, name);
}

// One look at the machine: the table refreshed, failures as the texts to show.
PortTable ReadPorts(const TzPortSource& source)
{
    // The table is built and refreshed on every call, so nothing outlives the call.
    PortTable table(source.AppDir, source.Roots);
    // Only these two error types become EzComPortError; anything else thrown by Refresh propagates
    // unchanged.
    try {
        table.Refresh();
    } catch (const PortTableError& error) {
        throw EzComPortError(WithName("Failed to open register key: %s", error.path()));
    } catch (const std::system_error& error) {
        throw EzComPortError(WithName("Failed to write the COM port table: %s", error.what()));
    }
    return table;
}

// The present port whose name is PortName, compared as the given test does.
const PresentPort* FindByName(const PortTable& table, const std::string& PortName, bool trimmed)
{
    // With trimmed set, blanks and line ends around the name are ignored, so " com5\n" finds COM5;
    // either way ASCII case is ignored. The returned pointer points into table and is valid only
    // while table lives.
    const std::string_view wanted = trimmed ? TrimBlanksAndLineEnds(PortName) : std::string_view(PortName);
    for (const PresentPort& port : table.Present())
        if (EqualIgnoringAsciiCase(krt::PortName(port.comNumber), wanted))
            return &port;
    return nullptr;
}

// The number of a name the installation test accepts.
int InstallableNumber(const std::string& PortName)
{
    // Worked range: "COM0" or "COMx" reads 0 and is a wrong name, "COM256" passes, and "COM257" is
    // refused as unsupported.
    const int number = ComPortNumber(PortName);
    // A negative number would index below the reservation bitmap of the
    // original design: it is as wrong a name as no number at all.
    if (number <= 0)
        throw EzComPortError(WithName("Wrong COM port name: %s", PortName));
    if (number > MaxInstalledPortNumber)
        throw EzComPortError(WithName("Processing not available for Com Port: %s", PortName));
    return number;
}

bool IsUsb(const PortTable& table, const std::string& PortName)
{
    // Only present ports are searched, so an absent or unknown name is never USB, whatever its
    // driver was.
    const PresentPort* port = FindByName(table, PortName, true);
    return port && IsUsbSerialDriver(port->device.driver);
}

std::string Caption(const PortTable& table, const std::string& PortName)
{
    const PresentPort* port = FindByName(table, PortName, true);
    // The label goes after the name as passed in, not the rebuilt one: "COM7" on a cp210x driver
    // gives "COM7 (KRT)", and a plain driver adds nothing.
    return port ? PortName + UsbSerialDriverLabel(port->device.driver) : PortName;
}

// A whole scan can take a while on a machine with many ports: the window
// stays responsive meanwhile.
void LetEventsThrough()
{
    // Called once per COM number in the scans, so pending events run up to 100 times per scan; the
    // table was read before the loop, so nothing handled here changes what the scan sees.
    DefaultEventPump().ProcessPendingEvents();
}

} // namespace

TzPortSource PortSourceFor(const std::string& appDir)
{
    // PortTableRoots::FromEnvironment is called anew on each call, not once per process.
    return {appDir, PortTableRoots::FromEnvironment()};
}

TzPortSource DefaultPortSource()
{
    return PortSourceFor(ApplicationDirectory());
}

int ComPortNumber(const std::string& PortName)
{
    // Only the characters after the third are read, and the first three are not checked, so "XYZ4"
    // also gives 4. Traces: "COM 12" skips the blank and gives 12, "COM-3" gives -3, and "COM12a"
    // and "COM+" give 0.
    if (PortName.size() <= 3)
        return 0;
    const std::string text = PortName.substr(3);
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos)
        return 0;
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+')
        ++at;
    if (at >= text.size())
        return 0;
    long long value = 0;
    for (; at < text.size(); ++at) {
        if (!std::isdigit(static_cast<unsigned char>(text[at])))
            return 0;
        value = value * 10 + (text[at] - '0');
        // Checked after every digit, so a value past INT_MAX gives 0 instead of wrapping:
        // "COM3000000000" gives 0.
        if (value > INT_MAX)
            return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

int EntryPortNumber(const std::string& Entry)
{
    // Trace: "COM7 (KRT)" is cut to "COM7 ", trimmed to "COM7", and gives 7; an entry without "("
    // is read whole.
    return ComPortNumber(std::string(TrimBlanksAndLineEnds(std::string_view(Entry).substr(0, Entry.find('(')))));
}

bool IsUsbSerialDriver(const std::string& Driver)
{
    // Upper-casing makes the match ignore case, and it is a substring match, so any driver text
    // containing one of the parts counts.
    const std::string driver = UpperAscii(Driver);
    for (const char* part : {"CP210X", "PL2303", "FTDI_SIO", "CDC_ACM"})
        if (driver.find(part) != std::string::npos)
            return true;
    return false;
}

std::string UsbSerialDriverLabel(const std::string& Driver)
{
    const std::string driver = UpperAscii(Driver);
    const auto has = [&](const char* part) { return driver.find(part) != std::string::npos; };
    std::string label;
    if (has("CP210X"))
        label = " (KRT)";
    else if (has("PL2303"))
        label = " (QZA)";
    // A driver matching none of the four parts keeps the empty label, which is what Caption
    // appends for a plain port.
    if (has("FTDI_SIO") || has("CDC_ACM"))
        label = " (Usb Wand)";
    return label;
}

bool IsComPortInstalled(const std::string& PortName, const TzPortSource& Source)
{
    // The name is checked before the machine is looked at, so a bad name throws without refreshing
    // the table.
    const int number = InstallableNumber(PortName);
    return ReadPorts(Source).IsReserved(number);
}

bool IsComPortAvailable(const std::string& PortName, const TzPortSource& Source)
{
    // Unlike the USB tests, the name is not trimmed here: "COM5 " is not available even when COM5
    // is present.
    return FindByName(ReadPorts(Source), PortName, false) != nullptr;
}

bool IsUsbSerialPort(const std::string& PortName, const TzPortSource& Source)
{
    return IsUsb(ReadPorts(Source), PortName);
}

std::string GetUsbSerialPortCaption(const std::string& PortName, const TzPortSource& Source)
{
    return Caption(ReadPorts(Source), PortName);
}

void GetSerialPortList(std::vector<std::string>& Items, const TzPortSource& Source)
{
    Items.clear();
    // One snapshot serves the whole list; ports above 100 and USB ports are left out.
    const PortTable table = ReadPorts(Source);
    for (const PresentPort& port : table.Present()) {
        const std::string name = PortName(port.comNumber);
        if (port.comNumber <= MaxListedPortNumber && !IsUsbSerialDriver(port.device.driver))
            Items.push_back(name);
    }
    // The sort compares numbers, not text, so COM10 comes after COM9 rather than after COM1.
    std::stable_sort(Items.begin(), Items.end(),
                     [](const std::string& a, const std::string& b) { return ComPortNumber(a) < ComPortNumber(b); });
}

void ScanUsbSerialPorts(std::vector<std::string>& Items, const TzPortSource& Source)
{
    Items.clear();
    const PortTable table = ReadPorts(Source);
    // Numbers run upward, so entries come out in COM order; present USB ports above 100 are never
    // listed.
    for (int number = 1; number <= MaxListedPortNumber; ++number) {
        LetEventsThrough();
        const std::string name = PortName(number);
        if (IsUsb(table, name))
            Items.push_back(Caption(table, name));
    }
}

void ScanAllComPorts(std::vector<std::string>& Items, const TzPortSource& Source)
{
    Items.clear();
    // Pushed before the table is read, so a ReadPorts failure leaves Items holding only this
    // entry.
    Items.push_back(Translate("Automatic USB Selection"));
    const PortTable table = ReadPorts(Source);
    for (int number = 1; number <= MaxListedPortNumber; ++number) {
        LetEventsThrough();
        const std::string name = PortName(number);
        const bool present = table.FindPresent(number) != nullptr;
        // A present USB port is listed whether reserved or not; a plain port needs both presence
        // and a ComPorts.ini reservation.
        if (IsUsb(table, name))
            Items.push_back(Caption(table, name));
        else if (present && table.IsReserved(number))
            Items.push_back(name);
    }
    // The automatic entry reads as 0 and stays first.
    std::stable_sort(Items.begin() + 1, Items.end(), [](const std::string& a, const std::string& b) {
        return EntryPortNumber(a) < EntryPortNumber(b);
    });
}

std::optional<int32_t> ResolveAutomaticUsbPort(const std::vector<std::string>& Items)
{
    std::optional<int32_t> found;
    // Starts at 1 to skip the automatic entry; an entry counts as USB by containing "(", which
    // here only labelled captions do. Example: {automatic, "COM3", "COM7 (KRT)"} gives 107, while
    // a second labelled entry gives no result.
    for (size_t i = 1; i < Items.size(); ++i) {
        if (Items[i].find('(') == std::string::npos)
            continue;
        if (found)
            return std::nullopt;
        found = EntryPortNumber(Items[i]) + UsbPortNumberOffset;
    }
    return found;
}

void AutoSelectUsbComPort(int32_t& PortNo, const TzPortSource& Source)
{
    // Any number from 100 up, including an already resolved 101..200, is rescanned and may be
    // replaced; below 100 the machine is not looked at.
    if (PortNo < AutomaticUsbPortNumber)
        return;
    std::vector<std::string> items;
    ScanAllComPorts(items, Source);
    // With no USB port or several, PortNo keeps its value, so 100 stays 100.
    if (const auto resolved = ResolveAutomaticUsbPort(items))
        PortNo = *resolved;
}

} // namespace krt
