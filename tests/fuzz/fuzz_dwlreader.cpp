// Random download files into the reader; every line also goes through the
// line check alone. A scrambled line that the check accepts must scramble
// back to exactly itself with the seed it carries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/DwlReader.h"
#include "device/ZWritDwl.h"

namespace {

void CheckLine(std::string_view line)
{
    std::string plain;
    std::string problem;
    if (krt::UnscrambleDwlLine(line, plain, problem)) {
        if (plain.size() > krt::MaxScrambledLineLength)
            __builtin_trap();
        const auto seed = static_cast<int32_t>(std::stol(std::string(line.substr(0, 7))));
        if (krt::ScrambleDwlLine(plain, seed) != line)
            __builtin_trap();
    } else if (problem.empty() || !plain.empty()) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const krt::DwlContents contents = krt::ReadDwlText(text);
    for (const krt::DwlProblem& problem : contents.Problems) {
        if (problem.LineNumber < 1 || problem.LineNumber > static_cast<int>(contents.Lines.size()))
            __builtin_trap();
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        CheckLine(line);
        start = end + 1;
    }
    return 0;
}
