#pragma once
// The serial port dialog: a serial port or a USB serial port for the
// downloader, asked for when no port is configured; and the port check that
// runs before every cycle of the activity loop.
#include <cstdint>
#include <functional>
#include <string>

#include "config_ui/PortDialog.h"
#include "config_ui/PortDiscovery.h"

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
bool SelectComPort(int32_t& PortNo, QWidget* parent = nullptr);

// What EnsureComPortSetUp does with the user. Empty members take the
// defaults: with a display the information box and SelectComPort; without
// one (a headless reader) the text goes to Log and no port can be chosen.
struct TzComPortPrompts {
    std::function<void(const std::string& Text)> Inform;
    std::function<bool(int32_t& PortNo)> SelectComPort;
    std::function<void(const std::string& Text)> Log;
    // Whether boxes and dialogs can be shown (default: HasDisplay).
    std::function<bool()> DisplayAvailable;
};

// True at once when PortNo is not 0. Otherwise "Please set up COM port
// before using hardware." and the port dialog; a confirmed port is written
// to FileName under Section and Key (both trimmed) and gives true, a
// cancelled one false (the activity then ends). Throws std::system_error
// when the file cannot be written.
bool EnsureComPortSetUp(int32_t& PortNo, const std::string& FileName, const std::string& Section,
                        const std::string& Key, const TzComPortPrompts& Prompts = {});

// Whether windows can be shown (a QApplication runs, not only a core one).
bool HasDisplay();

} // namespace krt
