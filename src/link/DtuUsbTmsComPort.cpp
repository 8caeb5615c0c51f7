/*
 * Gives the COM-port flavour of the serial line port: the constructor hands the base class a fixed
 * profile, whose open-error handler turns an errno from a failed open into an EzDTUPortOpenError.
 * A vanished device (ENODEV or ENXIO) gets a multi-line advice text; any other errno gets the port
 * number, path and system text.
 */
#include "link/DtuUsbTmsComPort.h"

#include <cerrno>
#include <cstring>

#include "link/Dtuconst.h"
#include "support/Language.h"

namespace krt {

namespace {

constexpr char CR = '\r';

// The errno values that mean the device behind the COM number has gone away
// (an unplugged adapter, a virtual port whose far end is not there).
bool IsDeviceGone(int err)
{
    return err == ENODEV || err == ENXIO;
}

std::string DeviceGoneAdvice(uint16_t comNumber)
{
    return Translate("While opening Com Port : ") + std::to_string(comNumber) + Translate("  Windows Error No : 1450") +
           CR + CR + Translate("Most likely problem: Trying to open a virtual com port") + CR +
           Translate("which cannot be connected to over the internet") + CR + CR + Translate("Please :") + CR +
           Translate(" - run your Virtual Com port diagnostic software to make") + CR +
           Translate("   sure the Com port is reachable") + CR +
           Translate(" - check your Com port mapping in Device Manager ") + CR +
           Translate("   to make sure it is correct.");
}

[[noreturn]] void RaiseOpenError(uint16_t comNumber, const std::string& devicePath, int err)
{
    // Always throws, and both branches pass the COM number, path and errno along. Example: COM5 on
    // /dev/ttyUSB0 failing with EACCES ends "COM5 (/dev/ttyUSB0): Permission denied".
    if (IsDeviceGone(err))
        throw EzDTUPortOpenError(DeviceGoneAdvice(comNumber), comNumber, devicePath, err);
    const std::string component = "COM" + std::to_string(comNumber) + " (" + devicePath + "): " + std::strerror(err);
    throw EzDTUPortOpenError(Translate("Error: ") + Translate("While opening Com Port -Error : ") + component,
                             comNumber, devicePath, err);
}

// The base class is given RaiseOpenError here as the handler for a failed open.
constexpr TzSerialPortProfile UsbTmsComProfile{dtptUsbCom, TzComNumberRule::LessOneHundred, true,
                                               TzCombinedLineEvents::ReadAsNone, RaiseOpenError};

} // namespace

TzDtuUsbTmsComPort::TzDtuUsbTmsComPort() : TzDtuSerialLinePort(UsbTmsComProfile) {}

void TzDtuUsbTmsComPort::UsbComError(const std::string& Msg)
{
    throw EzDTUIOUsbTmsComError(Msg);
}

} // namespace krt
