// The result popup: severity colours, texts, placement, display time,
// slide-out, replacement, the close icon; and the layered-window component.
#include "support_ui/LayeredForm.h"
#include "support_ui/ZBottomRightFadeMessage.h"

#include "common/QtWaitFor.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace krt {
namespace {

using testing::FlushDeferredDeletes;
using testing::WaitFor;

// The replacement wait set in SetUp; tests schedule and measure against it.
constexpr int kShortWaitMs = 60;

class FadePopupTest : public ::testing::Test {
protected:
    // Shrinks the popup's timings so slides and waits finish within milliseconds; the saved values
    // go back in TearDown.
    void SetUp() override
    {
        saved_ = FadeMessageTimings();
        // 5 ms between timer ticks, the short replacement wait, and 1 ms per slide step.
        SetFadeMessageTimings({/*timerIntervalMs=*/5, /*replacementWaitMs=*/kShortWaitMs, /*slideStepMs=*/1});
    }
    void TearDown() override
    {
        // Closes any popup, runs the queued deletions and drops a manual tick clock, so nothing
        // carries over into the next test.
        CloseFadeMessage();
        FlushDeferredDeletes();
        SetTickClock(nullptr);
        SetFadeMessageTimings(saved_);
    }
    // The popup currently on screen, or nullptr once it has been closed or freed.
    static TFrmBottomRightFadeMessage* Popup() { return TFrmBottomRightFadeMessage::Current(); }

    TFadeMessageTimings saved_;
};

// Error outranks warning: both set gives red, and neither set gives the palette's Base colour.
TEST_F(FadePopupTest, ColourFollowsSeverityWithErrorBeforeWarning)
{
    struct Case {
        bool warning, error;
        QColor expected;
    };
    const Case cases[] = {
        {false, false, QApplication::palette().color(QPalette::Base)},
        {true, false, QColor(255, 255, 0)},
        {false, true, QColor(255, 0, 0)},
        {true, true, QColor(255, 0, 0)},
    };
    for (const Case& c : cases) {
        ShowFadeMessage("Qz Auto Reader", "text", 5, c.warning, c.error);
        ASSERT_NE(Popup(), nullptr);
        EXPECT_EQ(Popup()->Color(), c.expected) << "warning " << c.warning << " error " << c.error;
        // The message label's background must match the popup colour too.
        EXPECT_EQ(Popup()->lblMsg->palette().color(QPalette::Window), c.expected) << "panels take the popup's colour";
        CloseFadeMessage();
    }
}

TEST_F(FadePopupTest, ShowsTitleAndMessageTranslucentInTheBottomRightCorner)
{
    // Every embedded newline must reach the label unchanged.
    const std::string message = "File Downloaded \n/home/dwl/ \nKRT00001.DWL\nFail to clear wand data";
    ShowFadeMessage("Qz Auto Reader", message, 5, true, false);
    TFrmBottomRightFadeMessage* popup = Popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->lblTitle->text().toStdString(), "Qz Auto Reader");
    EXPECT_EQ(popup->lblMsg->text().toStdString(), message);
    EXPECT_TRUE(popup->isVisible());
    // The 5 seconds passed in are held as 5000 milliseconds.
    EXPECT_EQ(popup->FSeconds, 5000u);
    EXPECT_TRUE(popup->tmrSec->isActive());
    // An opacity of 200 out of 255, about 0.78.
    EXPECT_NEAR(popup->windowOpacity(), 200.0 / 255.0, 0.01);

    const QRect screen = AvailableScreenGeometry(popup);
    const QRect frame = popup->frameGeometry();
    // The frame ends 5 pixels left of the available area's right edge and 30 pixels above its
    // bottom edge.
    EXPECT_EQ(screen.x() + screen.width() - (frame.x() + frame.width()), 5);
    EXPECT_EQ(screen.y() + screen.height() - (frame.y() + frame.height()), 30);
    EXPECT_EQ(popup->size(), QSize(266, 156));
}

// With the clock at 1000 and 5 seconds to show, the slide must not start at 6000 but must start at
// 6001; elapsed time has to be strictly greater.
TEST_F(FadePopupTest, StartsSlidingOnlyOnceTheDisplayTimeHasPassed)
{
    TzManualClock clock(1000);
    SetTickClock(&clock);
    ShowFadeMessage("t", "m", 5, false, false);
    TFrmBottomRightFadeMessage* popup = Popup();
    ASSERT_NE(popup, nullptr);
    // Only the explicit tmrSecTimer calls below advance the popup.
    popup->tmrSec->stop(); // the test drives the timer itself

    clock.AdvanceMs(5000);
    popup->tmrSecTimer();
    EXPECT_FALSE(popup->SlidingOut()) << "exactly the display time has passed, not more";
    clock.AdvanceMs(1);
    popup->tmrSecTimer();
    EXPECT_TRUE(popup->SlidingOut());
}

// The start tick sits near the top of the 32-bit range. Setting the clock to 100 makes it smaller
// than the start, so the popup takes 100 as a new start instead of computing a huge elapsed time.
// At 5101, 5001 ms have passed and the slide begins.
TEST_F(FadePopupTest, ATickCountThatWentBackRestartsTheDisplayTime)
{
    TzManualClock clock(0xFFFFFF00u);
    SetTickClock(&clock);
    ShowFadeMessage("t", "m", 5, false, false);
    TFrmBottomRightFadeMessage* popup = Popup();
    popup->tmrSec->stop();

    clock.SetMs(100); // wrapped
    popup->tmrSecTimer();
    EXPECT_EQ(popup->FStartTime, 100u);
    EXPECT_FALSE(popup->SlidingOut());
    clock.SetMs(5101);
    popup->tmrSecTimer();
    EXPECT_TRUE(popup->SlidingOut());
}

TEST_F(FadePopupTest, SlidesDownOffTheScreenAndIsFreed)
{
    // Zero seconds of display, so the slide starts at the first tick after the start time.
    ShowFadeMessage("t", "m", 0, false, false);
    QPointer<TFrmBottomRightFadeMessage> popup = Popup();
    const int startY = popup->y();
    int lowestY = startY;
    // QPointer turns null once the popup is deleted, so ticks after that must not read it.
    QObject::connect(popup->tmrSec, &QTimer::timeout, [&] {
        if (popup)
            lowestY = std::max(lowestY, popup->y());
    });
    ASSERT_TRUE(WaitFor([&] { return popup.isNull(); }));
    EXPECT_EQ(Popup(), nullptr);
    const QRect screen = QApplication::primaryScreen()->geometry();
    // It must have reached at least the last pixel row of the primary screen before being freed.
    EXPECT_GE(lowestY, screen.y() + screen.height() - 1) << "it left through the bottom of the screen";
}

// ShowFadeMessage runs the event loop during its wait, which is why the single-shot check fires
// inside the call. The first popup goes at once without sliding, the wait of kShortWaitMs follows,
// then the new popup appears.
TEST_F(FadePopupTest, ANewResultRemovesTheShowingPopupAtOnceAndAppearsAfterTheWait)
{
    ShowFadeMessage("first", "one", 5, false, false);
    QPointer<TFrmBottomRightFadeMessage> first = Popup();

    bool firstGoneDuringWait = false;
    QTimer::singleShot(kShortWaitMs / 3, [&] { firstGoneDuringWait = first.isNull() && Popup() == nullptr; });
    QElapsedTimer elapsed;
    elapsed.start();
    ShowFadeMessage("second", "two", 5, false, true);

    // 5 ms of slack for timer granularity.
    EXPECT_GE(elapsed.elapsed(), kShortWaitMs - 5);
    EXPECT_TRUE(firstGoneDuringWait) << "the first popup is removed without sliding, before the wait ends";
    ASSERT_NE(Popup(), nullptr);
    EXPECT_EQ(Popup()->lblTitle->text(), "second");
    EXPECT_EQ(Popup()->Color(), QColor(255, 0, 0));
}

// The third call runs inside the second call's wait and shows at once. When the second call's wait
// ends, it leaves the third popup in place.
TEST_F(FadePopupTest, AResultShownDuringTheWaitWinsOverTheWaitingOne)
{
    ShowFadeMessage("first", "one", 5, false, false);
    // While the second call waits, a third result arrives (its own wait is
    // skipped: nothing is on screen any more).
    QTimer::singleShot(kShortWaitMs / 3, [] { ShowFadeMessage("third", "three", 5, true, false); });
    ShowFadeMessage("second", "two", 5, false, false);

    ASSERT_NE(Popup(), nullptr);
    EXPECT_EQ(Popup()->lblTitle->text(), "third");
    // Popups queued for deletion would otherwise still be counted as top-level windows.
    FlushDeferredDeletes();
    int popups = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        popups += qobject_cast<TFrmBottomRightFadeMessage*>(window) != nullptr;
    EXPECT_EQ(popups, 1);
}

// A left-button release on the icon hides the popup at once without sliding and clears Current();
// the object itself is deleted later, with the queued deletions.
TEST_F(FadePopupTest, TheCloseIconEndsThePopupAtOnceAndCloseAfterwardsDoesNothing)
{
    ShowFadeMessage("t", "m", 5, false, false);
    QPointer<TFrmBottomRightFadeMessage> popup = Popup();
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(8, 8), QPointF(8, 8), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(popup->imgIcon, &release);

    EXPECT_EQ(Popup(), nullptr);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(popup->SlidingOut());
    FlushDeferredDeletes();
    EXPECT_TRUE(popup.isNull());
    CloseFadeMessage(); // nothing left to close
    EXPECT_EQ(Popup(), nullptr);
}

// The owner must be a top-level widget: a child widget or nullptr throws. A second component on
// the same form also throws and is not left behind as a child.
TEST(LayeredFormTest, NeedsAFormAsOwnerAndOnlyOnePerForm)
{
    QWidget form;
    QWidget child(&form);
    EXPECT_THROW(TLayeredForm{&child}, ELayeredFormError);
    EXPECT_THROW(TLayeredForm{nullptr}, ELayeredFormError);

    auto* layered = new TLayeredForm(&form);
    // Defaults: fully opaque and no layer type.
    EXPECT_EQ(layered->Alpha(), 255);
    EXPECT_EQ(layered->LayerType(), ltNone);
    EXPECT_EQ(layered->Version(), "1.0.0.1");
    try {
        TLayeredForm second(&form);
        FAIL() << "a second component was accepted";
    } catch (const ELayeredFormError& error) {
        EXPECT_STREQ(error.what(), "Only one instance of TLayeredForm allowed on form");
    }
    EXPECT_EQ(form.findChildren<TLayeredForm*>().size(), 1);
}

// SetAlpha only stores the value while the layer type is ltNone. Only ltAlphaBlend turns it into
// window opacity, and going back to ltNone restores 1.0.
TEST(LayeredFormTest, AlphaAppliesOnlyWhileAlphaBlending)
{
    QWidget form;
    TLayeredForm layered(&form);
    layered.SetAlpha(200);
    EXPECT_DOUBLE_EQ(form.windowOpacity(), 1.0) << "no layer type yet";
    layered.SetLayerType(ltAlphaBlend);
    EXPECT_NEAR(form.windowOpacity(), 200.0 / 255.0, 0.01);
    layered.SetAlpha(100);
    EXPECT_NEAR(form.windowOpacity(), 100.0 / 255.0, 0.01);
    layered.SetLayerType(ltNone);
    EXPECT_DOUBLE_EQ(form.windowOpacity(), 1.0);
}

} // namespace
} // namespace krt
