#pragma once
// TzDtuSerialPort: the byte port the modem line borrows. Its serial line is
// handed to the modem code (ApdComPort), which dials and answers over it.
// Numbers above 100 become N mod 100; LineError carries line conditions only
// (several at once read as the lowest code); a failed open raises
// std::system_error with the errno.

#include "link/DtuSerialLinePort.h"

namespace krt {

class TzDtuSerialPort final : public TzDtuSerialLinePort {
public:
    TzDtuSerialPort();

    SerialComm& ApdComPort() { return CommPort(); }
};

} // namespace krt
