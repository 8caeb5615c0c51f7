/*
 * Turns device and wand command bytes into translated names and sends progress texts to the
 * session window's label. DeviceCommandName picks a device name by fixed code ranges.
 * WandCommandName searches a table of inclusive ranges. DeviceCmdText joins the two names into a
 * one- or two-line text. ShowDeviceCmd switches between the spaced and unspaced layout after every
 * second call, using Odd and OddTimes. Each Show method does nothing while no label is set.
 */
#include "link/Dtudsply.h"

#include <array>
#include <string_view>

#include "support/Language.h"

namespace krt {

namespace {

// An inclusive code range and its untranslated name; in the table, the first range that holds a
// code decides its name.
struct WandCommandRange {
    uint8_t first;
    uint8_t last;
    std::string_view name;
};

constexpr std::string_view NotUsed = "Not used";

constexpr std::array<WandCommandRange, 39> WandCommandNames = {{
    {0, 0, ""},
    {10, 10, "Getting Wand Schedule"},
    {11, 11, "Getting Wand Data"},
    {12, 12, "Getting Wand Historical Data"},
    {13, 13, "Setting Wand Time"},
    {14, 14, "Setting Wand Data"},
    {15, 15, "Setting Wand Software ID"},
    {16, 16, "Setting Wand Hardware ID"},
    {17, 26, NotUsed},
    {32, 32, "Toggling the Speaker"},
    {33, 33, "Getting Battery Statistics"},
    {34, 34, "Clearing Battery Statistics"},
    {48, 48, NotUsed},
    {57, 57, NotUsed},
    {150, 150, "Getting Device Statistics"},
    {151, 151, "Setting Device AutoDial String"},
    {152, 152, "Setting Device Modem Initilization String"},
    {153, 153, "Setting Device Software ID"},
    {154, 154, "Setting Device Hardware ID"},
    {155, 155, "Beeping the Device"},
    {156, 156, "Double Beeping the Device"},
    {157, 157, "Quad Beeping the Device "},
    {158, 158, "Buzzing the Device"},
    {159, 159, "Sending PC Button/Tag text to Device"},
    {160, 160, "Sending PC Message to Device"},
    {161, 161, "Ending Session"},
    {243, 243, "Resetting Wand Statistics"},
    {244, 244, "Getting Wand Statistics"},
    {245, 245, "Double Beeping the Wand"},
    {246, 246, "Clearing Wand Program"},
    {247, 247, "Clearing Wand Data"},
    {248, 248, "Getting Wand Status - 2"},
    {249, 249, "Writing Wand AutoDial String"},
    {250, 250, "Reading Wand AutoDial String"},
    {251, 251, "Quad Beeping the Wand"},
    {252, 252, "Beeping the Wand"},
    {253, 253, "Getting Wand Historical Data"},
    {254, 254, "Getting Wand Data"},
    {255, 255, "Getting Wand Status - 1"},
}};

// A command text shows two blanks after each colon while the spaced layout
// is in use, one otherwise.
std::string DeviceCmdText(const std::string& D, const std::string& W, bool spaced)
{
    // The extra blank that follows each colon in the spaced layout.
    const std::string S = spaced ? " " : "";
    const std::string E = Translate("Executing Command") + ": ";
    // With no device name, the wand name alone goes on the second line under the "Executing
    // Command:" heading; the next branch does the same with only a device name.
    if (D.empty())
        return E + '\r' + S + W + "... ";
    if (W.empty())
        return E + '\r' + S + D + "... ";
    return Translate("Device Command") + ": " + S + D + '\r' + Translate("Wand Command") + ": " + S + W + "... ";
}

} // namespace

std::string TzDTUDisplay::DeviceCommandName(uint8_t DevCmd)
{
    // Codes 0 and 2..6 fall through every test and give an empty name, so only the wand part
    // shows. For example, 9 gives "Writing Button Data" and 14 gives "Unknown Device Command :
    // 14".
    if (DevCmd == 1)
        return Translate("Getting Wand Data");
    if (DevCmd == 7 || (DevCmd >= 11 && DevCmd <= 13))
        return Translate("Getting button Data");
    if (DevCmd >= 8 && DevCmd <= 10)
        return Translate("Writing Button Data");
    if (DevCmd >= 14)
        return Translate("Unknown Device Command : ") + std::to_string(DevCmd);
    return "";
}

std::string TzDTUDisplay::WandCommandName(uint8_t WndCmd)
{
    for (const WandCommandRange& range : WandCommandNames) {
        if (WndCmd >= range.first && WndCmd <= range.last)
            return range.name.empty() ? std::string() : Translate(range.name);
    }
    return Translate("Unknown Wand Command : ") + std::to_string(WndCmd);
}

void TzDTUDisplay::ShowProgress(const std::string& Msg)
{
    if (FProgressLabel != nullptr)
        FProgressLabel->ShowText(Msg);
}

void TzDTUDisplay::ShowReadyForInput()
{
    // The label is checked first so that no text is translated while the display is off.
    if (FProgressLabel != nullptr)
        ShowProgress(Translate("Ready to Communicate"));
}

void TzDTUDisplay::ShowCommunicationsEnded()
{
    if (FProgressLabel != nullptr)
        ShowProgress(Translate("Communications Ended"));
}

void TzDTUDisplay::ShowDeviceCmd(uint8_t DevCmd, uint8_t WndCmd)
{
    if (FProgressLabel == nullptr)
        return;
    // Odd starts false, so the first two calls use the spaced layout. Trace: call 1 sets OddTimes
    // to 1; call 2 sets it to 2, flips Odd to true and resets the count; calls 3 and 4 are
    // unspaced.
    ShowProgress(DeviceCmdText(DeviceCommandName(DevCmd), WandCommandName(WndCmd), !Odd));
    ++OddTimes;
    if (OddTimes > 1) {
        Odd = !Odd;
        OddTimes = 0;
    }
}

} // namespace krt
