#pragma once
// TzDtuUsbTmsComPort: the byte port of every downloader connection, whether
// the COM port is a real RS-232 port or a USB virtual COM port. Numbers above
// 100 are reduced by 100; LineError also carries 4000 + the errno of the last
// call on the line; a line event reporting several conditions reads as none;
// a failed open raises EzDTUIOUsbTmsComError.

#include <string>

#include "link/DtuSerialLinePort.h"

namespace krt {

class TzDtuUsbTmsComPort final : public TzDtuSerialLinePort {
public:
    TzDtuUsbTmsComPort();

    // Raises EzDTUIOUsbTmsComError with Msg.
    [[noreturn]] static void UsbComError(const std::string& Msg);
};

} // namespace krt
