#pragma once
// TzDTUDisplay: the one- or two-line progress text of the download session
// window (which device and wand command runs, ready, ended).

#include <cstdint>
#include <string>

namespace krt {

// Where the progress text goes: the session window's label implements it.
// Texts of two lines separate them with a carriage return (character 13);
// the label shows it as a line break.
class TzProgressLabel {
public:
    virtual ~TzProgressLabel() = default;
    // Replaces the text and repaints at once.
    virtual void ShowText(const std::string& Text) = 0;
};

class TzDTUDisplay {
public:
    TzProgressLabel* ProgressLabel() const { return FProgressLabel; }
    // Not owned; nullptr turns the display off.
    void SetProgressLabel(TzProgressLabel* Label) { FProgressLabel = Label; }

    void ShowProgress(const std::string& Msg);
    void ShowReadyForInput();
    void ShowCommunicationsEnded();
    // Names the device and wand command. Two calls in a row use the layout
    // with a blank after each colon, the next two the one without, and so on:
    // a repeated command visibly changes, showing that the link is alive.
    void ShowDeviceCmd(uint8_t DevCmd, uint8_t WndCmd);

    // The names shown by ShowDeviceCmd (translated; empty where none is shown).
    static std::string DeviceCommandName(uint8_t DevCmd);
    static std::string WandCommandName(uint8_t WndCmd);

private:
    TzProgressLabel* FProgressLabel = nullptr;
    bool Odd = false;
    int32_t OddTimes = 0;
};

} // namespace krt
