/*
 * Setup dialog for the reader's settings, built as four tab pages of controls. Load refreshes the
 * shared settings and copies them into the controls. After each edit, PageModified compares the
 * current page's controls with FContext.Settings, and the result decides whether Save and Cancel
 * or Exit are enabled. Save copies every control back into the settings and persists them; leaving
 * a modified tab asks whether to save or drop the changes. Two module-level variables track the
 * one open dialog so ShowSetupForm raises it instead of opening a second. The run-when-starts box
 * writes a desktop autostart entry at once, not on Save.
 */
#include "config_ui/KrtAucfg.h"

#include "settings/ProgramPaths.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>

#include "config_ui/RadioGroup.h"
#include "config_ui/UiText.h"
#include "platform/AppPaths.h"
#include "platform/DurableFile.h"
#include "settings/KrtAuGlb.h"
#include "support_ui/TranslateComponent.h"
#include "support_ui/zSelDir.h"

namespace krt {

namespace {

// Directory fields hold at most this many characters; QLineEdit cuts longer text that is set into
// them.
constexpr int MaxDirectoryChars = 100;
// Values loaded by the "Load Default" buttons: seconds for the two time-outs, and a retry count
// that is also the Retry track bar's value before Load.
constexpr int DefaultFirstCharSeconds = 3;
constexpr int DefaultInterCharSeconds = 3;
constexpr int DefaultRetries = 2;

// Tab indices; they match only because the constructor adds the pages in this order. PageModified
// and FormActivate rely on it.
enum Page { GeneralPageIndex, DownloadingPageIndex, LoggingPageIndex, HardwareTimingPageIndex };

// True from FormActivate until FormClose, or until the registered form is destroyed without
// closing. IsActive reports it to every caller, not per instance.
bool SetupFormActive = false;
// Guarded pointer that goes null when the dialog is destroyed, so ShowSetupForm never touches a
// freed form.
QPointer<TKrtArSetupForm> OpenSetupForm;

// Sets the object name and hands back the same pointer, so creating and naming a widget fits in
// one expression.
template <typename T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(name);
    return widget;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption)
{
    return Named(new QCheckBox(caption, parent), name);
}

QSpinBox* NumberField(QWidget* parent, const char* name, int minimum, int maximum)
{
    auto* field = Named(new QSpinBox(parent), name);
    field->setRange(minimum, maximum);
    // Fields start at their minimum until ShowSettings fills them.
    field->setValue(minimum);
    return field;
}

QLineEdit* DirectoryField(QWidget* parent, const char* name)
{
    auto* field = Named(new QLineEdit(parent), name);
    // Read-only, so the text changes only through PickInto or ShowSettings.
    field->setReadOnly(true);
    field->setMaxLength(MaxDirectoryChars);
    return field;
}

QPushButton* DirectoryButton(QWidget* parent, const char* name)
{
    auto* button = Named(new QPushButton("...", parent), name);
    button->setToolTip("Set Directory");
    button->setFixedWidth(32);
    return button;
}

QHBoxLayout* Row(std::initializer_list<QWidget*> widgets, bool stretch = true)
{
    auto* row = new QHBoxLayout;
    for (QWidget* widget : widgets)
        row->addWidget(widget);
    // The trailing stretch keeps the row's widgets packed to the left.
    if (stretch)
        row->addStretch();
    return row;
}

QString Trimmed(const QLineEdit* field)
{
    // Storing and comparing both trim, so surrounding spaces never count as a change.
    return field->text().trimmed();
}

// "Exec" value of a desktop entry: quoted as the desktop entry rules ask
// when the path holds anything beyond plain characters.
std::string DesktopExecValue(const std::string& path)
{
    // Paths made only of these characters go out unchanged, e.g. "/usr/bin/krtar".
    if (path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-") ==
        std::string::npos)
        return path;
    std::string quoted = "\"";
    // Inside double quotes, a quote, backquote, dollar sign or backslash gets a backslash first.
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The desktop file reads backslashes as escapes once more.
    std::string escaped;
    // Example: "/a$b" becomes "/a\$b" in quotes here, and then "/a\\$b" in quotes after this
    // doubling.
    for (char c : quoted)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

// The chosen directory in capitals, as the reader has always shown it, where
// the file system takes the capitals for the same directory; on a
// case-sensitive one the capitals would name another (mostly missing) folder,
// so the chosen spelling stays.
QString UpperCaseWhereSameDirectory(const QString& directory)
{
    // A name that is already all capitals needs no file system check.
    const QString upper = directory.toUpper();
    if (upper == directory)
        return directory;
    const QFileInfo chosen(directory);
    const QFileInfo capitals(upper);
    // Both paths must exist: canonicalFilePath is empty for a missing path, and two empty strings
    // would otherwise match.
    if (capitals.exists() && chosen.exists() && capitals.canonicalFilePath() == chosen.canonicalFilePath())
        return upper;
    return directory;
}

} // namespace

// ---------------------------------------------------------------------------
// Start-up entry

std::string AutostartFilePath()
{
    // XDG_CONFIG_HOME is used when set and non-empty; otherwise $HOME/.config, and without HOME
    // Qt's home path plus /.config.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (configHome && *configHome)
        base = configHome;
    else if (const char* home = std::getenv("HOME"))
        base = std::string(home) + "/.config";
    else
        base = QDir::homePath().toStdString() + "/.config";
    return base + "/autostart/XKrtAutoReader.desktop";
}

// An empty exePath turns the entry off: DesktopExecValue returns "" for it, so Exec is empty and
// Hidden is true. --home is added only when both paths are given.
void WriteRunWhenStartsEntry(const std::string& exePath, const std::string& home)
{
    const std::string path = AutostartFilePath();
    std::string exec = DesktopExecValue(exePath);
    if (!exePath.empty() && !home.empty())
        exec += " --home " + DesktopExecValue(home);
    std::string content =
        "[Desktop Entry]\nType=Application\nName=" + std::string(kApplicationTitleText) + "\nExec=" + exec + "\n";
    // An entry without a program is kept, but desktops are told to skip it.
    content += exePath.empty() ? "Hidden=true\n" : "Hidden=false\n";
    try {
        // The autostart directory may not exist yet; mkpath creates it before the write.
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        WriteFileAtomically(path, content);
    } catch (const std::exception&) {
        // Without the rights to write the entry nothing happens.
    }
}

// ---------------------------------------------------------------------------
// Building

TKrtArSetupForm::TKrtArSetupForm(TzAppContext& context, QWidget* parent) : QDialog(parent), FContext(context)
{
    setObjectName("KrtArSetupForm");
    setWindowTitle("Quorzan Krt Auto Reader Setup");

    // Builds the three top tool buttons alike: a standard style icon at 32x32 with the caption
    // under it.
    const auto toolButton = [this](const char* name, const char* caption, QStyle::StandardPixmap glyph) {
        auto* button = Named(new QToolButton(this), name);
        button->setText(caption);
        button->setIcon(style()->standardIcon(glyph));
        button->setIconSize(QSize(32, 32));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setMinimumWidth(72);
        return button;
    };
    SaveBtn = toolButton("SaveBtn", "&Save", QStyle::SP_DialogSaveButton);
    CancelBtn = toolButton("CancelBtn", "&Cancel", QStyle::SP_DialogCancelButton);
    ExitBtn = toolButton("ExitBtn", "&Exit", QStyle::SP_DialogCloseButton);

    ConfigPageControl = Named(new QTabWidget(this), "ConfigPageControl");
    BuildGeneralPage();
    BuildDownloadingPage();
    BuildLoggingPage();
    // The timing page is built last. Its fields already call SetBtnsAndLabelsClick while being
    // filled, and that reads controls on the General and Downloading pages.
    BuildHardwareTimingPage();

    auto* tools = Row({SaveBtn, CancelBtn, ExitBtn});
    auto* main = new QVBoxLayout(this);
    main->addLayout(tools);
    main->addWidget(ConfigPageControl, 1);

    // Runs once every page exists and before any change handler is connected.
    TranslateComponent(this);
    // Connected last, so filling the controls while building sends no signal to these handlers.
    ConnectChanges();
}

TKrtArSetupForm::~TKrtArSetupForm()
{
    // Clears the shared flag only if FormClose did not already do so and this form is the
    // registered one. Otherwise a dialog destroyed without closing would leave IsActive true.
    if (!FClosed && OpenSetupForm == this)
        SetupFormActive = false;
}

void TKrtArSetupForm::BuildGeneralPage()
{
    // Pages are created without a parent; addTab reparents them under the tab widget, which lets
    // findChildren in ConnectChanges reach their check boxes.
    GeneralPage = Named(new QWidget, "GeneralPage");
    auto* page = GeneralPage;
    WinstartCB = CheckBox(page, "WinstartCB", "Run when Windows starts");
    AutoStartRdCB = CheckBox(page, "AutoStartRdCB", "Auto start reader at program startup");
    AutoModeRb = Named(new QRadioButton("Automatic Mode (Download Data without prompting) --- Default Mode", page),
                       "AutoModeRb");
    PromptModeRb =
        Named(new QRadioButton("Display Prompt Mode  Downloading Screen --- Trace Errors", page), "PromptModeRb");
    // Automatic mode is the starting choice until ShowSettings sets both mode buttons.
    AutoModeRb->setChecked(true);
    ShowProgFormCB = CheckBox(page, "ShowProgFormCB", "Display Progress while Downloading ");
    ShowDwlResultCB = CheckBox(page, "ShowDwlResultCB", "Display Download Results");
    ErrorDebuggingModeCB = CheckBox(page, "ErrorDebuggingModeCB", "Error Degbugging Mode ");
    EnalbeActHandlerIdle = CheckBox(page, "EnalbeActHandlerIdle", "Enable  KRT Auto Reader Handler Idling");
    // Idling time in seconds, from 3 to 999.
    ActPollingtimeEd = NumberField(page, "ActPollingtimeEd", 3, 999);

    auto* layout = new QVBoxLayout(page);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{WinstartCB, AutoStartRdCB, AutoModeRb, PromptModeRb, ShowProgFormCB,
                                         ShowDwlResultCB, ErrorDebuggingModeCB, EnalbeActHandlerIdle})
        layout->addWidget(widget);
    layout->addLayout(
        Row({Named(new QLabel("Handler Idling Time (Seconds):", page), "ActPollingtimeLbl"), ActPollingtimeEd}));
    layout->addStretch();
    ConfigPageControl->addTab(page, "General");
}

void TKrtArSetupForm::BuildDownloadingPage()
{
    DownloadingPage = Named(new QWidget, "DownloadingPage");
    auto* page = DownloadingPage;
    DwlFilesDirEd = DirectoryField(page, "DwlFilesDirEd");
    DwlFilesDirBtn = DirectoryButton(page, "DwlFilesDirBtn");
    DwlNameModeRadio = Named(new TzRadioGroup("Download File Name Mode", 1, page), "DwlNameModeRadio");
    // The item order gives the indices 0 and 1 that are stored as DwlFileNameMode.
    DwlNameModeRadio->SetItems(
        {"YearMonthDayHourMinuteSecond001, 002, 003, ... (YYYYMMDDHHMMSS001)", "YearMonthDayAA, AB,  ... (YYMMDDAA)"});
    CanAppendCB = CheckBox(page, "CanAppendCB", "Can Append Download Data to Existing files");
    CanSelectDwlFileNameCB = CheckBox(page, "CanSelectDwlFileNameCB", "Can Select Download File Name");
    EncryptDwlDataCB = CheckBox(page, "EncryptDwlDataCB", "Encrypt Download Data");
    SynchronizeCB = CheckBox(page, "SynchronizeCB", "Synchronize Wand Time if Time Difference exceeds Tolerance ");
    // Tolerance in minutes, from 1 to 120.
    Xed_WandComputerTimeDiffTolerance = NumberField(page, "Xed_WandComputerTimeDiffTolerance", 1, 120);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Named(new QLabel("Download Files Directory:", page), "DwlFilesDirLbl"));
    auto* dirRow = Row({DwlFilesDirEd, DwlFilesDirBtn}, false);
    dirRow->setStretch(0, 1);
    layout->addLayout(dirRow);
    layout->addWidget(DwlNameModeRadio);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{CanAppendCB, CanSelectDwlFileNameCB, EncryptDwlDataCB, SynchronizeCB})
        layout->addWidget(widget);
    layout->addLayout(Row({Named(new QLabel("Allowable Time Difference (Tolerance)", page), "ToleranceLbl"),
                           Xed_WandComputerTimeDiffTolerance, Named(new QLabel("mins", page), "MinsLbl")}));
    layout->addStretch();
    ConfigPageControl->addTab(page, "Downloading");
}

void TKrtArSetupForm::BuildLoggingPage()
{
    LoggingPage = Named(new QWidget, "LoggingPage");
    auto* page = LoggingPage;
    LogFileDirEd = DirectoryField(page, "LogFileDirEd");
    LogFileBtn = DirectoryButton(page, "LogFileBtn");
    ChangeWhenOLCb = CheckBox(page, "ChangeWhenOLCb", "Autocreate Log File ");
    // Both logging limits take 1 to 120.
    MaximumLogKiloBytesEd = NumberField(page, "MaximumLogKiloBytesEd", 1, 120);
    MaxLogFilesToKeepEd = NumberField(page, "MaxLogFilesToKeepEd", 1, 120);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Named(new QLabel("Log File Directory", page), "LogFileDirLbl"));
    auto* dirRow = Row({LogFileDirEd, LogFileBtn}, false);
    dirRow->setStretch(0, 1);
    layout->addLayout(dirRow);
    layout->addWidget(ChangeWhenOLCb);
    layout->addLayout(Row({Named(new QLabel("When the Log File Size is greater ", page), "LogSizeLbl"),
                           MaximumLogKiloBytesEd, Named(new QLabel("KB", page), "KBLbl")}));
    layout->addLayout(Row({Named(new QLabel("Maximum Log Files to keep", page), "LogFilesLbl"), MaxLogFilesToKeepEd}));
    layout->addStretch();
    ConfigPageControl->addTab(page, "Logging");
}

// Builds one timing group: a track bar, a read-only number field, an up-down and a default button.
// Their object names are the base name plus Tkb, Edt, Ud, Btn, with Gb for the group, e.g.
// "RetrieveTkb". The reference parameters receive the created widgets.
QWidget* TKrtArSetupForm::TimingGroup(const char* name, const char* title, const char* hint, QSlider*& trackBar,
                                      QLineEdit*& field, QSpinBox*& upDown, QPushButton*& defaultBtn, int minimum,
                                      int maximum, int pageSize, int tickEvery)
{
    const std::string base(name);
    auto* group = Named(new QGroupBox(title), (base + "Gb").c_str());
    trackBar = Named(new QSlider(Qt::Horizontal, group), (base + "Tkb").c_str());
    trackBar->setRange(minimum, maximum);
    trackBar->setPageStep(pageSize);
    trackBar->setTickInterval(tickEvery);
    trackBar->setTickPosition(QSlider::TicksBelow);
    field = Named(new QLineEdit(group), (base + "Edt").c_str());
    field->setReadOnly(true);
    field->setFixedWidth(48);
    upDown = Named(new QSpinBox(group), (base + "Ud").c_str());
    upDown->setRange(minimum, maximum);
    defaultBtn = Named(new QPushButton("Load Default", group), (base + "Btn").c_str());

    auto* layout = new QGridLayout(group);
    layout->addWidget(Named(new QLabel(hint, group), (base + "Lbl").c_str()), 0, 0, 1, 4);
    layout->addWidget(Named(new QLabel("Fast", group), (base + "FastLbl").c_str()), 1, 0);
    layout->addWidget(trackBar, 1, 1);
    layout->addWidget(Named(new QLabel("Slow ", group), (base + "SlowLbl").c_str()), 1, 2);
    layout->addLayout(Row({field, upDown, defaultBtn}, false), 1, 3);
    layout->setColumnStretch(1, 1);

    // Track bar -> up-down -> number field -> track bar (when different).
    connect(trackBar, &QSlider::valueChanged, upDown, [upDown](int value) {
        if (upDown->value() != value)
            upDown->setValue(value);
    });
    // Turning the up-down reaches the bar only through the field's text.
    connect(upDown, &QSpinBox::valueChanged, field, [field](int value) { field->setText(QString::number(value)); });
    connect(field, &QLineEdit::textChanged, this, [this, trackBar](const QString& text) {
        // The field only ever receives numbers through setText. A value outside the bar's range is
        // clamped by QSlider, e.g. 0 becomes 3 for Retrieve.
        const int value = text.toInt(); // 0 when it is not a number
        if (trackBar->value() != value)
            trackBar->setValue(value);
        SetBtnsAndLabelsClick();
    });
    // setRange already clamped the bar's starting value to the minimum; these lines bring the
    // field and up-down into line with it.
    field->setText(QString::number(trackBar->value()));
    upDown->setValue(trackBar->value());
    return group;
}

void TKrtArSetupForm::BuildHardwareTimingPage()
{
    HardwareTimingPage = Named(new QWidget, "HardwareTimingPage");
    auto* layout = new QVBoxLayout(HardwareTimingPage);
    layout->addWidget(TimingGroup("Retrieve", " Retrieve The First Character Time Out ",
                                  "Time to wait BEFORE the first character is received (seconds)", RetrieveTkb,
                                  RetrieveEdt, RetrieveUd, RetrieveBtn, 3, 300, 10, 30));
    layout->addWidget(TimingGroup("Receive", " Receive Characters Time Out ",
                                  "Time to wait BETWEEN receiving characters (seconds)", ReceiveTkb, ReceiveEdt,
                                  ReceiveUd, ReceiveBtn, 3, 300, 10, 30));
    layout->addWidget(TimingGroup("Retry", " Retry Times ",
                                  "Number retries to successfully read data  (Note: 0 = infinite number of retries)",
                                  RetryTkb, RetryEdt, RetryUd, RetryBtn, 0, 99, 5, 10));
    // Retry's starting value before Load replaces it with the stored one.
    RetryTkb->setValue(DefaultRetries);
    layout->addStretch();
    ConfigPageControl->addTab(HardwareTimingPage, "Hardware Timing");
}

void TKrtArSetupForm::ConnectChanges()
{
    const auto recompute = [this] { SetBtnsAndLabelsClick(); };
    // findChildren reaches the check boxes on every page through the tab widget. WinstartCB is
    // left out because it gets its own handler below, which writes the entry and then recomputes.
    for (QCheckBox* box : findChildren<QCheckBox*>())
        if (box != WinstartCB)
            connect(box, &QCheckBox::toggled, this, recompute);
    for (QRadioButton* button : {AutoModeRb, PromptModeRb})
        connect(button, &QRadioButton::toggled, this, recompute);
    for (QSpinBox* field :
         {ActPollingtimeEd, Xed_WandComputerTimeDiffTolerance, MaximumLogKiloBytesEd, MaxLogFilesToKeepEd})
        connect(field, &QSpinBox::valueChanged, this, recompute);
    for (QLineEdit* field : {DwlFilesDirEd, LogFileDirEd})
        connect(field, &QLineEdit::textChanged, this, recompute);
    // The timing fields were already wired inside TimingGroup.
    connect(DwlNameModeRadio, &TzRadioGroup::SelectionChanged, this, recompute);
    connect(WinstartCB, &QCheckBox::toggled, this, [this] { AutoStartRdCBClick(); });

    connect(SaveBtn, &QToolButton::clicked, this, [this] { SaveBtnClick(); });
    connect(CancelBtn, &QToolButton::clicked, this, [this] { CancelBtnClick(); });
    connect(ExitBtn, &QToolButton::clicked, this, [this] { ExitBtnClick(); });
    connect(DwlFilesDirBtn, &QPushButton::clicked, this, [this] { DwlFilesDirBtnClick(); });
    connect(LogFileBtn, &QPushButton::clicked, this, [this] { LogFileBtnClick(); });
    connect(RetrieveBtn, &QPushButton::clicked, this, [this] { RetrieveBtnClick(); });
    connect(ReceiveBtn, &QPushButton::clicked, this, [this] { ReceiveBtnClick(); });
    connect(RetryBtn, &QPushButton::clicked, this, [this] { RetryBtnClick(); });
    // currentChanged fires after the switch; ConfigPageControlChanging copes with that.
    connect(ConfigPageControl, &QTabWidget::currentChanged, this,
            [this](int page) { ConfigPageControlChanging(page); });
}

// ---------------------------------------------------------------------------
// Settings <-> controls

void TKrtArSetupForm::Load()
{
    // ShowSettings fires a signal for each control it sets. With the flag off, those signals do
    // not set the buttons from half-loaded controls, and one recompute follows at the end.
    // LoadSettings refreshes FContext.Settings first, so the controls show the stored values.
    FAllowSetBtnsAndLabels = false;
    LoadSettings(FContext);
    ShowSettings();
    FAllowSetBtnsAndLabels = true;
    SetBtnsAndLabelsClick();
}

void TKrtArSetupForm::ShowSettings()
{
    const TKrtArSettings& s = FContext.Settings;
    WinstartCB->setChecked(s.KrtArRunWhenWinStart);
    AutoStartRdCB->setChecked(s.KrtArStartReadWhenStart);
    // Each mode button shows its own setting; both may be off.
    AutoModeRb->setAutoExclusive(false);
    PromptModeRb->setAutoExclusive(false);
    AutoModeRb->setChecked(s.KrtArAutoReadModeCB && !s.KrtArShowMainFormCB);
    PromptModeRb->setChecked(s.KrtArShowMainFormCB);
    AutoModeRb->setAutoExclusive(true);
    PromptModeRb->setAutoExclusive(true);
    ShowProgFormCB->setChecked(s.KrtArShowProgFormCB);
    ShowDwlResultCB->setChecked(s.KrtArShowDwlResultCB);
    ErrorDebuggingModeCB->setChecked(s.KrtArErrorDebuggingModeCB);
    EnalbeActHandlerIdle->setChecked(s.KrtArEnableActIdle);
    ActPollingtimeEd->setValue(s.KrtArSecondOfIdelTime);

    DwlFilesDirEd->setText(QString::fromStdString(s.DwlFileDirectory));
    // A stored mode the group does not offer leaves ItemIndex negative; StoreSettings and
    // PageModified both skip that case.
    DwlNameModeRadio->SetItemIndex(s.DwlFileNameMode);
    CanAppendCB->setChecked(s.CanAppend);
    CanSelectDwlFileNameCB->setChecked(s.CanSelectDwlFileName);
    EncryptDwlDataCB->setChecked(s.EncryptDwlData);
    SynchronizeCB->setChecked(s.CanSyncWand);
    Xed_WandComputerTimeDiffTolerance->setValue(s.WandComputerTimeDiffTolerance);

    LogFileDirEd->setText(QString::fromStdString(s.KrtArLogFilePath));
    ChangeWhenOLCb->setChecked(s.KrtArAutoChangeLogWhenOverLoad);
    MaximumLogKiloBytesEd->setValue(s.KrtArMaximumLogKiloBytes);
    MaxLogFilesToKeepEd->setValue(s.KrtArMaxLogFilesToKeep);

    RetrieveTkb->setValue(s.FirstCharRecvTimeOutTicks);
    ReceiveTkb->setValue(s.InterCharRecvTimeOutTicks);
    RetryTkb->setValue(s.MissingWandOrBtnRetires);
}

void TKrtArSetupForm::StoreSettings()
{
    TKrtArSettings& s = FContext.Settings;
    s.KrtArRunWhenWinStart = WinstartCB->isChecked();
    // Reading starts at startup whenever run-when-starts is on, even with its own box clear; after
    // Save, Load shows AutoStartRdCB checked.
    s.KrtArStartReadWhenStart = AutoStartRdCB->isChecked() || WinstartCB->isChecked();
    s.KrtArAutoReadModeCB = AutoModeRb->isChecked();
    s.KrtArShowMainFormCB = PromptModeRb->isChecked();
    s.KrtArShowProgFormCB = ShowProgFormCB->isChecked();
    s.KrtArShowDwlResultCB = ShowDwlResultCB->isChecked();
    s.KrtArErrorDebuggingModeCB = ErrorDebuggingModeCB->isChecked();
    s.KrtArEnableActIdle = EnalbeActHandlerIdle->isChecked();
    s.KrtArSecondOfIdelTime = ActPollingtimeEd->value();

    s.DwlFileDirectory = ToStd(Trimmed(DwlFilesDirEd));
    // A stored mode the dialog does not offer stays as it is.
    if (DwlNameModeRadio->ItemIndex() >= 0)
        s.DwlFileNameMode = DwlNameModeRadio->ItemIndex();
    s.CanAppend = CanAppendCB->isChecked();
    s.CanSelectDwlFileName = CanSelectDwlFileNameCB->isChecked();
    s.EncryptDwlData = EncryptDwlDataCB->isChecked();
    s.CanSyncWand = SynchronizeCB->isChecked();
    s.WandComputerTimeDiffTolerance = Xed_WandComputerTimeDiffTolerance->value();

    s.KrtArLogFilePath = ToStd(Trimmed(LogFileDirEd));
    s.KrtArAutoChangeLogWhenOverLoad = ChangeWhenOLCb->isChecked();
    s.KrtArMaximumLogKiloBytes = MaximumLogKiloBytesEd->value();
    s.KrtArMaxLogFilesToKeep = MaxLogFilesToKeepEd->value();

    s.FirstCharRecvTimeOutTicks = RetrieveTkb->value();
    s.InterCharRecvTimeOutTicks = ReceiveTkb->value();
    s.MissingWandOrBtnRetires = RetryTkb->value();
}

// Compares only the given page's controls with FContext.Settings, using the same trimming and
// ItemIndex rule as StoreSettings. An unknown index counts as unmodified.
bool TKrtArSetupForm::PageModified(int page) const
{
    const TKrtArSettings& s = FContext.Settings;
    switch (page) {
    case GeneralPageIndex:
        return WinstartCB->isChecked() != s.KrtArRunWhenWinStart ||
               AutoStartRdCB->isChecked() != s.KrtArStartReadWhenStart ||
               AutoModeRb->isChecked() != s.KrtArAutoReadModeCB || PromptModeRb->isChecked() != s.KrtArShowMainFormCB ||
               ShowProgFormCB->isChecked() != s.KrtArShowProgFormCB ||
               ShowDwlResultCB->isChecked() != s.KrtArShowDwlResultCB ||
               ErrorDebuggingModeCB->isChecked() != s.KrtArErrorDebuggingModeCB ||
               EnalbeActHandlerIdle->isChecked() != s.KrtArEnableActIdle ||
               ActPollingtimeEd->value() != s.KrtArSecondOfIdelTime;
    case DownloadingPageIndex:
        return ToStd(Trimmed(DwlFilesDirEd)) != s.DwlFileDirectory ||
               (DwlNameModeRadio->ItemIndex() >= 0 && DwlNameModeRadio->ItemIndex() != s.DwlFileNameMode) ||
               CanAppendCB->isChecked() != s.CanAppend ||
               CanSelectDwlFileNameCB->isChecked() != s.CanSelectDwlFileName ||
               EncryptDwlDataCB->isChecked() != s.EncryptDwlData || SynchronizeCB->isChecked() != s.CanSyncWand ||
               Xed_WandComputerTimeDiffTolerance->value() != s.WandComputerTimeDiffTolerance;
    case LoggingPageIndex:
        return ToStd(Trimmed(LogFileDirEd)) != s.KrtArLogFilePath ||
               ChangeWhenOLCb->isChecked() != s.KrtArAutoChangeLogWhenOverLoad ||
               MaximumLogKiloBytesEd->value() != s.KrtArMaximumLogKiloBytes ||
               MaxLogFilesToKeepEd->value() != s.KrtArMaxLogFilesToKeep;
    case HardwareTimingPageIndex:
        return RetrieveTkb->value() != s.FirstCharRecvTimeOutTicks ||
               ReceiveTkb->value() != s.InterCharRecvTimeOutTicks || RetryTkb->value() != s.MissingWandOrBtnRetires;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Handlers

void TKrtArSetupForm::SetBtnsAndLabelsClick()
{
    // A modified current page enables Save and Cancel and disables Exit. The flag gates only this
    // part.
    if (FAllowSetBtnsAndLabels) {
        const bool modified = PageModified(ConfigPageControl->currentIndex());
        SaveBtn->setEnabled(modified);
        CancelBtn->setEnabled(modified);
        ExitBtn->setEnabled(!modified);
    }
    // Appending and choosing file names are offered only in prompt mode, also while Load holds the
    // flag off.
    CanAppendCB->setEnabled(PromptModeRb->isChecked());
    CanSelectDwlFileNameCB->setEnabled(PromptModeRb->isChecked());
}

void TKrtArSetupForm::SaveBtnClick()
{
    // Settings take the control values before persisting. On failure the error is shown and the
    // method returns before reloading.
    StoreSettings();
    try {
        SaveSettings(FContext);
    } catch (const std::exception& error) {
        QMessageBox::critical(this, windowTitle(), QString::fromStdString(error.what()));
        return;
    }
    // Marks that settings were saved during this showing; FormActivate clears it.
    FRefreshNeeded = true;
    Load();
    SetBtnsAndLabelsClick();
}

void TKrtArSetupForm::CancelBtnClick()
{
    // Reloads the stored settings, dropping edits on every page, not only the current one.
    Load();
}

void TKrtArSetupForm::ExitBtnClick()
{
    close();
}

void TKrtArSetupForm::ConfigPageControlChanging(int newPage)
{
    // The tab has already changed, so PageModified would now look at the new page. FShownPage
    // remembers the old one, and SaveBtn still holds the old page's state.
    const int oldPage = FShownPage;
    FShownPage = newPage;
    // SaveBtn still tells whether the page being left was modified.
    if (FClosed || oldPage == newPage || !SaveBtn->isEnabled()) {
        SetBtnsAndLabelsClick();
        return;
    }
    const QString question = Tr("Do you want to save the changes?");
    // ConfirmBox, when set, replaces the message box. Yes saves all pages through StoreSettings;
    // No reloads all of them.
    const bool yes = ConfirmBox ? ConfirmBox(question)
                                : QMessageBox::question(this, windowTitle(), question,
                                                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    if (yes)
        SaveBtnClick();
    else
        CancelBtnClick();
}

void TKrtArSetupForm::PickInto(QLineEdit* field)
{
    // The picker starts at the field's current directory. PickDirectoryFn, when set, replaces the
    // directory dialog.
    std::string directory = ToStd(Trimmed(field));
    const bool picked = PickDirectoryFn ? PickDirectoryFn(directory) : PickDirectory(directory, this);
    if (picked) {
        QString chosen = QString::fromStdString(directory);
        // A chosen "/data/krt" is stored as "/data/krt/".
        if (!chosen.endsWith('/'))
            chosen += '/';
        field->setText(UpperCaseWhereSameDirectory(chosen));
    }
    // Runs also when the picker was cancelled.
    SetBtnsAndLabelsClick();
}

void TKrtArSetupForm::DwlFilesDirBtnClick()
{
    PickInto(DwlFilesDirEd);
}

void TKrtArSetupForm::LogFileBtnClick()
{
    PickInto(LogFileDirEd);
}

void TKrtArSetupForm::RetrieveBtnClick()
{
    RetrieveTkb->setValue(DefaultFirstCharSeconds);
}

void TKrtArSetupForm::ReceiveBtnClick()
{
    ReceiveTkb->setValue(DefaultInterCharSeconds);
}

void TKrtArSetupForm::RetryBtnClick()
{
    RetryTkb->setValue(DefaultRetries);
}

void TKrtArSetupForm::AutoStartRdCBClick()
{
    // A session start knows nothing of this run's --home or $KRTAR_HOME: the
    // entry names the directory in use unless it is the default one.
    // The entry starts krtar, the command users know, also when this dialog
    // runs in the windowed program krtar becomes.
    WriteRunWhenStartsEntry(WinstartCB->isChecked() ? ReaderProgramPath() : std::string(),
                            ExplicitApplicationDirectory());
    // The entry is written at once, independent of Save and of the page's modified state.
    SetBtnsAndLabelsClick();
}

// ---------------------------------------------------------------------------
// Life cycle

bool TKrtArSetupForm::IsActive()
{
    // Answers for the shared flag, whichever form instance is asked.
    return SetupFormActive;
}

void TKrtArSetupForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Every show calls FormActivate; the shared flag makes it load only on the first show of an
    // activation.
    FormActivate();
}

void TKrtArSetupForm::FormActivate()
{
    if (SetupFormActive)
        return;
    SetupFormActive = true;
    FClosed = false;
    OpenSetupForm = this;
    FRefreshNeeded = false;
    // The first Load matches the controls to the stored settings, so the tab switch below finds
    // Save disabled and asks nothing. The second Load recomputes the buttons for the General page.
    Load();
    ConfigPageControl->setCurrentIndex(GeneralPageIndex);
    Load();
}

void TKrtArSetupForm::FormClose()
{
    // closeEvent and done can both reach here for one closing; only the first call acts.
    if (FClosed)
        return;
    FClosed = true;
    if (OpenSetupForm == this)
        SetupFormActive = false;
    // FClosed is already set, so this switch back to General asks no question.
    ConfigPageControl->setCurrentIndex(GeneralPageIndex);
}

void TKrtArSetupForm::closeEvent(QCloseEvent* event)
{
    // Closing is always allowed; unsaved edits are dropped.
    FormClose();
    QDialog::closeEvent(event);
}

void TKrtArSetupForm::done(int result)
{
    // Dialog results such as reject go through done without a closeEvent, so closing is handled
    // here too.
    FormClose();
    QDialog::done(result);
}

void ShowSetupForm(TzAppContext& context, QWidget* parent)
{
    // A visible dialog is only raised and activated; no second one opens.
    if (OpenSetupForm && OpenSetupForm->isVisible()) {
        OpenSetupForm->raise();
        OpenSetupForm->activateWindow();
        return;
    }
    // The form lives on the stack for the modal exec and is destroyed when it returns, which
    // clears OpenSetupForm.
    TKrtArSetupForm form(context, parent);
    form.exec();
}

} // namespace krt
