#include "device/UDtuTyps.h"

namespace krt {

TuDtuDeviceDownloadMode::TuDtuDeviceDownloadMode()
{
    SetChildModuleClassName("TuDtuDeviceDownloadMode");
    // Order matters: the position of each text is the mode's value.
    AddTranslatedEntry("Not Supported");
    AddTranslatedEntry("Can Download Wands With Two Heads Only");
    AddTranslatedEntry("Can Download Wands With One Head Only");
    AddTranslatedEntry("Can Download Wands With One Or Two Heads");
}

} // namespace krt
