/*
 * Lists every port in one column, where entry 0 stands for automatic USB selection. Refresh
 * rescans the list. PortNo turns the selected entry into a number, resolving entry 0 against all
 * entries. OK warns when nothing is selected, accepts entry 0 directly, and for any other entry
 * asks when the port is not installed.
 */
#include "config_ui/ZSelCom1.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "config_ui/RadioGroup.h"
#include "config_ui/UiText.h"
#include "support_ui/TranslateComponent.h"

namespace krt {

TZSelAllCom::TZSelAllCom(QWidget* parent, TzPortSource Source) : TzPortDialog(parent), FSource(std::move(Source))
{
    setObjectName("ZSelAllCom");
    btnRefresh = new QPushButton("Refresh", this);
    btnRefresh->setObjectName("btnRefresh");
    ControlsArea()->addWidget(btnRefresh, 0, Qt::AlignLeft);
    rgCom = new TzRadioGroup("Serial Ports ", 1, this);
    rgCom->setObjectName("rgCom");
    ListArea()->addWidget(rgCom);

    TranslateComponent(this);
    connect(btnRefresh, &QPushButton::clicked, this, [this] {
        // An exception from a rescan becomes a warning box instead of reaching the event loop.
        try {
            btnRefreshClick();
        } catch (const std::exception& error) {
            Warn(QString::fromStdString(error.what()));
        }
    });

    tmrRefresh->stop();
    // The message is written before the scan, and WriteMsg lets it paint before the scan blocks.
    WriteMsg(Tr("Detecting USB devices, please wait..."));
    btnRefreshClick();
}

void TZSelAllCom::btnRefreshClick()
{
    std::vector<std::string> items;
    ScanAllComPorts(items, FSource);
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    rgCom->SetItems(list);
}

std::vector<std::string> TZSelAllCom::Entries() const
{
    std::vector<std::string> entries;
    for (const QString& item : rgCom->Items())
        entries.push_back(ToStd(item));
    return entries;
}

int32_t TZSelAllCom::EntryNumber(int index) const
{
    // Entry 0 gives the port that ResolveAutomaticUsbPort finds among all entries, or
    // AutomaticUsbPortNumber when it finds none.
    if (index == 0)
        return ResolveAutomaticUsbPort(Entries()).value_or(AutomaticUsbPortNumber);
    return EntryPortNumber(ToStd(rgCom->ItemText(index)));
}

int32_t TZSelAllCom::PortNo() const
{
    const int index = rgCom->ItemIndex();
    return index < 0 ? 0 : EntryNumber(index);
}

void TZSelAllCom::SetPortNo(int32_t Value)
{
    if (Value >= 1 && Value < AutomaticUsbPortNumber) {
        lblPortNo->setText(QString("COM%1").arg(Value));
        rgCom->SetItemIndex(-1);
        // Starts at 1, so an explicit port number never selects the automatic entry, even one that
        // resolves to the same number.
        for (int i = 1; i < rgCom->Count(); ++i)
            if (EntryNumber(i) == Value) {
                rgCom->SetItemIndex(i);
                break;
            }
    } else if (Value >= AutomaticUsbPortNumber) {
        lblPortNo->setText(Tr("Automatic USB Selection"));
        rgCom->SetItemIndex(0);
    } else {
        lblPortNo->setText(Tr("None"));
        rgCom->SetItemIndex(-1);
    }
}

void TZSelAllCom::FormActivate()
{
    SetPicture(0);
}

void TZSelAllCom::bbtnOKClick()
{
    const int index = rgCom->ItemIndex();
    if (index < 0) {
        Warn(Tr("No Serial Port selected !"));
        return;
    }
    if (index == 0) {
        // The automatic entry stands for 100 unless it finds one USB port.
        if (!ResolveAutomaticUsbPort(Entries()))
            SetPortNo(AutomaticUsbPortNumber);
        accept();
        return;
    }
    // Strips the label in parentheses and checks the bare port name.
    const QString name = rgCom->ItemText(index).section('(', 0, 0).trimmed();
    // The base class calls bbtnOKClick without a guard, so discovery exceptions are caught here.
    try {
        if (IsComPortInstalled(ToStd(name), FSource) ||
            Ask(name + Tr("  is not installed locally, continue with selection ?")))
            accept();
    } catch (const std::exception& error) {
        Warn(QString::fromStdString(error.what()));
    }
}

bool SelectAnyComPort(int32_t& PortNo, QWidget* parent, TzPortSource Source)
{
    TZSelAllCom dialog(parent, std::move(Source));
    dialog.SetPortNo(PortNo);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    PortNo = dialog.PortNo();
    return true;
}

} // namespace krt
