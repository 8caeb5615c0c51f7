#pragma once
// The message log: one text line per event, appended to a log file that is
// opened for every single line and closed again, so that other programs and
// the log housekeeping may read, copy, rename or delete the file between
// lines (the next line simply recreates it). Lines end with CR LF; the text
// is written as given (UTF-8), without a byte-order mark.
#include <string>
#include <string_view>

namespace krt {

// Width of the message field of an ordinary log line, in characters.
inline constexpr std::size_t LogMessageFieldWidth = 180;

class TMsgLog {
public:
    explicit TMsgLog(std::string LogFileName);

    // Appends MsgStr and CR LF to the file named by LogName, creating the
    // file when it is missing. Tries to open the file up to RetryTimes times
    // in direct succession; returns false (touching nothing) when every
    // attempt fails, the name is empty or RetryTimes is 0 or less. A failure
    // while writing after a successful open throws std::system_error.
    bool Add(std::string_view MsgStr);

    // Deletes the file named by LogName; the outcome is not reported.
    void Purge();

    const std::string& LogName() const { return fLogName_; }
    // Only stores the new path: the next Add goes there.
    void SetLogName(std::string logName) { fLogName_ = std::move(logName); }

    int RetryTimes() const { return fRetryTimes_; }
    void SetRetryTimes(int retryTimes) { fRetryTimes_ = retryTimes; }

private:
    std::string fLogName_;
    int fRetryTimes_ = 10;
};

// The message field of an ordinary line: text padded with blanks or cut to
// exactly width characters (UTF-8 characters are never split).
std::string FitLogField(std::string_view text, std::size_t width = LogMessageFieldWidth);

// Lines as the main window writes them. stamp is the date, one blank and
// the time (hours and minutes).
//   ordinary: stamp, two blanks, the 180-character message field;
//   error:    the same with four blanks in front of the text, the blanks
//             counting towards the 180 characters;
//   marker:   stamp, two blanks, the text as it is (neither padded nor cut).
std::string FormatLogLine(std::string_view stamp, std::string_view message);
std::string FormatErrorLogLine(std::string_view stamp, std::string_view errorText);
std::string FormatMarkerLine(std::string_view stamp, std::string_view text);

} // namespace krt
