// Feeds arbitrary bytes to the INI reader as a file, runs every reader and
// one write, and checks that the write did what it promises.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/IniFile.h"

namespace {

const std::string& ScratchFile()
{
    static const std::string path = [] {
        // tmpfs where there is one: the write fsyncs, which is slow on disk.
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/fuzz-ini-XXXXXX";
        if (!mkdtemp(pattern.data()))
            abort();
        return std::string(pattern) + "/fuzz.ini";
    }();
    return path;
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = ScratchFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    krt::IniFile ini(path);
    const auto sectionsBefore = ini.ReadSections();
    std::string section = "Fuzz";
    std::string key = "Key";
    if (!sectionsBefore.empty()) {
        section = sectionsBefore.front();
        const auto keys = ini.ReadSection(section);
        for (const auto& [name, value] : ini.ReadSectionValues(section)) {
            Check(ini.ValueExists(section, name));
            Check(ini.ReadString(section, name, "") == value);
            ini.ReadInteger(section, name, 0);
            ini.ReadBool(section, name, false);
        }
        if (!keys.empty())
            key = keys.front();
    }
    ini.SectionExists(section);

    try {
        ini.WriteString(section, key, "fuzz-value");
    } catch (const std::invalid_argument&) {
        return 0; // a name that cannot be stored is refused, not written
    }
    Check(ini.ReadString(section, key, "") == "fuzz-value");
    const auto sectionsAfter = ini.ReadSections();
    if (sectionsBefore.empty())
        Check(sectionsAfter.size() == 1);
    else
        Check(sectionsAfter == sectionsBefore);
    return 0;
}
