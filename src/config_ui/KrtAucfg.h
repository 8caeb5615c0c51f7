#pragma once
// The setup dialog: every setting of KrtAr.INI on four pages. It holds no
// copy of the settings: Load fills the controls from Settings (after
// LoadSettings), Save writes the controls into Settings and saves the whole
// file. Save and Cancel are enabled while the active page differs from
// Settings, Exit while it does not.
#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QPushButton;

namespace krt {

class TzRadioGroup;
struct TzAppContext;

class TKrtArSetupForm : public QDialog {
    Q_OBJECT
public:
    // Edits the settings of context, which it reads afresh from and writes to
    // the context's KrtAr.INI.
    explicit TKrtArSetupForm(TzAppContext& context, QWidget* parent = nullptr);
    ~TKrtArSetupForm() override;

    // Picks a directory starting from the given one (default: PickDirectory).
    std::function<bool(std::string& Dir)> PickDirectoryFn;
    // The save question, Yes = true (default: a confirmation box).
    std::function<bool(const QString& Text)> ConfirmBox;

    QToolButton* SaveBtn;
    QToolButton* CancelBtn;
    QToolButton* ExitBtn;
    QTabWidget* ConfigPageControl;
    QWidget* GeneralPage;
    QWidget* DownloadingPage;
    QWidget* LoggingPage;
    QWidget* HardwareTimingPage;

    // General
    QCheckBox* WinstartCB;
    QCheckBox* AutoStartRdCB;
    QRadioButton* AutoModeRb;
    QRadioButton* PromptModeRb;
    QCheckBox* ShowProgFormCB;
    QCheckBox* ShowDwlResultCB;
    QCheckBox* ErrorDebuggingModeCB;
    QCheckBox* EnalbeActHandlerIdle;
    QSpinBox* ActPollingtimeEd; // with its up-down arrows (UpDown5)
    // Downloading
    QLineEdit* DwlFilesDirEd;
    QPushButton* DwlFilesDirBtn;
    TzRadioGroup* DwlNameModeRadio;
    QCheckBox* CanAppendCB;
    QCheckBox* CanSelectDwlFileNameCB;
    QCheckBox* EncryptDwlDataCB;
    QCheckBox* SynchronizeCB;
    QSpinBox* Xed_WandComputerTimeDiffTolerance; // UpDown1
    // Logging
    QLineEdit* LogFileDirEd;
    QPushButton* LogFileBtn;
    QCheckBox* ChangeWhenOLCb;
    QSpinBox* MaximumLogKiloBytesEd; // UpDown7
    QSpinBox* MaxLogFilesToKeepEd;   // UpDown8
    // Hardware Timing: track bar, number field and up-down in step
    QSlider* RetrieveTkb;
    QLineEdit* RetrieveEdt;
    QSpinBox* RetrieveUd;
    QPushButton* RetrieveBtn;
    QSlider* ReceiveTkb;
    QLineEdit* ReceiveEdt;
    QSpinBox* ReceiveUd;
    QPushButton* ReceiveBtn;
    QSlider* RetryTkb;
    QLineEdit* RetryEdt;
    QSpinBox* RetryUd;
    QPushButton* RetryBtn;

    bool RefreshNeeded() const { return FRefreshNeeded; }
    // Whether a setup dialog is active in this process.
    static bool IsActive();

    void SaveBtnClick();
    void CancelBtnClick();
    void ExitBtnClick();
    void LogFileBtnClick();
    void DwlFilesDirBtnClick();
    void RetrieveBtnClick();
    void ReceiveBtnClick();
    void RetryBtnClick();
    // Recomputes Save, Cancel and Exit for the active page, and the prompt
    // mode check boxes.
    void SetBtnsAndLabelsClick();
    // Writes the start-up entry for WinstartCB.
    void AutoStartRdCBClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    TzAppContext& FContext;
    void BuildGeneralPage();
    void BuildDownloadingPage();
    void BuildLoggingPage();
    void BuildHardwareTimingPage();
    QWidget* TimingGroup(const char* name, const char* title, const char* hint, QSlider*& trackBar, QLineEdit*& field,
                         QSpinBox*& upDown, QPushButton*& defaultBtn, int minimum, int maximum, int pageSize,
                         int tickEvery);
    void ConnectChanges();
    void Load();
    void ShowSettings();
    void StoreSettings();
    bool PageModified(int page) const;
    void ConfigPageControlChanging(int newPage);
    void PickInto(QLineEdit* field);
    void FormActivate();
    void FormClose();

    bool FAllowSetBtnsAndLabels = false;
    bool FRefreshNeeded = false;
    bool FClosed = false;
    int FShownPage = 0;
    bool FLoading = false;
};

// Opens the setup dialog modally, or brings the open one to the front.
void ShowSetupForm(TzAppContext& context, QWidget* parent = nullptr);

// The start-up entry: an XDG autostart file "XKrtAutoReader.desktop" in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) that runs exePath,
// with --home home when home is not empty. exePath empty switches it off
// (the file stays, with an empty Exec). Failures are ignored.
std::string AutostartFilePath();
void WriteRunWhenStartsEntry(const std::string& exePath, const std::string& home = {});

} // namespace krt
