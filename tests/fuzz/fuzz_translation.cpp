// The translation table reader and the look-up over arbitrary table bytes.
#include "support/Language.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// Well-formed UTF-8 only: what the decoder hands out is shown in widgets.
bool IsWellFormedUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

bool IsBlankOrControlOnly(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x20)
            return false;
    }
    return true;
}

// Loads the bytes as the table in use, through an in-memory file.
bool LoadTableFromMemory(std::string_view bytes)
{
    static const int fd = ::memfd_create("table", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return false;
    return krt::LoadLanguageTable("/proc/self/fd/" + std::to_string(fd));
}

// Every key finds the translation of the first entry whose key folds alike.
void CheckLookUp(const krt::TranslationTable& table)
{
    std::unordered_map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < table.keys.size(); ++i)
        first.emplace(krt::FoldCaseForMatch(table.keys[i]), i);
    for (const std::string& key : table.keys) {
        const std::string translated = krt::Translate(key);
        if (IsBlankOrControlOnly(key)) {
            if (!translated.empty())
                std::abort();
            continue;
        }
        const std::string& expected = table.translations[first.at(krt::FoldCaseForMatch(key))];
        if (translated != (expected.empty() ? key : expected))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!IsWellFormedUtf8(krt::DecodeTableText(bytes)))
        std::abort();

    const krt::TranslationTable table = krt::ParseTranslationTable(bytes);
    if (table.keys.size() != table.translations.size())
        std::abort();
    for (const std::string& key : table.keys) {
        if (!key.empty() && (key.front() == ' ' || key.back() == ' '))
            std::abort(); // keys are stored without surrounding spaces
        (void)krt::FoldCaseForMatch(key);
    }
    if (LoadTableFromMemory(bytes))
        CheckLookUp(table);
    // The input itself as a text: the fold of arbitrary (also broken) UTF-8.
    (void)krt::Translate(bytes);
    (void)krt::IsArabicTableName(bytes);
    (void)krt::IsPartnerTablePath(bytes);
    return 0;
}
