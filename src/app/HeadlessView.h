#pragma once
// The reader without windows (krtar --headless): the activity loop starts at
// once, log lines and what a window would show in its panels and popups go
// to standard output, and questions are answered by a fixed policy.
//
// Under systemd, with standard output connected to the journal (the stream
// JOURNAL_STREAM names), every line starts with its syslog priority: <3>
// failures, <4> warnings, <6> the rest, so that journalctl -p can sort them.
#include "app/ExternalControl.h"
#include "app/KrtAuRdLoop.h"

#include <cstdio>
#include <string>

class QCoreApplication;

namespace krt {

class ControlMessageListener;
class TerminationSignalWatcher;
struct TzAppContext;

// Syslog priorities of the printed lines.
enum class TzLinePriority { Failure = 3, Warning = 4, Info = 6 };

// Whether the descriptor is the journal's stream: JOURNAL_STREAM holds its
// device and inode ("DEV:INO"), which a redirection would change.
bool IsJournalStream(int fd);

class TzHeadlessView : public TzActivityView {
public:
    explicit TzHeadlessView(std::FILE* out = stdout);
    TzHeadlessView(std::FILE* out, bool priorityPrefixes) : out_(out), priorityPrefixes_(priorityPrefixes) {}

    void ShowStatus(const std::string&) override {}
    void ShowActivity(const std::string& Text) override;
    void ShowActivityTime(const std::string&) override {}
    void ShowStatistics(int32_t, int32_t, int32_t) override {}
    void ShowFailMessage(const std::string& Text) override;
    void ShowWaitToEndMessage(const std::string& Text) override;
    void ShowControls(const TzMainControls&) override {}
    void ShowLogFileName(const std::string& FileName) override;
    void ShowLastDownloadFile(const std::string&) override {}
    void AddLogLine(TzLogList List, const std::string& Line) override;
    void DeleteOldestLogLines(TzLogList, int) override {}
    void SetTrayHint(const std::string&) override {}
    void SetTrayAnimation(TzTrayAnimation) override {}
    void ShowFadeMessage(const std::string& Title, const std::string& Msg, int Seconds, bool Warning,
                         bool Error) override;
    void CloseFadeMessage() override {}
    // Nobody to ask: a Stop during a read waits for the read to end.
    TzCancelAnswer AskYesNoCancel(const std::string& Question) override;
    void ShowInformation(const std::string& Text) override;
    void ShowError(const std::string& Text) override;

    void Print(const std::string& line, TzLinePriority priority = TzLinePriority::Info);

private:
    std::FILE* out_;
    bool priorityPrefixes_ = false;
    // An error line reaches the Error List before the Log page.
    std::string errorLinePending_;
    // The failure panel is set again on every cycle while its cause lasts;
    // it is printed once per episode.
    std::string failShown_;
    std::string failCurrent_;
};

// Runs the reader on app's event loop until an end request or a signal
// closes it: SIGTERM ends as the end-after-read request does and SIGINT as
// the end-now request, and either then leaves once the loop has returned.
// Returns the exit code.
int RunHeadlessReader(QCoreApplication& app, TzAppContext& context, ControlMessageListener& listener,
                      TerminationSignalWatcher& termination);

} // namespace krt
