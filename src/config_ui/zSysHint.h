#pragma once
// TSysHintForm: the list of hint texts the installer keeps in section
// "System Hint" of KrtAr.INI, with a box that switches the dialog off for
// the future ([General] ShowSystemHint 0, or 1 when unchecked again).
#include <QDialog>

#include <string>

class QCheckBox;
class QPushButton;
class QTreeWidget;

namespace krt {

class TSysHintForm : public QDialog {
    Q_OBJECT
public:
    explicit TSysHintForm(QWidget* parent = nullptr);

    QTreeWidget* HintsListView = nullptr;
    QPushButton* CloseBtn = nullptr;
    QCheckBox* ShowHintsCb = nullptr;

    std::string FIniFullName;

    // Remembers the file, fills the dialog and shows it modally.
    int Execute(const std::string& AIniFullName);
    // Remembers the file and fills the dialog (Execute without showing).
    void Fill(const std::string& AIniFullName);

    void CloseBtnClick();
    // Writes ShowSystemHint at once: 0 when the box is checked, 1 when not.
    void ShowHintsCbClick();
};

} // namespace krt
