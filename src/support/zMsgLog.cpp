#include "support/zMsgLog.h"

#include "platform/DurableFile.h"

#include <unistd.h>

#include <optional>
#include <system_error>

namespace krt {

namespace {

// O_APPEND keeps the lines of several writers whole: each one lands at the
// end of the file as a single write. A failed open is one failed attempt.
std::optional<DurableFile> TryOpenForAppend(const std::string& path)
{
    try {
        return DurableFile::OpenForAppend(path, DurableFile::IfMissing::Create);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

bool IsUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

TMsgLog::TMsgLog(std::string LogFileName) : fLogName_(std::move(LogFileName)) {}

bool TMsgLog::Add(std::string_view MsgStr)
{
    if (fRetryTimes_ <= 0)
        return false;
    std::optional<DurableFile> file;
    for (int attempt = 0; attempt < fRetryTimes_ && !file; ++attempt) {
        if (!fLogName_.empty())
            file = TryOpenForAppend(fLogName_);
    }
    if (!file)
        return false;
    std::string line;
    line.reserve(MsgStr.size() + 2);
    line.append(MsgStr).append("\r\n");
    // No fsync per line: a line lost to a power cut costs nothing, and a
    // sync for every event would stall the reader loop.
    file->WriteAll(line);
    file->Close();
    return true;
}

void TMsgLog::Purge()
{
    if (!fLogName_.empty())
        ::unlink(fLogName_.c_str());
}

std::string FitLogField(std::string_view text, std::size_t width)
{
    std::size_t characters = 0;
    std::size_t cut = 0;
    while (cut < text.size()) {
        if (characters == width)
            break;
        ++cut;
        while (cut < text.size() && IsUtf8Continuation(text[cut]))
            ++cut;
        ++characters;
    }
    std::string field(text.substr(0, cut));
    field.append(width - characters, ' ');
    return field;
}

std::string FormatLogLine(std::string_view stamp, std::string_view message)
{
    return std::string(stamp) + "  " + FitLogField(message);
}

std::string FormatErrorLogLine(std::string_view stamp, std::string_view errorText)
{
    return FormatLogLine(stamp, "    " + std::string(errorText));
}

std::string FormatMarkerLine(std::string_view stamp, std::string_view text)
{
    return std::string(stamp) + "  " + std::string(text);
}

} // namespace krt
