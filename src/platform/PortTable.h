#pragma once
// Which serial devices this machine has, and the COM number of each.
//
// The kernel lists its serial devices in sysfs (/sys/class/tty/<name>/device,
// with the device's driver). ComPorts.ini (platform/ComPorts.h) reserves a COM
// number for every device the first time it is seen, keyed by a stable
// identity, so that a USB adapter keeps its number across re-plugging and
// restarts:
//   - ttyS<k> is COM<k+1> (when that number is still free);
//   - any other device gets the lowest free number from 1 on, never one that
//     a present ttyS port stands for;
//   - the identity is the device's /dev/serial/by-id name, else one built from
//     its USB vendor, product, serial number (or socket) and interface, else
//     its device path.
// "Reserved" is an entry in the table, "present" a device seen right now.
// Table entries naming a pseudo-terminal (/dev/pts/N) are present while the
// terminal exists; that is how the simulator poses as a USB downloader, with
// its driver tag taken from the entry.
//
// Nothing is cached: every Refresh reads sysfs and the table afresh.
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ComPorts.h"

namespace krt {

// Where the machine's trees are: sysfs ("/sys") and the device directory
// ("/dev", for the by-id links and the device paths).
struct PortTableRoots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
    // KRTAR_SYSFS_ROOT and KRTAR_DEV_ROOT override the two, for fixture trees.
    static PortTableRoots FromEnvironment();
};

// A kernel serial device that is there now.
struct SerialDevice {
    std::string name;       // kernel name, "ttyUSB0"
    std::string devicePath; // path to open, "/dev/ttyUSB0"
    std::string driver;     // kernel driver, "cp210x"; empty when unknown
    std::string identity;   // stable key of its reservation
};

// sysfs could not be read. path names what failed.
class PortTableError : public std::runtime_error {
public:
    PortTableError(const std::string& path, const std::string& reason)
        : std::runtime_error(path + ": " + reason), path_(path)
    {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The serial devices of sysfs, sorted by name. Entries without a device
// (virtual consoles) and phantom ttyS ports (UART type 0: the driver holds a
// slot with no hardware behind it) are left out. A missing tty class gives an
// empty list; one that exists but cannot be read throws PortTableError.
std::vector<SerialDevice> ListSerialDevices(const PortTableRoots& roots);

// A COM number whose device is present.
struct PresentPort {
    int comNumber = 0;
    SerialDevice device;
};

class PortTable {
public:
    PortTable(std::string appDir, PortTableRoots roots);

    // Reads sysfs and the table, reserves numbers for devices seen for the
    // first time and brings moved device paths up to date. Throws
    // PortTableError (sysfs unreadable) and std::system_error (the table
    // cannot be written).
    void Refresh();

    bool IsReserved(int comNumber) const;
    // The present device behind comNumber; nullptr when there is none.
    const PresentPort* FindPresent(int comNumber) const;
    // Every present, numbered port in ascending COM order.
    const std::vector<PresentPort>& Present() const { return present_; }
    const std::vector<ComPortEntry>& Reservations() const { return reserved_; }

private:
    void ReserveNewDevices(const std::vector<SerialDevice>& unnumbered);
    int LowestFreeNumber(const std::vector<SerialDevice>& devices) const;
    void Reserve(int comNumber, const SerialDevice& device);

    std::string appDir_;
    PortTableRoots roots_;
    std::vector<ComPortEntry> reserved_;
    std::vector<PresentPort> present_;
};

// The fixed COM number of a ttyS<k> name (k + 1); 0 for any other name.
int FixedComNumberOfName(const std::string& kernelName);

} // namespace krt
