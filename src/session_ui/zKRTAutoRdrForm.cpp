/*
 * Builds the Qt window of a download session and wires it both ways to TzDownloadSession: tool bar
 * clicks call the session's commands, and the session drives the window back through the
 * TzSessionView overrides below. Showing and every activation call InitSession. Every close goes
 * through done, which asks RequestClose unless the session itself is closing the window through
 * CloseWindow. The communication status window is a child of this window and serves as the
 * session's progress label and trace lines; its Cancel button clicks this window's Abort button.
 * The end of the desktop session is passed on to EndOfUserSession.
 */
#include "session_ui/zKRTAutoRdrForm.h"

#include "session_ui/zKrtAutoRdrComStat.h"
#include "support/Language.h"
#include "support_ui/TranslateComponent.h"
#include "support_ui/WindowState.h"

#include <QAction>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSessionManager>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace krt {

namespace {

// Converts with fromStdString, so the std::string is read as UTF-8.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Used for texts built after construction, such as the file dialog's filter names, which are
// passed through Translate here.
QString Tr(const char* text)
{
    return QString::fromStdString(Translate(text));
}

} // namespace

TKRTAutoRdrForm::TKRTAutoRdrForm(TzDownloadSession& Session, QWidget* parent) : QDialog(parent), FSession(Session)
{
    setObjectName(SessionFormName);
    // Removes the context help button from the title bar.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    CreateToolBar();
    layout->addWidget(ToolBar1);

    // Read-only, unwrapped and in a fixed font, so the columns of the record lines stay aligned
    // and long lines scroll sideways.
    ReaderList = new QPlainTextEdit(this);
    ReaderList->setObjectName("ReaderList");
    ReaderList->setReadOnly(true);
    ReaderList->setLineWrapMode(QPlainTextEdit::NoWrap);
    ReaderList->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // A stretch factor of 1 gives the record list all the extra height.
    layout->addWidget(ReaderList, 1);

    auto* frame = new QGroupBox("Filename of last Download", this);
    frame->setObjectName("GroupBox1");
    auto* frameLayout = new QVBoxLayout(frame);
    LastFileNameLb = new QLabel(frame);
    LastFileNameLb->setObjectName("LastFileNameLb");
    // Selectable so that the file name can be copied out of the label.
    LastFileNameLb->setTextInteractionFlags(Qt::TextSelectableByMouse);
    frameLayout->addWidget(LastFileNameLb);
    layout->addWidget(frame);

    TotalPanel = new QLabel(this);
    TotalPanel->setObjectName("TotalPanel");
    TotalPanel->setFrameShape(QFrame::Panel);
    TotalPanel->setFrameShadow(QFrame::Sunken);
    TotalPanel->setToolTip("Check Point Records: LastTime/Total");
    layout->addWidget(TotalPanel);
    resize(560, 420);

    // Translates the widgets built so far; the status window created next calls TranslateComponent
    // in its own constructor.
    TranslateComponent(this);
    KrtAutoRdrComStatForm = new TKrtAutoRdrComStatForm(this);
    // AbortReadBtn must exist here, so CreateToolBar has to run first. Cancel in the status window
    // clicks this button and follows its enabled state.
    KrtAutoRdrComStatForm->SetCancelBtn(AbortReadBtn);
    // A direct connection runs the handler at once, in the thread that emits the request.
    connect(qApp, &QGuiApplication::commitDataRequest, this, &TKRTAutoRdrForm::OnCommitDataRequest,
            Qt::DirectConnection);
}

TKRTAutoRdrForm::~TKRTAutoRdrForm() = default;

void TKRTAutoRdrForm::CreateToolBar()
{
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Creates one button and wires clicked to its slot. It returns the QAction the tool bar makes
    // for the widget, because a widget inside a QToolBar is shown and hidden through that action.
    const auto button = [&](QToolButton*& field, const char* name, const char* text, const char* hint,
                            QStyle::StandardPixmap icon, void (TKRTAutoRdrForm::*slot)()) {
        field = new QToolButton(ToolBar1);
        field->setObjectName(name);
        field->setText(text);
        if (hint)
            field->setToolTip(hint);
        field->setIcon(style()->standardIcon(icon));
        field->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        connect(field, &QToolButton::clicked, this, slot);
        return ToolBar1->addWidget(field);
    };
    button(NewDwlBtn, "NewDwlBtn", "&New Download File", nullptr, QStyle::SP_FileIcon,
           &TKRTAutoRdrForm::NewDwlBtnClick);
    button(AppendBtn, "AppendBtn", "Append &Wand Data", nullptr, QStyle::SP_FileDialogDetailedView,
           &TKRTAutoRdrForm::AppendBtnClick);
    FOldFileBtnAction = button(OldFileBtn, "OldFileBtn", "&Open", "Open Existing File", QStyle::SP_DialogOpenButton,
                               &TKRTAutoRdrForm::OldFileBtnClick);
    button(AbortReadBtn, "AbortReadBtn", "&Abort", "Cancel Read Process", QStyle::SP_BrowserStop,
           &TKRTAutoRdrForm::AbortReadBtnClick);
    button(ExitBtn, "ExitBtn", "E&xit", nullptr, QStyle::SP_DialogCloseButton, &TKRTAutoRdrForm::ExitBtnClick);
}

// ---------------------------------------------------------------------------
// Commands

template <typename Command>
void TKRTAutoRdrForm::RunCommand(Command command)
{
    // Only std::exception and its subclasses are caught; anything else passes on to the caller.
    try {
        command();
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), Q(e.what()));
    }
}

void TKRTAutoRdrForm::NewDwlBtnClick()
{
    RunCommand([this] { FSession.ReadIntoNewFile(); });
}

void TKRTAutoRdrForm::AppendBtnClick()
{
    RunCommand([this] { FSession.AppendWandData(); });
}

void TKRTAutoRdrForm::OldFileBtnClick()
{
    RunCommand([this] { FSession.OpenExistingFile(); });
}

void TKRTAutoRdrForm::AbortReadBtnClick()
{
    FSession.AbortRead();
}

void TKRTAutoRdrForm::ExitBtnClick()
{
    // QDialog turns a close into reject and then done, so Exit is checked by RequestClose like
    // every other way of closing.
    close();
}

// Every way of closing (Exit, the title bar, Escape) asks the session first:
// not during a read.
void TKRTAutoRdrForm::done(int result)
{
    // When RequestClose refuses, for example during a read, the dialog stays open and exec keeps
    // running.
    if (!FClosingBySession && !FSession.RequestClose())
        return;
    QDialog::done(result);
}

void TKRTAutoRdrForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Together with the WindowActivate case in event, one opening can call InitSession more than
    // once.
    FSession.InitSession();
}

bool TKRTAutoRdrForm::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        FSession.InitSession();
    return QDialog::event(event);
}

void TKRTAutoRdrForm::OnCommitDataRequest(QSessionManager&)
{
    FSession.EndOfUserSession();
}

// ---------------------------------------------------------------------------
// TzSessionView

void TKRTAutoRdrForm::SetCaption(const std::string& Caption)
{
    setWindowTitle(Q(Caption));
}

void TKRTAutoRdrForm::RestorePlacement(const std::string& RegPath, const std::string& Name)
{
    RestoreComponentState(this, RegPath, Name);
}

void TKRTAutoRdrForm::SetToolBarVisible(bool Visible)
{
    ToolBar1->setVisible(Visible);
}

void TKRTAutoRdrForm::ShowWindow()
{
    show();
    raise();
}

void TKRTAutoRdrForm::CloseWindow()
{
    // The flag makes done skip RequestClose and is cleared right after, so later closes by the
    // user are asked about again.
    FClosingBySession = true;
    QDialog::done(QDialog::Accepted);
    FClosingBySession = false;
}

void TKRTAutoRdrForm::ShowModal()
{
    // Application-modal, and exec blocks until done ends the dialog.
    setWindowModality(Qt::ApplicationModal);
    exec();
}

void TKRTAutoRdrForm::ShowButtons(const TzSessionButtons& Buttons)
{
    AbortReadBtn->setEnabled(Buttons.AbortReadBtnEnabled);
    ExitBtn->setEnabled(Buttons.ExitBtnEnabled);
    NewDwlBtn->setEnabled(Buttons.NewDwlBtnEnabled);
    AppendBtn->setEnabled(Buttons.AppendBtnEnabled);
    // Visibility goes through the tool bar action; enabling goes through the button itself.
    FOldFileBtnAction->setVisible(Buttons.OldFileBtnVisible);
    OldFileBtn->setEnabled(Buttons.OldFileBtnEnabled);
}

bool TKRTAutoRdrForm::OldFileBtnVisible() const
{
    return FOldFileBtnAction->isVisible();
}

void TKRTAutoRdrForm::ShowRecords(const std::vector<std::string>& Lines)
{
    QStringList text;
    text.reserve(static_cast<qsizetype>(Lines.size()));
    for (const std::string& line : Lines)
        text.append(Q(line));
    // Replaces the whole text on each call; lines are joined with '\n'.
    ReaderList->setPlainText(text.join('\n'));
}

void TKRTAutoRdrForm::ShowTotals(const std::string& Text)
{
    TotalPanel->setText(Q(Text));
}

void TKRTAutoRdrForm::ShowLastFileName(const std::string& FileName)
{
    LastFileNameLb->setText(Q(FileName));
}

void TKRTAutoRdrForm::ShowMessage(const std::string& Text)
{
    // A box with no icon and only OK; exec blocks until it is dismissed.
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), Q(Text), QMessageBox::Ok, this);
    box.setObjectName("SessionMessageBox");
    box.exec();
}

bool TKRTAutoRdrForm::ChooseDwlFile(const std::string& StartDir, const std::string& PreselectedName,
                                    std::string& vFileName)
{
    QFileDialog dialog(this, windowTitle(), Q(StartDir));
    dialog.setObjectName("OpenDialog1");
    // Uses Qt's own dialog rather than the platform's, so the dialog is a widget that carries the
    // object name set above.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A name that does not exist gets through and is refused with a message.
    dialog.setFileMode(QFileDialog::AnyFile);
    // A typed name without a suffix gets one, so "MYREAD" becomes "MYREAD.DWL".
    dialog.setDefaultSuffix("DWL");
    dialog.setNameFilters({Tr("Download Files") + " (*.DWL)", Tr("All Files") + " (*)"});
    if (!PreselectedName.empty())
        dialog.selectFile(Q(PreselectedName));
    // On cancel or an empty selection, vFileName is left as it was.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    vFileName = dialog.selectedFiles().front().toStdString();
    return true;
}

void TKRTAutoRdrForm::SetStatusRegPath(const std::string& RegPath)
{
    KrtAutoRdrComStatForm->RegPath = RegPath;
}

TzProgressLabel* TKRTAutoRdrForm::StatusLabel()
{
    // The status form serves as the progress label and as the trace lines, and it stays owned by
    // this window.
    return KrtAutoRdrComStatForm;
}

TzTraceLines* TKRTAutoRdrForm::StatusTraceLines()
{
    return KrtAutoRdrComStatForm;
}

void TKRTAutoRdrForm::ClearStatusDisplay()
{
    // Empties the status text and then the trace list.
    KrtAutoRdrComStatForm->ShowText({});
    KrtAutoRdrComStatForm->Clear();
}

bool TKRTAutoRdrForm::StatusDisplayVisible() const
{
    return KrtAutoRdrComStatForm->isVisible();
}

void TKRTAutoRdrForm::StartStatusDisplay()
{
    KrtAutoRdrComStatForm->StartDisplay();
}

void TKRTAutoRdrForm::BringStatusDisplayUp()
{
    KrtAutoRdrComStatForm->show();
    KrtAutoRdrComStatForm->raise();
}

void TKRTAutoRdrForm::CloseStatusDisplay()
{
    KrtAutoRdrComStatForm->close();
}

// ---------------------------------------------------------------------------

void InstallSessionForm()
{
    // Each new session gets a new form that holds a reference to that session.
    SetSessionViewFactory([](TzDownloadSession& session) { return std::make_unique<TKRTAutoRdrForm>(session); });
}

void UninstallSessionForm()
{
    // With a null factory, sessions fall back to the default view, which shows nothing.
    SetSessionViewFactory(nullptr);
}

} // namespace krt
