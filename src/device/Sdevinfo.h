#pragma once
// TzSDevInfo: the status reply of the downloader (the smart device), decoded
// on demand from the stored bytes.

#include <cstdint>
#include <string>

#include "link/Dtuconst.h"
#include "link/Ztlists.h"

namespace krt {

enum QwbSdevTypes : uint8_t {
    sdtUnknown = 0,
    sdtModemPrinter = 1,
    sdtFastSerial = 2,
    sdtModem = 3,
    sdtMobileSerialDataCollector = 4,
    sdtUsbWand = 5,
};

// Status reply layout (every index from 1 on shifted by f, the extended
// length factor):
//   0          length byte L; 255 = extended form, length 255 + byte 1, f = 1
//   1+f        device type code
//   2+f..7+f   hardware id       8+f..15+f software id
//   16+f..20+f firmware version text
//   21+f       end-session flag (Fast Serial, Modem), full flag (Mobile),
//              start of the modem string list (Modem, Modem Printer); a
//              Modem status whose string list fits in the reply has no flag
//   22+f..29+f Mobile only: wands downloaded, start bank/location, end bank/location
class TzSDevInfo {
public:
    static constexpr int32_t MinStatusLen = 21;

    void Clear();
    // Stores and validates a status reply; true when vCommError is 0.
    // 1036: fewer than 21 bytes. 1037: the length does not match the bytes held
    // (the getters still answer from the stored bytes).
    bool ReadInSDevStatus(const TzByteList& Bl, TzCommError& vCommError);

    bool IsAMobileSerialDataCollector() const;
    bool IsASerialDataCollector() const;
    bool IsAModemOrSerialDataCollector() const;
    bool EndSessionHasOccured() const;

    std::string Version() const;
    float VersionNumber() const { return FVersionNumber; }
    std::string DataLen() const;
    std::string HardWareId() const;
    std::string SoftwareID() const;
    QwbSdevTypes DeviceType() const;
    std::string DeviceTypeStr() const;
    std::string ModemDialStr() const;
    std::string ModemInitStr() const;
    bool StatusAvailable() const { return FStatusAvailable; }
    bool MobileSerialDataCollectorFull() const;
    std::string WandsDownloaded() const;
    std::string WandsDownloadedStartBank() const;
    std::string WandsDownloadedStartLocation() const;
    std::string WandsDownloadedEndBank() const;
    std::string WandsDownloadedEndLocation() const;

    const TzByteList& StatusBytes() const { return FSDevStat; }

private:
    // Byte at a field index, shifted by the extended length factor.
    uint8_t FieldByte(int32_t Index) const;
    // The flag byte at 21+f, 0 when a 21-byte reply does not carry it.
    uint8_t FlagByte() const;
    uint16_t FieldWord(int32_t Index) const;
    std::string FieldText(int32_t Index, int32_t Width) const;
    std::string MobileNumber(int32_t Index, bool Word) const;
    std::string ModemString(int EntryIndex) const;
    // The modem string entry whose length byte is at Position: where its text
    // starts and how long it is; false when its length byte(s) are missing.
    bool ModemEntryAt(int32_t Position, int32_t& vFirst, int32_t& vLength) const;
    // The text of an entry lies wholly inside the reply.
    bool ModemEntryFits(int32_t First, int32_t Length) const;
    // Byte 21+f of a Modem downloader is the length of its first modem string
    // (not the end-session flag) when that string fits in the reply.
    bool CarriesModemStrings() const;

    TzByteList FSDevStat;
    bool FStatusAvailable = false;
    uint8_t FLenGT256Factor = 0;
    uint16_t FTotalLen = 0;
    float FVersionNumber = 0.0f;
};

} // namespace krt
