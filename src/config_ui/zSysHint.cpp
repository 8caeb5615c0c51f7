/*
 * Builds a fixed-size modal dialog that lists the hint texts of an INI file and lets the user
 * switch off its [General] ShowSystemHint setting. Execute calls Fill, which stores the file name
 * in FIniFullName, sets the box from ShowSystemHint and rebuilds the list; Execute then centres
 * the window and runs it. ShowHintsCbClick writes the setting back to FIniFullName on each click,
 * so it depends on Fill having run first.
 */
#include "config_ui/zSysHint.h"

#include "platform/IniFile.h"
#include "support_ui/TranslateComponent.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace krt {

namespace {

// The client area is fixed by setFixedSize in the constructor, so the layout can never grow the
// dialog beyond these sizes.
constexpr int kClientWidth = 528;
constexpr int kClientHeight = 251;
constexpr int kHintColumnWidth = 450;

// Moves the frame's centre onto the centre of the primary screen's available area; with no primary
// screen the window stays where it is.
void CentreOnDesktop(QWidget* window)
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

} // namespace

TSysHintForm::TSysHintForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("SysHintForm"));
    setWindowTitle(QStringLiteral("System Hint"));
    setFixedSize(kClientWidth, kClientHeight);

    HintsListView = new QTreeWidget(this);
    HintsListView->setObjectName(QStringLiteral("HintsListView"));
    HintsListView->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Hint Content")});
    HintsListView->setRootIsDecorated(false);
    HintsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    HintsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    HintsListView->setWordWrap(true);
    HintsListView->setColumnWidth(1, kHintColumnWidth);
    HintsListView->header()->setStretchLastSection(true);

    ShowHintsCb = new QCheckBox(QStringLiteral("Do not show this message again"), this);
    ShowHintsCb->setObjectName(QStringLiteral("ShowHintsCb"));
    // clicked is emitted only by user interaction and not by setChecked, so Fill setting the box
    // never rewrites the file.
    connect(ShowHintsCb, &QCheckBox::clicked, this, [this] { ShowHintsCbClick(); });

    CloseBtn = new QPushButton(QStringLiteral("Close"), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setDefault(true);
    connect(CloseBtn, &QPushButton::clicked, this, [this] { CloseBtnClick(); });

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ShowHintsCb);
    bottom->addStretch();
    bottom->addWidget(CloseBtn);
    auto* column = new QVBoxLayout(this);
    column->addWidget(HintsListView, 1);
    column->addLayout(bottom);

    TranslateComponent(this);
    CloseBtn->setFocus();
}

void TSysHintForm::Fill(const std::string& AIniFullName)
{
    FIniFullName = AIniFullName;
    const IniFile ini(FIniFullName);
    // The box has the inverted sense: checked means the value is 0. A missing key reads as 1,
    // which leaves the box unchecked.
    ShowHintsCb->setChecked(ini.ReadInteger("General", "ShowSystemHint", 1) == 0);

    HintsListView->clear();
    int position = 0;
    // Only the values of the section are shown; keys are ignored. Rows are numbered from 1 in read
    // order, so three entries give rows 1, 2 and 3.
    for (const auto& [key, text] : ini.ReadSectionValues("System Hint")) {
        auto* row = new QTreeWidgetItem(HintsListView);
        row->setText(0, QString::number(++position));
        row->setText(1, QString::fromStdString(text));
    }
}

int TSysHintForm::Execute(const std::string& AIniFullName)
{
    Fill(AIniFullName);
    CentreOnDesktop(this);
    CloseBtn->setFocus();
    return exec();
}

void TSysHintForm::CloseBtnClick()
{
    accept();
}

void TSysHintForm::ShowHintsCbClick()
{
    // A failed write does not propagate; it shows a warning under the dialog's title, and the box
    // keeps the state the user clicked.
    try {
        IniFile(FIniFullName).WriteInteger("General", "ShowSystemHint", ShowHintsCb->isChecked() ? 0 : 1);
    } catch (const std::exception& error) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(error.what()));
    }
}

} // namespace krt
