// The communication status window: heights and placement, the remembered
// trace switch, Cancel through the session's Abort button, the clipboard
// copy, and the device layer writing into it.
#include "session_ui/zKrtAutoRdrComStat.h"

#include "common/TempDir.h"
#include "link/Dtudsply.h"
#include "link/Dtutrace.h"
#include "platform/AppPaths.h"
#include "support/Language.h"
#include "support/RegValues.h"
#include "support_ui/LayeredForm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace krt {
namespace {

namespace fs = std::filesystem;

const std::string kFormInfo = "Software\\QWB\\QzSys\\QzAutoRdr\\20051113\\FormInfo";

// Fixture: SetUp gives the shared form the key kFormInfo before any StartDisplay, since the trace
// switch is read from and stored under RegPath; TearDown resets the application directory to
// empty.
class ComStatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetApplicationDirectory(dir_.str());
        form_.RegPath = kFormInfo;
    }
    void TearDown() override { SetApplicationDirectory(""); }

    std::string StoredSetting() const { return ReadRegString(kFormInfo, "CommunicationTraceOn"); }
    // Right gap is the screen's right edge (x + width) minus the frame's right edge, and likewise
    // at the bottom. frameGeometry includes the title bar and borders. On a 1920-wide screen the
    // frame must end at x 1915.
    void ExpectInBottomRightCorner() const
    {
        const QRect screen = AvailableScreenGeometry(&form_);
        const QRect frame = form_.frameGeometry();
        EXPECT_EQ(screen.x() + screen.width() - (frame.x() + frame.width()), 5);
        EXPECT_EQ(screen.y() + screen.height() - (frame.y() + frame.height()), 30);
    }

    testing::TempDir dir_;
    TKrtAutoRdrComStatForm form_;
};

TEST_F(ComStatTest, FirstUseOpensWithoutTraceAndTheSwitchIsRememberedForTheNextRead)
{
    form_.StartDisplay();
    EXPECT_TRUE(form_.isVisible());
    EXPECT_FALSE(form_.TraceOn);
    // With no stored value the trace is off and the window is 115 high; StartDisplay also writes
    // "Off" so the key exists afterwards.
    EXPECT_EQ(form_.height(), 115);
    EXPECT_FALSE(form_.TracePanel->isVisible());
    EXPECT_TRUE(form_.TraceViewOn1->isEnabled());
    EXPECT_FALSE(form_.TraceViewOff1->isEnabled());
    EXPECT_EQ(StoredSetting(), "Off");
    ExpectInBottomRightCorner();
    // The form's alpha is 200 of 255; the opacity comes back as a fraction, so it is compared
    // within 0.01.
    EXPECT_NEAR(form_.windowOpacity(), 200.0 / 255.0, 0.01);

    form_.TraceViewOn1->trigger();
    // Switching the trace on grows the window by 95 to 210 and stores "On" at once, not only when
    // the window closes.
    EXPECT_EQ(form_.height(), 210);
    EXPECT_TRUE(form_.TracePanel->isVisible());
    EXPECT_EQ(form_.StatPanel->height(), 65);
    EXPECT_FALSE(form_.TraceViewOn1->isEnabled());
    EXPECT_TRUE(form_.TraceViewOff1->isEnabled());
    EXPECT_EQ(StoredSetting(), "On");

    form_.close();
    form_.move(0, 0);
    WriteRegString(kFormInfo, "CommunicationTraceOn", "On");
    // A second form reads the stored "On" in its own StartDisplay and opens at the tall height.
    TKrtAutoRdrComStatForm nextRun; // another window (or program run) reads the setting
    nextRun.RegPath = kFormInfo;
    nextRun.StartDisplay();
    EXPECT_TRUE(nextRun.TraceOn);
    EXPECT_EQ(nextRun.height(), 210);
    nextRun.close();
}

TEST_F(ComStatTest, EveryReadOpensInTheCornerWhateverItsLastPosition)
{
    form_.StartDisplay();
    form_.move(10, 10);
    // A StartDisplay on an open window does not move it; only the first one after a close places
    // it.
    form_.StartDisplay(); // already open: stays where it is
    EXPECT_EQ(form_.pos(), QPoint(10, 10));
    form_.close();
    // close clears Initialized, which is what lets the next StartDisplay put the window back in
    // the corner.
    EXPECT_FALSE(form_.Initialized);
    form_.StartDisplay();
    ExpectInBottomRightCorner();
}

// Whatever makes the window grow after it was placed, it goes back into the
// corner: Cancel and the copy button stay on the screen.
TEST_F(ComStatTest, TheWindowStaysInTheCornerWhenItGrows)
{
    const std::string wide(30, 'W');
    const fs::path table = dir_.path() / "Long.txt";
    // Each line of the table maps a text to a 30-character translation, for the status caption and
    // for Cancel.
    testing::WriteFile(table, "Communication Status:~|~" + wide + "\n&Cancel~|~" + wide + "\n");
    struct Case {
        const char* what;
        bool translated;
        std::function<void(TKrtAutoRdrComStatForm&)> grow;
    };
    const Case cases[] = {
        {"texts translated to longer ones", true, [](TKrtAutoRdrComStatForm&) {}},
        {"a longer progress text", false,
         [&](TKrtAutoRdrComStatForm& form) { form.ShowText("Device Command: " + wide + "\rRetry: 1"); }},
        {"the trace switched on", false, [](TKrtAutoRdrComStatForm& form) { form.TraceViewOn1->trigger(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRegString(kFormInfo, "CommunicationTraceOn", "Off");
        // Only the form's construction sees the translated table; it is swapped for a missing file
        // right after, so the later cases and other forms get untranslated texts.
        LoadLanguageTable(c.translated ? table.string() : (dir_.path() / "none.txt").string());
        TKrtAutoRdrComStatForm form;
        LoadLanguageTable((dir_.path() / "none.txt").string());
        form.RegPath = kFormInfo;
        // Handing over an Abort button makes AbortReadBtn visible, so it takes part in the layout
        // and the on-screen check.
        QPushButton abort("&Abort");
        form.SetCancelBtn(&abort);
        form.StartDisplay();
        c.grow(form);
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents(); // the nested layouts ask for their new sizes in turn
        const QRect frame = form.frameGeometry();
        // Guard on the case itself: wider than 340 or taller than kHeightWithoutTrace, or the
        // corner check below would prove nothing.
        EXPECT_TRUE(form.width() > 340 || form.height() > TKrtAutoRdrComStatForm::kHeightWithoutTrace)
            << "the case makes the window grow";
        const QRect screen = AvailableScreenGeometry(&form);
        // right() and bottom() are x + width - 1, on both sides, so the gaps are still 5 and 30.
        EXPECT_EQ(screen.right() - frame.right(), 5);
        EXPECT_EQ(screen.bottom() - frame.bottom(), 30);
        for (QWidget* button : std::initializer_list<QWidget*>{form.AbortReadBtn, form.CopytoClipBoardBtn}) {
            if (!button->isVisible())
                continue;
            const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(screen.contains(onScreen)) << button->objectName().toStdString();
        }
        form.close();
    }
}

TEST_F(ComStatTest, OnlyTheExactTextOnTurnsTheTraceOn)
{
    // Text that differs from "On" only in case, is a digit or has a trailing blank leaves the
    // trace off.
    for (const char* stored : {"on", "ON", "1", "On "}) {
        WriteRegString(kFormInfo, "CommunicationTraceOn", stored);
        form_.StartDisplay();
        EXPECT_FALSE(form_.TraceOn) << stored;
        form_.close();
    }
    form_.RegPath.clear(); // no registry key: off, and nothing breaks
    form_.StartDisplay();
    EXPECT_FALSE(form_.TraceOn);
    EXPECT_EQ(form_.height(), 115);
}

TEST_F(ComStatTest, CancelActsThroughTheSessionsAbortButtonAndFollowsItsState)
{
    form_.StartDisplay();
    // isVisibleTo asks whether the button would show inside the form, independent of whether the
    // form itself is on screen.
    EXPECT_FALSE(form_.AbortReadBtn->isVisibleTo(&form_)) << "no Abort button handed over yet";

    QPushButton abort("&Abort");
    int aborts = 0;
    QObject::connect(&abort, &QPushButton::clicked, [&] { ++aborts; });
    form_.SetCancelBtn(&abort);
    form_.StartDisplay();
    EXPECT_TRUE(form_.AbortReadBtn->isVisibleTo(&form_));
    EXPECT_TRUE(form_.AbortReadBtn->isEnabled());

    form_.AbortReadBtn->click();
    EXPECT_EQ(aborts, 1);

    // AbortReadBtn follows the enabled state of the handed-over button in both directions, without
    // any call on the form.
    abort.setEnabled(false); // the read ended
    EXPECT_FALSE(form_.AbortReadBtn->isEnabled());
    abort.setEnabled(true);
    EXPECT_TRUE(form_.AbortReadBtn->isEnabled());
}

TEST_F(ComStatTest, PressedCopyButtonLeavesTheTraceOnTheClipboardAfterClosing)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The seeded text tells whether a close copied anything.
    clipboard->setText("before");
    form_.StartDisplay();
    form_.Add("Trace Log - Generated on : x");
    form_.Add(" ");
    form_.Add("Packet: Send");
    form_.close();
    EXPECT_EQ(clipboard->text(), "before") << "button not pressed";

    form_.StartDisplay();
    form_.CopytoClipBoardBtn->click();
    EXPECT_TRUE(form_.CopytoClipBoardBtn->isChecked()) << "the button stays down";
    form_.close();
    // Lines are joined with CR LF and carry no trailing break.
    EXPECT_EQ(clipboard->text(), "Trace Log - Generated on : x\r\n \r\nPacket: Send");
}

TEST_F(ComStatTest, TheDeviceLayerWritesTheProgressAndTheTrace)
{
    TzDTUDisplay display;
    display.SetProgressLabel(&form_);
    display.ShowDeviceCmd(1, 254);
    const QString progress = form_.DwnLabel->text();
    // The device layer separates lines with \r, as in the longer progress text above; the label
    // holds exactly one \n and no \r.
    EXPECT_FALSE(progress.contains(QLatin1Char('\r')));
    EXPECT_EQ(progress.count(QLatin1Char('\n')), 1) << progress.toStdString();
    EXPECT_TRUE(progress.startsWith("Device Command: ")) << progress.toStdString();

    TzDtuTrace trace;
    form_.Add("stale line");
    trace.SetTStrings(&form_);
    // The header takes two entries, so the first logged line is item 2.
    EXPECT_EQ(form_.TraceList->count(), 2) << "a start empties the list and writes the header";
    trace.Log("one");
    EXPECT_EQ(form_.TraceList->item(2)->text(), "one");
    for (int i = 0; i < 195; ++i)
        trace.Log("line");
    // 1 + 195 logged lines make 196, and that line starts over: list cleared, header rewritten,
    // count back to 2.
    EXPECT_EQ(form_.TraceList->count(), 2) << "the 196th line after a start begins a fresh trace";
}

} // namespace
} // namespace krt
