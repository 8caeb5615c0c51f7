#pragma once
// The directory picker of the setup dialog.
#include <QDialog>

#include <string>

class QComboBox;
class QFileSystemModel;
class QLabel;
class QListView;
class QPushButton;
class QTreeView;

namespace krt {

class TSelDirForm : public QDialog {
    Q_OBJECT
public:
    explicit TSelDirForm(QWidget* parent = nullptr);

    QComboBox* DriveComboBox; // "Look in:"
    QTreeView* DirectoryTree; // "Directory:"
    QListView* FileListBox;   // "File List:"
    QLabel* SelectedLabel;    // the chosen directory, after "Selected:"
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // Strips every trailing "/" from xDir and opens the tree there when that
    // directory exists; shows the picker modally. On OK xDir becomes the
    // tree's directory (no trailing "/") and the result is true; on Cancel
    // or closing false.
    bool Execute(std::string& xDir);

    // The directory the tree shows.
    QString Directory() const;
    void SetDirectory(const QString& directory);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void DirectoryChanged();

    QFileSystemModel* FDirs;
    QFileSystemModel* FFiles;
};

// Runs Execute on a new TSelDirForm; on OK Dir ends with "/" and the result
// is true.
bool PickDirectory(std::string& Dir, QWidget* parent = nullptr);

} // namespace krt
