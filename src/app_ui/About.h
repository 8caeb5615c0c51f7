#pragma once
// TAboutBox: the program's title with the version and upgrade numbers that
// the installation keeps in Version.ini ([VERSION] VersionNo, UpdateNo),
// read again each time the box is shown or activated. A missing file or key
// shows an empty value.
#include <QDialog>

#include <string>

class QLabel;
class QPushButton;

namespace krt {

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    // versionIniPath: when empty, Version.ini of the application directory,
    // else the installation's (FindReadOnlyFile).
    explicit TAboutBox(QWidget* parent = nullptr, std::string versionIniPath = {});

    QLabel* ProductName = nullptr;
    QLabel* VersionCaption = nullptr;
    QLabel* VersionNo = nullptr;
    QLabel* UpgradeCaption = nullptr;
    QLabel* UpdateNo = nullptr;
    QPushButton* OKButton = nullptr;

    // Reads the two values into their labels.
    void ReadVersionInfo();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::string FVersionIniPath;
};

// The "&About" command: creates the box centred on the screen, shows it
// modally and frees it.
void AboutActionExecute(QWidget* parent);

} // namespace krt
