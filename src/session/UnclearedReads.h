#pragma once
// TzUnclearedReads: what the reader remembers of reads that saved a wand's
// records without clearing the wand (its clear failed or was aborted, or
// fewer records arrived than it reported). Such a wand still holds the
// records; left in the downloader, every cycle would read and save them
// again. Per wand (hardware id) the last such read is kept: its records and
// the file they went to, so that the same records are not written again.
//
// The memory belongs to its owner (the activity loop keeps one for its whole
// life) and is not stored: after a restart the first read of such a wand
// saves its records once more.

#include <map>
#include <string>
#include <vector>

namespace krt {

class TzUnclearedReads {
public:
    struct Read {
        std::vector<std::string> Records;
        std::string FileName;
        // "Records already saved in" has been logged for this read.
        bool Noted = false;
    };

    // The remembered read of this wand when it saved exactly these records
    // (same records in the same order); nullptr otherwise.
    Read* SameRecords(const std::string& HardwareId, const std::vector<std::string>& Records);
    // The wand's records were saved in FileName and the wand was not cleared;
    // replaces what was remembered of it.
    void Remember(const std::string& HardwareId, std::vector<std::string> Records, std::string FileName);
    // The wand was cleared.
    void Forget(const std::string& HardwareId);
    bool Empty() const { return FReads.empty(); }

private:
    std::map<std::string, Read> FReads;
};

} // namespace krt
