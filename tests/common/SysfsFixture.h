#pragma once
// A fake machine for port discovery: a sysfs tree and a device directory laid
// out as the kernel and udev lay them out, so that discovery walks real
// symbolic links (tty class entry -> device, device -> driver, by-id link ->
// device node).
//
//   krt::testing::SysfsFixture machine(dir / "machine");
//   machine.AddUart(0);                                    // ttyS0, driver "serial"
//   machine.AddUsb("ttyUSB0", "cp210x", "0001", "usb-Silicon_Labs_CP2102_0001-if00-port0");
//   PortTable table(appDir, machine.Roots());
#include <filesystem>
#include <string>

#include "platform/PortTable.h"

namespace krt::testing {

class SysfsFixture {
public:
    explicit SysfsFixture(std::filesystem::path root);

    PortTableRoots Roots() const;
    // Points KRTAR_SYSFS_ROOT and KRTAR_DEV_ROOT at the fixture until
    // destroyed (the previous values come back).
    class EnvironmentScope;

    // ttyS<line>, a UART behind the serial-base port and controller of a
    // PNP serial device; a phantom slot has UART type 0.
    void AddUart(int line, bool phantom = false);
    // A USB serial tty (ttyUSB<n> for usb-serial drivers, ttyACM<n> for
    // cdc_acm) of a USB device in the given socket ("1-2"); the serial number
    // may be empty. With byIdName a /dev/serial/by-id link is made.
    void AddUsb(const std::string& kernelName, const std::string& driver, const std::string& serial,
                const std::string& byIdName = "", const std::string& socket = "1-1");
    // A virtual console: a tty class entry without a device.
    void AddConsole(const std::string& kernelName);
    // Unplugs: removes the class entry, the device folder and its by-id links.
    void Remove(const std::string& kernelName);

    const std::filesystem::path& SysRoot() const { return sys_; }

private:
    std::filesystem::path MakeDriver(const std::string& bus, const std::string& driver);
    void AddClassEntry(const std::string& kernelName, const std::filesystem::path& deviceDir);

    std::filesystem::path sys_;
    std::filesystem::path dev_;
};

class SysfsFixture::EnvironmentScope {
public:
    explicit EnvironmentScope(const SysfsFixture& fixture);
    ~EnvironmentScope();
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    std::string oldSys_, oldDev_;
    bool hadSys_ = false, hadDev_ = false;
};

} // namespace krt::testing
