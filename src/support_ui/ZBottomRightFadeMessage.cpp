/*
 * Shows one result popup at a time in the bottom right corner of the screen, tracked by the
 * guarded pointer gCurrent so that ShowFadeMessage can remove the previous popup before it builds
 * the next. A single timer drives both phases. While FSliding is false each tick runs tmrSecTimer,
 * which compares the elapsed tick count with FSeconds. Once that time has passed, StartSlideOut
 * moves the same timer to the short slide interval, and each tick then moves the popup one pixel
 * down. Reaching the screen bottom, clicking the close cross or closing the window all end in
 * CloseAndRelease, which stops the timer, forgets the popup, hides it and schedules its deletion.
 */
#include "support_ui/ZBottomRightFadeMessage.h"

#include "platform/Clock.h"
#include "support_ui/LayeredForm.h"
#include "support_ui/TranslateComponent.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace krt {

namespace {

// The constructor reads the check interval from here and StartSlideOut reads the slide step, so a
// change only reaches popups built, or slides started, after it.
TFadeMessageTimings gTimings;
// Being a QPointer, this becomes null by itself once the popup object is destroyed, besides the
// explicit clearing in the destructor and in CloseAndRelease.
QPointer<TFrmBottomRightFadeMessage> gCurrent;

constexpr int kClientWidth = 266;
constexpr int kClientHeight = 156;
// Matches the 17 pixel height of the close picture, so the strip is exactly one icon high.
constexpr int kIconStripHeight = 17;
constexpr int kTitleHeight = 30;

const QColor kErrorColor(255, 0, 0);
const QColor kWarningColor(255, 255, 0);

// The close icon: a dark cross on a transparent 16 x 17 picture.
QPixmap CloseIconPicture()
{
    QPixmap picture(16, 17);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 2));
    painter.drawLine(QPointF(4, 5), QPointF(12, 13));
    painter.drawLine(QPointF(12, 5), QPointF(4, 13));
    return picture;
}

QLabel* MakeBoldLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The bottom edge of the whole screen (not the work area): the slide ends
// once the popup has left the screen.
int ScreenBottom(const QWidget* widget)
{
    // Falls back to the primary screen for a widget not yet on a screen; with no screen at all the
    // empty rectangle gives 0. Example: a 1080 pixel high screen at y 0 gives 1080, one past its
    // last row.
    QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    const QRect geometry = screen ? screen->geometry() : QRect();
    return geometry.y() + geometry.height();
}

// Processes events for waitMs, sleeping in between: the removed popup is
// freed and other handlers run meanwhile.
void WaitProcessingEvents(int waitMs)
{
    QEventLoop loop;
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Error wins over Warning, so passing both gives red.
QColor SeverityColor(bool Warning, bool Error)
{
    if (Error)
        return kErrorColor;
    if (Warning)
        return kWarningColor;
    return QApplication::palette().color(QPalette::Base);
}

} // namespace

TFadeMessageTimings FadeMessageTimings()
{
    return gTimings;
}
void SetFadeMessageTimings(const TFadeMessageTimings& Timings)
{
    gTimings = Timings;
}

// A frameless tool window that stays on top and takes no focus; WA_ShowWithoutActivating keeps
// keyboard focus in whatever window the user is working in when the popup appears.
TFrmBottomRightFadeMessage::TFrmBottomRightFadeMessage()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("FrmBottomRightFadeMessage"));
    setWindowTitle(QStringLiteral("Message"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kClientWidth, kClientHeight);
    BuildComponents();

    // Created stopped: ShowFadeMessage starts it once the popup is shown.
    tmrSec = new QTimer(this);
    tmrSec->setObjectName(QStringLiteral("tmrSec"));
    tmrSec->setInterval(gTimings.timerIntervalMs);
    // One timer serves both phases, and FSliding decides which handler each tick runs.
    connect(tmrSec, &QTimer::timeout, this, [this] { FSliding ? SlideStep() : tmrSecTimer(); });

    LayeredForm1 = new TLayeredForm(this);
    LayeredForm1->SetAlpha(200);
    LayeredForm1->SetColorKey(Qt::black);
    LayeredForm1->SetLayerType(ltAlphaBlend);
    LayeredForm1->Loaded();
    // Runs last, once every child widget exists.
    TranslateComponent(this);
}

TFrmBottomRightFadeMessage::~TFrmBottomRightFadeMessage()
{
    // Clears the pointer only when this is the current popup, so a newer popup stays registered.
    if (gCurrent == this)
        gCurrent = nullptr;
}

void TFrmBottomRightFadeMessage::BuildComponents()
{
    // Makes the Window colour chosen by SetColor fill the background.
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("pnlMessage"));
    panel->setFrameStyle(QFrame::Box | QFrame::Plain);
    panel->setLineWidth(1);
    QPalette border = panel->palette();
    // A plain frame draws its line in the WindowText colour, so this gives a black one pixel
    // border.
    border.setColor(QPalette::WindowText, Qt::black);
    panel->setPalette(border);
    outer->addWidget(panel);

    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* strip = new QHBoxLayout;
    strip->setContentsMargins(0, 0, 0, 0);
    strip->addStretch();
    // The cross is a label, not a button; the event filter installed on it turns a left click into
    // a close.
    imgIcon = new QLabel(panel);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setPixmap(CloseIconPicture());
    imgIcon->setFixedSize(16, kIconStripHeight);
    imgIcon->setCursor(Qt::PointingHandCursor);
    imgIcon->installEventFilter(this);
    strip->addWidget(imgIcon);
    column->addLayout(strip);

    lblTitle = MakeBoldLabel(panel, "lblTitle");
    lblTitle->setFixedHeight(kTitleHeight);
    column->addWidget(lblTitle);
    lblMsg = MakeBoldLabel(panel, "lblMsg");
    // Stretch 1 gives the message all the height left after the icon strip and the 30 pixel title.
    column->addWidget(lblMsg, 1);
}

TFrmBottomRightFadeMessage* TFrmBottomRightFadeMessage::Current()
{
    return gCurrent.data();
}

void TFrmBottomRightFadeMessage::SetColor(const QColor& Color)
{
    // Sets the Window role, the colour that the automatic background fill paints.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Color);
    setPalette(colours);
}

QColor TFrmBottomRightFadeMessage::Color() const
{
    return palette().color(QPalette::Window);
}

void TFrmBottomRightFadeMessage::tmrSecTimer()
{
    const std::uint32_t now = GetTickCount();
    // On a wrap the count restarts from now, so the popup then waits up to the full display time
    // again.
    if (now < FStartTime) // the tick count wrapped
        FStartTime = now;
    // Strictly greater. Example: FSeconds 3000 and a start at 10000 give the first slide at a
    // check that reads 13001 or later; FSeconds 0 slides at the first check after the tick count
    // has moved on.
    if (now - FStartTime > FSeconds)
        StartSlideOut();
}

void TFrmBottomRightFadeMessage::StartSlideOut()
{
    FSliding = true;
    tmrSec->setInterval(gTimings.slideStepMs);
    // Starts the timer when it is not already running; when it is running it keeps going at the
    // new interval.
    if (!tmrSec->isActive())
        tmrSec->start();
}

void TFrmBottomRightFadeMessage::SlideStep()
{
    // The popup leaves only once its top edge reaches the screen bottom, so it is off the screen.
    // Example: from y 900 on a 1080 pixel screen it takes 180 steps, about 0.9 s at 5 ms.
    if (y() >= ScreenBottom(this)) {
        CloseAndRelease();
        return;
    }
    move(x(), y() + 1);
}

void TFrmBottomRightFadeMessage::imgIconClick()
{
    CloseAndRelease();
}

void TFrmBottomRightFadeMessage::CloseAndRelease()
{
    // Stopping first means no further tick can move or close a popup that is already waiting for
    // deletion.
    tmrSec->stop();
    if (gCurrent == this)
        gCurrent = nullptr;
    hide();
    // Deferred deletion, because this runs inside the popup's own timer, event filter or close
    // handler.
    deleteLater();
}

void TFrmBottomRightFadeMessage::closeEvent(QCloseEvent* event)
{
    event->accept();
    CloseAndRelease();
}

bool TFrmBottomRightFadeMessage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgIcon && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        imgIconClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ShowFadeMessage(const std::string& Title, const std::string& Msg, int Seconds, bool Warning, bool Error)
{
    // The old popup is removed at once, and the new one appears only after the wait.
    if (gCurrent) {
        CloseFadeMessage();
        WaitProcessingEvents(gTimings.replacementWaitMs);
    }
    // Events handled during the wait may have called ShowFadeMessage again; that newer popup is
    // kept and this request is dropped.
    if (gCurrent) // another result was shown during the wait
        return;

    // Has no parent: it frees itself through CloseAndRelease.
    auto* popup = new TFrmBottomRightFadeMessage;
    gCurrent = popup;
    popup->SetColor(SeverityColor(Warning, Error));
    popup->lblTitle->setText(QString::fromStdString(Title));
    popup->lblMsg->setText(QString::fromStdString(Msg));
    // A negative time counts as 0. Example: Seconds 5 gives FSeconds 5000.
    popup->FSeconds = static_cast<std::uint32_t>(std::max(Seconds, 0)) * 1000u;
    // Sets the start before show, so the display time counts from the moment the popup appears.
    popup->FStartTime = GetTickCount();
    // Placed before show from its frame size, so it first appears in its final corner.
    popup->move(BottomRightPlacement(AvailableScreenGeometry(popup), popup->frameGeometry().size()));
    popup->show();
    popup->tmrSec->start();
}

void CloseFadeMessage()
{
    if (gCurrent)
        gCurrent->CloseAndRelease();
}

} // namespace krt
