/*
 * Shows the modal About box with the product name and the version and upgrade numbers from
 * Version.ini. The constructor builds the labels and a fixed-size layout, then translates the
 * widgets. The numbers are read again each time the box is shown or becomes the active window, so
 * the file's current values are what appears. AboutActionExecute centres the box on the primary
 * screen and runs it on the stack.
 */
#include "app_ui/About.h"

#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "support_ui/TranslateComponent.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace krt {

namespace {

QLabel* MakeLabel(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

void CentreOnScreen(QWidget* window)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // adjustSize first, so the frame has its final size before it is centred; with no primary
    // screen the box stays where it is.
    window->adjustSize();
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace

// An empty path falls back to the Version.ini that FindReadOnlyFile finds.
TAboutBox::TAboutBox(QWidget* parent, std::string versionIniPath)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FVersionIniPath(versionIniPath.empty() ? FindReadOnlyFile("Version.ini") : std::move(versionIniPath))
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("Quorzan KRT Auto Reader"));

    ProductName = MakeLabel(QStringLiteral("Quorzan KRT Auto Reader"), "ProductName", this);
    QFont titleFont = ProductName->font();
    titleFont.setBold(true);
    // 1.3 times the default size, e.g. 10 points become 13.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    ProductName->setFont(titleFont);
    VersionCaption = MakeLabel(QStringLiteral("Version :"), "VersionCaption", this);
    VersionNo = MakeLabel(QString(), "VersionNo", this);
    UpgradeCaption = MakeLabel(QStringLiteral("Upgrade No :"), "UpgradeCaption", this);
    UpdateNo = MakeLabel(QString(), "UpdateNo", this);
    OKButton = new QPushButton(QStringLiteral("&OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* values = new QGridLayout;
    values->addWidget(VersionCaption, 0, 0);
    values->addWidget(VersionNo, 0, 1);
    values->addWidget(UpgradeCaption, 1, 0);
    values->addWidget(UpdateNo, 1, 1);
    values->setColumnStretch(1, 1);

    auto* column = new QVBoxLayout(this);
    column->addWidget(ProductName, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addLayout(values);
    column->addSpacing(8);
    column->addWidget(OKButton, 0, Qt::AlignHCenter);
    // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Called last, once every widget exists and carries its object name.
    TranslateComponent(this);
}

void TAboutBox::ReadVersionInfo()
{
    const IniFile version(FVersionIniPath);
    VersionNo->setText(QString::fromStdString(version.ReadString("VERSION", "VersionNo", "")));
    // A missing file or key leaves the label empty.
    UpdateNo->setText(QString::fromStdString(version.ReadString("VERSION", "UpdateNo", "")));
}

void TAboutBox::showEvent(QShowEvent* event)
{
    ReadVersionInfo();
    QDialog::showEvent(event);
}

void TAboutBox::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        ReadVersionInfo();
    QDialog::changeEvent(event);
}

void AboutActionExecute(QWidget* parent)
{
    TAboutBox box(parent);
    CentreOnScreen(&box);
    box.exec();
}

} // namespace krt
