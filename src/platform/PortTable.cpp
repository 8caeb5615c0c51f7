/*
 * Finds the machine's serial devices in sysfs and gives each one a COM number that is kept in the
 * ComPorts table. ListSerialDevices walks the tty class folder, and DescribeDevice turns each
 * entry into a SerialDevice with its name, device path, hardware driver and identity.
 * PortTable::Refresh matches these devices to the table entries by identity and rewrites entries
 * whose path or driver changed. It then adds table entries that name a live pseudo-terminal and
 * numbers new devices: fixed ttyS numbers first, then the lowest free numbers. Reserved and
 * present ports are rebuilt on every Refresh, so a pointer from FindPresent lasts only until the
 * next Refresh.
 */
#include "platform/PortTable.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace krt {

namespace fs = std::filesystem;

namespace {

// Highest COM number given out. A ttyS name whose fixed number lies above it gets no number at
// all, because the second pass of ReserveNewDevices skips every ttyS name.
constexpr int MaxComNumber = 255;
// Newer kernels put a "serial-base" port and controller between the tty and
// the device that owns the UART; the driver that says what the hardware is
// sits above them.
constexpr int MaxSerialBaseLevels = 3;
// A USB serial tty sits at most this many levels below its USB device.
constexpr int MaxUsbLevels = 4;

// Keeps the text up to the first line break and strips spaces and tabs at both ends, so "  cp210x
// \r\n" gives "cp210x" and a line of blanks gives an empty string.
std::string TrimmedLine(const std::string& text)
{
    const auto end = text.find_first_of("\r\n");
    std::string line = text.substr(0, end);
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

// First line of a sysfs attribute, trimmed; nullopt when it cannot be read.
std::optional<std::string> ReadAttribute(const fs::path& file)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    return TrimmedLine(line);
}

std::string EnvOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so KRTAR_SYSFS_ROOT="" still gives "/sys".
    return value && *value ? value : fallback;
}

// The driver bound to a device folder: its "driver" link, else the DRIVER=
// line of its uevent file.
std::string BoundDriver(const fs::path& deviceDir)
{
    std::error_code error;
    const fs::path link = fs::read_symlink(deviceDir / "driver", error);
    // The link's target ends in the driver's folder, so its last component is the driver name.
    if (!error)
        return link.filename().string();
    // Without a link the uevent file is scanned; a missing file just ends the loop and gives an
    // empty name.
    std::ifstream uevent(deviceDir / "uevent");
    std::string line;
    while (std::getline(uevent, line))
        if (line.rfind("DRIVER=", 0) == 0)
            return TrimmedLine(line.substr(7));
    return {};
}

std::string HardwareDriver(fs::path deviceDir)
{
    std::string driver = BoundDriver(deviceDir);
    // Climbs at most MaxSerialBaseLevels folders while the bound driver is "port" or "ctrl". A tty
    // whose device is bound to "port", and whose parent is bound to "ctrl", takes the
    // grandparent's driver. After three climbs the last name read is returned even if it is still
    // one of the two.
    for (int level = 0; level < MaxSerialBaseLevels && (driver == "port" || driver == "ctrl"); ++level) {
        deviceDir = deviceDir.parent_path();
        driver = BoundDriver(deviceDir);
    }
    return driver;
}

// The /dev/serial/by-id link that points at kernelName (the first by name).
std::string ByIdIdentity(const PortTableRoots& roots, const std::string& kernelName)
{
    const fs::path byIdDir = fs::path(roots.dev) / "serial" / "by-id";
    std::error_code error;
    std::vector<std::string> matches;
    // A missing by-id folder sets error and yields no entries, so such machines fall through to
    // the other identities.
    for (const auto& link : fs::directory_iterator(byIdDir, error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(link.path(), linkError);
        // Only the last component of the link's target is compared with the kernel name, so a
        // relative target such as "../../ttyUSB0" matches "ttyUSB0".
        if (!linkError && target.filename() == kernelName)
            matches.push_back(link.path().string());
    }
    if (matches.empty())
        return {};
    // Several links can point at one tty; the smallest path is taken so that the identity does not
    // depend on directory order.
    return *std::min_element(matches.begin(), matches.end());
}

// "usb:<vendor>:<product>:<serial, else the USB socket>:<interface>", from the
// USB device above the tty; empty when it is not a USB device.
std::string UsbIdentity(fs::path dir)
{
    std::string interfaceNumber;
    // Looks at the device folder and up to MaxUsbLevels parents. The first bInterfaceNumber met on
    // the way up is kept, and the walk stops at the first folder that has idVendor.
    for (int level = 0; level <= MaxUsbLevels && !dir.empty(); ++level, dir = dir.parent_path()) {
        if (interfaceNumber.empty())
            interfaceNumber = ReadAttribute(dir / "bInterfaceNumber").value_or("");
        const auto vendor = ReadAttribute(dir / "idVendor");
        if (!vendor)
            continue;
        const std::string serial = ReadAttribute(dir / "serial").value_or("");
        // Example: vendor 1234, product 5678, no serial number, folder "1-1.2", interface 00 gives
        // "usb:1234:5678:1-1.2:00".
        return "usb:" + *vendor + ":" + ReadAttribute(dir / "idProduct").value_or("") + ":" +
               (serial.empty() ? dir.filename().string() : serial) + ":" + interfaceNumber;
    }
    return {};
}

// A ttyS slot of the 8250 driver without a UART reads type 0 (PORT_UNKNOWN).
bool IsPhantomPort(const fs::path& ttyDir)
{
    // A missing or unreadable type attribute compares unequal, so the port is kept.
    return ReadAttribute(ttyDir / "type") == std::string("0");
}

std::optional<SerialDevice> DescribeDevice(const PortTableRoots& roots, const fs::path& ttyDir)
{
    std::error_code error;
    const fs::path deviceLink = ttyDir / "device";
    // Entries without a "device" link are skipped. exists follows the link, so a dangling link is
    // skipped too.
    if (!fs::exists(deviceLink, error) || IsPhantomPort(ttyDir))
        return std::nullopt;
    // The resolved path lets parent_path climb the real device tree; when resolving fails, the
    // link path itself is used.
    fs::path deviceDir = fs::canonical(deviceLink, error);
    if (error)
        deviceDir = deviceLink;

    SerialDevice device;
    device.name = ttyDir.filename().string();
    device.devicePath = (fs::path(roots.dev) / device.name).string();
    device.driver = HardwareDriver(deviceDir);
    // Identity order is the by-id link, then USB attributes, then the device path. The device path
    // stays stable only while the kernel name does.
    device.identity = ByIdIdentity(roots, device.name);
    if (device.identity.empty())
        device.identity = UsbIdentity(deviceDir);
    if (device.identity.empty())
        device.identity = device.devicePath;
    return device;
}

bool IsPseudoTerminal(const std::string& devicePath)
{
    struct stat info {};
    // Checks the literal "/dev/pts/" prefix rather than roots.dev. It also checks that the path is
    // a character device right now, so a closed terminal's entry is not present.
    return devicePath.rfind("/dev/pts/", 0) == 0 && ::stat(devicePath.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

} // namespace

PortTableRoots PortTableRoots::FromEnvironment()
{
    PortTableRoots roots;
    roots.sysfs = EnvOr("KRTAR_SYSFS_ROOT", "/sys");
    roots.dev = EnvOr("KRTAR_DEV_ROOT", "/dev");
    return roots;
}

int FixedComNumberOfName(const std::string& kernelName)
{
    // Accepts "ttyS" plus one to four characters, all of them digits: "ttyS0" gives 1, "ttyS12"
    // gives 13, while "ttyS" and "ttyS1a" give 0.
    if (kernelName.size() < 5 || kernelName.size() > 8 || kernelName.rfind("ttyS", 0) != 0)
        return 0;
    int line = 0;
    for (size_t i = 4; i < kernelName.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(kernelName[i])))
            return 0;
        line = line * 10 + (kernelName[i] - '0');
    }
    return line + 1;
}

std::vector<SerialDevice> ListSerialDevices(const PortTableRoots& roots)
{
    const fs::path classDir = fs::path(roots.sysfs) / "class" / "tty";
    std::error_code error;
    if (!fs::exists(classDir, error))
        return {};
    fs::directory_iterator entries(classDir, error);
    if (error)
        throw PortTableError(classDir.string(), error.message());

    std::vector<SerialDevice> devices;
    for (const auto& entry : entries)
        if (auto device = DescribeDevice(roots, entry.path()))
            devices.push_back(std::move(*device));
    // Sorts by plain string order, so "ttyS10" comes before "ttyS2".
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.name < b.name; });
    return devices;
}

PortTable::PortTable(std::string appDir, PortTableRoots roots) : appDir_(std::move(appDir)), roots_(std::move(roots)) {}

void PortTable::Refresh()
{
    const std::vector<SerialDevice> devices = ListSerialDevices(roots_);
    reserved_ = ReadComPortTable(appDir_);
    // present_ is rebuilt from nothing, while reserved_ holds the whole table, including entries
    // for absent devices.
    present_.clear();

    std::vector<SerialDevice> unnumbered;
    for (const SerialDevice& device : devices) {
        const auto entry = std::find_if(reserved_.begin(), reserved_.end(),
                                        [&](const ComPortEntry& e) { return e.identity == device.identity; });
        if (entry == reserved_.end()) {
            unnumbered.push_back(device);
        } else if (entry->device != device.devicePath || entry->driver != device.driver) {
            Reserve(entry->comNumber, device); // re-plugged under another kernel name
        } else {
            present_.push_back({entry->comNumber, device});
        }
    }
    // Table entries that no sysfs device claimed, but that name a live pseudo-terminal, become
    // present. Their name comes from the path, and their driver and identity from the entry.
    for (const ComPortEntry& entry : reserved_)
        if (!FindPresent(entry.comNumber) && IsPseudoTerminal(entry.device))
            present_.push_back(
                {entry.comNumber,
                 {fs::path(entry.device).filename().string(), entry.device, entry.driver, entry.identity}});

    // Runs after the pseudo-terminals are added, so present_ already holds every device that has a
    // number.
    ReserveNewDevices(unnumbered);
    // Reserve appends in discovery order, so the final sort is what puts the list in COM order.
    std::sort(present_.begin(), present_.end(),
              [](const PresentPort& a, const PresentPort& b) { return a.comNumber < b.comNumber; });
}

void PortTable::ReserveNewDevices(const std::vector<SerialDevice>& unnumbered)
{
    // Fixed ports first, so that a USB device never takes the number of a
    // ttyS port that appears in the same pass. A fixed port whose number is
    // already held by another device stays without a number.
    for (const SerialDevice& device : unnumbered) {
        const int fixed = FixedComNumberOfName(device.name);
        if (fixed >= 1 && fixed <= MaxComNumber && !IsReserved(fixed))
            Reserve(fixed, device);
    }
    // everyDevice holds both new and present devices, so LowestFreeNumber can skip the fixed
    // number of any ttyS port seen in this pass.
    std::vector<SerialDevice> everyDevice = unnumbered;
    for (const PresentPort& port : present_)
        everyDevice.push_back(port.device);
    for (const SerialDevice& device : unnumbered) {
        if (FixedComNumberOfName(device.name) != 0)
            continue;
        // IsReserved sees each earlier Reserve, so two new USB devices get consecutive free
        // numbers. When all 255 are taken, LowestFreeNumber returns 0 and the device stays without
        // a number.
        if (const int number = LowestFreeNumber(everyDevice))
            Reserve(number, device);
    }
}

int PortTable::LowestFreeNumber(const std::vector<SerialDevice>& devices) const
{
    // Example: with 1 and 3 reserved and a ttyS1 among devices, 2 is fixed for that port, so 4 is
    // returned.
    for (int number = 1; number <= MaxComNumber; ++number) {
        const bool fixedForAPresentPort = std::any_of(devices.begin(), devices.end(), [&](const SerialDevice& d) {
            return FixedComNumberOfName(d.name) == number;
        });
        if (!IsReserved(number) && !fixedForAPresentPort)
            return number;
    }
    return 0;
}

void PortTable::Reserve(int comNumber, const SerialDevice& device)
{
    // The table is written first, so a write that throws leaves reserved_ and present_ as they
    // were.
    const ComPortEntry entry{comNumber, device.devicePath, device.identity, device.driver};
    WriteComPortEntry(appDir_, entry);
    // The table holds one entry per number, so an entry holding this number is replaced; that is
    // how a re-plugged device's new path takes the place of its old one.
    const auto old = std::find_if(reserved_.begin(), reserved_.end(),
                                  [&](const ComPortEntry& e) { return e.comNumber == comNumber; });
    if (old == reserved_.end())
        reserved_.push_back(entry);
    else
        *old = entry;
    present_.push_back({comNumber, device});
}

bool PortTable::IsReserved(int comNumber) const
{
    return std::any_of(reserved_.begin(), reserved_.end(),
                       [&](const ComPortEntry& e) { return e.comNumber == comNumber; });
}

const PresentPort* PortTable::FindPresent(int comNumber) const
{
    const auto found =
        std::find_if(present_.begin(), present_.end(), [&](const PresentPort& p) { return p.comNumber == comNumber; });
    // The pointer is into present_, which the next Refresh clears.
    return found == present_.end() ? nullptr : &*found;
}

} // namespace krt
