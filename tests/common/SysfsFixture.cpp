/*
 * Builds a fake sysfs tree and device directory under one root, so port discovery can be tested
 * against real files and symbolic links. The constructor makes the tty class and by-id folders.
 * AddUart and AddUsb build a device folder, link it to a driver folder from MakeDriver, and
 * register it through AddClassEntry, which adds the class entry, its device link, a dev attribute
 * and a device node file. Remove undoes that for one kernel name. EnvironmentScope points two
 * environment variables at the fixture's roots and puts the old values back when it ends.
 */
#include "common/SysfsFixture.h"

#include <cstdlib>
#include <fstream>

namespace krt::testing {

namespace fs = std::filesystem;

namespace {

void WriteAttribute(const fs::path& file, const std::string& value)
{
    // Parent folders are made first because an attribute may be written before anything else has
    // created its folder; at 285, bInterfaceNumber is the first thing written under the interface.
    // The stream is a temporary, so it is flushed and closed at the end of the statement.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << value << "\n";
}

void Restore(const char* name, bool had, const std::string& value)
{
    // had is true only when the variable existed before the scope. In that case the old value is
    // written back; otherwise the variable is removed, so one the scope set does not linger.
    if (had)
        ::setenv(name, value.c_str(), 1);
    else
        ::unsetenv(name);
}

} // namespace

SysfsFixture::SysfsFixture(fs::path root) : sys_(root / "sys"), dev_(root / "dev")
{
    // Both folders exist from the start, so listing them works on a machine with no devices yet.
    fs::create_directories(sys_ / "class" / "tty");
    fs::create_directories(dev_ / "serial" / "by-id");
}

PortTableRoots SysfsFixture::Roots() const
{
    return PortTableRoots{sys_.string(), dev_.string()};
}

fs::path SysfsFixture::MakeDriver(const std::string& bus, const std::string& driver)
{
    const fs::path dir = sys_ / "bus" / bus / "drivers" / driver;
    // create_directories does not fail on an existing folder, so several devices can share one
    // driver folder, such as two cp210x adapters.
    fs::create_directories(dir);
    return dir;
}

void SysfsFixture::AddClassEntry(const std::string& kernelName, const fs::path& deviceDir)
{
    const fs::path entry = sys_ / "class" / "tty" / kernelName;
    fs::create_directories(entry);
    // Remove resolves this link with canonical to find the device folder. Creating it throws if
    // entry/device already exists, so a kernel name can be added only once until it is removed.
    fs::create_directory_symlink(deviceDir, entry / "device");
    WriteAttribute(entry / "dev", "188:0");
    // An empty regular file at dev/<kernelName> gives discovery and the by-id link a node path
    // that exists.
    std::ofstream(dev_ / kernelName) << "";
}

void SysfsFixture::AddUart(int line, bool phantom)
{
    const std::string name = "00:0" + std::to_string(line);
    const fs::path pnp = sys_ / "devices" / "pnp0" / name;
    const fs::path controller = pnp / (name + ":0");
    const fs::path port = controller / (name + ":0.0");
    fs::create_directories(port);
    // Each of the three levels gets a driver link. A second AddUart with the same line throws,
    // because the links already exist.
    fs::create_directory_symlink(MakeDriver("pnp", "serial"), pnp / "driver");
    fs::create_directory_symlink(MakeDriver("serial-base", "ctrl"), controller / "driver");
    fs::create_directory_symlink(MakeDriver("serial-base", "port"), port / "driver");
    const std::string kernelName = "ttyS" + std::to_string(line);
    AddClassEntry(kernelName, port);
    // The type attribute goes into the class entry that AddClassEntry has just created; "0" marks
    // a phantom slot.
    WriteAttribute(sys_ / "class" / "tty" / kernelName / "type", phantom ? "0" : "4");
}

void SysfsFixture::AddUsb(const std::string& kernelName, const std::string& driver, const std::string& serial,
                          const std::string& byIdName, const std::string& socket)
{
    // Remove stops at the folder whose parent is "usb1", so this socket folder is what an unplug
    // deletes. Each device needs its own socket, or its attributes and driver link would collide
    // with another device's.
    const fs::path usbDevice = sys_ / "devices" / "pci0000:00" / "usb1" / socket;
    const fs::path interface = usbDevice / (socket + ":1.0");
    // Only pl2303 gets the first vendor value; every other driver, cdc_acm and ftdi_sio included,
    // gets the second. The product value is the same for all.
    WriteAttribute(usbDevice / "idVendor", driver == "pl2303" ? "067b" : "10c4");
    WriteAttribute(usbDevice / "idProduct", "ea60");
    // With an empty serial number no serial file is written at all.
    if (!serial.empty())
        WriteAttribute(usbDevice / "serial", serial);
    WriteAttribute(interface / "bInterfaceNumber", "00");
    fs::path deviceDir = interface;
    // For cdc_acm the tty's device is the interface itself, and the driver link sits there. For
    // any other driver a port folder named after the tty is made under the interface, and an empty
    // driver still gets a uevent file ("DRIVER=") but no driver link.
    if (driver == "cdc_acm") {
        fs::create_directory_symlink(MakeDriver("usb", driver), interface / "driver");
    } else {
        // usb-serial drivers put a port device of their own under the interface.
        deviceDir = interface / kernelName;
        fs::create_directories(deviceDir);
        std::ofstream(deviceDir / "uevent") << "DRIVER=" << driver << "\n";
        if (!driver.empty())
            fs::create_directory_symlink(MakeDriver("usb-serial", driver), deviceDir / "driver");
    }
    AddClassEntry(kernelName, deviceDir);
    if (!byIdName.empty())
        fs::create_symlink(fs::path("../..") / kernelName, dev_ / "serial" / "by-id" / byIdName);
}

void SysfsFixture::AddConsole(const std::string& kernelName)
{
    WriteAttribute(sys_ / "class" / "tty" / kernelName / "dev", "4:1");
}

void SysfsFixture::Remove(const std::string& kernelName)
{
    const fs::path entry = sys_ / "class" / "tty" / kernelName;
    std::error_code error;
    // The link is resolved before the class entry is deleted. When it fails (for example a console
    // entry without a device link), error is set and the upward walk below is skipped.
    fs::path device = fs::canonical(entry / "device", error);
    fs::remove_all(entry);
    // The whole USB device or PNP device goes, as when it is unplugged.
    for (int level = 0; !error && level < 6; ++level) {
        // Walks up from the device folder until the parent is usb1 or pnp0. For ttyUSB0 from
        // cp210x, .../usb1/1-1/1-1:1.0/ttyUSB0 climbs twice, and 1-1 is removed. For a UART,
        // .../pnp0/00:01/00:01:0/00:01:0.0 climbs twice, and 00:01 is removed. After six levels it
        // stops without removing anything.
        const std::string parent = device.parent_path().filename().string();
        if (parent == "usb1" || parent == "pnp0") {
            fs::remove_all(device);
            break;
        }
        device = device.parent_path();
    }
    // The error_code overload keeps a missing node from throwing.
    fs::remove(dev_ / kernelName, error);
    // The filename of the stored target is compared, so every link to this node goes, whatever the
    // link itself is called.
    for (const auto& link : fs::directory_iterator(dev_ / "serial" / "by-id"))
        if (fs::read_symlink(link.path()).filename() == kernelName)
            fs::remove(link.path());
}

SysfsFixture::EnvironmentScope::EnvironmentScope(const SysfsFixture& fixture)
{
    // The values are copied into strings because a later setenv may invalidate the pointer getenv
    // returned. The had flags tell an unset variable apart from one set to an empty value.
    if (const char* v = std::getenv("KRTAR_SYSFS_ROOT")) {
        hadSys_ = true;
        oldSys_ = v;
    }
    if (const char* v = std::getenv("KRTAR_DEV_ROOT")) {
        hadDev_ = true;
        oldDev_ = v;
    }
    ::setenv("KRTAR_SYSFS_ROOT", fixture.Roots().sysfs.c_str(), 1);
    ::setenv("KRTAR_DEV_ROOT", fixture.Roots().dev.c_str(), 1);
}

SysfsFixture::EnvironmentScope::~EnvironmentScope()
{
    // Both variables are restored independently, each to its own earlier state.
    Restore("KRTAR_SYSFS_ROOT", hadSys_, oldSys_);
    Restore("KRTAR_DEV_ROOT", hadDev_, oldDev_);
}

} // namespace krt::testing
