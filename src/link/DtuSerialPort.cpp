/*
 * Gives the serial port its fixed profile on top of the shared serial-line port; the constructor
 * only passes that profile on.
 */
#include "link/DtuSerialPort.h"

#include <system_error>

namespace krt {

namespace {

[[noreturn]] void RaiseOpenError(uint16_t comNumber, const std::string& devicePath, int err)
{
    // With comNumber 5 the message starts "COM5 (" and ends with the device path and ")"; the
    // generic category lets err compare with std::errc values.
    throw std::system_error(err, std::generic_category(), "COM" + std::to_string(comNumber) + " (" + devicePath + ")");
}

constexpr TzSerialPortProfile SerialProfile{dtptSerial, TzComNumberRule::ModuloOneHundred, false,
                                            TzCombinedLineEvents::ReadAsLowestCode, RaiseOpenError};

} // namespace

TzDtuSerialPort::TzDtuSerialPort() : TzDtuSerialLinePort(SerialProfile) {}

} // namespace krt
