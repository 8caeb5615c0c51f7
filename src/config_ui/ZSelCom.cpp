/*
 * Asks for a serial port or a USB serial port. A check box switches a stacked widget between a
 * two-column serial list and a one-column USB list. Selecting a serial entry writes notes about
 * that port. The USB list is rescanned, and while it is empty the refresh timer rescans every two
 * seconds. PortNo and SetPortNo map between the selected entry and a number in which USB ports are
 * shifted by UsbPortNumberOffset. OK accepts only after the current mode's check passes or the
 * user confirms.
 */
#include "config_ui/ZSelCom.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTimer>

#include "config_ui/RadioGroup.h"
#include "config_ui/UiText.h"
#include "platform/IniFile.h"
#include "support/TextUtil.h"
#include "support_ui/TranslateComponent.h"

namespace krt {

namespace {

QStringList ToList(const std::vector<std::string>& items)
{
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list;
}

QWidget* PageWith(QWidget* content, QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return page;
}

// The port name of a labelled entry: its text before "(", trimmed.
QString EntryPortName(const QString& entry)
{
    // Example: "COM3 (USB)" gives "COM3"; text without "(" is returned whole, trimmed.
    return entry.section('(', 0, 0).trimmed();
}

} // namespace

TZSelComPort::TZSelComPort(QWidget* parent, TzPortSource Source) : TzPortDialog(parent), FSource(std::move(Source))
{
    setObjectName("ZSelComPort");
    cbUseUsb = new QCheckBox("Use &USB Serial Port", this);
    cbUseUsb->setObjectName("cbUseUsb");
    ControlsArea()->addWidget(cbUseUsb);

    pgcMain = new QStackedWidget(this);
    pgcMain->setObjectName("pgcMain");
    rgCOM = new TzRadioGroup(" Serial Ports ", 2, this);
    rgCOM->setObjectName("rgCOM");
    rgUSB = new TzRadioGroup(" USB Serial Ports ", 1, this);
    rgUSB->setObjectName("rgUSB");
    tsCom = PageWith(rgCOM, pgcMain);
    tsCom->setObjectName("tsCom");
    tsUsb = PageWith(rgUSB, pgcMain);
    tsUsb->setObjectName("tsUsb");
    pgcMain->addWidget(tsCom);
    pgcMain->addWidget(tsUsb);
    ListArea()->addWidget(pgcMain);

    TranslateComponent(this);

    // toggled also fires when SetPortNo changes the check box from code, so a mode change from
    // code also refills or rescans the lists.
    connect(cbUseUsb, &QCheckBox::toggled, this, [this] { Guarded([this] { cbUseUsbClick(); }); });
    connect(rgCOM, &TzRadioGroup::SelectionChanged, this, [this] { Guarded([this] { rgCOMClick(); }); });
    connect(tmrRefresh, &QTimer::timeout, this, [this] { Guarded([this] { UsbScan(); }); });

    // The order matters. If UsbScan finds nothing it starts the timer, and cbUseUsbClick, with the
    // box unchecked, stops it again and shows the serial page with its notes.
    tmrRefresh->stop();
    FillSerialList();
    UsbScan();
    cbUseUsbClick();
}

bool TZSelComPort::UsbMode() const
{
    return cbUseUsb->isChecked();
}

void TZSelComPort::FillSerialList()
{
    std::vector<std::string> items;
    GetSerialPortList(items, FSource);
    rgCOM->SetItems(ToList(items));
}

void TZSelComPort::UsbScan()
{
    // A tick that arrives while a scan lets events through waits for the next.
    if (FScanning)
        return;
    FScanning = true;
    // Clears FScanning on every exit, by return or by exception, so a failed scan does not block
    // later ticks.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{FScanning};

    // Empties the list first; the user sees no stale entries while WriteMsg lets events through
    // during the scan.
    rgUSB->SetItems({});
    WriteMsg(Tr("Detecting USB devices, please wait..."));
    std::vector<std::string> items;
    ScanUsbSerialPorts(items, FSource);
    rgUSB->SetItems(ToList(items));
    if (rgUSB->Count() > 0) {
        WriteMsg(Tr("Please select a USB Serial Port and then click on OK."));
        // Polling stops once ports are listed, because a rebuild by SetItems would clear the
        // user's selection.
        tmrRefresh->stop();
        return;
    }
    WriteMsg(Tr("No USB Serial Port detected.") + "\n" +
             Tr("Please connect and power on your USB device (Data Transfer Unit).") + "\n" +
             Tr("Or enable the Serial Port if it is disabled in the Device Manager.") + "\n" +
             Tr("This program will automatically detect it when you done."));
    // QTimer::start restarts a running timer's interval, so it is called only when the timer is
    // idle.
    if (!tmrRefresh->isActive())
        tmrRefresh->start();
}

void TZSelComPort::cbUseUsbClick()
{
    if (UsbMode()) {
        pgcMain->setCurrentWidget(tsUsb);
        UsbScan();
    } else {
        // Polling serves only the USB list. The serial list is refilled, which clears its
        // selection, and its notes are rewritten.
        tmrRefresh->stop();
        pgcMain->setCurrentWidget(tsCom);
        FillSerialList();
        rgCOMClick();
    }
    SetPicture(UsbMode() ? 1 : 0);
}

void TZSelComPort::rgCOMClick()
{
    QString notes;
    // Checks the full entry text against the source and collects the notes in a fixed order: not
    // installed, then not available, then USB. Trimming drops the last newline.
    if (rgCOM->ItemIndex() >= 0) {
        const QString entry = rgCOM->ItemText(rgCOM->ItemIndex());
        const std::string name = ToStd(entry);
        if (!IsComPortInstalled(name, FSource))
            notes += entry + Tr("  is not installed locally!") + "\n";
        if (!IsComPortAvailable(name, FSource))
            notes += entry + Tr("  is not available !") + "\n";
        if (IsUsbSerialPort(name, FSource))
            notes += entry + Tr("  is a USB Serial Port !") + "\n";
    }
    notes = notes.trimmed();
    WriteMsg(notes.isEmpty() ? Tr("Please select a port and then click on OK.") : notes);
}

int32_t TZSelComPort::PortNo() const
{
    if (UsbMode()) {
        const int index = rgUSB->ItemIndex();
        // The USB entry's own number plus the offset; when nothing is selected the result is 0.
        return index < 0 ? 0 : EntryPortNumber(ToStd(rgUSB->ItemText(index))) + UsbPortNumberOffset;
    }
    const int index = rgCOM->ItemIndex();
    return index < 0 ? 0 : ComPortNumber(ToStd(rgCOM->ItemText(index)));
}

void TZSelComPort::SetPortNo(int32_t Value)
{
    // Clears the selection first, so a value with no matching entry leaves nothing selected; it
    // stops at the first match.
    const auto selectMatching = [](TzRadioGroup* group, int32_t wanted, int32_t offset) {
        group->SetItemIndex(-1);
        for (int i = 0; i < group->Count(); ++i)
            if (EntryPortNumber(ToStd(group->ItemText(i))) + offset == wanted) {
                group->SetItemIndex(i);
                return;
            }
    };
    // The check box is set before the selection because a change fires cbUseUsbClick, whose refill
    // would wipe an earlier selection.
    if (Value >= 1 && Value <= MaxListedPortNumber) {
        cbUseUsb->setChecked(false);
        lblPortNo->setText(QString("COM%1").arg(Value));
        selectMatching(rgCOM, Value, 0);
    } else if (Value > MaxListedPortNumber && Value <= MaxListedPortNumber + UsbPortNumberOffset) {
        cbUseUsb->setChecked(true);
        lblPortNo->setText(QString("COM%1").arg(Value - UsbPortNumberOffset));
        selectMatching(rgUSB, Value, UsbPortNumberOffset);
    } else if (Value <= 0) {
        lblPortNo->setText(Tr("None"));
        cbUseUsb->setChecked(false);
        pgcMain->setCurrentWidget(tsCom);
        rgCOM->SetItemIndex(-1);
        rgUSB->SetItemIndex(-1);
    }
}

void TZSelComPort::FormActivate()
{
    SetPicture(UsbMode() ? 1 : 0);
}

void TZSelComPort::bbtnOKClick()
{
    Guarded([this] {
        // Runs the check for the current mode; only a true result closes the dialog with Accepted.
        if (UsbMode() ? UsbSelectionAccepted() : SerialSelectionAccepted())
            accept();
    });
}

bool TZSelComPort::UsbSelectionAccepted()
{
    const int index = rgUSB->ItemIndex();
    if (index < 0) {
        Warn(Tr("No USB Serial Port selected !"));
        return false;
    }
    const QString entry = rgUSB->ItemText(index);
    // A larger number plus the offset would fall outside the range that SetPortNo reads back as
    // USB.
    if (EntryPortNumber(ToStd(entry)) > MaxListedPortNumber) {
        Warn(Tr("USB Serial Port greater than %d not supported !").replace("%d", QString::number(MaxListedPortNumber)));
        return false;
    }
    const QString name = EntryPortName(entry);
    // An available port is accepted without a question; otherwise the user decides. The check uses
    // the name with its label stripped.
    return IsComPortAvailable(ToStd(name), FSource) || Ask(name + Tr("  is not available, continue with selection?"));
}

bool TZSelComPort::SerialSelectionAccepted()
{
    const int index = rgCOM->ItemIndex();
    if (index < 0) {
        Warn(Tr("No Serial Port selected !"));
        return false;
    }
    const QString entry = rgCOM->ItemText(index);
    // The serial path checks only whether the port is installed, and it uses the full entry text.
    return IsComPortInstalled(ToStd(entry), FSource) ||
           Ask(entry + Tr("  is not installed locally, continue with selection ?"));
}

void TZSelComPort::Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        // A tick would only repeat the failure every two seconds.
        tmrRefresh->stop();
        // Only std::exception is caught.
        Warn(QString::fromStdString(error.what()));
    }
}

bool SelectComPort(int32_t& PortNo, QWidget* parent, TzPortSource Source)
{
    TZSelComPort dialog(parent, std::move(Source));
    // The dialog starts from the current port, and PortNo is written only when the dialog is
    // accepted.
    dialog.SetPortNo(PortNo);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    PortNo = dialog.PortNo();
    return true;
}

TzComPortPrompts WindowedComPortPrompts(QWidget* parent, TzPortSource Source)
{
    TzComPortPrompts prompts;
    // The box uses the application name as its title.
    prompts.Inform = [parent](const std::string& text) {
        QMessageBox::information(parent, QApplication::applicationName(), QString::fromStdString(text),
                                 QMessageBox::Ok);
    };
    // Captures the parent and a copy of Source, so each prompt opens a fresh dialog on the same
    // source.
    prompts.SelectComPort = [parent, Source](int32_t& portNo) { return SelectComPort(portNo, parent, Source); };
    return prompts;
}

} // namespace krt
