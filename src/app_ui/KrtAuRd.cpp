/*
 * Builds the reader's main window and wires it to the TzActivityLoop that does the reading. The
 * loop calls back through the TzActivityView methods to fill the labels, the lists and the tray
 * icon, and the buttons, menus and tray menu call into the loop. All components are created before
 * they are translated and their saved state restored; the loop is created before the message hook,
 * because the hook is given the loop. After its first activation the window lives hidden in the
 * tray. A close waits for the loop's consent and quits the program once the loop has returned.
 * RunWindowedReader runs the event loop around one such window.
 */
#include "app_ui/KrtAuRd.h"

#include "app/QzAutoRdr.h"
#include "app_ui/About.h"
#include "app_ui/HardwareTools.h"
#include "config_ui/KrtAucfg.h"
#include "config_ui/ZSelCom.h"
#include "config_ui/ZSelCom1.h"
#include "config_ui/zSysHint.h"
#include "platform/AppPaths.h"
#include "platform/DurableFile.h"
#include "session/QtEventPump.h"
#include "session_ui/zKRTAutoRdrForm.h"
#include "settings/KrtAuGlb.h"
#include "support/Language.h"
#include "support_ui/TranslateComponent.h"
#include "support_ui/WindowState.h"
#include "support_ui/ZBottomRightFadeMessage.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSessionManager>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <csignal>

namespace krt {

namespace {

constexpr const char* FormName = "KrtAuRdForm";
// The three pictures of the title panel, in the order Timer1 shows them.
constexpr std::array<const char*, 3> TitlePictures = {"QZ1.Jpg", "QZ4.Jpg", "KRT.Jpg"};
// The tray animations: 7 icons while detecting, 8 while downloading.
constexpr int DetectingFrames = 7;
constexpr int DownloadingFrames = 8;

// Translates the English text and converts it for Qt.
QString Tr(const char* text)
{
    return QString::fromStdString(Translate(text));
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QLabel* NamedLabel(const char* name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

QAction* NamedAction(const char* name, const QString& text, QMenu* menu)
{
    auto* action = menu->addAction(text);
    action->setObjectName(name);
    return action;
}

// No wrapping and a fixed-pitch font keep the columns of padded log lines aligned.
QPlainTextEdit* ReadOnlyList(const char* name, QWidget* parent)
{
    auto* list = new QPlainTextEdit(parent);
    list->setObjectName(name);
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return list;
}

// A page that holds one read-only list and nothing else.
QWidget* ListPage(const char* pageName, const char* listName, QPlainTextEdit*& list)
{
    auto* page = new QWidget;
    page->setObjectName(pageName);
    auto* layout = new QVBoxLayout(page);
    list = ReadOnlyList(listName, page);
    layout->addWidget(list);
    return page;
}

// A wrapping message line across the progress page, in its own colours.
QLabel* MessagePanel(const char* name, const char* styleSheet, QWidget* parent)
{
    auto* panel = NamedLabel(name, QString(), parent);
    panel->setStyleSheet(styleSheet);
    panel->setWordWrap(true);
    return panel;
}

// Gives a null icon when the file cannot be loaded, which is what LoadFrames tests for.
QIcon IconFile(const QString& fileName)
{
    QPixmap pixmap;
    return pixmap.load(fileName) ? QIcon(pixmap) : QIcon();
}

// The frames of one animation from the installation's icons folder; none
// when a frame is missing (the tray then keeps its resting icon).
QList<QIcon> LoadFrames(const std::string& prefix, int count)
{
    QList<QIcon> frames;
    for (int i = 0; i < count; ++i) {
        QIcon icon = IconFile(Q(FindReadOnlyFile("icons/" + prefix + std::to_string(i) + ".png")));
        if (icon.isNull())
            return {};
        frames.append(icon);
    }
    return frames;
}

// The smallest rectangle that holds every pixel of image that is not fully
// transparent.
QRect OpaqueBounds(const QImage& image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// The Minimize button's picture in the family of the media glyphs beside it:
// the Stop square cut down to the bar along its bottom edge. The style's own
// minimise glyph is a small title-bar picture that stands out among them.
QIcon MinimizeIcon(const QIcon& stop)
{
    QIcon icon;
    for (const QSize& size : stop.availableSizes()) {
        // Premultiplied ARGB gives the image an alpha channel that the Clear mode below can erase.
        QImage image = stop.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QRect glyph = OpaqueBounds(image);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        // Clears every row above the bottom third of the glyph. For example, a glyph spanning rows
        // 2 to 13 (height 12, bottom 13) clears rows 0 to 9 (14 − 4 = 10 rows) and keeps rows 10
        // to 13.
        painter.fillRect(0, 0, image.width(), glyph.bottom() + 1 - glyph.height() / 3, Qt::transparent);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// Removes the first count lines of list. A count of 0 selects nothing and so removes nothing.
void RemoveFirstLines(QPlainTextEdit* list, int count)
{
    QTextDocument* document = list->document();
    const int lines = document->blockCount();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    // Asking for as many lines as exist, or more, empties the list. There is then no block number
    // count to select up to.
    if (count >= lines) {
        list->clear();
        return;
    }
    cursor.setPosition(document->findBlockByNumber(count).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

} // namespace

// The components exist before TranslateComponent and RestoreComponentState run over them, so the
// restored geometry overrides the default size set in CreatePages.
TKrtAuRdForm::TKrtAuRdForm(TzAppContext& Context, TzActivityServices Services, QWidget* parent)
    : QMainWindow(parent), FContext(Context), FSettings(Context.Settings)
{
    setObjectName(FormName);
    setWindowTitle(Q(std::string(kApplicationTitleText)));
    CreateToolBar();
    CreateMenus();
    CreatePages();
    CreateTray();
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(PictureIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TKrtAuRdForm::Timer1Timer);

    TranslateComponent(this);
    RestoreComponentState(this, FContext.FormInfoKey, FormName);

    // A caller may supply its own services; a missing port selector or socket is filled in here.
    if (!Services.SelectComPort) {
        Services.SelectComPort = [this](int32_t& portNo) {
            return SelectComPort(portNo, nullptr, PortSourceFor(FContext.ExeDirectory));
        };
    }
    if (!Services.Socket) {
        // The window owns this default socket through FOwnSocket; the loop is only handed the
        // pointer.
        FOwnSocket = std::make_unique<TzTcpStatusServer>(FContext.ConfigFileName);
        Services.Socket = FOwnSocket.get();
    }
    // Log file, empty lists, "Begin" in the log.
    FLoop = std::make_unique<TzActivityLoop>(*this, FContext, std::move(Services));
    // InitMainWindow comes after FLoop, because the hook it creates is given *FLoop.
    InitMainWindow();
    PageControl1->setCurrentIndex(0);
    // The direct connection runs the handler inside the session manager's request, before the
    // session goes on.
    connect(qApp, &QGuiApplication::commitDataRequest, this, &TKrtAuRdForm::OnCommitDataRequest, Qt::DirectConnection);
}

TKrtAuRdForm::~TKrtAuRdForm()
{
    // FormDestroy: "End" in the log, the hook removed, then the loop's
    // objects; the caption says why the window is still there.
    FLoop->LogEnd();
    FHook.reset();
    setWindowTitle(Q(std::string(kApplicationTitleText)) + Tr(" - Closing"));
    // The tray icon is hidden at once, so it does not linger while the rest of the window is torn
    // down.
    TrayIcon1->hide();
}

// ---------------------------------------------------------------------------
// Components

void TKrtAuRdForm::CreateToolBar()
{
    auto* bar = new QToolBar(this);
    bar->setObjectName("ToolBar1");
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addToolBar(Qt::TopToolBarArea, bar);
    // Each button takes its object name, text, tooltip, standard icon and slot, and shows its text
    // under the icon.
    const auto button = [&](QToolButton*& field, const char* name, const char* text, const char* hint,
                            QStyle::StandardPixmap icon, void (TKrtAuRdForm::*slot)()) {
        field = new QToolButton(bar);
        field->setObjectName(name);
        field->setText(text);
        field->setToolTip(hint);
        field->setIcon(style()->standardIcon(icon));
        field->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        connect(field, &QToolButton::clicked, this, slot);
        bar->addWidget(field);
    };
    button(StartBtn, "StartBtn", "&Start", "Start Reader", QStyle::SP_MediaPlay, &TKrtAuRdForm::StartBtnClick);
    button(StopBtn, "StopBtn", "&Stop", "Cancel Read Process", QStyle::SP_MediaStop, &TKrtAuRdForm::StopBtnClick);
    // The Minimize button starts with the Stop glyph only so that MinimizeIcon can cut its own
    // picture out of it.
    button(MiniBtn, "MiniBtn", "&Minimize", "Minimize Reader", QStyle::SP_MediaStop, &TKrtAuRdForm::MiniBtnClick);
    MiniBtn->setIcon(MinimizeIcon(MiniBtn->icon()));
    button(ExitBtn, "ExitBtn", "&Exit", "Exit Reader", QStyle::SP_DialogCloseButton, &TKrtAuRdForm::ExitBtnClick);
}

void TKrtAuRdForm::CreateMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    File1 = bar->addMenu("&File");
    File1->setObjectName("File1");
    Start1 = NamedAction("Start1", "&Start", File1);
    Cancel1 = NamedAction("Cancel1", "&Cancel", File1);
    File1->addSeparator();
    MenuItem1 = NamedAction("MenuItem1", "E&xit", File1);
    Setup = bar->addMenu("Se&tup");
    Setup->setObjectName("Setup");
    KRTCommunicationPort1 = NamedAction("KRTCommunicationPort1", "&Communication Port", Setup);
    // System Options opens the same setup form as the tray menu's Setting item.
    Varible1 = NamedAction("Varible1", "&System Options", Setup);
    Utilities1 = bar->addMenu("Utility");
    Utilities1->setObjectName("Utilities1");
    HardwareTools1 = NamedAction("HardwareTools1", "Hardware Tools", Utilities1);
    Help1 = bar->addMenu("&Help");
    Help1->setObjectName("Help1");
    About1 = NamedAction("About1", "&About", Help1);

    connect(Start1, &QAction::triggered, this, &TKrtAuRdForm::StartBtnClick);
    connect(Cancel1, &QAction::triggered, this, &TKrtAuRdForm::StopBtnClick);
    connect(MenuItem1, &QAction::triggered, this, &TKrtAuRdForm::ExitBtnClick);
    connect(KRTCommunicationPort1, &QAction::triggered, this, &TKrtAuRdForm::KRTCommunicationPort1Click);
    connect(Varible1, &QAction::triggered, this, &TKrtAuRdForm::Setting1Click);
    connect(HardwareTools1, &QAction::triggered, this, &TKrtAuRdForm::HardwareTools1Click);
    connect(About1, &QAction::triggered, this, &TKrtAuRdForm::About1Click);
}

void TKrtAuRdForm::CreatePages()
{
    auto* central = new QWidget(this);
    central->setObjectName("MainPanel");
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(CreateTitlePanel());
    PageControl1 = new QTabWidget(central);
    PageControl1->setObjectName("PageControl1");
    PageControl1->addTab(CreateProgressPage(), " Progress");
    PageControl1->addTab(CreateStatisticsPage(), "Statistics");
    PageControl1->addTab(CreateLogPage(), "Log");
    PageControl1->addTab(CreateDataPage(), "Data");
    PageControl1->addTab(CreateErrorPage(), "Error List");
    // The Data tab stays hidden. When it is made current all the same, the loop is asked to show
    // the last downloaded file in it.
    PageControl1->setTabVisible(DataPageIndex, false);
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == DataPageIndex)
            FLoop->ShowLastDownloadFile();
    });
    layout->addWidget(PageControl1, 1);
    setCentralWidget(central);
    // This is the default size; RestoreComponentState in the constructor may replace it.
    resize(520, 400);
}

QWidget* TKrtAuRdForm::CreateTitlePanel()
{
    auto* panel = new QFrame(this);
    panel->setObjectName("TitlePanel");
    panel->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(panel);
    Image1 = NamedLabel("Image1", QString(), panel);
    Image1->setFixedSize(96, 64);
    Image1->setScaledContents(true);
    QPixmap first;
    // The first title picture shows at once, before Timer1 ever fires; a missing file leaves the
    // label empty.
    if (first.load(Q(FindReadOnlyFile(TitlePictures[0]))))
        Image1->setPixmap(first);
    fcLabel1 = NamedLabel("fcLabel1", Q(std::string(kApplicationTitleText)), panel);
    QFont font = fcLabel1->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    font.setItalic(true);
    fcLabel1->setFont(font);
    fcLabel1->setStyleSheet("color: #1f3f8f;");
    layout->addWidget(Image1);
    layout->addWidget(fcLabel1, 1);
    return panel;
}

QWidget* TKrtAuRdForm::CreateProgressPage()
{
    auto* page = new QWidget;
    page->setObjectName("TabSheet1");
    auto* grid = new QGridLayout(page);
    grid->addWidget(NamedLabel("Label1", "Status:", page), 0, 0, Qt::AlignTop);
    InStatusMsgLb = NamedLabel("InStatusMsgLb", QString(), page);
    grid->addWidget(InStatusMsgLb, 0, 1);
    grid->addWidget(NamedLabel("Label2", "Activity:", page), 1, 0, Qt::AlignTop);
    ActivityLb = NamedLabel("ActivityLb", QString(), page);
    ActivityLb->setWordWrap(true);
    grid->addWidget(ActivityLb, 1, 1);
    WaitToEndMsgPanel = MessagePanel("WaitToEndMsgPanel", "color: blue;", page);
    grid->addWidget(WaitToEndMsgPanel, 2, 0, 1, 2);
    FailMsgPanel = MessagePanel("FailMsgPanel", "color: red; font-weight: bold;", page);
    grid->addWidget(FailMsgPanel, 3, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    // The empty stretching row 4 keeps the four rows packed at the top of the page.
    grid->setRowStretch(4, 1);
    return page;
}

QWidget* TKrtAuRdForm::CreateStatisticsPage()
{
    auto* page = new QWidget;
    page->setObjectName("TabSheet2");
    auto* grid = new QGridLayout(page);
    const auto row = [&](int r, const char* captionName, const char* caption, QLabel*& value, const char* name) {
        grid->addWidget(NamedLabel(captionName, caption, page), r, 0);
        value = NamedLabel(name, "0", page);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(value, r, 1);
    };
    row(0, "Label3", "Successful", SuccTimesLb, "SuccTimesLb");
    row(1, "Label4", "Failed", FailTimesLb, "FailTimesLb");
    row(2, "Label5", "Total", TotalRecsLb, "TotalRecsLb");
    auto* frame = new QGroupBox("Time of last Activity", page);
    frame->setObjectName("GroupBox1");
    auto* frameLayout = new QVBoxLayout(frame);
    ActyTimeLb = NamedLabel("ActyTimeLb", QString(), frame);
    frameLayout->addWidget(ActyTimeLb);
    grid->addWidget(frame, 3, 0, 1, 2);
    // Columns 0 and 1 stay narrow, because the empty column 2 takes the spare width.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(4, 1);
    return page;
}

QWidget* TKrtAuRdForm::CreateLogPage()
{
    auto* page = new QWidget;
    page->setObjectName("TabSheet3");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(NamedLabel("Label6", "Log File Name:", page));
    LogNameLabel = NamedLabel("LogNameLabel", QString(), page);
    LogNameLabel->setStyleSheet("color: blue; text-decoration: underline;");
    LogNameLabel->setCursor(Qt::PointingHandCursor);
    // The filter routes clicks on the label to eventFilter, which opens the dialog for choosing
    // the log file.
    LogNameLabel->installEventFilter(this);
    layout->addWidget(LogNameLabel);
    MsgLogList = ReadOnlyList("MsgLogList", page);
    layout->addWidget(MsgLogList, 1);
    return page;
}

QWidget* TKrtAuRdForm::CreateDataPage()
{
    return ListPage("TabSheet4", "tfvData", tfvData);
}

QWidget* TKrtAuRdForm::CreateErrorPage()
{
    return ListPage("TabSheet5", "ErrorLogList", ErrorLogList);
}

void TKrtAuRdForm::CreateTray()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    Restore1 = NamedAction("Restore1", "&Restore", PopupMenu1);
    Setting1 = NamedAction("Setting1", "&Setting", PopupMenu1);
    connect(Restore1, &QAction::triggered, this, &TKrtAuRdForm::Restore1Click);
    connect(Setting1, &QAction::triggered, this, &TKrtAuRdForm::Setting1Click);

    LoadTrayIcons();
    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setObjectName("TrayIcon1");
    TrayIcon1->setIcon(FRestingTrayIcon);
    TrayIcon1->setToolTip(Q(std::string(kApplicationTitleText)));
    TrayIcon1->setContextMenu(PopupMenu1);
    // Only a double-click restores the window; the context menu is shown for the right button.
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            Restore1Click();
    });
    TrayIcon1->show();

    TrayAnimationTimer = new QTimer(this);
    TrayAnimationTimer->setObjectName("TrayAnimationTimer");
    TrayAnimationTimer->setInterval(TrayFrameIntervalMs);
    connect(TrayAnimationTimer, &QTimer::timeout, this, &TKrtAuRdForm::NextTrayFrame);
}

void TKrtAuRdForm::LoadTrayIcons()
{
    ImageList1 = LoadFrames("detect_", DetectingFrames);
    ImageList2 = LoadFrames("download_", DownloadingFrames);
    // The resting icon is the first detecting frame, or a standard drive icon when those frames
    // did not load. It also serves as the window's icon.
    FRestingTrayIcon = ImageList1.isEmpty() ? style()->standardIcon(QStyle::SP_DriveNetIcon) : ImageList1.front();
    setWindowIcon(FRestingTrayIcon);
}

// ---------------------------------------------------------------------------
// Creation and first activation

void TKrtAuRdForm::InitMainWindow()
{
    // With the companion program running it comes to the front instead and
    // this window takes no control messages.
    if (FindCompanionWindow(FContext.ApplicationTitle)) {
        RestoreCompanionWindow(FContext.ApplicationTitle);
        // The hook is created in both branches, so FHook exists for HandleControlMessage once the
        // constructor has returned.
        FHook = std::make_unique<TzAppMessageHook>(*FLoop, *this, false);
        return;
    }
    setWindowTitle(Q(std::string(kApplicationTitleText)));
    // This key differs from the FormName key used in the constructor.
    RestoreComponentState(this, FContext.FormInfoKey, std::string(FormName) + ": ");
    FHook = std::make_unique<TzAppMessageHook>(*FLoop, *this, true);
}

void TKrtAuRdForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The first activation follows the first show, once the window is up
    // (a window manager may never activate a window that is hidden at once).
    if (!FFormActived)
        QTimer::singleShot(0, this, &TKrtAuRdForm::FormActivate);
}

void TKrtAuRdForm::FormActivate()
{
    // Several shows before the first posted call runs would post several calls. The flag lets only
    // the first one through, and it is set before the modal hint dialog below can start a nested
    // event loop.
    if (FFormActived)
        return;
    FFormActived = true;
    FLoop->FirstActivation(false);
    if (ReadShowSystemHint(FContext.ConfigFileName)) {
        // The hint dialog is modal, so an automatic start and the move to the tray wait until it
        // is closed.
        TSysHintForm hint(this);
        hint.Execute(FContext.ConfigFileName);
    }
    if (FSettings.KrtArStartReadWhenStart)
        StartBtnClick();
    // The window goes to the tray; it has no Close item of its own from now.
    QTimer::singleShot(0, this, [this] {
        setWindowFlag(Qt::WindowCloseButtonHint, false);
        HideToTray();
    });
}

// ---------------------------------------------------------------------------
// Commands

void TKrtAuRdForm::StartBtnClick()
{
    FLoop->StartActivity();
}

void TKrtAuRdForm::StopBtnClick()
{
    FLoop->CancelActivity(false, true);
}

void TKrtAuRdForm::MiniBtnClick()
{
    HideToTray();
}

void TKrtAuRdForm::ExitBtnClick()
{
    close();
}

void TKrtAuRdForm::Restore1Click()
{
    // The minimised flag is cleared first, so a window hidden while minimised comes back in its
    // normal state.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TKrtAuRdForm::Setting1Click()
{
    ShowSetupForm(FContext, this);
}

void TKrtAuRdForm::KRTCommunicationPort1Click()
{
    // Posted, as the window posts WM_USER+102 to itself.
    QMetaObject::invokeMethod(this, &TKrtAuRdForm::WMSelectComPort, Qt::QueuedConnection);
}

void TKrtAuRdForm::WMSelectComPort()
{
    // The dialog starts from the current setting. Cancelling it leaves both the setting and the
    // file untouched.
    int32_t portNo = FSettings.KrtArComPort;
    if (!SelectAnyComPort(portNo, this, PortSourceFor(FContext.ExeDirectory)))
        return;
    // The new port is kept in memory before the write, so it stays in use even when writing the
    // file fails.
    FSettings.KrtArComPort = portNo;
    try {
        WriteSettingsFile(FContext.ConfigFileName, FSettings);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TKrtAuRdForm::HardwareTools1Click()
{
    try {
        // The result is not used: a tool that is not found shows no message.
        LaunchHardwareTools(FContext.ExeDirectory, FSettings.KrtArComPort);
    } catch (const std::exception& e) {
        // QZUTIL.INI could not be written: the tool is not started.
        ShowError(e.what());
    }
}

void TKrtAuRdForm::About1Click()
{
    AboutActionExecute(this);
}

void TKrtAuRdForm::LogNameLabelClick()
{
    const QFileInfo current(Q(FLoop->LogPolicy().LogFileName()));
    // The dialog opens in the directory of the current log with its file name preselected.
    QFileDialog dialog(this, Tr("Log File Name:"), current.absolutePath());
    dialog.setObjectName("SaveDialog1");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The chosen file may exist: the log is then appended to it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters({Tr("Log Files") + " (*.Log)", Tr("All Files") + " (*)"});
    dialog.selectFile(current.fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Only the first selected file is used.
    FLoop->LogPolicy().SwitchLogFile(dialog.selectedFiles().front().toStdString());
}

void TKrtAuRdForm::Timer1Timer()
{
    QPixmap picture;
    // A picture that fails to load leaves the previous one showing, but the tag still moves on.
    if (picture.load(Q(FindReadOnlyFile(TitlePictures[static_cast<std::size_t>(FPictureTag)])))) {
        Image1->setPixmap(picture);
        Image1->repaint();
    }
    // The tag cycles 0, 1, 2, 0 through the three pictures in TitlePictures.
    FPictureTag = (FPictureTag + 1) % static_cast<int>(TitlePictures.size());
}

// ---------------------------------------------------------------------------
// Window behaviour

void TKrtAuRdForm::HideToTray()
{
    hide();
}

void TKrtAuRdForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Minimising hides the window; the tray icon brings it back.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, [this] {
            if (windowState() & Qt::WindowMinimized) {
                setWindowState(windowState() & ~Qt::WindowMinimized);
                HideToTray();
            }
        });
}

bool TKrtAuRdForm::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left-button release on the log name label is consumed; every other event goes on to
    // the base class.
    if (watched == LogNameLabel && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        LogNameLabelClick();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Shared by a normal close and the end of the desktop session.
void TKrtAuRdForm::StoreStateForNextStart()
{
    FLoop->StoreLogFileName();
    SaveComponentState(this, FContext.FormInfoKey, std::string(FormName) + ": ");
}

void TKrtAuRdForm::closeEvent(QCloseEvent* event)
{
    // The loop may refuse, for example while an activity still runs; the window then stays open.
    if (!FLoop->CanClose()) {
        event->ignore();
        return;
    }
    StoreStateForNextStart();
    event->accept();
    // The flag stops a second accepted close from scheduling another quit. An explicit quit is
    // needed because RunWindowedReader turns off quitting on the last window closing.
    if (!FClosed) {
        FClosed = true;
        TrayIcon1->hide();
        // The program ends with the window, once a loop still on the stack
        // (a cancel accepted while it idled) has returned.
        FLoop->WhenLoopHasEnded([] { QCoreApplication::quit(); });
    }
}

void TKrtAuRdForm::OnCommitDataRequest(QSessionManager&)
{
    // The desktop session ends: keep what the next start needs, abort what
    // runs, and let the session end.
    StoreStateForNextStart();
    // The cancel runs only while an activity is in progress.
    if (FLoop->ActivityInProgress())
        FLoop->CancelActivity(true, false);
}

void TKrtAuRdForm::HandleControlMessage(const std::string& Name, int64_t wParam, int64_t lParam)
{
    FHook->Handle(Name, wParam, lParam);
}

void TKrtAuRdForm::EndOnSignal(int SignalNumber)
{
    // The first argument is true only for SIGINT. The close that follows goes through closeEvent,
    // so it still needs the loop's consent.
    FLoop->CancelActivity(SignalNumber == SIGINT, false);
    FLoop->WhenLoopHasEnded([this] { close(); });
}

// ---------------------------------------------------------------------------
// TzMainWindowHost

void TKrtAuRdForm::RestoreApplication()
{
    Restore1Click();
}

void TKrtAuRdForm::RestoreFromSecondStart()
{
    // WindowNoState drops a maximised or full-screen state as well as a minimised one.
    setWindowState(Qt::WindowNoState);
    Restore1Click();
}

bool TKrtAuRdForm::CloseMainWindow()
{
    return close();
}

void TKrtAuRdForm::RetranslateWindows()
{
    TranslateApplication();
}

// ---------------------------------------------------------------------------
// TzActivityView

void TKrtAuRdForm::ShowStatus(const std::string& Text)
{
    InStatusMsgLb->setText(Q(Text));
}

void TKrtAuRdForm::ShowActivity(const std::string& Text)
{
    ActivityLb->setText(Q(Text));
}

void TKrtAuRdForm::ShowActivityTime(const std::string& Text)
{
    ActyTimeLb->setText(Q(Text));
}

void TKrtAuRdForm::ShowStatistics(int32_t NSuccRec, int32_t NFailRec, int32_t NTotalRec)
{
    SuccTimesLb->setText(QString::number(NSuccRec));
    FailTimesLb->setText(QString::number(NFailRec));
    TotalRecsLb->setText(QString::number(NTotalRec));
}

void TKrtAuRdForm::ShowFailMessage(const std::string& Text)
{
    FailMsgPanel->setText(Q(Text));
}

void TKrtAuRdForm::ShowWaitToEndMessage(const std::string& Text)
{
    WaitToEndMsgPanel->setText(Q(Text));
}

void TKrtAuRdForm::ShowControls(const TzMainControls& Controls)
{
    StartBtn->setEnabled(Controls.StartBtnEnabled);
    StopBtn->setEnabled(Controls.StopBtnEnabled);
    ExitBtn->setEnabled(Controls.ExitBtnEnabled);
    // One flag covers the listed menus and items, including the tray menu's Setting; Restore1,
    // About1 and Cancel1 are not among them.
    for (QAction* item : {Start1, MenuItem1, Setup->menuAction(), KRTCommunicationPort1, Varible1,
                          Utilities1->menuAction(), HardwareTools1, Setting1})
        item->setEnabled(Controls.MenusEnabled);
    Cancel1->setEnabled(Controls.Cancel1Enabled);
    // The timer is started or stopped only on a change, because calling start on a running QTimer
    // would restart its interval.
    if (Controls.Timer1Enabled != Timer1->isActive()) {
        if (Controls.Timer1Enabled)
            Timer1->start();
        else
            Timer1->stop();
    }
}

void TKrtAuRdForm::ShowLogFileName(const std::string& FileName)
{
    LogNameLabel->setText(Q(FileName));
}

void TKrtAuRdForm::ShowLastDownloadFile(const std::string& FileName)
{
    ShowDataFile(FileName);
}

// tfvData: a read-only view of the file; an empty name closes it.
void TKrtAuRdForm::ShowDataFile(const std::string& FileName)
{
    // The name is recorded even when it is empty or the file cannot be read; in those cases the
    // view stays empty.
    FShownDataFile = FileName;
    tfvData->clear();
    if (FileName.empty())
        return;
    // A file larger than MaxDataViewBytes shows only its first MaxDataViewBytes bytes.
    const FileContent file = ReadWholeFile(FileName, MaxDataViewBytes, Oversize::ReadFirstBytes);
    if (!file.IsRead())
        return;
    // Download files hold one byte per character.
    tfvData->setPlainText(QString::fromLatin1(file.bytes.data(), static_cast<qsizetype>(file.bytes.size())));
}

QPlainTextEdit* TKrtAuRdForm::ListOf(TzLogList List) const
{
    // Any value other than MsgLogList selects the error list.
    return List == TzLogList::MsgLogList ? MsgLogList : ErrorLogList;
}

void TKrtAuRdForm::AddLogLine(TzLogList List, const std::string& Line)
{
    QPlainTextEdit* list = ListOf(List);
    list->appendPlainText(Q(Line));
    // The caret waits at the start of the newest line. Left where the first
    // insertion pushed it, at the end of a line padded to the log's width,
    // it would scroll the view sideways past every character and the page
    // would show blank lines.
    list->setTextCursor(QTextCursor(list->document()->lastBlock()));
}

void TKrtAuRdForm::DeleteOldestLogLines(TzLogList List, int Count)
{
    RemoveFirstLines(ListOf(List), Count);
}

void TKrtAuRdForm::SetTrayHint(const std::string& Hint)
{
    TrayIcon1->setToolTip(Q(Hint));
}

QString TKrtAuRdForm::TrayHint() const
{
    return TrayIcon1->toolTip();
}

// The count is 0 for Off and for an animation whose frames did not load.
int TKrtAuRdForm::TrayFrameCount(TzTrayAnimation Animation) const
{
    switch (Animation) {
    case TzTrayAnimation::Detecting:
        return static_cast<int>(ImageList1.size());
    case TzTrayAnimation::Downloading:
        return static_cast<int>(ImageList2.size());
    case TzTrayAnimation::Off:
        break;
    }
    return 0;
}

void TKrtAuRdForm::SetTrayAnimation(TzTrayAnimation Animation)
{
    FTrayAnimation = Animation;
    FTrayFrame = 0;
    // With no frames available, the tray keeps the resting icon just as it does for Off.
    if (Animation == TzTrayAnimation::Off || TrayFrameCount(Animation) == 0) {
        // A stopped animation needs no timer: the idle reader wakes nothing.
        TrayAnimationTimer->stop();
        TrayIcon1->setIcon(FRestingTrayIcon);
        return;
    }
    // The first frame is shown at once, without waiting one interval.
    NextTrayFrame();
    TrayAnimationTimer->start();
}

void TKrtAuRdForm::NextTrayFrame()
{
    const QList<QIcon>& frames = FTrayAnimation == TzTrayAnimation::Detecting ? ImageList1 : ImageList2;
    if (frames.isEmpty())
        return;
    // The frame index cycles through the frames, for example 0 to 6 and back to 0 for the seven
    // detecting frames. The modulo also keeps the index in range when the list is shorter than the
    // index.
    TrayIcon1->setIcon(frames[FTrayFrame % frames.size()]);
    FTrayFrame = (FTrayFrame + 1) % static_cast<int>(frames.size());
}

void TKrtAuRdForm::ShowFadeMessage(const std::string& Title, const std::string& Msg, int Seconds, bool Warning,
                                   bool Error)
{
    krt::ShowFadeMessage(Title, Msg, Seconds, Warning, Error);
}

void TKrtAuRdForm::CloseFadeMessage()
{
    krt::CloseFadeMessage();
}

TzCancelAnswer TKrtAuRdForm::AskYesNoCancel(const std::string& Question)
{
    QMessageBox box(QMessageBox::Question, Q(FContext.ApplicationTitle), Q(Question),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setObjectName("CancelQuestionBox");
    box.setDefaultButton(QMessageBox::Yes);
    // Closing the box with Escape or its title bar falls into the default branch and counts as
    // Cancel.
    switch (box.exec()) {
    case QMessageBox::Yes:
        return TzCancelAnswer::Yes;
    case QMessageBox::No:
        return TzCancelAnswer::No;
    default:
        return TzCancelAnswer::Cancel;
    }
}

void TKrtAuRdForm::ShowInformation(const std::string& Text)
{
    QMessageBox::information(this, Q(FContext.ApplicationTitle), Q(Text));
}

void TKrtAuRdForm::ShowError(const std::string& Text)
{
    QMessageBox::critical(this, Q(FContext.ApplicationTitle), Q(Text));
}

// ---------------------------------------------------------------------------

int RunWindowedReader(QApplication& app, TzAppContext& context, ControlMessageListener& listener,
                      TerminationSignalWatcher& termination)
{
    // The pump installer stays in place for the whole run and is removed when the function
    // returns.
    TzQtEventPumpInstaller pump;
    // The window hides in the tray: closing a dialog while it is hidden must
    // not end the program.
    app.setQuitOnLastWindowClosed(false);
    // An empty display name keeps Qt from adding an application name to window titles.
    QApplication::setApplicationDisplayName(QString());
    InstallSessionForm();
    int exitCode = 0;
    {
        TKrtAuRdForm form(context);
        // The main procedure's setup dialog: created with the main window and
        // never shown (the Setting command opens a modal one of its own).
        TKrtArSetupForm KrtArSetupForm(context);
        // With &form as the context object, the connection is dropped when the form is destroyed.
        QObject::connect(&listener, &ControlMessageListener::messageReceived, &form,
                         [&form](const QString& name, qint64 wParam, qint64 lParam) {
                             form.HandleControlMessage(name.toStdString(), wParam, lParam);
                         });
        QObject::connect(&termination, &TerminationSignalWatcher::terminationRequested, &form,
                         [&form](int signalNumber) { form.EndOnSignal(signalNumber); });
        form.show();
        // exec returns after QCoreApplication::quit, which closeEvent schedules once the loop has
        // ended.
        exitCode = app.exec();
    }
    UninstallSessionForm();
    return exitCode;
}

} // namespace krt
