/*
 * Builds the communication status window, which stays on top and is split vertically. Its status
 * panel shows the current text and a Cancel button; its trace panel lists communication lines. The
 * session view hands it out as the progress label (ShowText) and as the trace lines (Add, Clear).
 * StartDisplay opens it once per opening, reads the trace setting from the registry under RegPath
 * and keeps the window in the bottom right corner while it is open; closeEvent resets that. Cancel
 * mirrors, and clicks, the owner's button given by SetCancelBtn.
 */
#include "session_ui/zKrtAutoRdrComStat.h"

#include "support/RegValues.h"
#include "support_ui/LayeredForm.h"
#include "support_ui/TranslateComponent.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace krt {

namespace {

// Stored as "On" or "Off"; a missing value or any other text counts as off.
constexpr const char* kTraceSettingName = "CommunicationTraceOn";
constexpr int kWindowWidth = 340;

// Two overlapping sheets: the copy button's picture.
QIcon CopyIcon()
{
    // A 16×16 transparent picture holding two 9×11 rectangles, the second shifted 4 right and 3
    // down.
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(QColor(40, 40, 40));
    painter.setBrush(Qt::white);
    painter.drawRect(1, 1, 9, 11);
    painter.drawRect(5, 4, 9, 11);
    return QIcon(picture);
}

QFrame* MakePanel(QWidget* parent, const char* name)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}

} // namespace

TKrtAutoRdrComStatForm::TKrtAutoRdrComStatForm(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("KrtAutoRdrComStatForm"));
    setWindowTitle(QStringLiteral("Communication Status"));
    BuildMenu();

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    // Neither panel can be dragged down to nothing.
    Splitter1->setChildrenCollapsible(false);
    setCentralWidget(Splitter1);
    BuildStatPanel();
    BuildTracePanel();
    // Extra height goes to the trace panel; the status panel keeps its size.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    resize(kWindowWidth, kHeightWithoutTrace);

    LayeredForm1 = new TLayeredForm(this);
    LayeredForm1->SetAlpha(200);
    LayeredForm1->SetColorKey(Qt::black);
    LayeredForm1->SetLayerType(ltAlphaBlend);
    LayeredForm1->Loaded();

    TranslateComponent(this);
    // No cancel button is set yet, so this hides Cancel.
    UpdateAbortReadBtn();
}

void TKrtAutoRdrComStatForm::BuildMenu()
{
    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    View1 = menuBar()->addMenu(QStringLiteral("&View"));
    View1->setObjectName(QStringLiteral("View1"));
    TraceViewOn1 = View1->addAction(QStringLiteral("Trace View &On"));
    TraceViewOn1->setObjectName(QStringLiteral("TraceViewOn1"));
    TraceViewOff1 = View1->addAction(QStringLiteral("Trace View O&ff"));
    TraceViewOff1->setObjectName(QStringLiteral("TraceViewOff1"));
    connect(TraceViewOn1, &QAction::triggered, this, [this] { TraceViewOn1Click(); });
    connect(TraceViewOff1, &QAction::triggered, this, [this] { TraceViewOff1Click(); });
}

void TKrtAutoRdrComStatForm::BuildStatPanel()
{
    StatPanel = MakePanel(Splitter1, "StatPanel");
    StatPanel->setMinimumHeight(kStatPanelHeight);
    auto* row = new QHBoxLayout(StatPanel);
    row->setContentsMargins(6, 4, 6, 4);

    auto* texts = new QVBoxLayout;
    Label2 = new QLabel(QStringLiteral("Communication Status:"), StatPanel);
    Label2->setObjectName(QStringLiteral("Label2"));
    DwnLabel = new QLabel(StatPanel);
    DwnLabel->setObjectName(QStringLiteral("DwnLabel"));
    DwnLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    texts->addWidget(Label2);
    texts->addWidget(DwnLabel, 1);
    row->addLayout(texts, 1);

    AbortReadBtn = new QPushButton(QStringLiteral("&Cancel"), StatPanel);
    AbortReadBtn->setObjectName(QStringLiteral("AbortReadBtn"));
    AbortReadBtn->setToolTip(QStringLiteral("Cancel Read Process"));
    connect(AbortReadBtn, &QPushButton::clicked, this, [this] { AbortReadBtnClick(); });
    row->addWidget(AbortReadBtn, 0, Qt::AlignVCenter);
    Splitter1->addWidget(StatPanel);
}

void TKrtAutoRdrComStatForm::BuildTracePanel()
{
    TracePanel = MakePanel(Splitter1, "TracePanel");
    auto* column = new QVBoxLayout(TracePanel);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(2);

    auto* header = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("Communication Trace View"), TracePanel);
    Label1->setObjectName(QStringLiteral("Label1"));
    CopytoClipBoardBtn = new QToolButton(TracePanel);
    CopytoClipBoardBtn->setObjectName(QStringLiteral("CopytoClipBoardBtn"));
    CopytoClipBoardBtn->setToolTip(QStringLiteral("Copy Trace to Clipboard"));
    CopytoClipBoardBtn->setIcon(CopyIcon());
    // Checkable: while checked, closing the window copies the trace to the clipboard.
    CopytoClipBoardBtn->setCheckable(true);
    header->addWidget(Label1, 1);
    header->addWidget(CopytoClipBoardBtn);
    column->addLayout(header);

    TraceList = new QListWidget(TracePanel);
    TraceList->setObjectName(QStringLiteral("TraceList"));
    TraceList->setUniformItemSizes(true);
    column->addWidget(TraceList, 1);
    Splitter1->addWidget(TracePanel);
}

void TKrtAutoRdrComStatForm::SetCancelBtn(QAbstractButton* Button)
{
    // Moves the event filter to the new button, so only that button's enabled changes are watched;
    // with nullptr, Cancel is hidden.
    if (FCancelBtn)
        FCancelBtn->removeEventFilter(this);
    FCancelBtn = Button;
    if (FCancelBtn)
        FCancelBtn->installEventFilter(this);
    UpdateAbortReadBtn();
}

void TKrtAutoRdrComStatForm::UpdateAbortReadBtn()
{
    AbortReadBtn->setVisible(!FCancelBtn.isNull());
    if (FCancelBtn)
        AbortReadBtn->setEnabled(FCancelBtn->isEnabled());
}

void TKrtAutoRdrComStatForm::StartDisplay()
{
    UpdateAbortReadBtn();
    // A second StartDisplay before the window is closed only refreshes Cancel; the registry read
    // and the placement happen once per opening.
    if (Initialized)
        return;
    Initialized = true;
    std::string setting;
    TraceOn = ReadRegString(RegPath, kTraceSettingName, setting) && setting == "On";
    SetBtns();
    // The first placement keeps the window from appearing elsewhere before it is shown.
    PlaceBottomRight();
    show();
    PlaceBottomRight(); // the frame's size is known once the window is shown
}

void TKrtAutoRdrComStatForm::PlaceBottomRight()
{
    // Uses the frame size, so the title bar and the border fit on the screen as well.
    move(BottomRightPlacement(AvailableScreenGeometry(this), frameGeometry().size()));
}

void TKrtAutoRdrComStatForm::SetBtns()
{
    TraceViewOn1->setEnabled(!TraceOn);
    TraceViewOff1->setEnabled(TraceOn);
    TracePanel->setVisible(TraceOn);
    // Sets the height for the new trace state, then gives the status panel exactly
    // kStatPanelHeight and the trace the rest, at least 1 pixel even when the splitter is shorter
    // than the panel.
    resize(width(), TraceOn ? kHeightWithTrace : kHeightWithoutTrace);
    if (TraceOn)
        Splitter1->setSizes({kStatPanelHeight, std::max(Splitter1->height() - kStatPanelHeight, 1)});
    // Written on every call, StartDisplay included, so the stored value always ends up "On" or
    // "Off".
    WriteRegString(RegPath, kTraceSettingName, TraceOn ? "On" : "Off");
}

void TKrtAutoRdrComStatForm::TraceViewOn1Click()
{
    TraceOn = true;
    SetBtns();
}

void TKrtAutoRdrComStatForm::TraceViewOff1Click()
{
    TraceOn = false;
    SetBtns();
}

void TKrtAutoRdrComStatForm::AbortReadBtnClick()
{
    // Clicking the owner's button runs the owner's handler; QAbstractButton::click does nothing
    // while that button is disabled.
    if (FCancelBtn)
        FCancelBtn->click();
}

QString TKrtAutoRdrComStatForm::TraceText() const
{
    QStringList lines;
    lines.reserve(TraceList->count());
    for (int i = 0; i < TraceList->count(); ++i)
        lines.append(TraceList->item(i)->text());
    // Lines are joined with CRLF and there is no line break after the last one.
    return lines.join(QStringLiteral("\r\n"));
}

void TKrtAutoRdrComStatForm::Clear()
{
    TraceList->clear();
}

void TKrtAutoRdrComStatForm::Add(const std::string& Line)
{
    TraceList->addItem(QString::fromStdString(Line));
    // Scrolls only while the list is visible.
    if (TraceList->isVisible())
        TraceList->scrollToBottom();
}

void TKrtAutoRdrComStatForm::ShowText(const std::string& Text)
{
    QString shown = QString::fromStdString(Text);
    // CRLF is replaced first, then a lone CR, so "a\r\nb\rc" shows three lines. In the other
    // order, each CRLF would become two line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    DwnLabel->setText(shown);
    // repaint paints the label at once instead of waiting for the event loop.
    if (DwnLabel->isVisible())
        DwnLabel->repaint();
}

void TKrtAutoRdrComStatForm::closeEvent(QCloseEvent* event)
{
    if (CopytoClipBoardBtn->isChecked()) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(TraceText());
    }
    // Clearing the flag makes the next StartDisplay read the setting and place the window again,
    // and stops resizeEvent from moving the closed window.
    Initialized = false;
    QMainWindow::closeEvent(event);
}

void TKrtAutoRdrComStatForm::changeEvent(QEvent* event)
{
    // Cancel is refreshed each time the window becomes active.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        UpdateAbortReadBtn();
    QMainWindow::changeEvent(event);
}

void TKrtAutoRdrComStatForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The window grows to the right and downwards: with longer (translated)
    // texts after it was placed, and by the trace when that is switched on.
    // Back in the corner, Cancel and the copy button stay on the screen.
    if (Initialized)
        PlaceBottomRight();
}

bool TKrtAutoRdrComStatForm::eventFilter(QObject* watched, QEvent* event)
{
    // Follows the owner's button whenever its enabled state changes; the event is still passed on.
    if (watched == FCancelBtn.data() && event->type() == QEvent::EnabledChange)
        UpdateAbortReadBtn();
    return QMainWindow::eventFilter(watched, event);
}

} // namespace krt
