// The serial port dialog and the all-ports dialog: the port number written
// and read back, the checks of OK, the USB polling and the automatic entry.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "PortFixture.h"
#include "config_ui/RadioGroup.h"
#include "config_ui/ZSelCom.h"
#include "config_ui/ZSelCom1.h"

namespace krt {
namespace {

// Records the boxes a dialog shows and answers its questions.
struct Boxes {
    std::vector<QString> warnings;
    std::vector<QString> questions;
    bool answer = false;

    // Replaces the dialog's WarningBox and QuestionBox callables, so no real message box opens.
    // Each text is recorded, and every question is answered with answer.
    void Attach(TzPortDialog& dialog)
    {
        dialog.WarningBox = [this](const QString& text) { warnings.push_back(text); };
        dialog.QuestionBox = [this](const QString& text) {
            questions.push_back(text);
            return answer;
        };
    }
};

struct SelComPortTest : testing::PortFixture {
    Boxes boxes;

    std::unique_ptr<TZSelComPort> Open(int32_t portNo)
    {
        // The dialog gets no parent and the fixture's source, so it sees only the fake machine.
        auto dialog = std::make_unique<TZSelComPort>(nullptr, source);
        boxes.Attach(*dialog);
        // SetPortNo runs after Attach, so any box raised while the number is loaded is recorded
        // too.
        dialog->SetPortNo(portNo);
        return dialog;
    }
    static QString Selected(const TzRadioGroup* group) { return group->ItemText(group->ItemIndex()); }
};

TEST_F(SelComPortTest, PortNumberWrittenAndReadBack)
{
    PlugUart(2);
    PlugUsb(4, "cp210x");
    PlugUsb(5, "pl2303");

    // A number above 100 names a USB port, the number minus 100. 105 opens the USB page with COM5,
    // which is the pl2303 device, so its entry carries the QZA label.
    auto usb = Open(105);
    EXPECT_TRUE(usb->cbUseUsb->isChecked());
    EXPECT_EQ(usb->pgcMain->currentWidget(), usb->tsUsb);
    EXPECT_EQ(usb->lblPortNo->text(), "COM5");
    EXPECT_EQ(Selected(usb->rgUSB), "COM5 (QZA)");
    EXPECT_EQ(usb->PortNo(), 105);

    // 2 is a plain number: the serial page, with COM2, the UART ttyS1 that PlugUart(2) made.
    auto serial = Open(2);
    EXPECT_FALSE(serial->cbUseUsb->isChecked());
    EXPECT_EQ(serial->lblPortNo->text(), "COM2");
    EXPECT_EQ(Selected(serial->rgCOM), "COM2");
    EXPECT_EQ(serial->PortNo(), 2);

    auto usb4 = Open(104);
    EXPECT_EQ(Selected(usb4->rgUSB), "COM4 (KRT)");
    EXPECT_EQ(usb4->PortNo(), 104);

    // 0 means no port: the label reads None, nothing is selected in either group, and the serial
    // page shows.
    auto none = Open(0);
    EXPECT_EQ(none->lblPortNo->text(), "None");
    EXPECT_FALSE(none->cbUseUsb->isChecked());
    EXPECT_EQ(none->pgcMain->currentWidget(), none->tsCom);
    EXPECT_EQ(none->rgCOM->ItemIndex(), -1);
    EXPECT_EQ(none->rgUSB->ItemIndex(), -1);
    EXPECT_EQ(none->PortNo(), 0);

    // A port that is not listed shows as the previous port but selects nothing.
    auto missing = Open(109);
    // Nothing is plugged as COM9, so the label still shows COM9 but no USB item is selected.
    EXPECT_EQ(missing->lblPortNo->text(), "COM9");
    EXPECT_EQ(missing->rgUSB->ItemIndex(), -1);

    // Above 200 nothing changes.
    serial->SetPortNo(250);
    // PortNo is still 2, so 250 was ignored.
    EXPECT_EQ(serial->PortNo(), 2);
    EXPECT_EQ(serial->lblPortNo->text(), "COM2");
}

TEST_F(SelComPortTest, OkWithoutSelectionWarnsAndStaysOpen)
{
    PlugUart(1);
    PlugUsb(4, "cp210x");
    // Both numbers leave nothing selected: 0 on the serial page and 109 on the USB page, hence the
    // two warning texts.
    for (int32_t portNo : {0, 109}) {
        // The boxes are reset each round, so the size check counts only this dialog's warning.
        boxes = {};
        auto dialog = Open(portNo);
        // open() shows the dialog without blocking, so the click runs here, and isVisible then
        // tells whether OK closed it.
        dialog->open();
        dialog->bbtnOK->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        ASSERT_EQ(boxes.warnings.size(), 1u);
        EXPECT_EQ(boxes.warnings[0], portNo == 0 ? "No Serial Port selected !" : "No USB Serial Port selected !");
    }
}

TEST_F(SelComPortTest, UsbPortGoneBeforeOkAsksWhetherToContinue)
{
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        // The device is plugged again each round because the last round unplugged it. Remove also
        // deleted its by-id link, and nextSocket gives it a new socket, so nothing collides.
        PlugUsb(5, "cp210x");
        boxes = {};
        boxes.answer = answer;
        auto dialog = Open(105);
        ASSERT_EQ(dialog->rgUSB->ItemIndex(), 0);
        // Unplugged after the dialog has listed it: the list still shows COM5 while OK finds the
        // port gone. The ComPorts.ini entry stays, so the question speaks of availability.
        Unplug(5);
        dialog->open();
        dialog->bbtnOK->click();
        // The double space after COM5 is part of the dialog's text.
        EXPECT_EQ(boxes.questions, (std::vector<QString>{"COM5  is not available, continue with selection?"}));
        // Declining keeps the dialog open; accepting closes it and keeps 105.
        EXPECT_EQ(dialog->isVisible(), !answer);
        if (answer) {
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(dialog->PortNo(), 105);
        }
    }
}

TEST_F(SelComPortTest, SerialPortGoneBeforeOkAsksWhetherToContinue)
{
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        PlugUart(2);
        boxes = {};
        boxes.answer = answer;
        auto dialog = Open(2);
        ASSERT_EQ(dialog->rgCOM->ItemIndex(), 0);
        // Taken out and its number given up, as a removed card would be.
        machine.Remove("ttyS1");
        RemoveComPortEntry(appDir, 2);
        // Rechecks the selected port, so the message area reports both the missing entry and the
        // missing device.
        dialog->rgCOMClick();
        EXPECT_EQ(dialog->MsgText(), "COM2  is not installed locally!\nCOM2  is not available !");
        dialog->open();
        dialog->bbtnOK->click();
        // With the ComPorts.ini entry gone, the question says "not installed locally" instead of
        // "not available".
        EXPECT_EQ(boxes.questions, (std::vector<QString>{"COM2  is not installed locally, continue with selection ?"}));
        EXPECT_EQ(dialog->isVisible(), !answer);
        if (answer) {
            EXPECT_EQ(dialog->PortNo(), 2);
        }
    }
}

TEST_F(SelComPortTest, PresentPortIsAcceptedWithoutQuestion)
{
    PlugUart(3);
    PlugUsb(6, "cdc_acm");
    // One serial and one USB number, each present, are each accepted. The boxes are not reset, so
    // the checks after the loop cover both dialogs.
    for (int32_t portNo : {3, 106}) {
        auto dialog = Open(portNo);
        dialog->open();
        dialog->bbtnOK->click();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->PortNo(), portNo);
    }
    EXPECT_TRUE(boxes.questions.empty());
    EXPECT_TRUE(boxes.warnings.empty());
}

TEST_F(SelComPortTest, UsbPagePollsUntilAPortAppears)
{
    PlugUart(1);
    auto dialog = Open(0);
    // Opened with 0, the dialog shows the serial page, and only the USB page polls.
    EXPECT_FALSE(dialog->tmrRefresh->isActive()) << "serial mode does not poll";
    EXPECT_EQ(dialog->MsgText(), "Please select a port and then click on OK.");

    dialog->cbUseUsb->click();
    // With no USB port on the machine, the USB page starts polling every 2000 ms.
    EXPECT_TRUE(dialog->tmrRefresh->isActive());
    EXPECT_EQ(dialog->tmrRefresh->interval(), 2000);
    EXPECT_EQ(dialog->MsgText(), "No USB Serial Port detected.\n"
                                 "Please connect and power on your USB device (Data Transfer Unit).\n"
                                 "Or enable the Serial Port if it is disabled in the Device Manager.\n"
                                 "This program will automatically detect it when you done.");

    PlugUsb(7, "cp210x");
    // 2600 ms leaves room for one 2000 ms tick. WaitUntil keeps running events so the timer can
    // fire.
    EXPECT_TRUE(testing::WaitUntil([&] { return dialog->rgUSB->Count() == 1; }, 2600));
    EXPECT_EQ(dialog->rgUSB->ItemText(0), "COM7 (KRT)");
    // Polling stops once a port has appeared.
    EXPECT_FALSE(dialog->tmrRefresh->isActive());
    EXPECT_EQ(dialog->MsgText(), "Please select a USB Serial Port and then click on OK.");

    dialog->cbUseUsb->click(); // back to serial: no polling
    EXPECT_FALSE(dialog->tmrRefresh->isActive());
    EXPECT_EQ(dialog->pgcMain->currentWidget(), dialog->tsCom);
}

// Hide and Show Messages take the message area away and give it back; the
// dialog returns to its height on every cycle (in both port dialogs).
TEST_F(SelComPortTest, MessageAreaHidesAndShowsAndTheDialogKeepsItsHeight)
{
    PlugUart(2);
    PlugUsb(4, "cp210x");
    // Held through the base class, so both dialog types run through the same loop. The all-ports
    // dialog gets no Boxes, since none are expected here.
    std::unique_ptr<TzPortDialog> dialogs[] = {Open(0), std::make_unique<TZSelAllCom>(nullptr, source)};
    for (auto& dialog : dialogs) {
        SCOPED_TRACE(dialog->metaObject()->className());
        dialog->show();
        // Lets the layout settle before the height is measured.
        QCoreApplication::processEvents();
        const int shownHeight = dialog->height();
        for (int cycle = 1; cycle <= 3; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            dialog->sbSwitch->click();
            QCoreApplication::processEvents();
            EXPECT_FALSE(dialog->pnlMsg->isVisible());
            EXPECT_EQ(dialog->sbSwitch->text(), "&Show Messages");
            // The height must drop by more than half the message area, which leaves room for
            // layout spacing.
            EXPECT_LT(dialog->height(), shownHeight - dialog->memMsg->height() / 2);
            dialog->sbSwitch->click();
            QCoreApplication::processEvents();
            EXPECT_TRUE(dialog->pnlMsg->isVisible());
            EXPECT_EQ(dialog->sbSwitch->text(), "&Hide Messages");
            // The height must come back exactly on every one of the three cycles, so any growth or
            // shrinkage would show.
            EXPECT_EQ(dialog->height(), shownHeight);
        }
        dialog->close();
    }
}

// ---------------------------------------------------------------------------
// All ports

struct SelAllComTest : testing::PortFixture {
    Boxes boxes;

    std::unique_ptr<TZSelAllCom> Open(int32_t portNo)
    {
        auto dialog = std::make_unique<TZSelAllCom>(nullptr, source);
        boxes.Attach(*dialog);
        dialog->SetPortNo(portNo);
        return dialog;
    }
    int32_t ChooseAndConfirm(TZSelAllCom& dialog, const QString& entry)
    {
        // The entry is found by its exact text.
        const int index = dialog.rgCom->Items().indexOf(entry);
        EXPECT_GE(index, 0) << entry.toStdString();
        dialog.rgCom->SetItemIndex(index);
        dialog.open();
        dialog.bbtnOK->click();
        // A refused OK fails here, and PortNo is still returned for the caller's check.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        return dialog.PortNo();
    }
};

TEST_F(SelAllComTest, AutomaticEntryResolvesToTheSingleUsbPort)
{
    PlugUart(3);
    PlugUsb(4, "cp210x");
    auto one = Open(104);
    // 104 with exactly one USB port, COM4, is shown as the automatic entry, at index 0.
    EXPECT_EQ(one->lblPortNo->text(), "Automatic USB Selection");
    EXPECT_EQ(one->rgCom->ItemIndex(), 0);
    EXPECT_EQ(ChooseAndConfirm(*one, "Automatic USB Selection"), 104);
    // In this dialog a labelled entry gives its plain number: 4, not 104.
    EXPECT_EQ(ChooseAndConfirm(*Open(0), "COM4 (KRT)"), 4) << "a labelled entry gives its plain number";
    EXPECT_EQ(ChooseAndConfirm(*Open(0), "COM3"), 3);

    PlugUsb(8, "pl2303");
    // With two USB ports, or none, the automatic entry resolves to no single port, and the number
    // stays 100.
    EXPECT_EQ(ChooseAndConfirm(*Open(100), "Automatic USB Selection"), 100) << "two USB ports";
    Unplug(4);
    Unplug(8);
    EXPECT_EQ(ChooseAndConfirm(*Open(100), "Automatic USB Selection"), 100) << "no USB port";
    // The boxes are shared by every dialog opened here, so this covers all of them.
    EXPECT_TRUE(boxes.questions.empty());
}

TEST_F(SelAllComTest, PortNumberWritten)
{
    PlugUart(3);
    auto dialog = Open(3);
    EXPECT_EQ(dialog->lblPortNo->text(), "COM3");
    EXPECT_EQ(dialog->rgCom->ItemText(dialog->rgCom->ItemIndex()), "COM3");
    // Setting 0 on the open dialog clears the selection and the label.
    dialog->SetPortNo(0);
    EXPECT_EQ(dialog->lblPortNo->text(), "None");
    EXPECT_EQ(dialog->rgCom->ItemIndex(), -1);
    dialog->open();
    dialog->bbtnOK->click();
    EXPECT_EQ(boxes.warnings, (std::vector<QString>{"No Serial Port selected !"}));
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(SelAllComTest, RefreshFollowsTheMachineAndAGonePortAsks)
{
    PlugUart(3);
    auto dialog = Open(3);
    EXPECT_EQ(dialog->rgCom->Items(), (QStringList{"Automatic USB Selection", "COM3"}));
    PlugUsb(5, "ftdi_sio");
    // The refresh button rescans the machine; the ftdi_sio device is listed with the Usb Wand
    // label.
    dialog->btnRefresh->click();
    EXPECT_EQ(dialog->rgCom->Items(), (QStringList{"Automatic USB Selection", "COM3", "COM5 (Usb Wand)"}));

    // Index 2 is the COM5 entry added by the refresh.
    dialog->rgCom->SetItemIndex(2);
    Unplug(5);
    // Its entry is removed too, so the question says "not installed locally". The default answer
    // is false, so the dialog stays open.
    RemoveComPortEntry(appDir, 5);
    dialog->open();
    dialog->bbtnOK->click();
    EXPECT_EQ(boxes.questions, (std::vector<QString>{"COM5  is not installed locally, continue with selection ?"}));
    EXPECT_TRUE(dialog->isVisible());
}

} // namespace
} // namespace krt
