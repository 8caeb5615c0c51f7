// Button kinds, QWB payload decoding and encoding, and the shared conversions.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/TempDir.h"
#include "device/Dtumisc.h"
#include "link/Dtuconst.h"
#include "support/Language.h"

namespace krt {
namespace {

using namespace std::string_literals;

// A ROM identifier of the given family with a fixed serial number and CRC.
std::string RomOfFamily(unsigned char family)
{
    // Byte 0 is the family code; the other seven bytes are the same in every identifier, so only
    // the family varies between rows.
    return std::string(1, static_cast<char>(family)) + "\x11\x22\x33\x44\x55\x66\xA7"s;
}

const std::string kRamRom = RomOfFamily(0x08);   // kind 4, has memory
const std::string kNoRamRom = RomOfFamily(0x01); // kind 2, ROM only

// substr keeps the first 41 characters, the length to which device command strings are padded or
// cut in the encoding tests below.
const std::string kDialString41 = "ATDT 0049 30 1234567 , , , 99 #1 W9 *70 X4"s.substr(0, 41);

// ---- Kinds -----------------------------------------------------------------

TEST(ButtonKinds, FamilyCodeDecidesKindAndMemory)
{
    struct Row {
        std::string romId;
        int kind;
        bool withoutRam;
    };
    // The listed families map to kinds 1 to 8, and only 0x01 and 0x02 count as having no memory;
    // other families (0x1B, 0x00) and an empty id give kind 0 and still count as having memory.
    const std::vector<Row> rows = {
        {RomOfFamily(0x84), 1, false},
        {RomOfFamily(0x01), 2, true},
        {RomOfFamily(0x02), 3, true},
        {RomOfFamily(0x08), 4, false},
        {RomOfFamily(0x06), 5, false},
        {RomOfFamily(0x04), 6, false},
        {RomOfFamily(0x18), 7, false},
        {RomOfFamily(0x1A), 8, false},
        {RomOfFamily(0x1B), 0, false},
        {RomOfFamily(0x00), 0, false},
        {"", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(RomIdToHex(row.romId));
        EXPECT_EQ(ButtonKindOfRomId(row.romId), row.kind);
        EXPECT_EQ(IsButtonWithoutRam(row.romId), row.withoutRam);
    }
}

TEST(ButtonKinds, RomIdToHexGivesTwoUpperCaseDigitsPerCharacter)
{
    // Every byte, zero included, becomes two upper-case hex digits; "\x00\xff"s needs the s
    // literal so the zero byte is kept.
    EXPECT_EQ(RomIdToHex("\x01\x23\x45\x67\x89\xAB\xCD\xEF"s), "0123456789ABCDEF");
    EXPECT_EQ(RomIdToHex("\x00\xff"s), "00FF");
    EXPECT_EQ(RomIdToHex(""), "");
}

// ---- Command codes and names -------------------------------------------------

TEST(CommandButtons, CodeOfEachType)
{
    // The digit types cbt0 and cbt9 use 48 and 57, the character codes of '0' and '9'; values
    // outside the enum (32, -1) give 0, like cbtUnknown.
    const std::vector<std::pair<QwbCmdBtnTypes, int>> rows = {
        {cbtUnknown, 0},
        {cbtPrintSchedule, 10},
        {cbtToggleIDOnlyMode, 28},
        {cbtStartGuard, 30},
        {cbt0, 48},
        {cbt9, 57},
        {static_cast<QwbCmdBtnTypes>(32), 0},
        {static_cast<QwbCmdBtnTypes>(-1), 0},
    };
    for (const auto& [type, code] : rows) {
        SCOPED_TRACE(static_cast<int>(type));
        EXPECT_EQ(CommandButtonCode(type), code);
    }
}

TEST(CommandButtons, EveryTypeHasANameForItsCode)
{
    // Every integer from cbtPrintSchedule to cbt9 is taken as a type, and each must map to a code
    // with a non-empty name that is not the unknown text.
    for (int type = cbtPrintSchedule; type <= cbt9; ++type) {
        SCOPED_TRACE(type);
        const std::string name = CommandButtonName(CommandButtonCode(static_cast<QwbCmdBtnTypes>(type)), false);
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find("Unknown"), std::string::npos);
    }
}

TEST(CommandButtons, NamesInBothModes)
{
    struct Row {
        int code;
        std::string normal;
        std::string parkingMeter;
    };
    // Parking-meter mode renames some codes (10, 11, 13, 18) and keeps the rest. Unknown codes,
    // including 9, 31 and 58 just outside the known runs, get the fixed text with the decimal code
    // appended; code 0 names nothing in either mode.
    const std::vector<Row> rows = {
        {10, "Print Schedule", "Write Schedule"},
        {11, "Print Report", "Collect Data"},
        {12, "Print History", "Print History"},
        {13, "Set Time", "Synchronize Date/Time"},
        {18, "Spacer", "Reset Meter Statistics"},
        {30, "Start Guard", "Start Guard"},
        {48, "0", "0"},
        {57, "9", "9"},
        {99, "Unknown Command Button Type:99", "Unknown Command Button Type:99"},
        {9, "Unknown Command Button Type:9", "Unknown Command Button Type:9"},
        {31, "Unknown Command Button Type:31", "Unknown Command Button Type:31"},
        {58, "Unknown Command Button Type:58", "Unknown Command Button Type:58"},
        {0, "", ""}, // cbtUnknown names nothing
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(CommandButtonName(row.code, false), row.normal);
        EXPECT_EQ(CommandButtonName(row.code, true), row.parkingMeter);
    }
}

TEST(DeviceCommandButtons, KeywordsAndTexts)
{
    // The keyword is the text stored in the payload, and the type text is for display; only the
    // type text falls back to the unknown text for types outside the three, instead of throwing.
    EXPECT_EQ(DeviceCommandKeyword(dcbtModemDialStr), "MODEMDIAL");
    EXPECT_EQ(DeviceCommandKeyword(dcbtModemInitStr), "MODEMINIT");
    EXPECT_EQ(DeviceCommandKeyword(dcbtTogglePDTUPrintFmt), "TOGPRNFMT");
    EXPECT_EQ(DeviceCommandTypeText(dcbtModemDialStr), "Modem Dial String");
    EXPECT_EQ(DeviceCommandTypeText(dcbtModemInitStr), "Modem Initialization String");
    EXPECT_EQ(DeviceCommandTypeText(dcbtTogglePDTUPrintFmt), "Toggle PDTU Print Format");
    EXPECT_EQ(DeviceCommandTypeText(dcbtUnknown), "Unknown Device Command Type");
    EXPECT_EQ(DeviceCommandTypeText(static_cast<QwbDevCmdBtnTypes>(4)), "Unknown Device Command Type");
}

TEST(DeviceCommandButtons, UnknownTypeRaisesBeforeEncoding)
{
    // For each of these types, encoding throws EzDTUUtility with a fixed message, and the keyword
    // lookup throws too, caught as EzDTUBaseException.
    for (int type : {0, 4, -1}) {
        SCOPED_TRACE(type);
        const auto devType = static_cast<QwbDevCmdBtnTypes>(type);
        try {
            EncodeQWBDeviceCommandButton(devType, "ATZ");
            FAIL() << "no exception";
        } catch (const EzDTUUtility& e) {
            // The two blanks before the colon and the carriage return are part of the expected
            // message.
            EXPECT_STREQ(e.what(), "(DTUMisc) Error  :\rUnknown QWB Device Command Button Type");
        }
        EXPECT_THROW(DeviceCommandKeyword(devType), EzDTUBaseException);
    }
}

// ---- Decoding --------------------------------------------------------------

struct DescribeRow {
    std::string name;
    std::string romId;
    std::string ram;
    bool formatted;
    bool parkingMeter;
    bool result;
    std::string value;
    std::string description;
};

TEST(DescribeButtonData, Cases)
{
    // A 300-byte body: only 253 characters come back as the value, and the command code is read
    // from the first one, 'x', which is 120.
    const std::string longBody(300, 'x');
    // After the "QWB?" marker come a version byte and a type byte. Type 1 is a command. Type 2 is
    // a description, unless the body starts with 0x1E 0x1F; then it is a device command whose
    // keyword, matched case-insensitively, picks the kind. A marker without a non-empty body is an
    // invalid format. Memory that is unformatted or lacks the marker is a non-QWB button with the
    // raw data as value.
    const std::vector<DescribeRow> rows = {
        {"command button 10", kRamRom, "QWB?\x01\x01\x0a", true, false, true, "\x0a",
         "QWB Ver :1Command Button -Print Schedule"},
        {"command button 10, parking meter", kRamRom, "QWB?\x01\x01\x0a", true, true, true, "\x0a",
         "QWB Ver :1Command Button -Write Schedule"},
        {"command code 99", kRamRom, "QWB?\x01\x01\x63", true, false, true, "c",
         "QWB Ver :1Command Button -Unknown Command Button Type:99"},
        {"description with trailing blanks", kRamRom, "QWB?\x01\x02GATE-1      ", true, false, true, "GATE-1      ",
         "QWB Ver :1Description Button -GATE-1      "},
        {"modem dial, 41 characters", kRamRom, "QWB?\x01\x02\x1e\x1fMODEMDIAL" + kDialString41, true, false, true,
         "MODEMDIAL" + kDialString41, "QWB Ver :1Device Command Button -Modem Dial String - " + kDialString41},
        {"modem init, lower-case keyword", kRamRom, "QWB?\x01\x02\x1e\x1fmodeminitATZ", true, false, true,
         "modeminitATZ", "QWB Ver :1Device Command Button -Modem Initialization String - ATZ"},
        {"print format, keyword alone", kRamRom, "QWB?\x01\x02\x1e\x1fTOGPRNFMT", true, false, true, "TOGPRNFMT",
         "QWB Ver :1Device Command Button -Toggle PDTU Print Format"},
        {"unknown device keyword", kRamRom, "QWB?\x01\x02\x1e\x1fREBOOT", true, false, true, "REBOOT",
         "QWB Ver :1Device Command Button -unknown -REBOOT"},
        {"version 7, unknown type", kRamRom, "QWB?\x07\x09zz", true, false, true, "QWB?\x07\x09zz",
         "QWB Ver :7Unknown QWB Button Format-QWB?\x07\x09zz"},
        {"marker alone", kRamRom, "QWB?", true, false, true, "QWB?", "QWB Button with invalid format :QWB?"},
        {"marker and version", kRamRom, "QWB?\x01", true, false, true, "QWB?\x01",
         "QWB Button with invalid format :QWB?\x01"},
        {"marker, version and type", kRamRom, "QWB?\x01\x02", true, false, true, "QWB?\x01\x02",
         "QWB Button with invalid format :QWB?\x01\x02"},
        {"unformatted QWB memory", kRamRom, "QWB?\x01\x01\x0a", false, false, true, "QWB?\x01\x01\x0a",
         "Non QWB Button:QWB?\x01\x01\x0a"},
        {"formatted, no marker", kRamRom, "QWB!\x01\x01\x0a", true, false, true, "QWB!\x01\x01\x0a",
         "Non QWB Button:QWB!\x01\x01\x0a"},
        {"empty memory", kRamRom, "", true, false, true, "", "Non QWB Button:"},
        {"family 01 without memory", kNoRamRom, "QWB?\x01\x01\x0a", true, false, false, "", "Button with NO RAM"},
        {"unknown family has memory", RomOfFamily(0x33), "QWB?\x01\x02HALL", true, false, true, "HALL",
         "QWB Ver :1Description Button -HALL"},
        {"long body: 253 characters considered", kRamRom, "QWB?\x01\x01" + longBody, true, false, true,
         std::string(253, 'x'), "QWB Ver :1Command Button -Unknown Command Button Type:120"},
        {"body with zero bytes", kRamRom, "QWB?\x01\x02\x00\x00"s, true, false, true, "\x00\x00"s,
         "QWB Ver :1Description Button -\x00\x00"s},
    };
    for (const DescribeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Both outputs start as "stale", so each row shows the call overwrites them, even when it
        // returns false.
        std::string value = "stale";
        std::string description = "stale";
        EXPECT_EQ(DescribeButtonData(row.romId, row.ram, row.formatted, value, description, row.parkingMeter),
                  row.result);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(description, row.description);

        // ButtonDescriptionLine must give the same description when DescribeButtonData succeeds,
        // and empty text when it fails.
        EXPECT_EQ(ButtonDescriptionLine(row.romId, row.ram, row.formatted, row.parkingMeter),
                  row.result ? row.description : "");
    }
}

TEST(ButtonIdText, RomOnlyButtonsShowTheirHexIdOthersTheirValue)
{
    // Families 0x01 and 0x02 show their id in hex, even when formatted memory text is passed;
    // other buttons show the decoded value, or the raw text when unformatted.
    EXPECT_EQ(ButtonIdText(kNoRamRom, "", false, false), "01112233445566A7");
    EXPECT_EQ(ButtonIdText(RomOfFamily(0x02), "QWB?\x01\x02GATE", true, false), "02112233445566A7");
    EXPECT_EQ(ButtonDescriptionLine(kNoRamRom, "", false, false), "");
    EXPECT_EQ(ButtonIdText(kRamRom, "QWB?\x01\x02GATE-1      ", true, false), "GATE-1      ");
    EXPECT_EQ(ButtonIdText(kRamRom, "QWB?\x01\x01\x0a", true, true), "\x0a");
    EXPECT_EQ(ButtonIdText(kRamRom, "plain text", false, false), "plain text");
}

// ---- Lists -------------------------------------------------------------------

using Pairs = std::vector<std::pair<std::string, std::string>>; // caption, value

// Fills empty lists and pairs each caption with the value at the same index; the loop stops at the
// shorter list, so a length mismatch is only reported by the EXPECT_EQ above.
Pairs ListPairs(const std::string& romId, const std::string& ram, bool formatted, bool parkingMeter = false)
{
    std::vector<std::string> values;
    std::vector<std::string> captions;
    ButtonDataToLists(romId, ram, formatted, values, captions, parkingMeter);
    EXPECT_EQ(values.size(), captions.size());
    Pairs pairs;
    for (std::size_t i = 0; i < captions.size() && i < values.size(); ++i)
        pairs.emplace_back(captions[i], values[i]);
    return pairs;
}

TEST(ButtonDataToLists, Cases)
{
    struct Row {
        std::string name;
        std::string romId;
        std::string ram;
        bool formatted;
        Pairs pairs;
        bool parkingMeter = false;
    };
    const std::string togglePadded = "TOGPRNFMT" + std::string(41, ' ');
    // Marker with version, and marker with version and type, give no rows at all, while the marker
    // alone gives the invalid-format pair. A padded toggle keyword gives no String row. An unknown
    // type still reports a command button, with the raw data in a last row.
    const std::vector<Row> rows = {
        {"without memory", kNoRamRom, "", false, {{"Button Format", "None"}}},
        {"unformatted",
         kRamRom,
         "QWB?\x01\x01\x0a",
         false,
         {{"Button Format", "Not a QWB Button"}, {"Button Data", "QWB?\x01\x01\x0a"}}},
        {"marker alone",
         kRamRom,
         "QWB?",
         true,
         {{"Button Format", "QWB Button with invalid format"}, {"Button Data", "QWB?"}}},
        {"marker and version", kRamRom, "QWB?\x01", true, {}},
        {"marker, version and type", kRamRom, "QWB?\x01\x01", true, {}},
        {"command 10",
         kRamRom,
         "QWB?\x01\x01\x0a",
         true,
         {{"Button Format", "QWB Command Button"}, {"QWB Button Version", "1"}, {"Command Type", "Print Schedule"}}},
        {"command 10, parking meter",
         kRamRom,
         "QWB?\x01\x01\x0a",
         true,
         {{"Button Format", "QWB Command Button"}, {"QWB Button Version", "1"}, {"Command Type", "Write Schedule"}},
         true},
        {"modem dial",
         kRamRom,
         "QWB?\x01\x02\x1e\x1fMODEMDIAL" + kDialString41,
         true,
         {{"Button Format", "QWB Device Button"},
          {"QWB Button Version", "1"},
          {"Device Type", "Modem Dial String"},
          {"String", kDialString41}}},
        {"print format has no string",
         kRamRom,
         "QWB?\x01\x02\x1e\x1f" + togglePadded,
         true,
         {{"Button Format", "QWB Device Button"},
          {"QWB Button Version", "1"},
          {"Device Type", "Toggle PDTU Print Format"}}},
        {"unknown keyword",
         kRamRom,
         "QWB?\x01\x02\x1e\x1fREBOOT",
         true,
         {{"Button Format", "QWB Device Button"},
          {"QWB Button Version", "1"},
          {"Device Type", "Unknown"},
          {"Button Data", "REBOOT"}}},
        {"description",
         kRamRom,
         "QWB?\x01\x02GATE-1      ",
         true,
         {{"Button Format", "QWB Description Button"}, {"QWB Button Version", "1"}, {"Description", "GATE-1      "}}},
        {"unknown type",
         kRamRom,
         "QWB?\x02\x05zz",
         true,
         {{"Button Format", "QWB Command Button"},
          {"QWB Button Version", "2"},
          {"Command Type", "Unknown"},
          {"Button Data", "QWB?\x02\x05zz"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ListPairs(row.romId, row.ram, row.formatted, row.parkingMeter), row.pairs);
    }
}

TEST(ButtonDataToLists, AppendsToWhatTheListsHold)
{
    // The lists start with different lengths; the call only appends one entry to each and keeps
    // what was there, so they stay unequal.
    std::vector<std::string> values = {"v0"};
    std::vector<std::string> captions = {"c0", "c1"};
    ButtonDataToLists(kNoRamRom, "", false, values, captions, false);
    EXPECT_EQ(values, (std::vector<std::string>{"v0", "None"}));
    EXPECT_EQ(captions, (std::vector<std::string>{"c0", "c1", "Button Format"}));
}

// ---- Encoding and the round trip -------------------------------------------

TEST(QwbEncoding, PayloadBytes)
{
    // Descriptions are padded with blanks or cut to 12 characters; the custom command copies its
    // text unchanged, trailing zero byte included.
    EXPECT_EQ(EncodeQWBDescButton("GATE-1"), "QWB?\x01\x02GATE-1      ");
    EXPECT_EQ(EncodeQWBDescButton("A DESCRIPTION TOO LONG"), "QWB?\x01\x02"
                                                             "A DESCRIPTIO");
    EXPECT_EQ(EncodeQWBDescButton(""), "QWB?\x01\x02" + std::string(12, ' '));
    EXPECT_EQ(EncodeQWBCommandButton(cbtStartGuard), "QWB?\x01\x01\x1e");
    EXPECT_EQ(EncodeQWBCommandButton(cbt0), "QWB?\x01\x01"
                                            "0");
    EXPECT_EQ(EncodeQWBCustomCommandButton("free text\x00"s), "QWB?\x01\x01"
                                                              "free text\x00"s);

    // A device payload is the marker, version 1, type 2, the bytes 0x1E 0x1F, the 9-character
    // keyword and the string padded or cut to 41: 4+2+2+9+41 = 58 bytes, so "ATDT123" gets 34
    // blanks.
    const std::string dial = EncodeQWBDeviceCommandButton(dcbtModemDialStr, "ATDT123");
    EXPECT_EQ(dial, "QWB?\x01\x02\x1e\x1fMODEMDIAL"
                    "ATDT123" +
                        std::string(34, ' '));
    EXPECT_EQ(dial.size(), 4u + 2 + 2 + 9 + 41);
    const std::string longInit(60, 'Z');
    // The 60 characters are cut to the first 41.
    EXPECT_EQ(EncodeQWBDeviceCommandButton(dcbtModemInitStr, longInit),
              "QWB?\x01\x02\x1e\x1fMODEMINIT" + std::string(41, 'Z'));
}

TEST(QwbEncoding, WrittenPayloadsDecodeToWhatWasWritten)
{
    // Decoding what was encoded gives the names back; descriptions keep their padding to 12, and a
    // device string keeps its padding to 41 ("ATZ" plus 38 blanks).
    EXPECT_EQ(ButtonDescriptionLine(kRamRom, EncodeQWBCommandButton(cbtStartIncident), true, false),
              "QWB Ver :1Command Button -Start Incident");
    EXPECT_EQ(ButtonDescriptionLine(kRamRom, EncodeQWBCommandButton(cbt7), true, true), "QWB Ver :1Command Button -7");
    EXPECT_EQ(ButtonIdText(kRamRom, EncodeQWBDescButton("LOBBY"), true, false), "LOBBY       ");
    EXPECT_EQ(ListPairs(kRamRom, EncodeQWBDeviceCommandButton(dcbtModemInitStr, "ATZ"), true),
              (Pairs{{"Button Format", "QWB Device Button"},
                     {"QWB Button Version", "1"},
                     {"Device Type", "Modem Initialization String"},
                     {"String", "ATZ" + std::string(38, ' ')}}));
}

// ---- Translation -------------------------------------------------------------

// Loads a translation table for one test and goes back to English afterwards.
class TranslationTableScope {
public:
    // Table lines pair the English text and its translation, joined by "~|~"; the table file lives
    // in the scope's own scratch directory.
    explicit TranslationTableScope(const std::string& table)
    {
        testing::WriteFile(dir_ / "Table.txt", table);
        LoadLanguageTable((dir_ / "Table.txt").string());
    }
    // The destructor loads a path that is never written, missing.txt.
    ~TranslationTableScope() { LoadLanguageTable((dir_ / "missing.txt").string()); }

private:
    testing::TempDir dir_;
};

TEST(ButtonTexts, EveryFixedPartIsTranslatedButValuesAreNot)
{
    // The fixed parts are translated, such as prefixes, captions, format names, the unknown prefix
    // and the parking-meter name. The decoded value GATE stays as stored even though the table has
    // an entry for it, and so does the number after the unknown prefix.
    TranslationTableScope table("QWB Ver :~|~QWB Vers.:\n"
                                "Command Button -~|~Befehlsknopf -\n"
                                "Write Schedule~|~Zeitplan schreiben\n"
                                "Description Button -~|~Beschreibung -\n"
                                "GATE~|~TOR\n"
                                "Button Format~|~Knopfformat\n"
                                "QWB Description Button~|~QWB-Beschreibungsknopf\n"
                                "Unknown Command Button Type:~|~Unbekannt:\n");
    EXPECT_EQ(ButtonDescriptionLine(kRamRom, "QWB?\x01\x01\x0a", true, true),
              "QWB Vers.:1Befehlsknopf -Zeitplan schreiben");
    EXPECT_EQ(ButtonDescriptionLine(kRamRom, "QWB?\x01\x02GATE", true, false), "QWB Vers.:1Beschreibung -GATE");
    EXPECT_EQ(CommandButtonName(99, false), "Unbekannt:99");
    EXPECT_EQ(ListPairs(kRamRom, "QWB?\x01\x02GATE", true).front(),
              (std::pair<std::string, std::string>{"Knopfformat", "QWB-Beschreibungsknopf"}));
}

// ---- Conversions of wand replies ----------------------------------------

TEST(WandReplyConversions, FourCharacterNumbersAreLowByteFirst)
{
    // Four characters are read low byte first: bytes 01 02 03 04 give 0x04030201.
    EXPECT_EQ(BasicCVL("\x01\x02\x03\x04"), 0x04030201u);
    EXPECT_EQ(BasicCVL("\xff\xff\xff\xff"), 0xFFFFFFFFu);
    EXPECT_EQ(WandTimeStampSeconds("\x00\x00\x00\x00"s), 0u);
    // The bytes 80 51 01 00, read low byte first, are 0x00015180, which is 86400.
    EXPECT_EQ(WandTimeStampSeconds("\x80\x51\x01\x00"s), 86400u);
}

TEST(WandReplyConversions, FourCharacterConversionsRefuseOtherLengths)
{
    // Empty, three- and five-character strings are all refused; both conversions throw
    // EzDTUUtility, each with its own message.
    for (const std::string& text : {""s, "abc"s, "abcde"s}) {
        SCOPED_TRACE(text.size());
        try {
            BasicCVL(text);
            ADD_FAILURE() << "BasicCVL accepted it";
        } catch (const EzDTUUtility& e) {
            EXPECT_STREQ(e.what(), "(DTUMisc) Error  :\rBasicCVL rtn: String length not 4");
        }
        try {
            WandTimeStampSeconds(text);
            ADD_FAILURE() << "WandTimeStampSeconds accepted it";
        } catch (const EzDTUUtility& e) {
            EXPECT_STREQ(e.what(), "(DTUMisc) Error  :\rBad date in Wand data class");
        }
    }
}

} // namespace
} // namespace krt
