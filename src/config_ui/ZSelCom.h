#pragma once
// The serial port dialog: a serial port or a USB serial port for the
// downloader, asked for when no port is configured; and the port check that
// runs before every cycle of the activity loop.
#include <cstdint>
#include <functional>
#include <string>

#include "config_ui/PortDialog.h"
#include "settings/ComPortSetUp.h"
#include "settings/PortDiscovery.h"

class QCheckBox;
class QStackedWidget;

namespace krt {

class TzRadioGroup;

class TZSelComPort : public TzPortDialog {
    Q_OBJECT
public:
    explicit TZSelComPort(QWidget* parent = nullptr, TzPortSource Source = DefaultPortSource());

    QCheckBox* cbUseUsb;
    QStackedWidget* pgcMain;
    QWidget* tsCom;
    QWidget* tsUsb;
    TzRadioGroup* rgCOM;
    TzRadioGroup* rgUSB;

    // 1..100 serial port COMn, 101..200 USB port COM(n - 100), 0 or less
    // none; values above 200 are ignored. Read: the selected entry, 0 when
    // none is selected.
    int32_t PortNo() const;
    void SetPortNo(int32_t Value);

    bool UsbMode() const;
    // Rescans the USB ports; polls every 2000 ms while none is listed.
    void UsbScan();
    void cbUseUsbClick();
    // The notes on the selected serial port (not installed, not available,
    // USB) in the message area.
    void rgCOMClick();

protected:
    void FormActivate() override;
    void bbtnOKClick() override;

private:
    void FillSerialList();
    bool UsbSelectionAccepted();
    bool SerialSelectionAccepted();
    // Runs a handler of a click or tick; a discovery failure ends it with a
    // warning box instead of leaving the event loop.
    void Guarded(const std::function<void()>& handler);

    TzPortSource FSource;
    bool FScanning = false;
};

// Shows the serial port dialog for PortNo; on OK PortNo becomes the chosen
// port and the result is true, on Cancel nothing changes.
bool SelectComPort(int32_t& PortNo, QWidget* parent = nullptr, TzPortSource Source = DefaultPortSource());

// The port check's prompts with windows: an information box and the serial
// port dialog.
TzComPortPrompts WindowedComPortPrompts(QWidget* parent = nullptr, TzPortSource Source = DefaultPortSource());

} // namespace krt
