#include "link/Dtutrace.h"

#include <cerrno>
#include <system_error>

#include "link/Dtupackt.h"
#include "support/Language.h"

namespace krt {

namespace {

// The two header lines count as logged lines: a start leaves the counter here.
constexpr int32_t LinesAfterStart = 4;
// A dump line is logged once it grows beyond this many characters.
constexpr size_t MaxDumpLineChars = 75;
constexpr const char* DumpIndent = "    ";

std::string LocalTimeField(const std::tm& local, const char* format)
{
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

} // namespace

TzDtuTrace::TzDtuTrace() : FNow([] { return std::time(nullptr); }) {}

TzDtuTrace::~TzDtuTrace()
{
    CloseFile();
}

void TzDtuTrace::SetDestType(DestTypes Value)
{
    FDestType = Value;
    Start();
}

void TzDtuTrace::SetFileName(const std::string& Name)
{
    FFileName = Name;
    FDestType = dtToFile;
    Start();
}

void TzDtuTrace::SetTStrings(TzTraceLines* List)
{
    FTStrings = List;
    FDestType = dtToTStrings;
    Start();
}

std::string TzDtuTrace::HeaderTimeText(std::time_t When)
{
    std::tm local{};
    localtime_r(&When, &local);
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    // Day and month names follow the user's locale, as the platform's date
    // formatting does. The time shows minutes and seconds after the hour.
    return LocalTimeField(local, "%a") + ", " + LocalTimeField(local, "%B") + " " + std::to_string(local.tm_mday) +
           ", " + std::to_string(local.tm_year + 1900) + "  at  " + std::to_string(hour12) + ":" +
           LocalTimeField(local, "%M:%S") + (local.tm_hour < 12 ? " am" : " pm");
}

void TzDtuTrace::Start()
{
    CloseFile();
    if (FDestType == dtNone)
        return;
    if (FDestType == dtToFile) {
        OpenFile();
    } else if (FDestType == dtToTStrings) {
        if (FTStrings == nullptr)
            throw EzDTUTraceError(Translate("TStrings Object not assigned"));
        FTStrings->Clear();
    }
    // The header is written without the restart test: with a small maximum a
    // header line that triggered a restart would start over for ever.
    WriteLine(Translate("Trace Log - Generated on : ") + HeaderTimeText(FNow()));
    WriteLine(" ");
    FTraceLines = LinesAfterStart;
}

void TzDtuTrace::CloseFile()
{
    FLogTxtFile.reset();
}

void TzDtuTrace::OpenFile()
{
    std::FILE* file = std::fopen(FFileName.c_str(), "w");
    if (file == nullptr)
        throw std::system_error(errno, std::generic_category(), "Trace file " + FFileName);
    FLogTxtFile.reset(file);
}

void TzDtuTrace::WriteLine(const std::string& M)
{
    if (FDestType == dtToFile) {
        if (!FLogTxtFile)
            throw EzDTUTraceError(Translate("Trace Log File not Open or assigned"));
        // Flushed per line so that the trace survives whatever ends the program.
        if (std::fputs(M.c_str(), FLogTxtFile.get()) < 0 || std::fputc('\n', FLogTxtFile.get()) == EOF ||
            std::fflush(FLogTxtFile.get()) != 0)
            throw std::system_error(errno, std::generic_category(), "Trace file " + FFileName);
    } else if (FDestType == dtToTStrings) {
        if (FTStrings == nullptr)
            throw EzDTUTraceError(Translate("Trace Log TStrings Object not assigned"));
        FTStrings->Add(M);
    }
}

void TzDtuTrace::Log(const std::string& M)
{
    if (FDestType == dtNone)
        return;
    WriteLine(M);
    ++FTraceLines;
    if (FTraceLines >= FMaxTraceLines)
        Start();
}

void TzDtuTrace::ProtocolLog(const std::string& M)
{
    Log(M);
}

void TzDtuTrace::DTUIOLog(const std::string& M)
{
    Log(M);
}

void TzDtuTrace::UserAbortLog(const std::string& M)
{
    Log(M);
}

void TzDtuTrace::DtuTapiLog(const std::string& M)
{
    if (FDestType == dtNone)
        return;
    Log(Translate("Tapi Modem : ") + M);
}

void TzDtuTrace::LogDumpLine(const std::string& line)
{
    Log(DumpIndent + line);
}

void TzDtuTrace::PacketLog(const std::string& PkName, const TzPacket& pk)
{
    if (FDestType == dtNone)
        return;
    Log(Translate("Packet: ") + PkName + Translate(" Type : ") + pk.TypeStr() + Translate(" Usage: ") + pk.UsageStr() +
        Translate(" len: ") + std::to_string(pk.Count()));
    std::string line;
    // Indexed, and the count re-read, because the events processed between
    // bytes may change the packet.
    for (int32_t i = 0; i < pk.Count(); ++i) {
        if (FProcessMessages)
            FProcessMessages();
        if (i >= pk.Count())
            break;
        const uint8_t item = pk.Get(i);
        if (line.size() > MaxDumpLineChars) {
            LogDumpLine(line);
            line.clear();
        }
        line += std::to_string(item) + " ";
    }
    if (!line.empty())
        LogDumpLine(line);
}

} // namespace krt
