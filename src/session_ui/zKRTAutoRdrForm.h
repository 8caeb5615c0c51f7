#pragma once
// TKRTAutoRdrForm: the window of one download session. In prompt mode it is
// shown modally and the user reads with its tool bar (a new file, appending
// to the last one, opening another); with taroShowMainForm in automatic mode
// it is shown, without its tool bar, while the one read runs and lists the
// records read. The logic is TzDownloadSession's; this is its view.
#include "session/zKRTAutoRdr.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QPlainTextEdit;
class QSessionManager;
class QToolBar;
class QToolButton;

namespace krt {

class TKrtAutoRdrComStatForm;

class TKRTAutoRdrForm : public QDialog, public TzSessionView {
    Q_OBJECT
public:
    explicit TKRTAutoRdrForm(TzDownloadSession& Session, QWidget* parent = nullptr);
    ~TKRTAutoRdrForm() override;

    // Commands of the tool bar.
    void NewDwlBtnClick();
    void AppendBtnClick();
    void OldFileBtnClick();
    void AbortReadBtnClick();
    void ExitBtnClick();

    // TzSessionView
    void SetCaption(const std::string& Caption) override;
    void RestorePlacement(const std::string& RegPath, const std::string& Name) override;
    void SetToolBarVisible(bool Visible) override;
    void ShowWindow() override;
    void CloseWindow() override;
    void ShowModal() override;
    void ShowButtons(const TzSessionButtons& Buttons) override;
    void ShowRecords(const std::vector<std::string>& Lines) override;
    void ShowTotals(const std::string& Text) override;
    void ShowLastFileName(const std::string& FileName) override;
    void ShowMessage(const std::string& Text) override;
    bool ChooseDwlFile(const std::string& StartDir, const std::string& PreselectedName,
                       std::string& vFileName) override;
    void SetStatusRegPath(const std::string& RegPath) override;
    TzProgressLabel* StatusLabel() override;
    TzTraceLines* StatusTraceLines() override;
    void ClearStatusDisplay() override;
    bool StatusDisplayVisible() const override;
    void StartStatusDisplay() override;
    void BringStatusDisplayUp() override;
    void CloseStatusDisplay() override;

    QToolButton* NewDwlBtn = nullptr;
    QToolButton* AppendBtn = nullptr;
    QToolButton* OldFileBtn = nullptr;
    QToolButton* AbortReadBtn = nullptr;
    QToolButton* ExitBtn = nullptr;
    QPlainTextEdit* ReaderList = nullptr;
    QLabel* LastFileNameLb = nullptr;
    QLabel* TotalPanel = nullptr;
    QToolBar* ToolBar1 = nullptr;
    // The communication status window, owned by this window.
    TKrtAutoRdrComStatForm* KrtAutoRdrComStatForm = nullptr;

    // The tool bar holds OldFileBtn; it is shown and hidden through its action.
    bool OldFileBtnVisible() const;

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void CreateToolBar();
    // Runs one command; an error it raises is shown and the window stays.
    template <typename Command>
    void RunCommand(Command command);
    void OnCommitDataRequest(QSessionManager& manager);

    TzDownloadSession& FSession;
    QAction* FOldFileBtnAction = nullptr;
    // Set while the session itself closes the window (no second question).
    bool FClosingBySession = false;
};

// Makes TKRTAutoRdrForm the window of every download session from now on,
// and back to none.
void InstallSessionForm();
void UninstallSessionForm();

} // namespace krt
