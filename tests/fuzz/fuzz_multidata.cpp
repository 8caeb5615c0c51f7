// Random multi-part download replies into the wand info, then every field,
// the record list as lines and the record count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/Wandinfo.h"

// Every input byte becomes part of the reply. The result code must be 0 exactly when
// ReadInMultiData reports success, and every getter is then called on whatever the parse left
// behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    krt::TzByteList reply;
    for (size_t i = 0; i < size; ++i)
        reply.Add(data[i]);
    krt::TzWandInfo info;
    // The code starts at -1, so a success that leaves the code unset fails the agreement check
    // below.
    krt::TzCommError code = -1;
    const bool ok = info.ReadInMultiData(reply, code);
    if (ok != (code == 0))
        __builtin_trap();

    (void)info.HardWareId();
    (void)info.SoftwareID();
    (void)info.CurrentDate();
    (void)info.CurrentTime();
    (void)info.Interval();
    (void)info.SchChangeDate();
    (void)info.NoWakeUps();
    (void)info.Version();
    (void)info.IsUsbRfIdWand();
    (void)info.TimeAwake();
    (void)info.LargeWakeup();
    (void)info.StatsDate();
    (void)info.BatteryStatusStr();
    (void)info.MaxButtons();
    (void)info.StartPointerPosition();
    (void)info.EndPointerPosition();
    // The button count is text, and it must not be empty even after a failed parse.
    const std::string count = info.NumOfBtns();
    if (count.empty())
        __builtin_trap();

    std::vector<std::string> lines;
    // PutDatainTStrings must return the stored record count, and each stored record must be
    // exactly WandRecordLength bytes long.
    if (info.PutDatainTStrings(lines) != info.WandData().Count())
        __builtin_trap();
    for (int32_t i = 0; i < info.WandData().Count(); ++i) {
        if (info.WandData().GetRecord(i).size() != krt::WandRecordLength)
            __builtin_trap();
    }
    return 0;
}
