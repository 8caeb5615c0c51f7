#pragma once
// TzDtuTrace: the running text trace of the device link (protocol steps,
// packet dumps, pauses, aborts, modem events), kept in a bounded list of
// lines that starts over with a fresh header once it reaches MaxTraceLines.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/Dtuconst.h"

namespace krt {

class TzPacket;

enum DestTypes { dtNone = 0, dtToFile = 1, dtToTStrings = 2 };

// The "list of strings" destination of the trace. The communication status
// window implements it over its list box; TzTraceStringList keeps the lines
// in memory.
class TzTraceLines {
public:
    virtual ~TzTraceLines() = default;
    virtual void Clear() = 0;
    virtual void Add(const std::string& Line) = 0;
};

class TzTraceStringList : public TzTraceLines {
public:
    void Clear() override { FLines.clear(); }
    void Add(const std::string& Line) override { FLines.push_back(Line); }
    const std::vector<std::string>& Lines() const { return FLines; }

private:
    std::vector<std::string> FLines;
};

class TzDtuTrace {
public:
    static constexpr int32_t DefaultMaxTraceLines = 200;

    // Local time used in the header line; replaceable for tests.
    using NowFunction = std::function<std::time_t()>;
    // Runs pending user-interface events; called once per byte of a packet dump.
    using ProcessMessagesFunction = std::function<void()>;

    TzDtuTrace();
    ~TzDtuTrace();
    TzDtuTrace(const TzDtuTrace&) = delete;
    TzDtuTrace& operator=(const TzDtuTrace&) = delete;

    DestTypes DestType() const { return FDestType; }
    // Switches the destination and starts over (dtNone turns tracing off).
    void SetDestType(DestTypes Value);
    const std::string& FileName() const { return FFileName; }
    // Destination: the named file, created or truncated. Open errors raise
    // std::system_error.
    void SetFileName(const std::string& Name);
    TzTraceLines* TStrings() const { return FTStrings; }
    // Destination: List (not owned); it is emptied.
    void SetTStrings(TzTraceLines* List);
    int32_t MaxTraceLines() const { return FMaxTraceLines; }
    void SetMaxTraceLines(int32_t Value) { FMaxTraceLines = Value; }
    bool FileOpen() const { return FLogTxtFile != nullptr; }

    void SetNowFunction(NowFunction Now) { FNow = std::move(Now); }
    void SetProcessMessages(ProcessMessagesFunction Process) { FProcessMessages = std::move(Process); }

    // One line to the destination; nothing while the destination is dtNone.
    void Log(const std::string& M);
    void ProtocolLog(const std::string& M);
    void DTUIOLog(const std::string& M);
    void UserAbortLog(const std::string& M);
    void DtuTapiLog(const std::string& M);
    // A title line and the whole frame in decimal, cut into lines of at most
    // 19 numbers of three digits.
    void PacketLog(const std::string& PkName, const TzPacket& pk);

    // The header's date and time, e.g. "Tue, March 4, 2025  at  3:07:09 pm".
    static std::string HeaderTimeText(std::time_t When);

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    void Start();
    void CloseFile();
    void OpenFile();
    void WriteLine(const std::string& M);
    void LogDumpLine(const std::string& line);

    DestTypes FDestType = dtNone;
    std::string FFileName;
    std::unique_ptr<std::FILE, FileCloser> FLogTxtFile;
    TzTraceLines* FTStrings = nullptr;
    int32_t FMaxTraceLines = DefaultMaxTraceLines;
    int32_t FTraceLines = 0;
    NowFunction FNow;
    ProcessMessagesFunction FProcessMessages;
};

} // namespace krt
