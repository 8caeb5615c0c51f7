/*
 * Maps a comm number to its port kind by range.
 */
#include "link/DtuPort.h"

namespace krt {

TuDtuPortKindType GetDtuPortKind(int CommNo)
{
    if (CommNo >= 1 && CommNo <= 100)
        return dtptSerial;
    // For example, 150 is the USB COM port COM50.
    if (CommNo >= 101 && CommNo <= 200)
        return dtptUsbCom;
    return dtptUnknown;
}

} // namespace krt
