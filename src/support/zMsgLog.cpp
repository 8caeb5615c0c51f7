#include "support/zMsgLog.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace krt {

namespace {

UniqueFd OpenForAppend(const std::string& path)
{
    // O_APPEND keeps the lines of several writers whole: each one lands at
    // the end of the file as a single write.
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
}

void WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "cannot write the log file");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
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
    UniqueFd file;
    for (int attempt = 0; attempt < fRetryTimes_ && !file; ++attempt) {
        if (fLogName_.empty())
            continue;
        file = OpenForAppend(fLogName_);
    }
    if (!file)
        return false;
    std::string line;
    line.reserve(MsgStr.size() + 2);
    line.append(MsgStr).append("\r\n");
    WriteAll(file.Get(), line);
    if (::close(file.Release()) != 0 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "cannot close the log file");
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
