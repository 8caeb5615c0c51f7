/*
 * Builds the frame the two port dialogs share: a drawn port picture, the label of the previously
 * selected port, a controls area and a list area that the subclass fills, the message panel with
 * its show/hide switch, and OK and Cancel. OK is handed to the subclass's bbtnOKClick, while
 * Cancel rejects at once. showEvent centres the dialog on the primary screen and then calls the
 * subclass's FormActivate. Warn and Ask use WarningBox and QuestionBox when these are set, and
 * real message boxes otherwise.
 */
#include "config_ui/PortDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "config_ui/UiText.h"

namespace krt {

namespace {

constexpr int PictureSize = 96;
constexpr int RefreshIntervalMs = 2000;

// Paints a rounded rectangle in the given colour, from (8,24) to (88,72), on a transparent 96×96
// pixmap, with the caption centred in it in white bold 18-pixel text.
QPixmap PortPicture(const QString& caption, const QColor& colour)
{
    QPixmap picture(PictureSize, PictureSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(QPen(Qt::black, 2));
    painter.drawRoundedRect(QRectF(8, 24, 80, 48), 10, 10);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(18);
    painter.setFont(font);
    painter.drawText(QRectF(8, 24, 80, 48), Qt::AlignCenter, caption);
    return picture;
}

} // namespace

TzPortDialog::TzPortDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Select Communication Port");
    // Index 0 is the serial picture and index 1 the USB picture, as SetPicture expects; the down
    // arrow goes with "Show Messages" and the up arrow with "Hide Messages".
    ilPictures = {PortPicture("RS-232", QColor(40, 90, 160)), PortPicture("USB", QColor(30, 130, 60))};
    ilMsgs = {style()->standardIcon(QStyle::SP_ArrowDown), style()->standardIcon(QStyle::SP_ArrowUp)};

    lblPortNoMsg = new QLabel("Previously Selected Port:", this);
    lblPortNoMsg->setObjectName("lblPortNoMsg");
    lblPortNo = new QLabel(this);
    lblPortNo->setObjectName("lblPortNo");
    imgPort = new QLabel(this);
    imgPort->setObjectName("imgPort");
    imgPort->setFixedSize(PictureSize, PictureSize);
    // The switch starts as "Hide" with the up arrow because FMessagesShown starts true and the
    // panel starts visible.
    sbSwitch = new QPushButton("&Hide Messages", this);
    sbSwitch->setObjectName("sbSwitch");
    sbSwitch->setIcon(ilMsgs[1]);
    bbtnOK = new QPushButton("OK", this);
    bbtnOK->setObjectName("bbtnOK");
    bbtnOK->setDefault(true);
    bbtnCancel = new QPushButton("Cancel", this);
    bbtnCancel->setObjectName("bbtnCancel");
    pnlMsg = new QFrame(this);
    pnlMsg->setObjectName("pnlMsg");
    memMsg = new QPlainTextEdit(pnlMsg);
    memMsg->setObjectName("memMsg");
    memMsg->setReadOnly(true);
    memMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memMsg->setStyleSheet("color: red;");
    memMsg->setPlainText("Please select a port and press OK");
    memMsg->setFixedHeight(90);
    tmrRefresh = new QTimer(this);
    tmrRefresh->setObjectName("tmrRefresh");
    tmrRefresh->setInterval(RefreshIntervalMs);

    auto* top = new QHBoxLayout;
    top->addWidget(imgPort);
    auto* portColumn = new QVBoxLayout;
    FControlsArea = new QVBoxLayout;
    portColumn->addLayout(FControlsArea);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(lblPortNoMsg);
    portRow->addWidget(lblPortNo, 1);
    portColumn->addLayout(portRow);
    portColumn->addStretch();
    top->addLayout(portColumn, 1);

    FListArea = new QVBoxLayout;
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(sbSwitch);
    buttons->addStretch();
    buttons->addWidget(bbtnOK);
    buttons->addWidget(bbtnCancel);
    auto* msgLayout = new QVBoxLayout(pnlMsg);
    msgLayout->setContentsMargins(0, 0, 0, 0);
    msgLayout->addWidget(memMsg);

    auto* main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addLayout(FListArea, 1);
    main->addLayout(buttons);
    main->addWidget(pnlMsg);

    connect(sbSwitch, &QPushButton::clicked, this, &TzPortDialog::sbSwitchClick);
    // The lambda calls the virtual method, so the subclass's override handles OK and decides
    // whether to accept.
    connect(bbtnOK, &QPushButton::clicked, this, [this] { bbtnOKClick(); });
    // Cancel needs no check, so exec returns Rejected directly.
    connect(bbtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TzPortDialog::WriteMsg(const QString& Text)
{
    memMsg->setPlainText(Text);
    // Lets the new text paint before a long step such as a port scan; timer ticks and clicks can
    // also run in here, so handlers that call WriteMsg may be re-entered.
    QCoreApplication::processEvents();
}

QString TzPortDialog::MsgText() const
{
    return memMsg->toPlainText();
}

void TzPortDialog::sbSwitchClick()
{
    FMessagesShown = !FMessagesShown;
    // Example: the dialog is 400 high, the panel 90 and the spacing 6. Hiding resizes to
    // max(minimum, 304) and records 96, and showing later adds those 96 back to the current
    // height.
    const int before = height();
    pnlMsg->setVisible(FMessagesShown);
    // The layout takes the panel in or out now, so that its minimum height
    // is the one the new height is measured against.
    layout()->activate();
    if (FMessagesShown) {
        // Back to the height the dialog had before the panel went away.
        resize(width(), before + FHeightOfMessages);
        sbSwitch->setText(Tr("&Hide Messages"));
        sbSwitch->setIcon(ilMsgs[1]);
    } else {
        resize(width(), std::max(minimumSizeHint().height(), before - pnlMsg->height() - layout()->spacing()));
        // Records the real shrink, which is smaller than panel plus spacing when the minimum
        // height stopped it, so showing again returns to the earlier height.
        FHeightOfMessages = before - height();
        sbSwitch->setText(Tr("&Show Messages"));
        sbSwitch->setIcon(ilMsgs[0]);
    }
}

void TzPortDialog::SetPicture(int index)
{
    // QList::value gives a null pixmap for an index out of range, so an unknown index clears the
    // picture.
    imgPort->setPixmap(ilPictures.value(index));
}

void TzPortDialog::Warn(const QString& Text)
{
    // When set, the replacement takes over completely and no window opens.
    if (WarningBox) {
        WarningBox(Text);
        return;
    }
    QMessageBox::warning(this, windowTitle(), Text, QMessageBox::Ok);
}

bool TzPortDialog::Ask(const QString& Text)
{
    if (QuestionBox)
        return QuestionBox(Text);
    // Forces an arrow cursor while the question is open and restores the previous one afterwards;
    // the QuestionBox path leaves the cursor alone.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const auto answer = QMessageBox::warning(this, windowTitle(), Text, QMessageBox::Yes | QMessageBox::No);
    QApplication::restoreOverrideCursor();
    return answer == QMessageBox::Yes;
}

void TzPortDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Without a primary screen the dialog stays where Qt put it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Runs on every show, not only the first one.
    FormActivate();
}

} // namespace krt
