/*
 * Keeps, per hardware id in a map, the last read that saved a wand's records without clearing it.
 * SameRecords returns it only for an equal record list, Remember overwrites it with Noted reset to
 * false, and Forget drops it.
 */
#include "session/UnclearedReads.h"

#include <utility>

namespace krt {

TzUnclearedReads::Read* TzUnclearedReads::SameRecords(const std::string& HardwareId,
                                                      const std::vector<std::string>& Records)
{
    const auto found = FReads.find(HardwareId);
    if (found == FReads.end() || found->second.Records != Records)
        return nullptr;
    return &found->second;
}

void TzUnclearedReads::Remember(const std::string& HardwareId, std::vector<std::string> Records, std::string FileName)
{
    FReads[HardwareId] = Read{std::move(Records), std::move(FileName), false};
}

void TzUnclearedReads::Forget(const std::string& HardwareId)
{
    FReads.erase(HardwareId);
}

} // namespace krt
