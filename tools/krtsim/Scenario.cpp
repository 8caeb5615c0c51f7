/*
 * Turns a JSON scenario document into a Scenario value. Every object is checked against its
 * allowed keys and every value against its type and range, and the first problem throws a
 * ScenarioError with a dotted path such as "wand.records[3].time". LoadScenarioFile reads the file
 * and parses the JSON. ParseScenario runs ReadScenario and turns any nlohmann exception into a
 * ScenarioError. ReadScenario hands each section to its reader, and the wand reader builds the
 * wand's raw memory records. Named "wands" and "buttons" are checked first and then looked up by
 * name from "button" and the timeline events. Wand moments are counted in seconds from 1970-01-01
 * 00:00:00 with no time zone.
 */
#include "Scenario.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/DurableFile.h"

namespace krt::sim {

namespace {

using nlohmann::json;

[[noreturn]] void Fail(const std::string& where, const std::string& what)
{
    // Every message starts with "scenario: " and the path, for example "scenario:
    // wand.records[2].time: missing".
    throw ScenarioError("scenario: " + where + ": " + what);
}

// Every object is checked against the keys it may hold, so that a misspelt
// key is an error instead of a silently ignored setting.
void CheckKeys(const json& obj, const std::string& where, std::initializer_list<const char*> allowed)
{
    // Non-objects are rejected first, so readers that call this may assume an object. This is also
    // how a non-object entry in a records array is reported.
    if (!obj.is_object())
        Fail(where, "expected an object");
    for (const auto& [key, value] : obj.items()) {
        (void)value;
        bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; });
        if (!known)
            Fail(where + "." + key, "unknown key");
    }
}

// Only JSON integers pass, so 1.5 or "5" fails. The range check runs in int64_t against T's
// limits; for uint8_t, a value of 300 gives "out of range 0..255". An absent key returns the
// fallback unchecked.
template <typename T>
T ReadInt(const json& obj, const std::string& where, const char* key, T fallback)
{
    if (!obj.contains(key))
        return fallback;
    const json& v = obj.at(key);
    const std::string path = where + "." + key;
    if (!v.is_number_integer())
        Fail(path, "expected an integer");
    const int64_t n = v.get<int64_t>();
    if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        n > static_cast<int64_t>(std::numeric_limits<T>::max()))
        Fail(path, "out of range " + std::to_string(std::numeric_limits<T>::min()) + ".." +
                       std::to_string(std::numeric_limits<T>::max()));
    return static_cast<T>(n);
}

bool ReadBool(const json& obj, const std::string& where, const char* key, bool fallback)
{
    // Only JSON true and false are accepted; 0 and 1 are rejected.
    if (!obj.contains(key))
        return fallback;
    if (!obj.at(key).is_boolean())
        Fail(where + "." + key, "expected true or false");
    return obj.at(key).get<bool>();
}

// A text field of fixed width on the wire: at most `width` characters, padded
// with blanks by the wire layout.
std::string ReadText(const json& obj, const std::string& where, const char* key, const std::string& fallback,
                     size_t width)
{
    // The width counts bytes of the string, so a multi-byte UTF-8 character uses more than one.
    // Padding is left to the callers that need it.
    if (!obj.contains(key))
        return fallback;
    const json& v = obj.at(key);
    if (!v.is_string())
        Fail(where + "." + key, "expected a string");
    std::string s = v.get<std::string>();
    if (s.size() > width)
        Fail(where + "." + key, "at most " + std::to_string(width) + " characters");
    return s;
}

// A wand moment: "YYYY-MM-DD hh:mm:ss" or the raw number of seconds.
WandSeconds ReadMomentValue(const json& v, const std::string& path)
{
    // Integers must fit 32 unsigned bits. A string goes through ParseWandTime, and anything else
    // reaches Fail, which never returns.
    if (v.is_number_integer()) {
        int64_t n = v.get<int64_t>();
        if (n < 0 || n > 0xFFFFFFFFLL)
            Fail(path, "seconds out of range 0..4294967295");
        return n;
    }
    if (v.is_string()) {
        if (auto t = ParseWandTime(v.get<std::string>()))
            return *t;
    }
    Fail(path, "expected \"YYYY-MM-DD hh:mm:ss\" or a number of seconds");
}

std::optional<WandSeconds> ReadMoment(const json& obj, const std::string& where, const char* key)
{
    if (!obj.contains(key))
        return std::nullopt;
    // A missing key gives nullopt, so callers can tell "not given" apart from 0.
    return ReadMomentValue(obj.at(key), where + "." + key);
}

// The largest size_t, which no real byte count reaches.
constexpr size_t AnyByteCount = static_cast<size_t>(-1);

// byteCount AnyByteCount: any whole number of bytes.
Bytes ReadHex(const json& v, const std::string& path, size_t byteCount)
{
    if (!v.is_string())
        Fail(path, "expected a string of hexadecimal digits");
    const std::string s = v.get<std::string>();
    // For a fixed count, byteCount 8 needs exactly 16 digits.
    if (byteCount == AnyByteCount && s.size() % 2 != 0)
        Fail(path, "expected pairs of hexadecimal digits");
    if (byteCount != AnyByteCount && s.size() != 2 * byteCount)
        Fail(path, "expected " + std::to_string(2 * byteCount) + " hexadecimal digits");
    Bytes out;
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned value = 0;
        // The isxdigit checks make each pair strictly two hexadecimal digits. sscanf's %x alone
        // would also skip blanks and take a sign.
        if (std::sscanf(s.substr(i, 2).c_str(), "%2x", &value) != 1 ||
            !std::isxdigit(static_cast<unsigned char>(s[i])) || !std::isxdigit(static_cast<unsigned char>(s[i + 1])))
            Fail(path, "not a hexadecimal digit pair: " + s.substr(i, 2));
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

// Little-endian: 0x12345678 becomes 78 56 34 12.
void PutLe32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One entry of the wand's memory: a moment and a button identification.
struct Entry {
    uint32_t time = 0;
    Bytes id; // text padded with blanks, or raw ROM bytes
    bool rom = false;
    uint8_t flags = 0;
    // When "extra" is absent, it stays four zero bytes.
    Bytes extra = Bytes(4, 0);
};

Entry ReadEntry(const json& rec, const std::string& path, bool idOnly)
{
    CheckKeys(rec, path, {"time", "button", "rom", "flags", "extra"});
    if (!rec.contains("time"))
        Fail(path + ".time", "missing");
    Entry e;
    e.time = static_cast<uint32_t>(ReadMomentValue(rec.at("time"), path + ".time"));
    // ID-only records take 6 text characters or 6 ROM bytes; normal records take 12 text
    // characters or 7 ROM bytes.
    const size_t textWidth = idOnly ? 6 : 12;
    const size_t romBytes = idOnly ? 6 : 7;
    // The condition is true when both keys are present or neither is.
    if (rec.contains("button") == rec.contains("rom"))
        Fail(path, "give exactly one of \"button\" and \"rom\"");
    if (rec.contains("rom")) {
        e.rom = true;
        e.id = ReadHex(rec.at("rom"), path + ".rom", romBytes);
    } else {
        std::string text = ReadText(rec, path, "button", "", textWidth);
        // Text is padded with blanks to the full width, so "CP1" becomes "CP1   " in an ID-only
        // record.
        text.resize(textWidth, ' ');
        e.id.assign(text.begin(), text.end());
    }
    if (idOnly && (rec.contains("flags") || rec.contains("extra")))
        Fail(path, "\"flags\" and \"extra\" belong to normal-mode records");
    e.flags = ReadInt<uint8_t>(rec, path, "flags", 0);
    if (rec.contains("extra"))
        e.extra = ReadHex(rec.at("extra"), path + ".extra", 4);
    return e;
}

// Layout: time at bytes 0–3 (little-endian), id at 4–15, flags at 16, extra at 17–20. Bit value 4
// of byte 16 is forced on for a ROM id, so flags 1 with a ROM id gives 5.
WandRecord NormalRecord(const Entry& e)
{
    WandRecord r{};
    PutLe32(r.data(), e.time);
    std::copy(e.id.begin(), e.id.end(), r.begin() + 4); // 12 text bytes, or 7 ROM bytes then zeros
    r[16] = static_cast<uint8_t>(e.flags | (e.rom ? 4 : 0));
    std::copy(e.extra.begin(), e.extra.end(), r.begin() + 17);
    return r;
}

// Packs ID-only entries two to a raw record. With an odd count the first raw
// record holds only its second entry, so that the newest entries fill whole
// records and the start pointer position bit tells the reader.
void PackIdOnly(const std::vector<Entry>& entries, WandSpec& wand)
{
    // Five entries give startHalf true and three records: entry 0 alone in the second half, then
    // pairs (1,2) and (3,4). Four entries give two full records. No entries give startHalf false
    // and nothing is added.
    wand.startHalf = entries.size() % 2 == 1;
    size_t i = 0;
    auto put = [](WandRecord& r, int at, const Entry& e) {
        PutLe32(r.data() + at, e.time);
        std::copy(e.id.begin(), e.id.end(), r.begin() + at + 4);
    };
    if (wand.startHalf) {
        WandRecord r{};
        // In a half at offset 10, the time takes bytes 10–13 and the id takes 14–19.
        put(r, 10, entries[0]);
        // Byte 20 holds 1 or 2, matching the number of entries in the record. Values 4 and 8 mark
        // the first or second half as a ROM id.
        r[20] = static_cast<uint8_t>(1 | (entries[0].rom ? 8 : 0));
        wand.records.push_back(r);
        i = 1;
    }
    for (; i + 1 < entries.size(); i += 2) { // what is left pairs up exactly
        WandRecord r{};
        put(r, 0, entries[i]);
        put(r, 10, entries[i + 1]);
        r[20] = static_cast<uint8_t>(2 | (entries[i].rom ? 4 : 0) | (entries[i + 1].rom ? 8 : 0));
        wand.records.push_back(r);
    }
}

// "records": {"count": N, "start": moment, "stepSec": s, "prefix": "CP"}
std::vector<Entry> GenerateEntries(const json& gen, const std::string& path, bool idOnly,
                                   const std::optional<WandSeconds>& wandClock)
{
    CheckKeys(gen, path, {"count", "start", "stepSec", "prefix"});
    const int count = ReadInt<int>(gen, path, "count", 0);
    if (count < 0)
        Fail(path + ".count", "must not be negative");
    const int step = ReadInt<int>(gen, path, "stepSec", 60);
    const std::string prefix = ReadText(gen, path, "prefix", "CP", idOnly ? 2 : 6);
    // By default, the last generated entry is one step before the wand clock, or before the local
    // clock. With count 3, step 60 and clock C, the times are C-180, C-120 and C-60.
    WandSeconds start = wandClock.value_or(LocalClockAsWandSeconds()) - static_cast<int64_t>(count) * step;
    if (auto s = ReadMoment(gen, path, "start"))
        start = *s;
    std::vector<Entry> entries;
    const size_t width = idOnly ? 6 : 12;
    for (int i = 0; i < count; ++i) {
        Entry e;
        e.time = static_cast<uint32_t>(start + static_cast<int64_t>(i) * step);
        char digits[16];
        // The digits fill the width left after the prefix. A normal record with prefix "CP" gets
        // "CP0000000001"; an ID-only record gets "CP0001". Numbering goes back to 1 after 9999.
        std::snprintf(digits, sizeof digits, "%0*d", static_cast<int>(width - prefix.size()), (i % 9999) + 1);
        std::string text = prefix + digits;
        text.resize(width, ' ');
        e.id.assign(text.begin(), text.end());
        entries.push_back(std::move(e));
    }
    return entries;
}

void ReadRecords(const json& wandObj, const std::string& where, WandSpec& wand)
{
    if (!wandObj.contains("records"))
        return;
    const json& recs = wandObj.at("records");
    const std::string path = where + ".records";
    std::vector<Entry> entries;
    if (recs.is_object()) {
        // Generation needs idOnly and the clock, which ReadWand has already set before calling
        // here.
        entries = GenerateEntries(recs, path, wand.idOnly, wand.clock);
    } else if (recs.is_array()) {
        for (size_t i = 0; i < recs.size(); ++i) {
            const std::string rp = path + "[" + std::to_string(i) + "]";
            // A "raw" element bypasses entry parsing and must be exactly WandRecordSize bytes. It
            // is copied into the record unchanged.
            if (recs[i].is_object() && recs[i].contains("raw")) {
                CheckKeys(recs[i], rp, {"raw"});
                Bytes raw = ReadHex(recs[i].at("raw"), rp + ".raw", WandRecordSize);
                WandRecord r{};
                std::copy(raw.begin(), raw.end(), r.begin());
                wand.records.push_back(r);
                continue;
            }
            entries.push_back(ReadEntry(recs[i], rp, wand.idOnly));
        }
        if (!wand.records.empty() && !entries.empty())
            Fail(path, "do not mix \"raw\" records with other records");
    } else {
        Fail(path, "expected an array of records or {\"count\": N}");
    }
    // With only raw records, entries is empty, so PackIdOnly leaves startHalf false and adds
    // nothing.
    if (wand.idOnly) {
        PackIdOnly(entries, wand);
    } else {
        for (const Entry& e : entries)
            wand.records.push_back(NormalRecord(e));
    }
}

void ReadStatistics(const json& obj, const std::string& where, WandStatisticsSpec& st)
{
    CheckKeys(obj, where, {"awake", "largeWakeups", "validRomIds", "qwbButtons", "time", "battery", "pointerBits"});
    // Each counter keeps WandStatisticsSpec's own default when absent. The statistics time becomes
    // nullopt when absent.
    st.awakeCounter = ReadInt<uint32_t>(obj, where, "awake", st.awakeCounter);
    st.largeWakeups = ReadInt<uint32_t>(obj, where, "largeWakeups", st.largeWakeups);
    st.validRomIds = ReadInt<uint32_t>(obj, where, "validRomIds", st.validRomIds);
    st.qwbButtons = ReadInt<uint32_t>(obj, where, "qwbButtons", st.qwbButtons);
    st.time = ReadMoment(obj, where, "time");
    st.battery = ReadInt<uint8_t>(obj, where, "battery", st.battery);
    st.pointerBits = ReadBool(obj, where, "pointerBits", st.pointerBits);
}

WandSpec ReadWand(const json& obj, const std::string& where)
{
    CheckKeys(obj, where,
              {"name",       "hardwareId",     "softwareId",  "version",         "clock",      "clockOffsetSec",
               "interval",   "modeFlags",      "idOnly",      "scheduleChange",  "stations",   "patrols",
               "wakeups",    "currentCommand", "readBtnFlag", "currentPrintCmd", "memorySize", "startPointer",
               "endPointer", "battery",        "statistics",  "records",         "autoDialStr"});
    WandSpec w;
    // The name defaults to "wand" and may be up to 64 characters.
    w.name = obj.contains("name") ? ReadText(obj, where, "name", "", 64) : "wand";
    w.hardwareId = ReadText(obj, where, "hardwareId", w.hardwareId, 6);
    w.softwareId = ReadText(obj, where, "softwareId", w.softwareId, 8);
    w.version = ReadText(obj, where, "version", w.version, 5);
    w.clock = ReadMoment(obj, where, "clock");
    w.clockOffsetSec = ReadInt<int64_t>(obj, where, "clockOffsetSec", 0);
    // Both keys are read before this check, so a value of the wrong type is reported before the
    // conflict.
    if (w.clock && obj.contains("clockOffsetSec"))
        Fail(where, "give \"clock\" or \"clockOffsetSec\", not both");
    // interval and scheduleChange are read as moments, so either a date string or raw seconds
    // works, with 0 when absent.
    w.interval = static_cast<uint32_t>(ReadMoment(obj, where, "interval").value_or(0));
    w.modeFlags = ReadInt<uint8_t>(obj, where, "modeFlags", 0);
    w.idOnly = ReadBool(obj, where, "idOnly", (w.modeFlags & 0x80) != 0);
    // idOnly defaults to bit 0x80 of modeFlags, and then the bit is forced to match. modeFlags
    // 0x81 with "idOnly": false becomes 0x01.
    w.modeFlags = static_cast<uint8_t>(w.idOnly ? (w.modeFlags | 0x80) : (w.modeFlags & 0x7F));
    w.scheduleChange = static_cast<uint32_t>(ReadMoment(obj, where, "scheduleChange").value_or(0));
    w.stations = ReadInt<uint8_t>(obj, where, "stations", 0);
    w.patrols = ReadInt<uint8_t>(obj, where, "patrols", 0);
    w.wakeups = ReadInt<uint16_t>(obj, where, "wakeups", 0);
    w.currentCommand = ReadInt<uint8_t>(obj, where, "currentCommand", 0);
    w.readBtnFlag = ReadInt<uint8_t>(obj, where, "readBtnFlag", 0);
    w.currentPrintCmd = ReadInt<uint8_t>(obj, where, "currentPrintCmd", 0);
    w.autoDialStr = ReadText(obj, where, "autoDialStr", "", 100);
    w.memorySize = ReadInt<uint16_t>(obj, where, "memorySize", w.memorySize);
    if (obj.contains("startPointer"))
        w.startPointer = ReadInt<uint16_t>(obj, where, "startPointer", 0);
    if (obj.contains("endPointer"))
        w.endPointer = ReadInt<uint16_t>(obj, where, "endPointer", 0);
    if (obj.contains("statistics"))
        ReadStatistics(obj.at("statistics"), where + ".statistics", w.statistics);
    // A top-level "battery" is read after "statistics", so it overrides statistics.battery.
    w.statistics.battery = ReadInt<uint8_t>(obj, where, "battery", w.statistics.battery);
    // Records are read last among these fields because their packing depends on idOnly and
    // generation depends on the clock.
    ReadRecords(obj, where, w);
    if (w.records.size() > static_cast<size_t>(MaxRecordsPerReply()))
        Fail(where + ".records", std::to_string(w.records.size()) + " raw records do not fit one reply (at most " +
                                     std::to_string(MaxRecordsPerReply()) + ")");
    // memorySize keeps WandSpec's default when absent. It must be at least 1 and at least the
    // number of raw records.
    if (w.memorySize == 0 || w.records.size() > w.memorySize)
        Fail(where + ".memorySize", "must be at least 1 and hold every raw record");
    return w;
}

DownloaderSpec ReadDownloader(const json& obj, const std::string& where)
{
    CheckKeys(obj, where,
              {"type", "hardwareId", "softwareId", "version", "endSessionFlag", "latchEndSession", "modemDialStr",
               "modemInitStr", "collectorFull", "wandsDownloaded", "startBank", "startLocation", "endBank",
               "endLocation", "downloadMode"});
    DownloaderSpec d;
    d.type = ReadInt<uint8_t>(obj, where, "type", d.type);
    d.hardwareId = ReadText(obj, where, "hardwareId", d.hardwareId, 6);
    d.softwareId = ReadText(obj, where, "softwareId", d.softwareId, 8);
    d.version = ReadText(obj, where, "version", d.version, 5);
    d.endSessionFlag = ReadInt<uint8_t>(obj, where, "endSessionFlag", 0);
    d.latchEndSession = ReadBool(obj, where, "latchEndSession", true);
    // Only types 1 and 3 carry modem strings. They are stored dial string first, then init string,
    // and each gets a default.
    const bool modem = d.type == 1 || d.type == 3;
    if (!modem && (obj.contains("modemDialStr") || obj.contains("modemInitStr")))
        Fail(where, "modem strings belong to the modem types 1 and 3");
    if (modem) {
        // At most 100 characters each keeps the whole status below 255 bytes, in
        // the one-byte length form.
        d.modemStrings.push_back(ReadText(obj, where, "modemDialStr", "ATDT5551234\r", 100));
        d.modemStrings.push_back(ReadText(obj, where, "modemInitStr", "ATZ\r", 100));
    }
    d.collectorFull = ReadInt<uint8_t>(obj, where, "collectorFull", 0);
    d.wandsDownloaded = ReadInt<uint16_t>(obj, where, "wandsDownloaded", 0);
    d.startBank = ReadInt<uint8_t>(obj, where, "startBank", 0);
    d.startLocation = ReadInt<uint16_t>(obj, where, "startLocation", 0);
    d.endBank = ReadInt<uint8_t>(obj, where, "endBank", 0);
    d.endLocation = ReadInt<uint16_t>(obj, where, "endLocation", 0);
    d.downloadMode = ReadInt<uint8_t>(obj, where, "downloadMode", d.downloadMode);
    return d;
}

ButtonSpec ReadButton(const json& obj, const std::string& where)
{
    CheckKeys(obj, where, {"name", "rom", "ram", "ramHex", "formatted", "ramError"});
    ButtonSpec b;
    b.name = obj.contains("name") ? ReadText(obj, where, "name", "", 64) : "button";
    if (!obj.contains("rom"))
        Fail(where + ".rom", "missing (16 hexadecimal digits, family code first)");
    // The ROM id is exactly 8 bytes.
    b.rom = ReadHex(obj.at("rom"), where + ".rom", 8);
    if (obj.contains("ram") && obj.contains("ramHex"))
        Fail(where, "give \"ram\" or \"ramHex\", not both");
    if (obj.contains("ramHex"))
        b.ram = ReadHex(obj.at("ramHex"), where + ".ramHex", AnyByteCount);
    // The text form is read whether or not "ram" is present, giving "" when absent, but it
    // replaces ram only when the key is there. The 512 check below covers the hex form.
    const std::string text = ReadText(obj, where, "ram", "", 512);
    if (obj.contains("ram"))
        b.ram.assign(text.begin(), text.end());
    if (b.ram.size() > 512)
        Fail(where + ".ramHex", "at most 512 bytes");
    b.formatted = ReadBool(obj, where, "formatted", true);
    b.ramError = ReadInt<uint8_t>(obj, where, "ramError", 0);
    return b;
}

IncomingCall ReadIncomingCall(const json& obj, const std::string& where)
{
    CheckKeys(obj, where, {"atMs", "rings"});
    IncomingCall c;
    c.atMs = ReadInt<int64_t>(obj, where, "atMs", 0);
    // rings keeps IncomingCall's default when absent.
    c.rings = ReadInt<int>(obj, where, "rings", c.rings);
    if (c.atMs < 0 || c.rings < 1)
        Fail(where, "atMs must not be negative, rings at least 1");
    return c;
}

ModemSpec ReadModem(const json& obj, const std::string& where)
{
    CheckKeys(obj, where,
              {"dialResult", "busyTimes", "speed", "connectDelayMs", "ringAtMs", "ringIntervalMs", "rings", "calls",
               "hangUpAfterMs", "ignoreEscape"});
    ModemSpec m;
    m.dialResult = ReadText(obj, where, "dialResult", m.dialResult, 32);
    // dialResult must be one of these six strings exactly, case included.
    static const char* const results[] = {"CONNECT", "BUSY", "NO DIALTONE", "NO CARRIER", "NO ANSWER", "ERROR"};
    if (std::none_of(std::begin(results), std::end(results), [&](const char* r) { return m.dialResult == r; }))
        Fail(where + ".dialResult", "expected CONNECT, BUSY, NO DIALTONE, NO CARRIER, NO ANSWER or ERROR");
    m.busyTimes = ReadInt<int>(obj, where, "busyTimes", 0);
    m.speed = ReadInt<uint32_t>(obj, where, "speed", m.speed);
    m.connectDelayMs = ReadInt<int>(obj, where, "connectDelayMs", m.connectDelayMs);
    m.ringIntervalMs = ReadInt<int>(obj, where, "ringIntervalMs", m.ringIntervalMs);
    if (obj.contains("calls") && (obj.contains("ringAtMs") || obj.contains("rings")))
        Fail(where, "either calls or ringAtMs and rings");
    if (obj.contains("ringAtMs")) {
        // A single call written as ringAtMs and rings becomes one entry, with 10 rings by default.
        m.calls.push_back({ReadInt<int64_t>(obj, where, "ringAtMs", 0), ReadInt<int>(obj, where, "rings", 10)});
    } else if (obj.contains("rings")) {
        Fail(where + ".rings", "belongs to an incoming call (ringAtMs)");
    }
    if (obj.contains("calls")) {
        const json& calls = obj.at("calls");
        if (!calls.is_array())
            Fail(where + ".calls", "expected an array");
        for (size_t i = 0; i < calls.size(); ++i) {
            const std::string at = where + ".calls[" + std::to_string(i) + "]";
            m.calls.push_back(ReadIncomingCall(calls[i], at));
            // Because "calls" and "ringAtMs" exclude each other, m.calls starts empty here and
            // index i matches the JSON index. Equal times are allowed.
            if (i > 0 && m.calls[i].atMs < m.calls[i - 1].atMs)
                Fail(at + ".atMs", "calls are listed in time order");
        }
    }
    if (obj.contains("hangUpAfterMs"))
        m.hangUpAfterMs = ReadInt<int>(obj, where, "hangUpAfterMs", 0);
    m.ignoreEscape = ReadBool(obj, where, "ignoreEscape", false);
    // The final check covers every call, whichever form it came from.
    if (m.busyTimes < 0 || m.connectDelayMs < 0 || m.ringIntervalMs < 1 || m.hangUpAfterMs.value_or(0) < 0 ||
        std::any_of(m.calls.begin(), m.calls.end(), [](const IncomingCall& c) { return c.atMs < 0 || c.rings < 1; }))
        Fail(where, "counts and delays must not be negative, ring interval and rings at least 1");
    return m;
}

// A button by name from "buttons", or one given inline.
ButtonSpec ReadButtonRef(const json& v, const std::string& where, const json& buttons)
{
    // A non-string is taken as an inline button. A name is looked up in "buttons", and the key
    // replaces the button's own "name".
    if (!v.is_string())
        return ReadButton(v, where);
    const std::string name = v.get<std::string>();
    if (!buttons.is_object() || !buttons.contains(name))
        Fail(where, "no button named \"" + name + "\"");
    ButtonSpec b = ReadButton(buttons.at(name), "buttons." + name);
    b.name = name;
    return b;
}

// "noWand" shares EmbeddedError with "embeddedError"; it differs only in its default value of 200.
const std::pair<const char*, FaultAction> FaultNames[] = {
    {"nak", FaultAction::Nak},
    {"silence", FaultAction::Silence},
    {"corruptReplyCrc", FaultAction::CorruptReplyCrc},
    {"embeddedError", FaultAction::EmbeddedError},
    {"noWand", FaultAction::EmbeddedError},
    {"stopMidFrame", FaultAction::StopMidFrame},
    {"pauseMidFrame", FaultAction::PauseMidFrame},
    {"delay", FaultAction::Delay},
    {"wrongSequence", FaultAction::WrongSequence},
    {"flags", FaultAction::Flags},
    {"hangUp", FaultAction::HangUp},
};

FaultSpec ReadFault(const json& obj, const std::string& where)
{
    CheckKeys(obj, where,
              {"command", "deviceCommand", "from", "count", "action", "stage", "value", "times", "bytes", "ms"});
    FaultSpec f;
    if (obj.contains("command"))
        f.wandCommand = ReadInt<uint8_t>(obj, where, "command", 0);
    if (obj.contains("deviceCommand"))
        f.deviceCommand = ReadInt<uint8_t>(obj, where, "deviceCommand", 0);
    f.from = ReadInt<int>(obj, where, "from", 1);
    if (f.from < 1)
        Fail(where + ".from", "occurrences count from 1");
    // "all" is stored as count 0, which is also what a numeric 0 gives.
    if (obj.contains("count") && obj.at("count").is_string()) {
        if (obj.at("count") != "all")
            Fail(where + ".count", "expected a number or \"all\"");
        f.count = 0;
    } else {
        f.count = ReadInt<int>(obj, where, "count", 1);
        if (f.count < 0)
            Fail(where + ".count", "must not be negative");
    }
    if (!obj.contains("action") || !obj.at("action").is_string())
        Fail(where + ".action", "missing");
    const std::string action = obj.at("action").get<std::string>();
    auto it = std::find_if(std::begin(FaultNames), std::end(FaultNames), [&](auto& p) { return action == p.first; });
    if (it == std::end(FaultNames))
        Fail(where + ".action", "unknown fault \"" + action + "\"");
    f.action = it->second;
    f.text = action;
    const bool ackDefault = f.action == FaultAction::Silence;
    // The stage defaults to "ack" for silence and "reply" for every other action. A non-string
    // stage makes value() throw, and ParseScenario reports that.
    std::string stage = obj.value("stage", ackDefault ? "ack" : "reply");
    if (stage != "ack" && stage != "reply")
        Fail(where + ".stage", "expected \"ack\" or \"reply\"");
    f.stage = stage == "ack" ? FaultStage::Ack : FaultStage::Reply;
    // Default values are 200 for noWand, 2 for flags and 101 for the rest.
    const int defaultValue = action == "noWand" ? 200 : f.action == FaultAction::Flags ? 2 : 101;
    f.value = ReadInt<int>(obj, where, "value", defaultValue);
    if (f.value < 0 || f.value > 255)
        Fail(where + ".value", "out of range 0..255");
    if (f.action == FaultAction::EmbeddedError && f.value == 0)
        Fail(where + ".value", "an embedded error is 1..255");
    f.times = ReadInt<int>(obj, where, "times", 1);
    // bytes defaults to -1 when absent.
    f.bytes = ReadInt<int>(obj, where, "bytes", -1);
    f.ms = ReadInt<int>(obj, where, "ms", 0);
    if (f.times < 1)
        Fail(where + ".times", "must be at least 1");
    if (f.ms < 0)
        Fail(where + ".ms", "must not be negative");
    if (f.action == FaultAction::PauseMidFrame && f.ms == 0)
        Fail(where + ".ms", "a pause needs its length");
    if (f.action == FaultAction::Delay && f.ms == 0)
        Fail(where + ".ms", "a delay needs its length");
    return f;
}

TimelineEvent ReadEvent(const json& obj, const std::string& where, const json& wands, const json& buttons)
{
    CheckKeys(obj, where,
              {"atMs", "afterDownloads", "afterClears", "afterEndSessions", "repeat", "place", "remove", "end",
               "placeButton", "removeButton"});
    TimelineEvent e;
    if (obj.contains("atMs"))
        e.atMs = ReadInt<int64_t>(obj, where, "atMs", 0);
    if (obj.contains("afterDownloads"))
        e.afterDownloads = ReadInt<int>(obj, where, "afterDownloads", 0);
    if (obj.contains("afterClears"))
        e.afterClears = ReadInt<int>(obj, where, "afterClears", 0);
    if (obj.contains("afterEndSessions"))
        e.afterEndSessions = ReadInt<int>(obj, where, "afterEndSessions", 0);
    // Each present trigger adds one, so {"atMs": 5, "afterClears": 1} gives 2 and fails.
    const int triggers =
        e.atMs.has_value() + e.afterDownloads.has_value() + e.afterClears.has_value() + e.afterEndSessions.has_value();
    if (triggers != 1)
        Fail(where, "give exactly one of atMs, afterDownloads, afterClears, afterEndSessions");
    e.repeat = ReadInt<int>(obj, where, "repeat", 1);
    if (e.repeat < 1)
        Fail(where + ".repeat", "must be at least 1");
    // Repetition applies only to the counter triggers, not to a time.
    if (e.repeat > 1 && e.atMs)
        Fail(where + ".repeat", "belongs to afterDownloads, afterClears, afterEndSessions");
    e.remove = ReadBool(obj, where, "remove", false);
    e.end = ReadBool(obj, where, "end", false);
    if (obj.contains("place")) {
        const json& p = obj.at("place");
        if (p.is_string()) {
            const std::string name = p.get<std::string>();
            if (!wands.is_object() || !wands.contains(name))
                Fail(where + ".place", "no wand named \"" + name + "\"");
            // A named wand is parsed again from its JSON for each event, and the key becomes its
            // name.
            e.place = ReadWand(wands.at(name), "wands." + name);
            e.place->name = name;
        } else {
            e.place = ReadWand(p, where + ".place");
        }
    }
    if (obj.contains("placeButton"))
        e.placeButton = ReadButtonRef(obj.at("placeButton"), where + ".placeButton", buttons);
    e.removeButton = ReadBool(obj, where, "removeButton", false);
    // bools and has_value() add as 0 or 1, so exactly one action must be set.
    if (e.place.has_value() + e.remove + e.end + e.placeButton.has_value() + e.removeButton != 1)
        Fail(where, "give exactly one of place, remove, end, placeButton, removeButton");
    return e;
}

TimingSpec ReadTiming(const json& obj, const std::string& where)
{
    CheckKeys(obj, where, {"ackDelayMs", "replyDelayMs", "replyAckTimeoutMs", "partialFrameTimeoutMs"});
    TimingSpec t;
    t.ackDelayMs = ReadInt<int>(obj, where, "ackDelayMs", t.ackDelayMs);
    t.replyDelayMs = ReadInt<int>(obj, where, "replyDelayMs", t.replyDelayMs);
    t.replyAckTimeoutMs = ReadInt<int>(obj, where, "replyAckTimeoutMs", t.replyAckTimeoutMs);
    t.partialFrameTimeoutMs = ReadInt<int>(obj, where, "partialFrameTimeoutMs", t.partialFrameTimeoutMs);
    // Delays may be 0, but time-outs must be at least 1 ms.
    if (t.ackDelayMs < 0 || t.replyDelayMs < 0 || t.replyAckTimeoutMs < 1 || t.partialFrameTimeoutMs < 1)
        Fail(where, "delays must not be negative and time-outs must be positive");
    return t;
}

// Declared here so ParseScenario, outside the anonymous namespace, can call it before its
// definition.
Scenario ReadScenario(const json& doc);

} // namespace

Scenario ParseScenario(const json& doc)
{
    try {
        // A ScenarioError from the readers passes through unchanged; only nlohmann exceptions are
        // rewrapped.
        return ReadScenario(doc);
    } catch (const json::exception& e) {
        // A value of the wrong JSON type where the reader took it directly.
        throw ScenarioError(std::string("scenario: ") + e.what());
    }
}

namespace {

Scenario ReadScenario(const json& doc)
{
    CheckKeys(doc, "top level",
              {"downloader", "wand", "wands", "timeline", "faults", "timing", "comment", "button", "buttons", "modem"});
    Scenario s;
    if (doc.contains("downloader"))
        s.downloader = ReadDownloader(doc.at("downloader"), "downloader");
    if (doc.contains("wand"))
        s.wand = ReadWand(doc.at("wand"), "wand");
    // value() copies the object, or gives an empty one when absent, so later lookups never see
    // null.
    const json wands = doc.value("wands", json::object());
    if (!wands.is_object())
        Fail("wands", "expected an object of named wands");
    // Each named wand is parsed and thrown away, so errors surface even when it is never placed.
    for (const auto& [name, w] : wands.items())
        ReadWand(w, "wands." + name); // checked even when never placed
    const json buttons = doc.value("buttons", json::object());
    if (!buttons.is_object())
        Fail("buttons", "expected an object of named buttons");
    for (const auto& [name, b] : buttons.items())
        ReadButton(b, "buttons." + name);
    // The button is read after every named button has passed ReadButton.
    if (doc.contains("button"))
        s.button = ReadButtonRef(doc.at("button"), "button", buttons);
    if (doc.contains("modem"))
        s.modem = ReadModem(doc.at("modem"), "modem");
    if (doc.contains("timeline")) {
        const json& tl = doc.at("timeline");
        if (!tl.is_array())
            Fail("timeline", "expected an array");
        // Each event gets the named wands and buttons so that "place" and "placeButton" can refer
        // to them.
        for (size_t i = 0; i < tl.size(); ++i)
            s.timeline.push_back(ReadEvent(tl[i], "timeline[" + std::to_string(i) + "]", wands, buttons));
    }
    if (doc.contains("faults")) {
        const json& fl = doc.at("faults");
        if (!fl.is_array())
            Fail("faults", "expected an array");
        for (size_t i = 0; i < fl.size(); ++i)
            s.faults.push_back(ReadFault(fl[i], "faults[" + std::to_string(i) + "]"));
    }
    if (doc.contains("timing"))
        s.timing = ReadTiming(doc.at("timing"), "timing");
    return s;
}

} // namespace

Scenario LoadScenarioFile(const std::string& path)
{
    // The file is read with a size cap. On failure, problem carries the reason used in the
    // message.
    const FileContent file = ReadWholeFile(path, kMaxScenarioFileBytes);
    if (!file.IsRead())
        throw ScenarioError("scenario: cannot read " + file.problem);
    json doc;
    try {
        // Only parse errors are caught here; later JSON type errors are handled by ParseScenario.
        doc = json::parse(file.bytes);
    } catch (const json::parse_error& e) {
        throw ScenarioError("scenario: " + path + " is not valid JSON: " + e.what());
    }
    return ParseScenario(doc);
}

int MaxRecordsPerReply()
{
    // Frame: 2 length bytes + N + 2 extra + 2 CRC <= 65,535, where N covers the
    // reply prefix (5), the status (44), the statistics (25), the record count (2)
    // and the records.
    constexpr int maxN = 65535 - 6;
    // (65,535 - 6 - 5 - 44 - 25 - 2) = 65,453 bytes for records, divided by WandRecordSize and
    // rounded down.
    return (maxN - 5 - 44 - 25 - 2) / WandRecordSize;
}

std::string FormatWandTime(WandSeconds seconds)
{
    using namespace std::chrono;
    // The seconds are treated as a UTC time point, so this is the inverse of ParseWandTime. 86400
    // gives "1970-01-02 00:00:00".
    const sys_seconds t{std::chrono::seconds{seconds}};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char buf[64]; // room for any year the compiler can imagine, not just four digits
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
    return buf;
}

std::optional<WandSeconds> ParseWandTime(const std::string& text)
{
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    // A trailing character fills tail and makes the count 7, so extra text is rejected. The widths
    // are maxima, so "2024-1-5 1:2:3" is also accepted.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() rejects dates such as 2023-02-30, and years before 1970 are refused.
    if (!ymd.ok() || y < 1970 || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    // "1970-01-02 00:00:01" gives 1 × 86400 + 1 = 86401.
    return sys_days{ymd}.time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + s;
}

WandSeconds LocalClockAsWandSeconds()
{
    const time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The local wall-clock fields are encoded as if they were UTC. At UTC+2, the result is 7200
    // more than time(), and FormatWandTime shows the host's local time.
    return static_cast<WandSeconds>(timegm(&local));
}

} // namespace krt::sim
