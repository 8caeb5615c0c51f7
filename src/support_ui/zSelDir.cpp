/*
 * A modal directory picker built on two file-system models: FDirs lists only directories and
 * drives and feeds the tree, while FFiles lists only files and feeds the list beside it. The
 * tree's current index is the one record of the chosen directory. Directory() reads it,
 * SetDirectory moves it, and DirectoryChanged, run on each change of the current index, copies it
 * to the label and roots the file list there. The drive combo box jumps the tree to a drive or to
 * the home directory. Execute seeds the tree from the caller's path and returns the tree's
 * directory on OK, and PickDirectory adds the trailing slash.
 */
#include "support_ui/zSelDir.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTreeView>

#include "support_ui/TranslateComponent.h"

namespace krt {

namespace {

QString WithoutTrailingSlashes(QString directory)
{
    // A lone "/" is kept. Example: "/data//" becomes "/data", while "/" stays "/".
    while (directory.size() > 1 && directory.endsWith('/'))
        directory.chop(1);
    return directory;
}

QLabel* Caption(const char* text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

TSelDirForm::TSelDirForm(QWidget* parent)
    : QDialog(parent), FDirs(new QFileSystemModel(this)), FFiles(new QFileSystemModel(this))
{
    setObjectName("SelDirForm");
    setWindowTitle("Select Directory");
    setSizeGripEnabled(true);

    // NoDotAndDotDot keeps "." and ".." out of the tree.
    FDirs->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // Loading starts at the file-system root, so index() can later resolve any absolute path.
    FDirs->setRootPath(QDir::rootPath());
    FFiles->setFilter(QDir::Files);

    DriveComboBox = new QComboBox(this);
    DriveComboBox->setObjectName("DriveComboBox");
    // QDir::drives() lists the root directories, only "/" on Unix; the home directory is added
    // after them.
    for (const QFileInfo& drive : QDir::drives())
        DriveComboBox->addItem(drive.absolutePath());
    DriveComboBox->addItem(QDir::homePath());

    DirectoryTree = new QTreeView(this);
    DirectoryTree->setObjectName("DirectoryTree");
    DirectoryTree->setModel(FDirs);
    DirectoryTree->setRootIndex(FDirs->index(QDir::rootPath()));
    // Column 0 is the name; the others (size, type, date) are hidden.
    for (int column = 1; column < FDirs->columnCount(); ++column)
        DirectoryTree->hideColumn(column);
    DirectoryTree->header()->hide();

    FileListBox = new QListView(this);
    FileListBox->setObjectName("FileListBox");
    FileListBox->setModel(FFiles);
    // The file list is for viewing only; nothing in it can be selected.
    FileListBox->setSelectionMode(QAbstractItemView::NoSelection);

    SelectedLabel = new QLabel(this);
    SelectedLabel->setObjectName("SelectedLabel");
    OKBtn = new QPushButton("&OK", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("&Cancel", this);
    CancelBtn->setObjectName("CancelBtn");

    auto* grid = new QGridLayout(this);
    grid->addWidget(Caption("Look in:", "LookInLabel", this), 0, 0);
    grid->addWidget(DriveComboBox, 0, 1, 1, 2);
    grid->addWidget(Caption("Directory:", "DirectoryLabel", this), 1, 0, 1, 2);
    grid->addWidget(Caption("File List:", "FileListLabel", this), 1, 2);
    grid->addWidget(DirectoryTree, 2, 0, 1, 2);
    grid->addWidget(FileListBox, 2, 2);
    grid->addWidget(Caption("Selected:", "SelectedCaption", this), 3, 0);
    grid->addWidget(SelectedLabel, 3, 1, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, 4, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    resize(560, 420);

    TranslateComponent(this);

    // The selection model exists only after setModel, so this connection has to come after the
    // tree has its model.
    connect(DirectoryTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { DirectoryChanged(); });
    connect(DriveComboBox, &QComboBox::textActivated, this, [this](const QString& drive) { SetDirectory(drive); });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Starts in the working directory; Execute may move the tree elsewhere before the dialog is
    // shown.
    SetDirectory(QDir::currentPath());
}

QString TSelDirForm::Directory() const
{
    const QModelIndex current = DirectoryTree->currentIndex();
    // With no current index the root directory counts as chosen.
    return current.isValid() ? FDirs->filePath(current) : QDir::rootPath();
}

void TSelDirForm::SetDirectory(const QString& directory)
{
    const QModelIndex index = FDirs->index(directory);
    // A path the model cannot resolve is ignored, and the tree stays where it was.
    if (!index.isValid())
        return;
    DirectoryTree->setCurrentIndex(index);
    DirectoryTree->scrollTo(index);
    // Called directly so that the label and file list refresh even when the index was already
    // current and no currentChanged fires.
    DirectoryChanged();
}

void TSelDirForm::DirectoryChanged()
{
    const QString directory = Directory();
    SelectedLabel->setText(directory);
    // setRootPath returns the index of that directory, which becomes the list's root, so the list
    // shows exactly that directory's files.
    FileListBox->setRootIndex(FFiles->setRootPath(directory));
}

void TSelDirForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    DirectoryTree->setFocus();
}

bool TSelDirForm::Execute(std::string& xDir)
{
    const QString start = WithoutTrailingSlashes(QString::fromStdString(xDir));
    // An empty or missing start directory leaves the tree where it was.
    if (!start.isEmpty() && QDir(start).exists())
        SetDirectory(QDir(start).absolutePath());
    if (exec() != QDialog::Accepted)
        return false;
    xDir = Directory().toStdString();
    return true;
}

bool PickDirectory(std::string& Dir, QWidget* parent)
{
    TSelDirForm form(parent);
    if (!form.Execute(Dir))
        return false;
    // Example: "/data" becomes "/data/", while "/" already ends in a slash and stays as it is.
    if (Dir.empty() || Dir.back() != '/')
        Dir += '/';
    return true;
}

} // namespace krt
