#include "app/KrtArLogPolicy.h"

#include "session/DwlFileNaming.h"
#include "settings/KrtAuGlb.h"
#include "support/Language.h"
#include "support/RegValues.h"
#include "support/TextUtil.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace krt {

namespace {

std::string DirectoryPart(std::string_view fullFileName)
{
    const auto slash = fullFileName.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(fullFileName.substr(0, slash + 1));
}

// The log line carries hours and minutes only, whatever the locale's short
// time format says about seconds (the C locale's has them).
QString TimeFormatWithoutSeconds(QString format)
{
    static const QRegularExpression seconds(QStringLiteral("[:.,]?s{1,2}([.,]z{1,3})?"));
    format.remove(seconds);
    return format.trimmed();
}

long long FileSizeOrMinusOne(const std::string& fullFileName)
{
    struct stat info {};
    return ::stat(fullFileName.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

} // namespace

TzLogSettings LogSettingsFrom(const TKrtArSettings& settings)
{
    return {settings.KrtArLogFilePath, settings.KrtArAutoChangeLogWhenOverLoad, settings.KrtArMaximumLogKiloBytes,
            settings.KrtArMaxLogFilesToKeep};
}

TzLogNameStore RegistryLogNameStore(std::string formInfoKey)
{
    const std::string name(LogFileNameRegValue);
    return {[formInfoKey, name] { return ReadRegString(formInfoKey, name); },
            // A value that cannot be stored is not reported: the next start
            // goes by the value still stored.
            [formInfoKey, name](const std::string& logFileName) { WriteRegString(formInfoKey, name, logFileName); }};
}

std::string LogTimeStamp(std::time_t now, const QLocale& locale)
{
    std::tm local{};
    localtime_r(&now, &local);
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const QTime time(local.tm_hour, local.tm_min, local.tm_sec);
    const QString dateText = locale.toString(date, locale.dateFormat(QLocale::ShortFormat));
    const QString timeText = locale.toString(time, TimeFormatWithoutSeconds(locale.timeFormat(QLocale::ShortFormat)));
    return (dateText + QLatin1Char(' ') + timeText).toStdString();
}

std::string SystemLogTimeStamp(std::time_t now)
{
    return LogTimeStamp(now, QLocale::system());
}

TzKrtArLogPolicy::TzKrtArLogPolicy(SettingsProvider settings, TzLogNameStore store, Clock now, StampFormatter stamp)
    : settings_(std::move(settings)), store_(std::move(store)),
      now_(now ? std::move(now) : Clock([] { return std::time(nullptr); })),
      stamp_(stamp ? std::move(stamp) : StampFormatter(SystemLogTimeStamp)), msgLog_("")
{
    msgLog_.SetLogName(InitialLogFileName());
}

std::string TzKrtArLogPolicy::InitialLogFileName() const
{
    const std::string stored(TrimBlanks(store_.Read ? store_.Read() : std::string()));
    const std::string logDirectory(TrimBlanks(settings_().KrtArLogFilePath));
    // A log directory without its final "/" never matches: each start then
    // begins a new file.
    if (!stored.empty() && EqualIgnoringAsciiCase(TrimBlanks(DirectoryPart(stored)), logDirectory))
        return stored;
    return NewLogFileName();
}

std::string TzKrtArLogPolicy::NewLogFileName() const
{
    return NextFreeFileName({settings_().KrtArLogFilePath, std::string(LogFilePrefix),
                             LocalTimeStampText(now_()) + "000", true, std::string(LogFileExtension)});
}

std::string TzKrtArLogPolicy::Stamp() const
{
    return stamp_(now_());
}

bool TzKrtArLogPolicy::AddQuietly(const std::string& line)
{
    try {
        return msgLog_.Add(line);
    } catch (const std::system_error&) {
        return false; // a line that cannot be written is lost
    }
}

void TzKrtArLogPolicy::AddMarkerLine(const std::string& text)
{
    AddQuietly(FormatMarkerLine(Stamp(), text));
}

void TzKrtArLogPolicy::SwitchLogFile(const std::string& newName)
{
    const std::string separator = Translate(LogSeparatorText);
    AddMarkerLine(separator);
    AddMarkerLine(Translate("Next Quorzan KRT Auto Reader Log File Name: ") + "[" + newName + "]");
    const std::string oldName = msgLog_.LogName();
    msgLog_.SetLogName(newName);
    AddMarkerLine(Translate("The Last Quorzan KRT Auto Reader Log File Name: ") + "[" + oldName + "]");
    AddMarkerLine(separator);
    if (onLogNameChanged_)
        onLogNameChanged_(newName);
    StoreLogFileName();
}

bool TzKrtArLogPolicy::IsCurrentLogFile(const std::string& fullFileName) const
{
    struct stat current {};
    struct stat candidate {};
    return ::stat(msgLog_.LogName().c_str(), &current) == 0 && ::stat(fullFileName.c_str(), &candidate) == 0 &&
           current.st_dev == candidate.st_dev && current.st_ino == candidate.st_ino;
}

void TzKrtArLogPolicy::PurgeOldLogFiles()
{
    const TzLogSettings settings = settings_();
    if (!settings.KrtArAutoChangeLogWhenOverLoad || settings.KrtArMaxLogFilesToKeep <= 0)
        return;
    logFileList_.SetSearchPath(settings.KrtArLogFilePath);
    logFileList_.SetIncludeMask(LogFileMask);
    logFileList_.SetExcludeMask("");
    logFileList_.SetExcludeExceptMask("");
    logFileList_.SetRecursion(false);
    logFileList_.Execute();
    int excess = logFileList_.FileCount() - settings.KrtArMaxLogFilesToKeep;
    if (excess > 0) {
        // The names carry their creation time, so the smallest are the
        // oldest. The file being written now is passed over even when a
        // clock set back makes its name small.
        logFileList_.SortByFullFileName();
        for (int i = 0; i < logFileList_.FileCount() && excess > 0; ++i) {
            const std::string fullFileName = logFileList_.GetFullFileName(i);
            if (IsCurrentLogFile(fullFileName))
                continue;
            ::unlink(fullFileName.c_str()); // a failure leaves the file for the next purge
            --excess;
        }
    }
    logFileList_.ClearRecs();
}

bool TzKrtArLogPolicy::CheckLogSize()
{
    const TzLogSettings settings = settings_();
    if (!settings.KrtArAutoChangeLogWhenOverLoad)
        return false;
    // Division truncates towards zero, so a missing file (-1) counts as 0.
    const long long kiloBytes = FileSizeOrMinusOne(msgLog_.LogName()) / 1024;
    if (kiloBytes < std::max(settings.KrtArMaximumLogKiloBytes, kMinLogKiloBytes))
        return false;
    SwitchLogFile(NewLogFileName());
    PurgeOldLogFiles();
    return true;
}

std::string TzKrtArLogPolicy::LogMessage(std::string_view text)
{
    std::string line = FormatLogLine(Stamp(), text);
    WriteLogLine(line);
    return line;
}

std::string TzKrtArLogPolicy::LogError(std::string_view text)
{
    std::string line = FormatErrorLogLine(Stamp(), text);
    // The error listener hears of the line first: a listener of both knows
    // the line for an error when it then arrives as a written line.
    if (onErrorLine_)
        onErrorLine_(line);
    WriteLogLine(line);
    return line;
}

void TzKrtArLogPolicy::WriteLogLine(const std::string& line)
{
    CheckLogSize();
    AddQuietly(line);
    if (onLineWritten_)
        onLineWritten_(line);
}

void TzKrtArLogPolicy::StoreLogFileName()
{
    if (store_.Write)
        store_.Write(msgLog_.LogName());
}

} // namespace krt
