// The session window against the downloader simulator: prompt mode driven
// through its buttons (a new file, then appending a second wand; the records
// listed, the totals, the file name, no close while reading, the status
// window open only while records arrive), and the automatic read shown
// without its tool bar.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/KrtSim.h"
#include "common/TempDir.h"
#include "platform/AppPaths.h"
#include "session/QtEventPump.h"
#include "session_ui/zKRTAutoRdrForm.h"
#include "session_ui/zKrtAutoRdrComStat.h"

namespace krt {
namespace {

using json = nlohmann::json;
using testing::KrtSim;
namespace fs = std::filesystem;

constexpr int kComNumber = 9;
constexpr const char* kRegPath = "Software\\QWB\\QzSys\\QzAutoRdr\\20051113\\FormInfo";

json WandWithRecords(int count)
{
    return {{"records", {{"count", count}}}};
}

TKRTAutoRdrForm* SessionForm()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TKRTAutoRdrForm*>(w))
            return form;
    return nullptr;
}

// Returns 0 for an empty list, because splitting an empty string on '\n' still yields one element;
// otherwise one per line, so "a\nb" counts 2.
int LineCount(const QPlainTextEdit* list)
{
    return list->toPlainText().isEmpty() ? 0 : static_cast<int>(list->toPlainText().split('\n').size());
}

// What the window showed while the records were arriving.
struct DuringDownload {
    bool seen = false;
    bool exitEnabled = true;
    bool abortEnabled = false;
    bool closed = true;
    bool statusWindowShown = false;
    bool toolBarShown = true;
};

class SessionFormTest : public ::testing::Test {
protected:
    // Times are pinned to UTC and the application directory points at the temporary folder, whose
    // DwlFiles subfolder must exist before a session writes into it; the form is installed before
    // any test calls Run.
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        SetApplicationDirectory(dir.str());
        fs::create_directory(dir / "DwlFiles");
        InstallSessionForm();
    }
    // Undoes SetUp in reverse: the form is uninstalled, the simulator dropped, then the
    // application directory cleared.
    void TearDown() override
    {
        UninstallSessionForm();
        sim.reset();
        SetApplicationDirectory("");
    }

    // Must come before Run, since the simulator serves the scenario on the same port number the
    // session is given.
    void Start(const json& scenario) { sim = std::make_unique<KrtSim>(scenario.dump(), dir.str(), kComNumber); }

    TzDownloadSession::Result Run(TAutoReadOptions options)
    {
        // Only tgmsgDownloadingFile messages are looked at, so the snapshot is taken while records
        // arrive; ASSERT_NE here only leaves the lambda.
        const TGeneralMsgEvent onMsg = [this](TGeneralMsgTypes type, const std::string&) {
            if (type != tgmsgDownloadingFile)
                return;
            TKRTAutoRdrForm* form = SessionForm();
            ASSERT_NE(form, nullptr);
            during.seen = true;
            during.exitEnabled = form->ExitBtn->isEnabled();
            during.abortEnabled = form->AbortReadBtn->isEnabled();
            // Counts as closed only if close() is accepted and the window is no longer visible.
            during.closed = form->close() && !form->isVisible();
            during.statusWindowShown = form->KrtAutoRdrComStatForm->isVisible();
            during.toolBarShown = form->ToolBar1->isVisible();
        };
        TzDownloadSession::Arguments args;
        args.DwlDir = (dir / "DwlFiles").string();
        args.CommunicationPort = kComNumber;
        args.Caption = "Read";
        args.FileNameMode = 3;
        args.RegPath = kRegPath;
        args.CanAppend = true;
        args.WandComputerTimeDiffTolerance = 5;
        args.CanSyncWand = true;
        args.Options = options;
        args.OnGeneralMsg = onMsg;
        args.FirstCharRecvTimeOutSecs = 2;
        args.InterCharRecvTimeOutSecs = 5;
        args.MissingWandOrBtnRetires = 1;
        args.CommandSpacingMs = 20;
        return RunDownloadSession(args);
    }

    testing::TempDir dir;
    TzQtEventPumpInstaller pump;
    std::unique_ptr<KrtSim> sim;
    DuringDownload during;
};

TEST_F(SessionFormTest, PromptModeReadsThroughTheButtonsAndListsTheRecords)
{
    // Wand A (3 records) is cleared and taken out; wand B (2 records) follows.
    Start({{"wand", WandWithRecords(3)},
           {"wands", {{"B", WandWithRecords(2)}}},
           {"timeline",
            json::array({{{"afterEndSessions", 1}, {"remove", true}}, {{"afterEndSessions", 1}, {"place", "B"}}})}});
    // Records start at -1 so a snapshot the timer never filled cannot match an expected count.
    struct Shown {
        int records = -1;
        QString totals, lastFile;
    } afterNew, afterAppend;
    // Starts true so the expectation of false holds only if the timer callback actually ran.
    bool oldFileOffered = true;
    // A zero timer fires once the modal window's event loop is running inside Run. The snapshots
    // right after each click expect that read to be finished when click returns: first 3 records
    // (Last= 3 / Total= 3), then wand B's 2 records appended (Last= 2 / Total= 3+2 = 5).
    QTimer::singleShot(0, [&] {
        TKRTAutoRdrForm* form = qobject_cast<TKRTAutoRdrForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr) << "prompt mode shows the window modally";
        oldFileOffered = form->OldFileBtnVisible();
        form->NewDwlBtn->click();
        afterNew = {LineCount(form->ReaderList), form->TotalPanel->text(), form->LastFileNameLb->text()};
        form->AppendBtn->click();
        afterAppend = {LineCount(form->ReaderList), form->TotalPanel->text(), form->LastFileNameLb->text()};
        form->ExitBtn->click();
    });
    // Prompt mode with the progress option, which is what makes the status window visible during
    // the read.
    const TzDownloadSession::Result result = Run(TAutoReadOptions{taroShowMainForm, taroShowProgressForm});
    ASSERT_TRUE(result.Downloaded) << result.ErrMsg;
    const std::string& fileName = result.FileName;

    EXPECT_EQ(afterNew.records, 3);
    EXPECT_EQ(afterNew.totals, "Checkpoints:  Last= 3 / Total= 3");
    EXPECT_EQ(afterNew.lastFile.toStdString(), fileName);
    EXPECT_EQ(afterAppend.records, 2);
    EXPECT_EQ(afterAppend.totals, "Checkpoints:  Last= 2 / Total= 5");
    EXPECT_EQ(afterAppend.lastFile.toStdString(), fileName) << "appended to the same file";
    EXPECT_FALSE(oldFileOffered) << "no file choice without CanSelectDwlFileName";

    ASSERT_TRUE(during.seen);
    EXPECT_FALSE(during.exitEnabled);
    EXPECT_TRUE(during.abortEnabled);
    EXPECT_FALSE(during.closed) << "the window does not close while a read runs";
    EXPECT_TRUE(during.statusWindowShown);
    // After the session returns, no top-level widget of the form's type may remain.
    EXPECT_EQ(SessionForm(), nullptr) << "the window is gone with the session";
}

TEST_F(SessionFormTest, AutomaticReadWithTheWindowShowsItWithoutToolBarForTheRead)
{
    // A single wand with 4 records and no timeline, so one read ends the session.
    Start({{"wand", WandWithRecords(4)}});
    // Without taroShowProgressForm the status window stays hidden, and the read starts on its own
    // with the window shown but its tool bar hidden.
    const TzDownloadSession::Result result = Run(TAutoReadOptions{taroNotinAutoReadMode, taroShowMainForm});
    ASSERT_TRUE(result.Downloaded) << result.ErrMsg;
    const std::string& fileName = result.FileName;
    ASSERT_TRUE(during.seen);
    EXPECT_FALSE(during.toolBarShown);
    EXPECT_FALSE(during.closed);
    EXPECT_FALSE(during.statusWindowShown) << "not asked for";
    // The downloaded file must have been written to the path the result reports.
    EXPECT_TRUE(fs::exists(fileName));
    EXPECT_EQ(SessionForm(), nullptr);
}

} // namespace
} // namespace krt
