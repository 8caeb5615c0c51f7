#pragma once
// The downloader's download modes: which wands (one or two reading heads) a
// downloader can read.
#include "device/uIntBase.h"

namespace krt {

enum TuDtuDeviceDownloadModeType : int {
    dtddmNotSupported = 0,
    dtddmWandsWithTwoHeadsOnly = 1,
    dtddmWandsWithOneHeadOnly = 2,
    dtddmWandsWithOneOrTwoHeads = 3,
};

class TuDtuDeviceDownloadMode : public TuIntegerBaseType {
public:
    TuDtuDeviceDownloadMode();
};

} // namespace krt
