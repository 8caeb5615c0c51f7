#pragma once
// 1-Wire button payloads (the QWB format written to and read from memory
// buttons on the downloader) and the four-character number conversions of wand
// replies.
//
// Texts here hold one character per byte: a ROM identifier is 8 characters, a
// button's memory is one character per memory byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krt {

// ---- Conversions of wand replies ------------------------------------------
//
// The text width rules and the hexadecimal form live in device/TextRules.h.

// Four characters, low byte first, as an unsigned number. Raises EzDTUUtility
// "BasicCVL rtn: String length not 4" unless given exactly 4 characters.
std::uint32_t BasicCVL(std::string_view fourChars);
// The seconds of a wand time stamp (4 characters, low byte first). Raises
// EzDTUUtility "Bad date in Wand data class" unless given exactly 4 characters.
std::uint32_t WandTimeStampSeconds(std::string_view fourChars);

// ---- Button kinds ---------------------------------------------------------

std::string RomIdToHex(std::string_view romId);
// Kind 0..8 by the 1-Wire family code (first character); 0 for an empty
// identifier or a family the downloader has no special handling for.
int ButtonKindOfRomId(std::string_view romId);
bool IsButtonWithoutRam(std::string_view romId);

// ---- Command buttons ------------------------------------------------------

enum QwbCmdBtnTypes : int {
    cbtUnknown = 0,
    cbtPrintSchedule,
    cbtPrintReport,
    cbtPrintHistory,
    cbtSetTime,
    cbtSetDate,
    cbtSetSecurityCode,
    cbtSetHardwareID,
    cbtProgramSchedule,
    cbtSpacer,
    cbtInsertStation,
    cbtDeleteStation,
    cbtSetSequential,
    cbtSetRandom,
    cbtEnter,
    cbtClearCommand,
    cbtToggleSecureMode,
    cbtSetInterval,
    cbtToggleHistoricalMode,
    cbtToggleIDOnlyMode,
    cbtStartIncident,
    cbtStartGuard,
    cbt0,
    cbt1,
    cbt2,
    cbt3,
    cbt4,
    cbt5,
    cbt6,
    cbt7,
    cbt8,
    cbt9,
};

// The code byte written to the button; 0 for cbtUnknown and for values
// outside the enumeration.
std::uint8_t CommandButtonCode(QwbCmdBtnTypes type);
// The translated name of a command code; a few names differ in parking meter
// mode. Code 0 (cbtUnknown) has an empty name.
std::string CommandButtonName(int code, bool parkingMeterMode);

// ---- Device command buttons -----------------------------------------------

enum QwbDevCmdBtnTypes : int {
    dcbtUnknown = 0,
    dcbtModemDialStr = 1,
    dcbtModemInitStr = 2,
    dcbtTogglePDTUPrintFmt = 3,
};

// The 9-letter keyword written to the button. Raises EzDTUUtility for a type
// outside 1..3.
std::string DeviceCommandKeyword(QwbDevCmdBtnTypes type);
std::string DeviceCommandTypeText(QwbDevCmdBtnTypes type);

// ---- Decoding of a button's memory ----------------------------------------
//
// Each routine takes the ROM identifier, the memory text, whether the memory
// was formatted (began with a length byte matching the rest) and whether
// parking meter mode is on (it names a few command buttons differently; the
// device API passes the setting of its connection).

// vValue gets the button's value, vDescription a one-line description. False
// only for a button without memory.
bool DescribeButtonData(std::string_view romId, std::string_view ramText, bool isFormatted, std::string& vValue,
                        std::string& vDescription, bool parkingMeterMode);
std::string ButtonDescriptionLine(std::string_view romId, std::string_view ramText, bool isFormatted,
                                  bool parkingMeterMode);
std::string ButtonIdText(std::string_view romId, std::string_view ramText, bool isFormatted, bool parkingMeterMode);
// Appends caption/value pairs describing the button to two parallel lists.
void ButtonDataToLists(std::string_view romId, std::string_view ramText, bool isFormatted,
                       std::vector<std::string>& valueList, std::vector<std::string>& captionList,
                       bool parkingMeterMode);

// ---- Encoding for the button writers --------------------------------------

std::string EncodeQWBDescButton(std::string_view descStr);
std::string EncodeQWBCommandButton(QwbCmdBtnTypes cmdBtnType);
std::string EncodeQWBCustomCommandButton(std::string_view userString);
// Raises EzDTUUtility for a type outside 1..3.
std::string EncodeQWBDeviceCommandButton(QwbDevCmdBtnTypes devCmdBtnType, std::string_view cmdStr);

} // namespace krt
