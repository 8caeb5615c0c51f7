#pragma once
// The all-ports dialog of the main window's "&Communication Port" command:
// every installed and present port, the USB ones labelled, and first the
// automatic USB selection.
#include <cstdint>

#include "config_ui/PortDialog.h"
#include "settings/PortDiscovery.h"

namespace krt {

class TzRadioGroup;

class TZSelAllCom : public TzPortDialog {
    Q_OBJECT
public:
    explicit TZSelAllCom(QWidget* parent = nullptr, TzPortSource Source = DefaultPortSource());

    QPushButton* btnRefresh;
    TzRadioGroup* rgCom;

    // 1..99 COMn; 100 and above the automatic entry; 0 or less none. Read:
    // the number of the selected entry (the automatic entry resolves to the
    // single USB port + 100, else 100), 0 when none is selected.
    int32_t PortNo() const;
    void SetPortNo(int32_t Value);

    // Fills the list afresh (creation and "Refresh").
    void btnRefreshClick();

protected:
    void FormActivate() override;
    void bbtnOKClick() override;

private:
    int32_t EntryNumber(int index) const;
    std::vector<std::string> Entries() const;

    TzPortSource FSource;
};

// Shows the all-ports dialog for PortNo; on OK PortNo becomes the chosen
// number and the result is true.
bool SelectAnyComPort(int32_t& PortNo, QWidget* parent = nullptr, TzPortSource Source = DefaultPortSource());

} // namespace krt
