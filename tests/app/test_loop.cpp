// The activity loop with a recording view, a scripted session and a pump
// whose waits move a manual clock: the cycle, the report of each read, the
// counters, the idle countdown, cancel and end, and the bounded lists.
#include "app/KrtAuRdLoop.h"
#include "link/Dtuconst.h"
#include "link/EventPump.h"
#include "platform/Clock.h"
#include "settings/KrtAuGlb.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace krt {
namespace {

using testing::TempDir;

// Everything the loop shows, in order.
class RecordingView : public TzActivityView {
public:
    // One fade message: title, text, the seconds it is shown, and its warning and error flags.
    struct Popup {
        std::string title, msg;
        int seconds;
        bool warning, error;
    };

    void ShowStatus(const std::string& t) override { status = t; }
    void ShowActivity(const std::string& t) override { activities.push_back(t); }
    void ShowActivityTime(const std::string& t) override { activityTime = t; }
    void ShowStatistics(int32_t s, int32_t f, int32_t t) override { shownStats = {s, f, t}; }
    void ShowFailMessage(const std::string& t) override { failMessages.push_back(t); }
    void ShowWaitToEndMessage(const std::string& t) override { waitToEnd = t; }
    void ShowControls(const TzMainControls& c) override { controls = c; }
    void ShowLogFileName(const std::string&) override {}
    void ShowLastDownloadFile(const std::string& f) override { lastFile = f; }
    // Counts per list the lines added and, below, the lines deleted, so the bounded-list test can
    // check that the view dropped as many lines as the loop did.
    void AddLogLine(TzLogList list, const std::string&) override { ++shownLines[list]; }
    void DeleteOldestLogLines(TzLogList list, int count) override { shownLines[list] -= count; }
    void SetTrayHint(const std::string& h) override { trayHint = h; }
    void SetTrayAnimation(TzTrayAnimation a) override { animation = a; }
    void ShowFadeMessage(const std::string& t, const std::string& m, int s, bool w, bool e) override
    {
        popups.push_back({t, m, s, w, e});
    }
    void CloseFadeMessage() override {}
    // Records the question and returns the preset answer; a test sets the answer before the read
    // that causes the question.
    TzCancelAnswer AskYesNoCancel(const std::string& q) override
    {
        questions.push_back(q);
        return answer;
    }
    void ShowInformation(const std::string& t) override { information.push_back(t); }
    void ShowError(const std::string& t) override { errors.push_back(t); }

    std::string status, activityTime, waitToEnd, lastFile, trayHint;
    std::vector<std::string> activities, failMessages, information, errors, questions;
    std::vector<int32_t> shownStats;
    std::vector<Popup> popups;
    TzMainControls controls;
    std::map<TzLogList, int> shownLines;
    TzTrayAnimation animation = TzTrayAnimation::Off;
    TzCancelAnswer answer = TzCancelAnswer::Yes;
};

// Waits take no real time: each moves the manual clock by the time asked
// for, and processing pending events moves it by 1 ms (as real processing
// takes a little time). Posted calls run when events are processed, also
// inside a running loop, as a window's posted messages would.
class ScriptedPump : public TzEventPump {
public:
    explicit ScriptedPump(TzManualClock& clock) : clock_(clock) {}

    // Always reports a timeout, so the loop never sees an event, and each wait costs exactly its
    // timeout on the manual clock; waits counts the calls.
    TzWaitResult WaitFor(int, short, uint32_t timeoutMs) override
    {
        clock_.AdvanceMs(timeoutMs);
        ++waits;
        return TzWaitResult::TimedOut;
    }
    void ProcessPendingEvents() override
    {
        clock_.AdvanceMs(1);
        // The test hook runs before the posted calls, so a hook can cancel or restart from inside
        // a running pass.
        if (onEvents)
            onEvents();
        RunPosted();
    }
    void Post(std::function<void()> fn) { posted_.push_back(std::move(fn)); }
    void RunPosted()
    {
        // Each call is taken off the queue before it runs, so a call that posts another is also
        // run in this same drain.
        while (!posted_.empty()) {
            auto fn = std::move(posted_.front());
            posted_.pop_front();
            fn();
        }
    }

    int waits = 0;
    std::function<void()> onEvents;

private:
    TzManualClock& clock_;
    std::deque<std::function<void()>> posted_;
};

class FakeSocket : public TzActivitySocket {
public:
    // A failure is raised before anything else changes, so listening stays false and starts counts
    // only successful starts.
    void StartTcpServer() override
    {
        if (failStart)
            throw std::runtime_error("port 3000 in use");
        listening = true;
        ++starts;
    }
    void StopTcpServer() override { listening = false; }
    bool listening = false;
    bool failStart = false;
    int starts = 0;
};

class LoopTest : public ::testing::Test {
protected:
    LoopTest() : pump_(clock_)
    {
        // The manual clock serves as the tick clock for the fixture's whole life; the destructor
        // removes it, so no later test is left holding this clock.
        SetTickClock(&clock_);
        std::filesystem::create_directories(home_ / "Dwl");
        settings_.KrtArLogFilePath = (home_ / "Logs").string() + "/";
        std::filesystem::create_directories(settings_.KrtArLogFilePath);
        settings_.DwlFileDirectory = (home_ / "Dwl").string() + "/";
        settings_.KrtArComPort = 5;
        settings_.KrtArAutoReadModeCB = true;
        settings_.KrtArShowDwlResultCB = true;
    }
    ~LoopTest() override { SetTickClock(nullptr); }

    // Built on first use, so a test can change settings, the view or the script first; resetting
    // loop_ builds a fresh loop with new counters.
    TzActivityLoop& Loop()
    {
        if (!loop_) {
            TzActivityServices services;
            services.Pump = &pump_;
            services.Post = [this](std::function<void()> fn) { pump_.Post(std::move(fn)); };
            // Records the arguments and counts reads and how deeply they nest. Leave lowers the
            // depth again even when NextRead throws, so maxReadDepth_ shows whether a read ever
            // began inside another.
            services.ReadWand = [this](const TzDownloadSession::Arguments& args) {
                lastArgs_ = args;
                ++reads_;
                ++readDepth_;
                maxReadDepth_ = std::max(maxReadDepth_, readDepth_);
                struct Leave {
                    int& depth;
                    ~Leave() { --depth; }
                } leave{readDepth_};
                return NextRead();
            };
            services.AbortSession = [this] { ++aborts_; };
            services.Socket = &socket_;
            services.LogNameStore = TzLogNameStore{[] { return std::string(); }, [](const std::string&) {}};
            services.AutoSelectUsbComPort = [](int32_t&) {};
            // A port of 0 counts as not set up: the information message is shown and the activity
            // is refused.
            services.EnsureComPortSetUp = [this](int32_t& portNo) {
                if (portNo != 0)
                    return true;
                view_.ShowInformation("Please set up COM port before using hardware.");
                return false;
            };
            // A fixed moment, so the activity time shown after a download is the same text in
            // every run.
            services.Now = [] { return std::time_t(1733756645); };
            loop_ = std::make_unique<TzActivityLoop>(view_, context_, std::move(services));
        }
        return *loop_;
    }

    // The script of reads: each entry runs once, in order; when the script
    // has run out, the activity is cancelled (as a Stop would).
    using Read = std::function<TzReadResult()>;
    // Cancelling here passes false for asking, so running out of script never puts a question, and
    // the default result reads as no wand.
    TzReadResult NextRead()
    {
        if (script_.empty()) {
            Loop().CancelActivity(false, false);
            return {};
        }
        Read read = std::move(script_.front());
        script_.pop_front();
        return read();
    }

    // Starts the activity as the first activation does and runs the posted
    // loop until it has returned.
    void RunActivity()
    {
        // FirstActivation(false), used elsewhere, sets up the loop without starting it; here the
        // started loop is a posted call that RunPosted runs to the end.
        Loop().FirstActivation(true);
        pump_.RunPosted();
    }

    // Runs the activity with no download directory for durationMs of the
    // test clock and returns how many cycles found it missing.
    long CyclesWithoutDirectoryWithin(uint32_t durationMs)
    {
        // Without the directory each cycle fails before any read. The hook cancels once, after the
        // duration has passed, and the number of invalid-directory messages equals the number of
        // cycles.
        std::filesystem::remove_all(home_ / "Dwl");
        const uint32_t start = clock_.NowMs();
        bool stopped = false;
        pump_.onEvents = [&] {
            // The unsigned difference stays right even if the tick count wraps.
            if (clock_.NowMs() - start > durationMs && !stopped) {
                stopped = true;
                Loop().CancelActivity(false, false);
            }
        };
        RunActivity();
        return std::count(view_.failMessages.begin(), view_.failMessages.end(),
                          "The download files directory is invalid: " + settings_.DwlFileDirectory);
    }

    int LoggedCount(const std::string& text) const
    {
        // Counts message-list lines that contain the text anywhere, since stamps and padding
        // surround it.
        const auto& lines = loop_->MsgLogList();
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    bool Logged(const std::string& text) const
    {
        const auto& lines = loop_->MsgLogList();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    TempDir home_;
    // Starts at 1000 ms.
    TzManualClock clock_{1000};
    ScriptedPump pump_;
    RecordingView view_;
    FakeSocket socket_;
    TzAppContext context_;
    // A reference into the context, so settings changed in a test reach the loop built later.
    TKrtArSettings& settings_ = context_.Settings;
    std::unique_ptr<TzActivityLoop> loop_;
    std::deque<Read> script_;
    TzDownloadSession::Arguments lastArgs_;
    int reads_ = 0;
    int readDepth_ = 0;
    int maxReadDepth_ = 0;
    int aborts_ = 0;
};

// The fields are, in order: downloaded, file name, empty wand and error, e.g. {false, "", true,
// ""} is an empty wand and {false, "", false, "Time out"} is a failed download.
TzReadResult Written(std::string fileName, std::string error = "")
{
    return {true, std::move(fileName), false, std::move(error)};
}

// ---------------------------------------------------------------------------
// The report of one read

TEST_F(LoopTest, EachOutcomeIsReportedWithItsTextsCountersAndPopup)
{
    // A blank activity or popup means none is expected, and a blank error line means no error is
    // logged.
    struct Case {
        const char* what;
        TzReadResult result;
        bool debugging;
        std::string activity; // last activity text, "" when none is shown
        std::string popup;    // "" when none
        bool warning, error;
        int32_t succ, fail;
        std::vector<std::string> logged;
        std::string errorLine; // "" when none
    };
    const std::string file = "/srv/dwl/20241209150405001.DWL";
    // The popup splits a downloaded path into its directory and its file name on separate lines,
    // e.g. "/srv/dwl/" then "20241209150405001.DWL". A message of blanks only is treated like no
    // wand.
    const Case cases[] = {
        {"no wand", {}, false, "", "", false, false, 0, 0, {}, ""},
        {"no wand, debugging", {}, true, "Wand not Detected", "", false, false, 0, 0, {"Wand not Detected"}, ""},
        {"blank message", {false, "", false, "   "}, false, "", "", false, false, 0, 0, {}, ""},
        {"empty wand",
         {false, "", true, ""},
         false,
         "",
         "Empty Wand Detected\nplease Remove Wand from \nthe Downloader",
         true,
         false,
         0,
         0,
         {},
         ""},
        {"empty wand, debugging",
         {false, "", true, ""},
         true,
         "Empty Wand Detected",
         "Empty Wand Detected\nplease Remove Wand from \nthe Downloader",
         true,
         false,
         0,
         0,
         {"Empty Wand Detected"},
         ""},
        {"file written",
         Written(file),
         false,
         " File Downloaded",
         "File Downloaded \n/srv/dwl/\n20241209150405001.DWL",
         false,
         false,
         1,
         0,
         {"Downloaded file :" + file},
         ""},
        {"file written, clearing failed",
         Written(file, "Wand not cleared"),
         false,
         " File Downloaded With error (see log)",
         "File Downloaded \n/srv/dwl/\n20241209150405001.DWL\nerror: Wand not cleared",
         false,
         true,
         1,
         0,
         {"Downloaded file :" + file},
         "Wand not cleared"},
        {"download failed",
         {false, "", false, "Time out"},
         false,
         "File Download Failed With error (see log)",
         "File Download Failed\nerror: Time out",
         false,
         true,
         0,
         1,
         {"File Download Failed"},
         "Time out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting both loop and view makes counters, lists and recorded texts start empty for
        // each case.
        loop_.reset();
        view_ = RecordingView();
        settings_.KrtArErrorDebuggingModeCB = c.debugging;
        script_ = {[&] { return c.result; }};
        Loop().FirstActivation(false);
        // Lines logged while the loop starts are skipped; only the lines of this read are
        // compared.
        const std::size_t linesBefore = Loop().MsgLogList().size();
        view_.activities.clear();

        Loop().ReadOneWand();

        EXPECT_EQ(Loop().NSuccRec(), c.succ);
        EXPECT_EQ(Loop().NFailRec(), c.fail);
        // Statistics are shown as succeeded, failed and their total.
        EXPECT_EQ(view_.shownStats, (std::vector<int32_t>{c.succ, c.fail, c.succ + c.fail}));
        if (c.activity.empty())
            EXPECT_TRUE(view_.activities.empty());
        else
            EXPECT_EQ(view_.activities, std::vector<std::string>{c.activity});
        if (c.popup.empty()) {
            EXPECT_TRUE(view_.popups.empty());
        } else {
            ASSERT_EQ(view_.popups.size(), 1u);
            EXPECT_EQ(view_.popups[0].title, "Qz Auto Reader");
            EXPECT_EQ(view_.popups[0].msg, c.popup);
            EXPECT_EQ(view_.popups[0].seconds, 5);
            EXPECT_EQ(view_.popups[0].warning, c.warning);
            EXPECT_EQ(view_.popups[0].error, c.error);
        }
        // The error line first, then the ordinary lines; nothing else.
        std::vector<std::string> expected;
        if (!c.errorLine.empty())
            expected.push_back("      " + c.errorLine);
        for (const std::string& text : c.logged)
            expected.push_back("  " + text + " ");
        const auto& lines = Loop().MsgLogList();
        ASSERT_EQ(lines.size(), linesBefore + expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NE(lines[linesBefore + i].find(expected[i]), std::string::npos) << expected[i];
        EXPECT_EQ(Loop().ErrorLogList().size(), c.errorLine.empty() ? 0u : 1u);
        EXPECT_EQ(Loop().LastDownloadFileName(), c.result.Downloaded ? file : "");
        EXPECT_EQ(view_.lastFile, c.result.Downloaded ? file : "");
        // The activity time is shown only after a download.
        EXPECT_EQ(view_.activityTime, c.result.Downloaded ? "2024-12-09 15:04:05" : "");
        EXPECT_EQ(view_.animation, TzTrayAnimation::Off);
    }
}

// A session that raised did not look for a wand: even while errors are
// debugged, nothing says "not detected" about it.
TEST_F(LoopTest, ErrorEscapingTheSessionIsPassedOnWithoutANotDetectedLine)
{
    settings_.KrtArErrorDebuggingModeCB = true;
    // The read throws before producing any result.
    script_ = {[]() -> TzReadResult { throw std::runtime_error("cannot open"); }};
    Loop().FirstActivation(false);
    EXPECT_THROW(Loop().ReadOneWand(), std::runtime_error);
    EXPECT_FALSE(Logged("Wand not Detected"));
    EXPECT_EQ(Loop().NTotalRec(), 0);
}

TEST_F(LoopTest, WithoutThePopupSettingNoPopupIsShown)
{
    settings_.KrtArShowDwlResultCB = false;
    script_ = {[] { return Written("/d/x.DWL"); }, [] { return TzReadResult{false, "", true, ""}; }};
    RunActivity();
    // Two scripted reads plus the one that finds the script empty and cancels.
    EXPECT_EQ(reads_, 3);
    EXPECT_TRUE(view_.popups.empty());
}

TEST_F(LoopTest, SessionGetsTheSettingsOptionsAndTimeouts)
{
    settings_.KrtArShowProgFormCB = true;
    settings_.KrtArErrorDebuggingModeCB = true;
    settings_.DwlFileNameMode = 3;
    settings_.WandComputerTimeDiffTolerance = 7;
    settings_.CanSyncWand = true;
    settings_.EncryptDwlData = true;
    settings_.FirstCharRecvTimeOutTicks = 4;
    settings_.InterCharRecvTimeOutTicks = 9;
    settings_.MissingWandOrBtnRetires = 2;
    // One read is enough, because lastArgs_ holds what that read was given.
    script_ = {[] { return TzReadResult{}; }};
    RunActivity();
    const auto& a = lastArgs_;
    // An empty name here, and the directory and name mode given alongside it.
    EXPECT_EQ(a.FileName, "");
    EXPECT_EQ(a.DwlDir, settings_.DwlFileDirectory);
    EXPECT_EQ(a.CommunicationPort, 5);
    EXPECT_EQ(a.Caption, "QzAutoRdr Read Download Data Via KRT");
    EXPECT_EQ(a.FileNameMode, 3);
    EXPECT_EQ(a.Options, (TAutoReadOptions{taroNotinAutoReadMode, taroShowProgressForm, taroErrorDebuggingMode}));
    EXPECT_EQ(a.WandComputerTimeDiffTolerance, 7);
    EXPECT_TRUE(a.CanSyncWand && a.EncryptData);
    // The tick settings arrive unchanged in the fields named for seconds.
    EXPECT_EQ(a.FirstCharRecvTimeOutSecs, 4);
    EXPECT_EQ(a.InterCharRecvTimeOutSecs, 9);
    EXPECT_EQ(a.MissingWandOrBtnRetires, 2);
}

// ---------------------------------------------------------------------------
// The cycle

TEST_F(LoopTest, ReadErrorsAndAMissingDirectoryDoNotEndTheLoop)
{
    const std::string dwlDir = settings_.DwlFileDirectory;
    // The first read throws; the second removes the directory and finds no wand; the third
    // downloads. A fourth read, which finds the script empty, ends the loop, which is why reads_
    // is 4.
    script_ = {
        []() -> TzReadResult { throw std::runtime_error("cannot open /dev/ttyS4"); },
        [&] {
            std::filesystem::remove_all(dwlDir);
            return TzReadResult{};
        },
        [] { return Written("/d/a.DWL"); },
    };
    // Once the directory has gone, cycles read nothing until it is back.
    int passesWithoutDirectory = 0;
    // Counts the passes that show the directory as invalid, and creates the directory again on the
    // third, so reading resumes.
    pump_.onEvents = [&] {
        if (!std::filesystem::exists(dwlDir) && view_.failMessages.size() > 0 &&
            view_.failMessages.back().rfind("The download files directory is invalid: ", 0) == 0 &&
            ++passesWithoutDirectory == 3)
            std::filesystem::create_directories(dwlDir);
    };
    RunActivity();
    EXPECT_EQ(reads_, 4);
    EXPECT_EQ(Loop().NSuccRec(), 1);
    const auto& fails = view_.failMessages;
    // This text is shown after the read that threw.
    EXPECT_NE(std::find(fails.begin(), fails.end(), "Waiting For Device Connect ."), fails.end());
    EXPECT_NE(std::find(fails.begin(), fails.end(), "The download files directory is invalid: " + dwlDir), fails.end());
    EXPECT_FALSE(Logged("invalid")) << "the panel's text is shown, not logged";
    // The causes are logged once each, however many cycles they last.
    EXPECT_EQ(LoggedCount("The read failed: cannot open /dev/ttyS4"), 1);
    EXPECT_EQ(LoggedCount("Download files directory " + dwlDir + " cannot be used: No such file or directory"), 1);
    EXPECT_FALSE(Loop().LoopRunning());
    EXPECT_TRUE(Loop().Controls().StartBtnEnabled);
}

TEST_F(LoopTest, CauseOfFailedReadsIsLoggedOnceUntilItChangesOrAReadTookPlace)
{
    settings_.KrtArErrorDebuggingModeCB = true;
    // A port-open failure with the given errno, for port 7 on /dev/ttyUSB0.
    const auto refused = [](int err) {
        return [err]() -> TzReadResult { throw EzDTUPortOpenError("open failed", 7, "/dev/ttyUSB0", err); };
    };
    const auto diskFull = []() -> TzReadResult {
        throw EzDwlWriteError(std::system_error(ENOSPC, std::generic_category(), "cannot write"), "/srv/dwl/");
    };
    // Nine entries plus the read that ends the script make ten. The missing-device cause is logged
    // at its first read and again at the seventh, because the sixth read took place. The
    // permission and disk-full causes are logged once each, which gives four error lines. The
    // eight thrown reads each show the waiting text.
    script_ = {refused(ENOENT), refused(ENOENT), refused(ENOENT),
               refused(EACCES), refused(EACCES), [] { return TzReadResult{}; },
               refused(ENOENT), diskFull,        diskFull};
    RunActivity();
    EXPECT_EQ(reads_, 10);
    const std::string missing = "COM7 (/dev/ttyUSB0) cannot be opened: No such file or directory. No device is there";
    EXPECT_EQ(LoggedCount(missing), 2) << "once, and again after a read took place";
    EXPECT_EQ(LoggedCount("COM7 (/dev/ttyUSB0) cannot be opened: Permission denied. Fix: sudo usermod -aG dialout "),
              1);
    EXPECT_EQ(LoggedCount(
                  "Download file cannot be written in /srv/dwl/: No space left on device. The wand keeps its records"),
              1);
    EXPECT_EQ(static_cast<int>(Loop().ErrorLogList().size()), 4);
    // Only the reads that took place found no wand: the sixth and the last,
    // during which the script's end stops the activity.
    EXPECT_EQ(LoggedCount("Wand not Detected"), 2);
    EXPECT_EQ(std::count(view_.failMessages.begin(), view_.failMessages.end(), "Waiting For Device Connect ."), 8);
}

TEST_F(LoopTest, CyclesThatCannotReachTheDownloaderArePacedEvenWithoutIdling)
{
    // Ten seconds with every cycle failing give about ten cycles, about one per second, even
    // though idling is off.
    const long cycles = CyclesWithoutDirectoryWithin(10000);
    EXPECT_GE(cycles, 9);
    EXPECT_LE(cycles, 11);
    EXPECT_EQ(reads_, 0);
}

// An accelerated test run (KRTAR_COMMAND_SPACING_MS) shortens the least
// cycle time with the command spacing.
TEST_F(LoopTest, AcceleratedTestRunPacesCyclesByItsSpacing)
{
    ::setenv("KRTAR_COMMAND_SPACING_MS", "100", 1);
    // With 100 ms spacing the same ten seconds give about a hundred cycles.
    const long cycles = CyclesWithoutDirectoryWithin(10000);
    ::unsetenv("KRTAR_COMMAND_SPACING_MS");
    EXPECT_GE(cycles, 95);
    EXPECT_LE(cycles, 101);
}

TEST_F(LoopTest, WithoutAPortTheActivityEndsAndTheSocketStaysOpen)
{
    // Port 0 fails EnsureComPortSetUp, so nothing is read. The socket was opened before the port
    // check and stays open.
    settings_.KrtArComPort = 0;
    RunActivity();
    EXPECT_EQ(reads_, 0);
    EXPECT_EQ(view_.information, std::vector<std::string>{"Please set up COM port before using hardware."});
    EXPECT_FALSE(Loop().LoopRunning());
    EXPECT_EQ(view_.status, "InActive");
    EXPECT_TRUE(Loop().CanClose());
    EXPECT_TRUE(socket_.listening);
    EXPECT_TRUE(view_.controls.Timer1Enabled);
}

TEST_F(LoopTest, IdleCountdownShowsTheSecondsLeftAndEndsBelowOneSecond)
{
    Loop();
    view_.activities.clear();
    const uint32_t start = clock_.NowMs();
    // After the first text, the seconds left are shown each second from 4 down to 1, and the text
    // is cleared once less than a second is left. So the wait lasts between four and five seconds.
    Loop().IdleWait(5);
    EXPECT_EQ(view_.activities, (std::vector<std::string>{
                                    "Idling for : 5 second(s)",
                                    "Idling for : 5 second(s), 4 second(s) left",
                                    "Idling for : 5 second(s), 3 second(s) left",
                                    "Idling for : 5 second(s), 2 second(s) left",
                                    "Idling for : 5 second(s), 1 second(s) left",
                                    "",
                                }));
    EXPECT_EQ(view_.trayHint, "Idling...");
    EXPECT_LT(clock_.NowMs() - start, 5000u);
    EXPECT_GT(clock_.NowMs() - start, 4000u);

    view_.activities.clear();
    // A zero wait shows nothing at all.
    Loop().IdleWait(0);
    EXPECT_TRUE(view_.activities.empty());
}

TEST_F(LoopTest, IdleCountdownSurvivesTheTickCounterWrapping)
{
    Loop();
    // 1500 ms below the wrap, so the three-second wait crosses it; it must still end with its
    // blank text in a few waits.
    clock_.SetMs(0xFFFFFFFFu - 1500u);
    Loop().IdleWait(3);
    EXPECT_EQ(view_.activities.back(), "");
    EXPECT_LT(pump_.waits, 6);
}

TEST_F(LoopTest, IdlingRunsBetweenCyclesOnlyWhenSwitchedOn)
{
    // Three reads each time: two scripted and the one that cancels.
    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle);
        loop_.reset();
        pump_.waits = 0;
        settings_.KrtArEnableActIdle = idle;
        settings_.KrtArSecondOfIdelTime = 3;
        script_ = {[] { return TzReadResult{}; }, [] { return TzReadResult{}; }};
        RunActivity();
        // Three seconds idle for about two: the countdown ends below one
        // second. Without idling each cycle still lasts a second.
        EXPECT_EQ(pump_.waits, idle ? 4 : 2);
    }
}

// ---------------------------------------------------------------------------
// Cancel and end

TEST_F(LoopTest, StopWhileIdlingEndsAtOnceWithoutAQuestion)
{
    settings_.KrtArEnableActIdle = true;
    settings_.KrtArSecondOfIdelTime = 60;
    script_ = {[] { return TzReadResult{}; }};
    bool stopped = false;
    // At the second wait the loop is idling, not reading. The cancel therefore asks nothing, and
    // the status and closing change at once, while the loop itself only returns at the countdown's
    // next pass.
    pump_.onEvents = [&] {
        if (!stopped && pump_.waits == 2) {
            stopped = true;
            Loop().CancelActivity(false, true);
            EXPECT_TRUE(Loop().CanClose()) << "Ready at once";
            EXPECT_EQ(view_.status, "InActive");
            EXPECT_TRUE(Loop().LoopRunning()) << "the countdown ends at its next pass";
        }
    };
    RunActivity();
    EXPECT_TRUE(view_.questions.empty());
    EXPECT_EQ(reads_, 1);
    EXPECT_EQ(pump_.waits, 2);
    EXPECT_FALSE(socket_.listening);
    EXPECT_TRUE(Logged("Cancel Requested"));
    EXPECT_FALSE(view_.controls.Timer1Enabled);
}

TEST_F(LoopTest, StopDuringAReadAsksAndActsOnTheAnswer)
{
    struct Case {
        TzCancelAnswer answer;
        int aborts;
        bool cancelRequested;
        std::string waitText;
    };
    // Yes waits for the read to end and shows the waiting text; No aborts the session; Cancel
    // withdraws the stop. In every case the socket is closed at once.
    const Case cases[] = {
        {TzCancelAnswer::Yes, 0, true, "Waiting For Activity To End Before Cancelling"},
        {TzCancelAnswer::No, 1, true, ""},
        {TzCancelAnswer::Cancel, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        loop_.reset();
        aborts_ = 0;
        view_ = RecordingView();
        view_.answer = c.answer;
        // The stop comes from inside the read, so the question is put while the read is still
        // running.
        script_ = {[&] {
            Loop().CancelActivity(false, true);
            EXPECT_FALSE(socket_.listening) << "closed whatever the answer";
            EXPECT_EQ(Loop().CancelRequested(), c.cancelRequested);
            EXPECT_EQ(view_.waitToEnd, c.waitText);
            EXPECT_FALSE(Loop().CanClose()) << "no close while reading";
            return Written("/d/a.DWL");
        }};
        RunActivity();
        EXPECT_EQ(view_.questions,
                  std::vector<std::string>{"An Activity is in progress. Wait for it to end before cancelling?"});
        EXPECT_EQ(aborts_, c.aborts);
        EXPECT_EQ(Loop().Aborted(), c.aborts == 1);
        // The read completes and is counted in every case.
        EXPECT_EQ(Loop().NSuccRec(), 1);
        EXPECT_TRUE(Loop().CanClose());
    }
}

TEST_F(LoopTest, EndRequestsDoNotAskAndEndNowAborts)
{
    // now false lets the read finish; now true aborts the session once. Neither asks, and the loop
    // ends after that read in both cases.
    for (const bool now : {false, true}) {
        SCOPED_TRACE(now);
        loop_.reset();
        aborts_ = 0;
        reads_ = 0;
        script_ = {[&] {
            Loop().CancelActivity(now, false);
            return Written("/d/a.DWL");
        }};
        RunActivity();
        EXPECT_TRUE(view_.questions.empty());
        EXPECT_EQ(aborts_, now ? 1 : 0);
        EXPECT_EQ(reads_, 1) << "the loop ends after the read";
    }
}

TEST_F(LoopTest, CriticalErrorFromTheSessionAbortsAndEndsTheLoop)
{
    script_ = {[&] {
        // A critical error sent while reading aborts the session and writes a heading line and the
        // message to the error list.
        Loop().GeneralMsgHandler(tgmsgDoCriticalError, "Device lock lost");
        return TzReadResult{};
    }};
    RunActivity();
    EXPECT_EQ(reads_, 1);
    EXPECT_EQ(aborts_, 1);
    EXPECT_TRUE(Loop().Aborted());
    ASSERT_EQ(Loop().ErrorLogList().size(), 2u);
    EXPECT_NE(Loop().ErrorLogList()[0].find("    Critical Error detected :"), std::string::npos);
    EXPECT_NE(Loop().ErrorLogList()[1].find("    Device lock lost"), std::string::npos);
    EXPECT_EQ(view_.failMessages.back(), "Critical Error - See Log");
}

TEST_F(LoopTest, StartAfterACancelWhileIdlingWaitsForTheOldLoop)
{
    settings_.KrtArEnableActIdle = true;
    settings_.KrtArSecondOfIdelTime = 60;
    script_ = {[] { return TzReadResult{}; }, [] { return TzReadResult{}; }};
    int restarts = 0;
    // At the first wait the activity is cancelled and at once started again. The start must wait
    // until the old loop has returned: maxReadDepth_ 1 shows that no read began inside another,
    // and the socket opens a second time only then.
    pump_.onEvents = [&] {
        if (restarts == 0 && pump_.waits == 1) {
            ++restarts;
            Loop().CancelActivity(false, true); // Ready at once ...
            Loop().StartActivity();             // ... and started again before the loop has returned
            EXPECT_EQ(socket_.starts, 1) << "nothing starts while the old loop is on the stack";
        }
    };
    RunActivity();
    EXPECT_EQ(maxReadDepth_, 1);
    EXPECT_EQ(socket_.starts, 2);
    EXPECT_EQ(reads_, 3) << "one read before the cancel, the script's second and the cancelling one after";
    EXPECT_FALSE(Loop().LoopRunning());
}

TEST_F(LoopTest, SocketThatCannotOpenKeepsTheActivityFromStarting)
{
    // The socket's exception text is shown as an error, and the activity stays inactive and never
    // logs itself as active.
    socket_.failStart = true;
    RunActivity();
    EXPECT_EQ(reads_, 0);
    EXPECT_EQ(view_.errors, std::vector<std::string>{"port 3000 in use"});
    EXPECT_EQ(view_.status, "InActive");
    EXPECT_TRUE(Loop().Controls().StartBtnEnabled);
    EXPECT_FALSE(Logged("  Active  "));
}

TEST_F(LoopTest, ControlsFollowTheActivity)
{
    // While reading, every control flag is the opposite of its value when idle.
    script_ = {[&] {
        EXPECT_EQ(view_.controls, (TzMainControls{false, true, false, false, true, true}));
        return TzReadResult{};
    }};
    Loop().FirstActivation(false);
    EXPECT_EQ(view_.controls, (TzMainControls{true, false, true, true, false, false}));
    EXPECT_FALSE(Loop().LoopRunning());
    Loop().StartActivity();
    pump_.RunPosted();
    // After the loop returns, the controls are back to the idle pattern.
    EXPECT_EQ(view_.controls, (TzMainControls{true, false, true, true, false, false}));
}

// ---------------------------------------------------------------------------
// Lists

TEST_F(LoopTest, LogAndErrorListsDropTheirOldestHundredBeyondThreeHundred)
{
    Loop();
    const std::size_t atStart = Loop().MsgLogList().size();
    // Fills the message list to exactly 300 lines, counting the lines logged when the loop
    // started.
    for (std::size_t i = atStart; i < 300; ++i)
        Loop().LogMessage("line " + std::to_string(i + 1));
    EXPECT_EQ(Loop().MsgLogList().size(), 300u);
    Loop().LogMessage("line 301");
    ASSERT_EQ(Loop().MsgLogList().size(), 201u);
    EXPECT_NE(Loop().MsgLogList().front().find("line 101 "), std::string::npos);
    EXPECT_NE(Loop().MsgLogList().back().find("line 301 "), std::string::npos);
    EXPECT_EQ(view_.shownLines[TzLogList::MsgLogList], 201);

    // The error list is trimmed the same way; the message list also stays within 300 lines while
    // the errors are logged.
    for (int i = 1; i <= 301; ++i)
        Loop().LogError("error " + std::to_string(i));
    ASSERT_EQ(Loop().ErrorLogList().size(), 201u);
    EXPECT_NE(Loop().ErrorLogList().front().find("    error 101 "), std::string::npos);
    EXPECT_EQ(view_.shownLines[TzLogList::ErrorLogList], 201);
    EXPECT_LE(Loop().MsgLogList().size(), 300u);
}

} // namespace
} // namespace krt
