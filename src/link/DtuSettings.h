#pragma once
// The settings of one downloader connection. The device API object owns one
// value; the packet I/O device and the protocol engine it creates read that
// value through a reference. Time-outs are in ticks of 55 ms (seconds x 18).

#include <cstdint>

namespace krt {

struct TzLinkSettings {
    // Wait for the first byte of a reply (4 s).
    int32_t FirstCharRecvTimeOutTicks = 72;
    // Wait for the next byte once a reply has started (120 s).
    int32_t InterCharRecvTimeOutTicks = 2160;
    // First-byte wait per 5000 wand records when the wand's memory is read (480 s).
    int32_t MaxFirstCharRecvTimeOutTicks = 8640;
    // How often a command answered with "no wand or button" is repeated; 0 = until aborted.
    int32_t MissingWandOrBtnRetires = 0;
    // Command-button type names of parking meters.
    bool ParkingMeterMode = false;
    // Least time between the end of one exchange and the next command, and the
    // pause inserted when it is not yet over. Tests shorten it.
    uint32_t CommandSpacingMs = 1000;
};

} // namespace krt
