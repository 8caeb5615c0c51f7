// The device API's service, button and modem operations against the
// downloader simulator over a pseudo-terminal: what goes on the wire, the
// checks that keep a command from being sent, and what comes back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/KrtSim.h"
#include "common/TempDir.h"
#include "device/Dtus.h"
#include "link/DtuSettings.h"
#include "platform/AppPaths.h"

namespace krt {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using testing::KrtSim;

// The simulator is created on this port number and the device object opens the same one.
constexpr int kComNumber = 11;

// Device and wand command of one command frame the simulator received.
struct Sent {
    // Filled from the "deviceCommand" and "command" keys of each "command" event.
    int device;
    int wand;
    bool operator==(const Sent&) const = default;
};
void PrintTo(const Sent& s, std::ostream* os)
{
    *os << "{" << s.device << "," << s.wand << "}";
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // UTC keeps the date and time texts sent to the wand fixed on every host.
        setenv("TZ", "UTC", 1);
        tzset();
        SetApplicationDirectory(dir.str());
        // Short command spacing and a single retry for a missing wand or button keep the refused
        // cases short.
        settings.CommandSpacingMs = 10;
        settings.MissingWandOrBtnRetires = 1;
    }
    void TearDown() override
    {
        // The device object goes before the simulator it talks to, in Start as well as here.
        dtu.reset();
        sim.reset();
        SetApplicationDirectory("");
    }

    // Each call builds a new simulator from the scenario and a new device object from the current
    // settings. A change to settings made before Start therefore takes effect.
    void Start(const json& scenario)
    {
        dtu.reset();
        sim.reset();
        sim = std::make_unique<KrtSim>(scenario.dump(), dir.str(), kComNumber);
        dtu = std::make_unique<TzSSDTU>(settings);
        dtu->SetCommNo(kComNumber);
        dtu->SetOpen(true);
    }

    std::vector<Sent> Commands() const
    {
        std::vector<Sent> out;
        for (const json& e : sim->Events("command"))
            out.push_back({e["deviceCommand"], e["command"]});
        return out;
    }
    // True if any command frame so far carried this device and wand command pair.
    bool Received(int device, int wand) const
    {
        const auto all = Commands();
        return std::find(all.begin(), all.end(), Sent{device, wand}) != all.end();
    }

    testing::TempDir dir;
    TzLinkSettings settings;
    std::unique_ptr<KrtSim> sim;
    std::unique_ptr<TzSSDTU> dtu;
};

// Scenario part for a downloader of the given type; the default version is 2.040.
json Downloader(int type, const std::string& version = "2.040")
{
    return {{"type", type}, {"version", version}};
}

// Adds the ROM id to whatever other button fields the case gives.
json Button(const std::string& rom, json extra = json::object())
{
    extra["rom"] = rom;
    return extra;
}

TEST_F(ServiceTest, SimpleCommandsGoOutWithTheirNumbersAndParameters)
{
    Start({{"wand", {{"version", "3.100"}}}});
    ASSERT_TRUE(dtu->SetRfIdWandAutoReadOn(0)) << dtu->CommError();
    ASSERT_TRUE(dtu->SetRfIdWandAutoReadOn(9));
    ASSERT_TRUE(dtu->SetRfIdWandAutoReadOff());
    ASSERT_TRUE(dtu->Beep());
    ASSERT_TRUE(dtu->QuadBeep());
    ASSERT_TRUE(dtu->DeviceBeep());
    ASSERT_TRUE(dtu->DeviceErrorBeep());
    ASSERT_TRUE(dtu->DeviceQuadBeep());
    ASSERT_TRUE(dtu->DeviceBuzz());
    ASSERT_TRUE(dtu->SetWandHwId("WND777"));
    ASSERT_TRUE(dtu->SetWandSwId("SW000042"));
    ASSERT_TRUE(dtu->SetDeviceHwId("DTU555"));
    ASSERT_TRUE(dtu->SetDeviceSwId("DSW00001"));
    ASSERT_TRUE(dtu->SetWandDate(TzDateTime::FromCivil(2024, 3, 15, 14, 2, 9)));
    ASSERT_TRUE(dtu->SetWandTime(TzDateTime::FromCivil(2024, 3, 15, 14, 2, 9)));

    const auto commands = sim->Events("command");
    std::vector<json> params;
    for (const json& e : commands)
        params.push_back(e.value("params", json()));
    EXPECT_EQ(params[0], json({2, 0, 0})); // 0 seconds is sent as 2
    EXPECT_EQ(params[1], json({9, 0, 0}));
    EXPECT_EQ(params[2], json({0, 0, 0}));
    // Auto-read on goes out twice, then off, with the beeps in the order they were called. Id and
    // clock setters use device command 4.
    EXPECT_THAT(Commands(), ElementsAre(Sent{3, 230}, Sent{3, 230}, Sent{3, 229}, Sent{3, 252}, Sent{3, 251},
                                        Sent{3, 155}, Sent{3, 156}, Sent{3, 157}, Sent{3, 158}, Sent{4, 16},
                                        Sent{4, 15}, Sent{4, 154}, Sent{4, 153}, Sent{4, 14}, Sent{4, 13}));
    std::vector<std::string> ids;
    for (const json& e : sim->Events("idSet"))
        ids.push_back(e["target"].get<std::string>() + " " + e["text"].get<std::string>());
    EXPECT_THAT(ids, ElementsAre("wand WND777", "wand SW000042", "downloader DTU555", "downloader DSW00001"));
    std::vector<std::string> clock;
    for (const json& e : sim->Events("clockSet"))
        clock.push_back(e["text"]);
    // 2024-03-15 14:02:09 goes out as month, day, two-digit year and then as hours, minutes,
    // seconds.
    EXPECT_THAT(clock, ElementsAre("031524", "140209"));
}

TEST_F(ServiceTest, ToggleSpeakerOnlyAboveWandFirmware309)
{
    struct Case {
        const char* version;
        bool sent;
    };
    // The wand status (5, 255) is read first every time. "3.090" equals 3.09 and is refused; only
    // a version above it sends (3, 32).
    for (const Case& c : {Case{"3.09", false}, Case{"3.090", false}, Case{"3.091", true}}) {
        SCOPED_TRACE(c.version);
        Start({{"wand", {{"version", c.version}}}});
        EXPECT_EQ(dtu->ToggleSpeaker(), c.sent);
        EXPECT_EQ(Received(3, 32), c.sent);
        EXPECT_TRUE(Received(5, 255));
        if (!c.sent) {
            EXPECT_EQ(dtu->CommError(), DevUnsupportedByFirmware);
        }
    }
    Start(json::object()); // no wand: the status read fails, nothing else is sent
    EXPECT_FALSE(dtu->ToggleSpeaker());
    EXPECT_EQ(dtu->CommError(), WandOrButtonWaitTimeOut);
    EXPECT_FALSE(Received(3, 32));
}

TEST_F(ServiceTest, ScheduleGoesOutInBlocksOfTwelveAndReadsBack)
{
    Start({{"wand", json::object()}});
    std::vector<std::string> records;
    for (int i = 1; i <= 25; ++i) {
        char rec[32];
        std::snprintf(rec, sizeof rec, "STATION %02d 08:00 %03d", i, i);
        records.push_back(std::string(rec).substr(0, 20));
        ASSERT_EQ(records.back().size(), 20u);
    }
    ASSERT_TRUE(dtu->WriteWandSchedule(records)) << dtu->CommError();
    std::vector<std::vector<int>> blocks;
    for (const json& e : sim->Events("scheduleBlock"))
        blocks.push_back({e["first"], e["records"], e["total"], e["params"][1], e["params"][2]});
    EXPECT_THAT(blocks, ElementsAre(std::vector<int>{1, 12, 25, 1, 25}, std::vector<int>{13, 12, 25, 13, 25},
                                    std::vector<int>{25, 1, 25, 25, 25}));
    EXPECT_TRUE(sim->Events("scheduleBlock").back()["complete"]);

    ASSERT_TRUE(dtu->GetWandSchedule()) << dtu->CommError();
    EXPECT_TRUE(Received(1, 10));
    EXPECT_EQ(dtu->WandInfo().WandData().Count(), 25);
    EXPECT_TRUE(dtu->WandInfo().ScheduleAvailable());
}

TEST_F(ServiceTest, ScheduleListsThatCannotBeSentSendNothing)
{
    Start({{"wand", json::object()}});
    const std::string ok(20, 'S');
    struct Case {
        std::vector<std::string> list;
        TzCommError code;
    };
    // Empty lists and lists over 256 records are refused, as are records of 19 or 21 characters.
    // All these checks run before anything goes on the wire.
    const Case cases[] = {{{}, StringListRequired},
                          {std::vector<std::string>(257, ok), StringListRequired},
                          {{ok, std::string(19, 'S')}, ScheduleRecordLenInvalid},
                          {{ok, std::string(21, 'S')}, ScheduleRecordLenInvalid}};
    for (const Case& c : cases) {
        EXPECT_FALSE(dtu->WriteWandSchedule(c.list));
        EXPECT_EQ(dtu->CommError(), c.code);
    }
    EXPECT_TRUE(Commands().empty());
    // 256 records, the largest accepted list, split as 21 × 12 + 4.
    ASSERT_TRUE(dtu->WriteWandSchedule(std::vector<std::string>(256, ok))) << dtu->CommError();
    EXPECT_EQ(sim->Events("scheduleBlock").size(), 22u); // 21 blocks of 12 and one of 4
    EXPECT_TRUE(sim->Events("scheduleBlock").back()["complete"]);
}

TEST_F(ServiceTest, PrinterTextsOnlyForModemPrintersAndMessagesSplitAt508)
{
    // Type 2 is refused only after a status read (5, 150); each refused call causes one.
    Start({{"downloader", Downloader(2)}});
    EXPECT_FALSE(dtu->SendDevicePcBtnText("HELLO"));
    EXPECT_EQ(dtu->CommError(), OnlyOnModemPrinterDtu);
    EXPECT_FALSE(dtu->SendDevicePcMsg("HELLO"));
    EXPECT_EQ(dtu->CommError(), OnlyOnModemPrinterDtu);
    EXPECT_THAT(Commands(), ElementsAre(Sent{5, 150}, Sent{5, 150}));

    Start({{"downloader", Downloader(1)}});
    struct Refused {
        bool message;
        std::string text;
        TzCommError code;
    };
    // Limits shown by these cases: button text up to 500 characters, message up to 1000, and
    // neither empty. With a modem printer no frame at all is sent, so the length checks come
    // before any status read.
    for (const Refused& r :
         {Refused{false, "", ZeroPcStringLen}, Refused{false, std::string(501, 'T'), PcTextTooLong},
          Refused{true, "", ZeroPcStringLen}, Refused{true, std::string(1001, 'M'), PcMessageTooLong}}) {
        EXPECT_FALSE(r.message ? dtu->SendDevicePcMsg(r.text) : dtu->SendDevicePcBtnText(r.text));
        EXPECT_EQ(dtu->CommError(), r.code);
    }
    EXPECT_TRUE(Commands().empty());

    ASSERT_TRUE(dtu->SendDevicePcBtnText(std::string(500, 'T'))) << dtu->CommError();
    std::string message;
    // The 600-character message is sent in two parts of 508 and 92 characters, numbered 0 and 1.
    for (int i = 0; i < 600; ++i)
        message += static_cast<char>('A' + i % 26);
    ASSERT_TRUE(dtu->SendDevicePcMsg(message)) << dtu->CommError();
    ASSERT_TRUE(dtu->SendDevicePcMsg("SHORT"));
    const auto parts = sim->Events("pcMessage");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]["part"], 0);
    EXPECT_EQ(parts[0]["text"], message.substr(0, 508));
    EXPECT_EQ(parts[1]["part"], 1);
    EXPECT_EQ(parts[1]["text"], message.substr(508));
    EXPECT_EQ(parts[2]["text"], "SHORT");
    EXPECT_EQ(sim->Events("printerText").at(0)["length"], 500);
}

TEST_F(ServiceTest, ModemStringsOnlyForModemDownloadersInTheirTextField)
{
    Start({{"downloader", Downloader(2)}});
    // A fast serial downloader refuses both modem strings, and neither (4, 151) nor (4, 152) is
    // sent.
    EXPECT_FALSE(dtu->SetDeviceModemDialStr("ATDT5551234"));
    EXPECT_EQ(dtu->CommError(), OnlyOnModemDtu);
    EXPECT_FALSE(dtu->SetDeviceModemInitStr("ATZ"));
    EXPECT_EQ(dtu->CommError(), OnlyOnModemDtu);
    EXPECT_FALSE(Received(4, 151) || Received(4, 152));

    for (int type : {1, 3}) {
        Start({{"downloader", Downloader(type)}, {"wand", json::object()}});
        ASSERT_TRUE(dtu->SetDeviceModemDialStr("  ATDT5551234\t")) << dtu->CommError();
        ASSERT_TRUE(dtu->SetDeviceModemInitStr("ATZ\r  keep as given\r"));
        ASSERT_TRUE(dtu->SetAutoDialStr(std::string(50, '9')));
        const auto set = sim->Events("modemStringSet");
        ASSERT_EQ(set.size(), 2u);
        // The dial string is trimmed at both ends, ended with CR and padded with blanks to 41
        // characters: 12 + 29.
        EXPECT_EQ(set[0]["text"], "ATDT5551234\r" + std::string(29, ' '));
        // Inner blanks and CRs of the init string are kept; 20 characters plus 21 blanks again
        // make 41.
        EXPECT_EQ(set[1]["text"], "ATZ\r  keep as given\r" + std::string(21, ' '));
        EXPECT_EQ(sim->Events("autoDialSet").at(0)["text"], std::string(41, '9')); // cut to 41: no room for the CR
        // The downloader's status now carries the new dial string.
        ASSERT_TRUE(dtu->GetDeviceStatus());
        EXPECT_EQ(dtu->SmartDeviceInfo().ModemDialStr(), "ATDT5551234");
    }
}

TEST_F(ServiceTest, AutoDialStringReadsBackTrimmed)
{
    // The auto-dial text is read back with (5, 250). Its inner blank and hyphen survive, and "old"
    // is overwritten.
    Start({{"wand", {{"autoDialStr", ""}}}});
    ASSERT_TRUE(dtu->SetAutoDialStr("ATDT 555-0100"));
    std::string back = "old";
    ASSERT_TRUE(dtu->GetAutoDialStr(back)) << dtu->CommError();
    EXPECT_EQ(back, "ATDT 555-0100");
    EXPECT_TRUE(Received(5, 250));
}

// A wand without an auto-dial string answers with a dataset of length 0 or
// with none: both read as an empty text.
TEST_F(ServiceTest, EmptyAutoDialStringReadsAsAnEmptyText)
{
    const struct {
        const char* name;
        json faults;
    } cases[] = {
        {"dataset of length 0", json::array()},
        {"no dataset", json::array({{{"command", 250}, {"action", "flags"}, {"value", 0}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start({{"wand", {{"autoDialStr", ""}}}, {"faults", c.faults}});
        std::string back = "old";
        EXPECT_TRUE(dtu->GetAutoDialStr(back)) << dtu->CommError();
        EXPECT_EQ(dtu->CommError(), NoCommError);
        EXPECT_EQ(back, "");
    }
}

TEST_F(ServiceTest, DownloadModeByFirmware)
{
    // Below firmware 2.039, GetDeviceDownloadMode reports dtddmNotSupported without a mode query.
    // Setting a real mode is refused by firmware, and dtddmNotSupported itself is never a value
    // that can be set.
    Start({{"downloader", {{"version", "2.038"}}}});
    TuDtuDeviceDownloadModeType mode = dtddmWandsWithOneHeadOnly;
    ASSERT_TRUE(dtu->GetDeviceDownloadMode(mode));
    EXPECT_EQ(mode, dtddmNotSupported);
    EXPECT_FALSE(dtu->SetDeviceDownloadMode(dtddmWandsWithTwoHeadsOnly));
    EXPECT_EQ(dtu->CommError(), DevUnsupportedByFirmware);
    EXPECT_FALSE(dtu->SetDeviceDownloadMode(dtddmNotSupported));
    EXPECT_EQ(dtu->CommError(), DevInvalidValueParm);
    EXPECT_THAT(Commands(), ElementsAre(Sent{5, 150}, Sent{5, 150})); // never 148 or 149

    // From 2.039 on, the mode is read with (5, 148) and written with (4, 149); the simulator
    // stores 1 for dtddmWandsWithTwoHeadsOnly.
    Start({{"downloader", {{"version", "2.039"}, {"downloadMode", 2}}}});
    ASSERT_TRUE(dtu->GetDeviceDownloadMode(mode)) << dtu->CommError();
    EXPECT_EQ(mode, dtddmWandsWithOneHeadOnly);
    ASSERT_TRUE(dtu->SetDeviceDownloadMode(dtddmWandsWithTwoHeadsOnly)) << dtu->CommError();
    std::string text;
    int32_t index = -1;
    ASSERT_TRUE(dtu->GetDeviceDownloadModeStr(text, index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(text, TuDtuDeviceDownloadMode().GetTypeText(1));
    EXPECT_EQ(sim->Events("downloadModeSet").at(0)["mode"], 1);
    EXPECT_TRUE(Received(5, 148) && Received(4, 149));
}

TEST_F(ServiceTest, DownloadModeReplyWithoutItsByteIsRefused)
{
    // With the flags of command 148 cleared, the reply has no mode byte.
    Start({{"downloader", {{"version", "2.040"}}},
           {"faults", json::array({json{{"command", 148}, {"action", "flags"}, {"value", 0}}})}});
    std::string text = "x";
    int32_t index = 7;
    EXPECT_FALSE(dtu->GetDeviceDownloadModeStr(text, index));
    EXPECT_EQ(dtu->CommError(), DevUnexpectedDataLen);
    // Both outputs are reset even though the call fails.
    EXPECT_EQ(text, "");
    EXPECT_EQ(index, 0);
}

TEST_F(ServiceTest, HistoryAndLastDownloadRecordReads)
{
    Start({{"wand", {{"records", {{"count", 5}}}}}});
    ASSERT_TRUE(dtu->GetWandData(5, 0));
    ASSERT_TRUE(dtu->ClearWandData());
    ASSERT_TRUE(dtu->GetLastDownLoadWandData()) << dtu->CommError();
    EXPECT_EQ(dtu->WandInfo().WandData().Count(), 5);
    ASSERT_TRUE(dtu->GetHistoryWandData()) << dtu->CommError();
    EXPECT_EQ(dtu->WandInfo().WandData().Count(), 5);
    const auto commands = sim->Events("command");
    EXPECT_EQ(commands[commands.size() - 2]["params"], json({255, 0, 0})); // command 12
    const std::vector<Sent> all = Commands();
    // A history read is framed by (1, 253) before command 12 and (1, 254) after it.
    EXPECT_THAT(std::vector<Sent>(all.end() - 3, all.end()), ElementsAre(Sent{1, 253}, Sent{3, 12}, Sent{1, 254}));

    Start({{"wand", json::object()},
           {"faults", json::array({json{{"command", 12}, {"action", "embeddedError"}, {"value", 48}}})}});
    EXPECT_FALSE(dtu->GetHistoryWandData());
    EXPECT_EQ(dtu->CommError(), DevErrFunctionNotAvailable);
    EXPECT_FALSE(Received(1, 254));
}

// One ROM-and-memory read outcome; readsRam tells whether the memory read (7, 0) went out.
struct ButtonReadCase {
    const char* name;
    json button;
    bool ok;
    TzCommError code;
    bool ramButton;
    bool formatted;
    std::string ram;
    bool readsRam;
};

class ButtonReadTest : public ServiceTest, public ::testing::WithParamInterface<ButtonReadCase> {};

TEST_P(ButtonReadTest, RomThenMemory)
{
    const ButtonReadCase& c = GetParam();
    Start({{"button", c.button}});
    std::string rom = "x", ram = "x";
    // Outputs start at values the call must overwrite, so each expected field proves it was
    // written.
    bool ramButton = true, formatted = true;
    EXPECT_EQ(dtu->ReadButtonRAMandROM(rom, ram, ramButton, formatted), c.ok);
    EXPECT_EQ(dtu->CommError(), c.code);
    EXPECT_EQ(Received(7, 0), c.readsRam);
    if (!c.ok)
        return;
    EXPECT_EQ(RomIdToHex(rom), c.button["rom"].get<std::string>());
    EXPECT_EQ(ramButton, c.ramButton);
    EXPECT_EQ(formatted, c.formatted);
    EXPECT_EQ(ram, c.ram);
}

// Family 01 has no memory and skips the memory read. For the kinds named 7 and 8, codes 4 and 5
// count as unformatted but are still reported as the error. Any other code fails, as does code 4
// on kind 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ButtonReadTest,
    ::testing::Values(ButtonReadCase{"DescriptionButtonKind4",
                                     Button("08A1A2A3A4A5A6A7", {{"ram", "QWB?\u0001\u0002GATE-1      "}}), true, 0,
                                     true, true, "QWB?\x01\x02GATE-1      ", true},
                      ButtonReadCase{"NoMemoryFamily01", Button("0102030405060708"), true, 0, false, false, "", false},
                      ButtonReadCase{"UnformattedMemory", Button("0611223344556677", {{"formatted", false}}), true, 0,
                                     true, false, "", true},
                      ButtonReadCase{"Kind7Code4IsUnformatted", Button("1811223344556677", {{"ramError", 4}}), true, 4,
                                     true, false, "", true},
                      ButtonReadCase{"Kind8Code5IsUnformatted", Button("1A11223344556677", {{"ramError", 5}}), true, 5,
                                     true, false, "", true},
                      ButtonReadCase{"Kind8OtherCodeFails", Button("1A11223344556677", {{"ramError", 6}}), false, 6,
                                     true, false, "", true},
                      ButtonReadCase{"Kind4Code4Fails", Button("0811223344556677", {{"ramError", 4}}), false, 4, true,
                                     false, "", true}),
    [](const ::testing::TestParamInfo<ButtonReadCase>& info) { return info.param.name; });

TEST_F(ServiceTest, ButtonInfoDescribesTheButton)
{
    Start({{"button", Button("08A1A2A3A4A5A6A7", {{"ram", "QWB?\u0001\u0002GATE-1      "}})}});
    std::string rom, hex, ram, desc, id;
    bool ramButton = false, formatted = false;
    ASSERT_TRUE(dtu->ReadButtonInfo(rom, hex, ram, desc, id, ramButton, formatted)) << dtu->CommError();
    EXPECT_EQ(hex, "08A1A2A3A4A5A6A7");
    // The reader's texts must equal those the shared helpers build from the same ROM and memory
    // with this object's parking-meter setting.
    EXPECT_EQ(desc, ButtonDescriptionLine(rom, ram, true, dtu->ParkingMeterMode()));
    EXPECT_EQ(id, ButtonIdText(rom, ram, true, dtu->ParkingMeterMode()));
    EXPECT_NE(id.find("GATE-1"), std::string::npos);

    std::vector<std::string> captions{"old"}, values{"kept"};
    ASSERT_TRUE(dtu->ReadButtonInfoList(rom, hex, ram, captions, values, id, ramButton, formatted));
    std::vector<std::string> expectedValues{"kept"}, expectedCaptions;
    ButtonDataToLists(rom, ram, true, expectedValues, expectedCaptions, dtu->ParkingMeterMode());
    EXPECT_EQ(captions, expectedCaptions); // emptied first
    EXPECT_EQ(values, expectedValues);     // appended to
    std::string btnId;
    ASSERT_TRUE(dtu->ReadButtonId(btnId));
    EXPECT_EQ(btnId, id);
}

// Command 10 is "Print Schedule", and "Write Schedule" on a parking meter:
// each object names it by its own setting.
TEST_F(ServiceTest, ButtonNamesFollowTheObjectsParkingMeterMode)
{
    const json commandButton = Button("08A1A2A3A4A5A6A7", {{"ram", "QWB?\u0001\u0001\n"}});
    for (const bool parkingMeter : {true, false}) {
        SCOPED_TRACE(parkingMeter);
        // Set before Start, so the new device object is built with it.
        settings.ParkingMeterMode = parkingMeter;
        Start({{"button", commandButton}});
        std::string rom, hex, ram, desc, id;
        bool ramButton = false, formatted = false;
        ASSERT_TRUE(dtu->ReadButtonInfo(rom, hex, ram, desc, id, ramButton, formatted)) << dtu->CommError();
        EXPECT_EQ(desc,
                  std::string("QWB Ver :1Command Button -") + (parkingMeter ? "Write Schedule" : "Print Schedule"));
        std::vector<std::string> captions, values;
        ASSERT_TRUE(dtu->ReadButtonInfoList(rom, hex, ram, captions, values, id, ramButton, formatted));
        EXPECT_THAT(values, ::testing::Contains(parkingMeter ? "Write Schedule" : "Print Schedule"));
    }
}

TEST_F(ServiceTest, NoButtonOrARefusedRomRead)
{
    const struct {
        const char* name;
        json scenario;
        TzCommError code;
    } cases[] = {
        {"no button", json::object(), WandOrButtonWaitTimeOut},
        {"refused",
         {{"faults", json::array({json{{"deviceCommand", 13}, {"action", "embeddedError"}, {"value", 48}}})},
          {"button", Button("0800000000000001")}},
         DevErrFunctionNotAvailable},
        {"reply without a dataset",
         {{"faults", json::array({json{{"deviceCommand", 13}, {"action", "flags"}, {"value", 0}}})},
          {"button", Button("0800000000000001")}},
         InvalidRomIdLen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.scenario);
        std::string rom = "old";
        EXPECT_FALSE(dtu->ReadButtonROMId(rom));
        EXPECT_EQ(dtu->CommError(), c.code);
        // The ROM text is cleared on every failure.
        EXPECT_EQ(rom, "");
    }
}

TEST_F(ServiceTest, ButtonWritesCountPagesByKind)
{
    struct Case {
        const char* rom;
        size_t encodedLength; // custom command button: 6 characters of header and the text
        bool sent;
        TzCommError code;
    };
    // Pages are 32 characters, (length - 1) / 32 + 1, so 33 needs 2 and 510 needs 16. The
    // family-08 button holds 4 pages, so 129 is refused. No single write carries more than 510.
    // Families 01 and 02 have no memory.
    const Case cases[] = {{"0811111111111111", 33, true, 0},  // kind 4: two pages
                          {"0811111111111111", 128, true, 0}, // kind 4: four pages
                          {"0811111111111111", 129, false, ButtonRamCapacityExceeded},
                          {"0611111111111111", 510, true, 0}, // kind 5: sixteen pages
                          {"0411111111111111", 513, false, ButtonRamCapacityExceeded},
                          {"8411111111111111", 510, true, 0}, // kind 1: no page limit
                          // Sixteen pages, or no limit, but more than one write can carry.
                          {"0611111111111111", 511, false, ButtonRamCapacityExceeded},
                          {"1811111111111111", 600, false, ButtonRamCapacityExceeded},
                          {"0111111111111111", 10, false, ButtonHasNoRam},
                          {"0211111111111111", 10, false, ButtonHasNoRam}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rom) + " " + std::to_string(c.encodedLength));
        Start({{"button", Button(c.rom)}});
        // The six header characters come on top of the text, so the text is six shorter than the
        // encoded length.
        const std::string text(c.encodedLength - 6, 'U');
        ASSERT_EQ(EncodeQWBCustomCommandButton(text).size(), c.encodedLength);
        EXPECT_EQ(dtu->WriteQWBCustomCommandButton(text), c.sent);
        EXPECT_EQ(dtu->CommError(), c.code);
        EXPECT_EQ(Received(8, 0), c.sent);
        if (c.sent) {
            const json written = sim->Events("buttonWritten").at(0);
            EXPECT_EQ(written["length"], c.encodedLength);
            // Worked example: 128 gives 127 / 32 + 1 = 4 pages.
            EXPECT_EQ(written["pages"], (c.encodedLength - 1) / 32 + 1);
            EXPECT_EQ(written["text"], EncodeQWBCustomCommandButton(text));
        }
    }
}

TEST_F(ServiceTest, EachButtonWriterSendsItsPayloadAndReadsBack)
{
    Start({{"button", Button("0611111111111111")}});
    ASSERT_TRUE(dtu->WriteQWBDescButton("GATE-1"));
    ASSERT_TRUE(dtu->WriteQWBCommandButton(cbtStartGuard));
    ASSERT_TRUE(dtu->WriteQWBDeviceCommandButton(dcbtModemDialStr, "ATDT5551234"));
    std::vector<std::string> written;
    for (const json& e : sim->Events("buttonWritten"))
        written.push_back(e["text"]);
    EXPECT_THAT(written, ElementsAre(EncodeQWBDescButton("GATE-1"), EncodeQWBCommandButton(cbtStartGuard),
                                     EncodeQWBDeviceCommandButton(dcbtModemDialStr, "ATDT5551234")));
    std::string id;
    ASSERT_TRUE(dtu->ReadButtonId(id));
    std::string rom, ram;
    bool hasRam = false, formatted = false;
    ASSERT_TRUE(dtu->ReadButtonRAMandROM(rom, ram, hasRam, formatted));
    // Memory holds only the last of the three writes.
    EXPECT_EQ(ram, EncodeQWBDeviceCommandButton(dcbtModemDialStr, "ATDT5551234"));
    EXPECT_EQ(id, ButtonIdText(rom, ram, true, dtu->ParkingMeterMode()));

    const size_t before = Commands().size();
    // A command-button type the encoder does not know fails with an error code. An out-of-range
    // device-command type instead throws. Neither sends a frame.
    EXPECT_FALSE(dtu->WriteQWBCommandButton(cbtUnknown));
    EXPECT_EQ(dtu->CommError(), InvalidCommandButton);
    EXPECT_THROW(dtu->WriteQWBDeviceCommandButton(static_cast<QwbDevCmdBtnTypes>(9), "X"), EzDTUUtility);
    EXPECT_EQ(Commands().size(), before);
}

TEST_F(ServiceTest, ModemLineOfTheDeviceApi)
{
    // With no modem set up, the object reports idle and not connected with rate 0, and closing
    // does no harm; showing the configuration throws.
    TzSSDTU idle; // no modem: harmless, idle, not connected
    EXPECT_TRUE(idle.TapiIdle());
    EXPECT_FALSE(idle.TapiConnected());
    EXPECT_EQ(idle.TapiConnectedBPSRate(), 0u);
    idle.TapiClose();
    EXPECT_THROW(idle.TapiShowConfig(), EzDtuTapiDeviceError);

    sim = std::make_unique<KrtSim>(
        json({{"modem", {{"speed", 4800}}}, {"downloader", {{"hardwareId", "MODEM1"}}}}).dump(), dir.str(), kComNumber);
    dtu = std::make_unique<TzSSDTU>(settings);
    std::vector<std::string> calls;
    // Each note returns a callback that records its name, so the order of modem events can be
    // checked.
    auto note = [&calls](const char* what) { return [&calls, what](TzDtuTapiDevice&) { calls.push_back(what); }; };
    dtu->TapiSetup("COM" + std::to_string(kComNumber), nullptr, nullptr, nullptr, note("made"), note("failed"), nullptr,
                   note("start"), note("end"), nullptr);
    EXPECT_EQ(dtu->TapiGetSelectedDevice(), "COM11");
    dtu->TapiSetDialVars(1, 0);
    dtu->DtuTapiDevice().EscapeGuardMs = 100;
    // Dialing connects at the simulated modem speed. The status that follows comes over the modem
    // line.
    dtu->TapiDial("5550100");
    ASSERT_TRUE(dtu->TapiConnected());
    EXPECT_EQ(dtu->TapiConnectedBPSRate(), 4800u);
    ASSERT_TRUE(dtu->GetDeviceStatus()) << dtu->CommError();
    EXPECT_EQ(dtu->SmartDeviceInfo().HardWareId(), "MODEM1");
    dtu->TapiCancelCall();
    EXPECT_FALSE(dtu->TapiConnected());
    EXPECT_TRUE(dtu->TapiIdle());
    // Only the start, made and end callbacks fire on this call, in that order.
    EXPECT_THAT(calls, ElementsAre("start", "made", "end"));
    // The simulator must see the hang-up within 3 seconds of the cancel.
    EXPECT_TRUE(sim->WaitFor(KrtSim::Event("modemHangUp"), 3000));
    dtu->TapiClose();
    EXPECT_FALSE(dtu->Open());
}

} // namespace
} // namespace krt
