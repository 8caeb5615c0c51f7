/*
 * Builds and prints the port listing. ListComPorts reads ComPorts.ini first, then refreshes the
 * port table, which may reserve numbers for new devices, and marks each port by comparing it with
 * that earlier read. When the refresh throws a system_error, it falls back to matching devices
 * against the earlier read by identity, writing nothing, and records why in Note. The ports are
 * then ordered by COM number, and FormatPortListing turns them into an aligned text table followed
 * by the outcome of the automatic USB selection.
 */
#include "settings/PortListing.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace krt {

namespace {

bool HasEntry(const std::vector<ComPortEntry>& table, int comNumber)
{
    return std::any_of(table.begin(), table.end(), [&](const ComPortEntry& e) { return e.comNumber == comNumber; });
}

// The by-id name of a device whose identity is its /dev/serial/by-id link.
std::string ByIdName(const std::string& identity, const PortTableRoots& roots)
{
    // The prefix ends in "/", so only links inside by-id match: with roots.dev "/dev",
    // "/dev/serial/by-id/usb-abc" gives "usb-abc", and any other identity gives an empty name.
    const std::string byIdDir = (std::filesystem::path(roots.dev) / "serial" / "by-id").string() + "/";
    return identity.rfind(byIdDir, 0) == 0 ? identity.substr(byIdDir.size()) : std::string();
}

TzListedPort Listed(int comNumber, const SerialDevice& device, const PortTableRoots& roots, bool present,
                    TzReservation reservation)
{
    // The aggregate order must follow TzListedPort's fields: number, path, by-id name, driver,
    // label, presence, reservation.
    return {comNumber,
            device.devicePath,
            ByIdName(device.identity, roots),
            device.driver,
            UsbSerialDriverLabel(device.driver),
            present,
            reservation};
}

SerialDevice DeviceOf(const ComPortEntry& entry)
{
    // Lets a reserved but absent entry be listed with the path, driver and identity that
    // ComPorts.ini recorded for it.
    return {std::filesystem::path(entry.device).filename().string(), entry.device, entry.driver, entry.identity};
}

bool IsCharacterDevice(const std::string& path)
{
    struct stat info {};
    // Presence in the fallback listing: the recorded path must exist now and be a character
    // device, so a missing path or a plain file reads as absent.
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// The reader's own look: new devices get their numbers.
std::vector<TzListedPort> ListReserving(const TzPortSource& source, const std::vector<ComPortEntry>& before)
{
    PortTable table(source.AppDir, source.Roots);
    table.Refresh();
    std::vector<TzListedPort> ports;
    for (const PresentPort& port : table.Present()) {
        // before was read ahead of Refresh, so a present number missing from it was reserved by
        // this very refresh.
        const bool held = HasEntry(before, port.comNumber);
        ports.push_back(Listed(port.comNumber, port.device, source.Roots, true,
                               held ? TzReservation::Reserved : TzReservation::ReservedNow));
    }
    // Reservations whose device is not present are appended as absent, so reserved numbers show
    // even while unplugged.
    for (const ComPortEntry& entry : table.Reservations()) {
        if (!table.FindPresent(entry.comNumber))
            ports.push_back(Listed(entry.comNumber, DeviceOf(entry), source.Roots, false, TzReservation::Reserved));
    }
    return ports;
}

// Without a writable table: the numbers ComPorts.ini holds, the fixed ones
// of ttyS ports, and none for the rest.
std::vector<TzListedPort> ListWithoutReserving(const TzPortSource& source, const std::vector<ComPortEntry>& before)
{
    std::vector<TzListedPort> ports;
    std::vector<int> matched;
    for (const SerialDevice& device : ListSerialDevices(source.Roots)) {
        // Matched by identity, not by path, so a device that comes back under another node keeps
        // its number.
        const auto entry = std::find_if(before.begin(), before.end(),
                                        [&](const ComPortEntry& e) { return e.identity == device.identity; });
        if (entry != before.end()) {
            matched.push_back(entry->comNumber);
            ports.push_back(Listed(entry->comNumber, device, source.Roots, true, TzReservation::Reserved));
            continue;
        }
        const int fixed = FixedComNumberOfName(device.name);
        // A fixed number that ComPorts.ini already gives to some entry is not shown twice; the
        // device is listed as unnumbered (0) instead.
        ports.push_back(Listed(HasEntry(before, fixed) ? 0 : fixed, device, source.Roots, true, TzReservation::None));
    }
    for (const ComPortEntry& entry : before) {
        // Entries that no present device matched are still listed, and whether their recorded path
        // works now decides Present.
        if (std::find(matched.begin(), matched.end(), entry.comNumber) == matched.end())
            ports.push_back(Listed(entry.comNumber, DeviceOf(entry), source.Roots, IsCharacterDevice(entry.device),
                                   TzReservation::Reserved));
    }
    return ports;
}

std::string ReservationText(TzReservation reservation)
{
    switch (reservation) {
    case TzReservation::Reserved:
        return "reserved";
    case TzReservation::ReservedNow:
        return "reserved now";
    case TzReservation::None:
        break;
    }
    // Reached for None and for any value outside the enumerators.
    return "-";
}

std::string OrDash(const std::string& text)
{
    return text.empty() ? "-" : text;
}

std::vector<std::string> Cells(const TzListedPort& port)
{
    // The column order matches the header row in FormatPortListing; the label loses its leading
    // blank, so " (KRT)" shows as "(KRT)".
    return {port.ComNumber ? "COM" + std::to_string(port.ComNumber) : "-",
            port.DevicePath,
            OrDash(port.ById),
            OrDash(port.Driver),
            OrDash(port.Label.empty() ? "" : port.Label.substr(1)),
            ReservationText(port.Reservation),
            port.Present ? "yes" : "no"};
}

std::string Table(const std::vector<std::vector<std::string>>& rows)
{
    // Needs at least one row, which FormatPortListing always supplies as the header.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += row[i] + (i + 1 < row.size() ? std::string(widths[i] - row[i].size() + 2, ' ') : "");
        text += line + "\n";
    }
    return text;
}

// What a port number of 100 (automatic USB selection) resolves to.
std::string AutomaticSelectionText(const std::vector<TzListedPort>& ports)
{
    std::vector<const TzListedPort*> candidates;
    for (const TzListedPort& port : ports) {
        // Only present, labelled ports numbered 1..100 are candidates; unnumbered or absent USB
        // devices are not.
        if (port.Present && !port.Label.empty() && port.ComNumber >= 1 && port.ComNumber <= MaxListedPortNumber)
            candidates.push_back(&port);
    }
    const std::string prefix = "Automatic USB selection (KrtArComPort=100) ";
    if (candidates.empty())
        return prefix + "finds no USB serial port.";
    if (candidates.size() > 1)
        return prefix + "finds " + std::to_string(candidates.size()) +
               " USB serial ports and takes none: set KrtArComPort=10N for COMN.";
    const TzListedPort& port = *candidates.front();
    // Example: a single candidate COM7 labelled " (KRT)" gives "takes COM7 (KRT) (port number
    // 107).".
    return prefix + "takes COM" + std::to_string(port.ComNumber) + port.Label + " (port number " +
           std::to_string(port.ComNumber + UsbPortNumberOffset) + ").";
}

} // namespace

TzPortListing ListComPorts(const TzPortSource& Source)
{
    TzPortListing listing;
    listing.TablePath = ComPortTablePath(Source.AppDir);
    const std::vector<ComPortEntry> before = ReadComPortTable(Source.AppDir);
    try {
        // Only a system_error switches to the listing without reservations; other errors from the
        // refresh propagate out of ListComPorts.
        listing.Ports = ListReserving(Source, before);
    } catch (const std::system_error& error) {
        listing.Note = std::string("new devices get no COM number here: ") + error.what();
        listing.Ports = ListWithoutReserving(Source, before);
    }
    std::stable_sort(listing.Ports.begin(), listing.Ports.end(), [](const TzListedPort& a, const TzListedPort& b) {
        // Unnumbered ports sort as 1<<30, after every real number; the sort is stable, so equal
        // numbers keep their discovery order.
        return (a.ComNumber == 0 ? 1 << 30 : a.ComNumber) < (b.ComNumber == 0 ? 1 << 30 : b.ComNumber);
    });
    return listing;
}

std::string FormatPortListing(const TzPortListing& Listing)
{
    std::string text;
    if (Listing.Ports.empty()) {
        text = "No serial port found.\n";
    } else {
        std::vector<std::vector<std::string>> rows = {
            {"COM", "DEVICE", "BY-ID", "DRIVER", "LABEL", "COMPORTS.INI", "PRESENT"}};
        for (const TzListedPort& port : Listing.Ports)
            rows.push_back(Cells(port));
        text = Table(rows);
    }
    // Added even when no port was found, followed by the table path and, when set, the Note.
    text += "\n" + AutomaticSelectionText(Listing.Ports) + "\n";
    text += "COM numbers are kept in " + Listing.TablePath + ".\n";
    if (!Listing.Note.empty())
        text += "Note: " + Listing.Note + "\n";
    return text;
}

} // namespace krt
