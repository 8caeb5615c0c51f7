/*
 * Raises or lowers the shared abort flag, tracing only a change to raised.
 */
#include "link/DtuAbort.h"

#include "link/Dtutrace.h"
#include "support/Language.h"

namespace krt {

void TzUserAbort::SetAborted(bool Value)
{
    // exchange tests and sets in one atomic step, so concurrent raisers trace only once.
    if (FAbortRequested.exchange(Value) == Value)
        return;
    if (Value && FDTUTrace != nullptr)
        FDTUTrace->UserAbortLog(Translate("USER ABORT Requested"));
}

} // namespace krt
