// Random replies into the downloader status parser, then every getter.
#include <cstddef>
#include <cstdint>

#include "device/Sdevinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    krt::TzByteList reply;
    for (size_t i = 0; i < size; ++i)
        reply.Add(data[i]);
    krt::TzSDevInfo info;
    krt::TzCommError code = -1;
    const bool ok = info.ReadInSDevStatus(reply, code);
    if (ok != (code == 0))
        __builtin_trap();
    if (code != 0 && code != krt::DevStatusTooShort && code != krt::DevStatusLenMismatch)
        __builtin_trap();

    // These never read beyond the reply (the flag byte of a 21-byte reply is
    // absent, not an error).
    (void)info.DeviceType();
    (void)info.DeviceTypeStr();
    (void)info.DataLen();
    (void)info.EndSessionHasOccured();
    (void)info.MobileSerialDataCollectorFull();
    (void)info.ModemDialStr();
    (void)info.ModemInitStr();
    if (ok) {
        (void)info.Version();
        (void)info.HardWareId();
        (void)info.SoftwareID();
    }
    // The mobile collector's counters lie beyond a short reply of that type;
    // reading them there raises the byte list's index error, nothing else.
    try {
        (void)info.WandsDownloaded();
        (void)info.WandsDownloadedStartBank();
        (void)info.WandsDownloadedStartLocation();
        (void)info.WandsDownloadedEndBank();
        (void)info.WandsDownloadedEndLocation();
    } catch (const krt::EzByteListError&) {}
    return 0;
}
