// Random button memories through the decoders: they must describe anything a
// button can hold without failing, and their results must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/Dtumisc.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

// Input: one flags byte (bit 0 formatted, bit 1 parking meter mode), the
// 8-character ROM identifier, then the memory text. Short inputs give short
// identifiers, which the decoders must take too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool formatted = (data[0] & 1) != 0;
    const bool parkingMeterMode = (data[0] & 2) != 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string romId = input.substr(0, 8);
    const std::string ram = input.size() > 8 ? input.substr(8) : std::string();

    std::string value;
    std::string description;
    const bool described = krt::DescribeButtonData(romId, ram, formatted, value, description, parkingMeterMode);
    Require(!description.empty());
    Require(described != krt::IsButtonWithoutRam(romId));
    Require(value.size() <= ram.size());

    Require(krt::ButtonDescriptionLine(romId, ram, formatted, parkingMeterMode) == (described ? description : ""));
    const std::string id = krt::ButtonIdText(romId, ram, formatted, parkingMeterMode);
    Require(id == (described ? value : krt::RomIdToHex(romId)));

    std::vector<std::string> values;
    std::vector<std::string> captions;
    krt::ButtonDataToLists(romId, ram, formatted, values, captions, parkingMeterMode);
    Require(values.size() == captions.size());
    Require(captions.size() <= 4);
    return 0;
}
