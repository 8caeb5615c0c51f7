#pragma once
// The reader's log file policy, shared by the main window and the headless
// activity loop: which file the log goes to at start, how new log files are
// named, the move to a new file when the current one has grown to the size
// limit (with marker lines that tie the old and the new file together), and
// the deletion of the oldest log files beyond the number to keep.
//
// Log file names: log directory + "KrtAr_" + "yyyymmddhhmmss" + a counter
// of three characters + ".Log", e.g. KrtAr_20241209150405001.Log.
#include "support/zFilList.h"
#include "support/zMsgLog.h"

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

class QLocale;

namespace krt {

struct TKrtArSettings;

// The Logger settings the policy works with.
struct TzLogSettings {
    std::string KrtArLogFilePath;                // log directory
    bool KrtArAutoChangeLogWhenOverLoad = false; // switch by size and delete old files
    int KrtArMaximumLogKiloBytes = 10;           // size limit, KiB
    int KrtArMaxLogFilesToKeep = 14;
};

TzLogSettings LogSettingsFrom(const TKrtArSettings& settings);

// Where the name of the current log file is kept between runs.
struct TzLogNameStore {
    std::function<std::string()> Read;
    std::function<void(const std::string&)> Write;
};

// The registry value "\KrtAutoRead\LogFileName" of the form-info key.
inline constexpr std::string_view LogFileNameRegValue = "\\KrtAutoRead\\LogFileName";
TzLogNameStore RegistryLogNameStore(std::string formInfoKey);

inline constexpr std::string_view LogFilePrefix = "KrtAr_";
inline constexpr std::string_view LogFileExtension = "Log";
inline constexpr std::string_view LogFileMask = "KrtAr_*.Log";
// Forty-six "=" signs.
inline constexpr std::string_view LogSeparatorText = "==============================================";

// Date and time in front of every log line: the locale's short date, one
// blank, the locale's short time with hours and minutes only.
std::string LogTimeStamp(std::time_t now, const QLocale& locale);
// The same in the system locale.
std::string SystemLogTimeStamp(std::time_t now);

class TzKrtArLogPolicy {
public:
    using SettingsProvider = std::function<TzLogSettings()>;
    using Clock = std::function<std::time_t()>;
    using StampFormatter = std::function<std::string(std::time_t)>;
    using LineListener = std::function<void(const std::string&)>;

    // Determines the initial log file name at once (InitialLogFileName).
    // settings is asked afresh at every use, so changes made in the setup
    // dialog take effect with the next line. Without a clock the system time is used,
    // without a stamp formatter SystemLogTimeStamp.
    TzKrtArLogPolicy(SettingsProvider settings, TzLogNameStore store, Clock now = nullptr,
                     StampFormatter stamp = nullptr);

    // The stored name when it lies in the log directory (compared without
    // surrounding blanks and letter case), otherwise a new name.
    std::string InitialLogFileName() const;
    // A name in the log directory that no existing file has.
    std::string NewLogFileName() const;
    // Moves the log to newName with marker lines in the old and new file,
    // tells the name listener and stores the name.
    void SwitchLogFile(const std::string& newName);
    // Deletes the oldest "KrtAr_*.Log" files beyond the number to keep
    // (only with automatic new files on). The current log file is never
    // deleted.
    void PurgeOldLogFiles();
    // Before every line: when the current file has reached the size limit,
    // switch to a new file and purge. Returns whether it switched.
    bool CheckLogSize();

    // Ordinary and error lines; each returns the line as logged. The caller
    // translates fixed texts before they come here.
    std::string LogMessage(std::string_view text);
    std::string LogError(std::string_view text);
    // The size check, then the line into the current file. A line that
    // cannot be written is lost without a message; the listeners hear of it
    // all the same.
    void WriteLogLine(const std::string& line);

    // Keeps the current name for the next start (on closing the window).
    void StoreLogFileName();

    const std::string& LogFileName() const { return msgLog_.LogName(); }
    TMsgLog& MsgLog() { return msgLog_; }
    TzFileList& LogFileList() { return logFileList_; }

    // LogNameLabel; the Log page (and the headless echo); the Error List page.
    void SetOnLogNameChanged(LineListener listener) { onLogNameChanged_ = std::move(listener); }
    void SetOnLineWritten(LineListener listener) { onLineWritten_ = std::move(listener); }
    void SetOnErrorLine(LineListener listener) { onErrorLine_ = std::move(listener); }

private:
    std::string Stamp() const;
    void AddMarkerLine(const std::string& text);
    bool AddQuietly(const std::string& line);
    bool IsCurrentLogFile(const std::string& fullFileName) const;

    SettingsProvider settings_;
    TzLogNameStore store_;
    Clock now_;
    StampFormatter stamp_;
    TMsgLog msgLog_;
    TzFileList logFileList_;
    LineListener onLogNameChanged_;
    LineListener onLineWritten_;
    LineListener onErrorLine_;
};

} // namespace krt
