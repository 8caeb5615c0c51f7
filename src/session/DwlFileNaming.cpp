/*
 * Chooses names for new download files by advancing a text counter until a name is free, and
 * writes such files under the first free name. A TzCounterNamePattern gives the directory, prefix,
 * starting counter, whether to count once before the first try, and the extension. CounterNames
 * walks its candidates, which BuildFileName builds and IncrementCounterText advances.
 * NextFreeFileName only tests names with stat, while PublishUnderFreeName lets
 * DurableFile::TryPublishAs decide on each candidate.
 */
#include "session/DwlFileNaming.h"

#include "platform/DurableFile.h"
#include "support/TextUtil.h"

#include <sys/stat.h>

namespace krt {

namespace {

std::string FormatLocalTime(std::time_t now, const char* format)
{
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // strftime returns 0 when the text does not fit, so an overlong result would be empty; the
    // formats used here need at most 14 characters.
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

// Walks the names of one pattern in counting order.
class CounterNames {
public:
    explicit CounterNames(const TzCounterNamePattern& pattern) : pattern_(pattern), counter_(pattern.StartCounter)
    {
        // With CountFirst the starting counter itself is never tried: "Qz000" first gives QZ001.
        if (pattern_.CountFirst)
            Next();
    }
    std::string Current() const { return BuildFileName(pattern_.Dir, pattern_.Prefix + counter_, pattern_.Ext); }
    void Next() { counter_ = IncrementCounterText(counter_); }

private:
    // A reference, so the pattern must outlive the walker.
    const TzCounterNamePattern& pattern_;
    std::string counter_;
};

// The directory part of a full name, "/" included.
std::string DirectoryPartOf(const std::string& fullFileName)
{
    // With no '/' rfind gives npos, and npos + 1 wraps to 0, so the result is empty.
    return fullFileName.substr(0, fullFileName.rfind('/') + 1);
}

TzCounterNamePattern DwlPattern(std::string_view xDir, int xMode, std::time_t now)
{
    const std::string dir(xDir);
    const std::string ext(DwlFileExtension);
    // Mode 1 gives the six-digit date with A1, then A2 up to A9, then B0. Mode 3 gives QZ001
    // onward. Any other mode gives the 14-digit time stamp followed by 001 onward.
    switch (xMode) {
    case 1:
        return {dir, "", LocalShortDateText(now) + "A1", false, ext};
    case 3:
        return {dir, "", "Qz000", true, ext};
    default:
        return {dir, "", LocalTimeStampText(now) + "000", true, ext};
    }
}

} // namespace

std::string IncrementCounterText(std::string_view Text)
{
    const std::string upper = UpperAscii(Text);
    std::string result;
    char c = 'A';
    // For "QZ000" the last '0' becomes '1' and the walk stops, leaving result "1"; the untouched
    // "QZ00" is then prepended, giving "QZ001". For "A9" the '9' carries to '0' and the 'A'
    // becomes 'B', giving "B0".
    for (auto pos = upper.size(); pos-- > 0;) {
        c = upper[pos];
        if (static_cast<unsigned char>(c) > 'Z')
            c = 'Z';
        else if (c < '0')
            c = '0';
        if (c == '9') {
            c = '0';
        } else if (c == 'Z') {
            c = 'A';
        } else {
            ++c;
            break;
        }
        result.insert(result.begin(), c); // carried: go on to the left
    }
    // After a break this inserts the incremented character. When every position carried, it
    // inserts the carried '0' or 'A' once more, so "99" becomes "000" and empty text becomes "A".
    result.insert(result.begin(), c);
    if (result.size() >= upper.size())
        return result;
    return upper.substr(0, upper.size() - result.size()) + result;
}

std::string BuildFileName(std::string_view xDir, std::string_view xName, std::string_view xExt)
{
    std::string name(TrimBlanksAndLineEnds(xDir));
    // An empty directory becomes "/", and an empty extension still leaves a trailing dot.
    if (name.empty() || name.back() != '/')
        name += '/';
    name += xName;
    const std::string_view ext = TrimBlanksAndLineEnds(xExt);
    if (ext.empty() || ext.front() != '.')
        name += '.';
    name += ext;
    return name;
}

std::string LocalTimeStampText(std::time_t now)
{
    return FormatLocalTime(now, "%Y%m%d%H%M%S");
}

std::string LocalShortDateText(std::time_t now)
{
    return FormatLocalTime(now, "%y%m%d");
}

bool FileNameTaken(const std::string& fullFileName)
{
    struct stat info {};
    // A directory of that name does not block the name.
    return ::stat(fullFileName.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string NextFreeFileName(const TzCounterNamePattern& pattern)
{
    CounterNames names(pattern);
    // There is no limit; the walk goes on for as long as candidates are taken.
    while (FileNameTaken(names.Current()))
        names.Next();
    return names.Current();
}

std::string PublishUnderFreeName(DurableFile& file, const TzCounterNamePattern& pattern)
{
    for (CounterNames names(pattern);; names.Next()) {
        const std::string candidate = names.Current();
        if (file.TryPublishAs(candidate))
            return candidate;
    }
}

std::string NextTimeStampName(std::string_view xDir, std::string_view xExt, std::time_t now)
{
    const std::string fullName =
        NextFreeFileName({std::string(xDir), "", LocalTimeStampText(now) + "000", true, std::string(xExt)});
    return fullName.substr(fullName.rfind('/') + 1);
}

std::string NextDayLetterName(std::string_view xDir, std::string_view xExt, std::time_t now)
{
    const std::string fullName =
        NextFreeFileName({std::string(xDir), "", LocalShortDateText(now) + "A1", false, std::string(xExt)});
    const std::string name = fullName.substr(fullName.rfind('/') + 1);
    // Drops both the directory and the extension, leaving, for example, the date followed by A1.
    return name.substr(0, name.rfind('.'));
}

std::string NextPrefixCounterName(std::string_view xPrefix, std::string_view xDir, std::string_view xExt)
{
    // The prefix goes through the counter rule here, so "Qz" comes out as
    // "QZ" (QZ001.DWL).
    return NextFreeFileName({std::string(xDir), "", std::string(xPrefix) + "000", true, std::string(xExt)});
}

std::string NewDwlFileName(std::string_view xDir, int xMode, std::time_t now)
{
    return NextFreeFileName(DwlPattern(xDir, xMode, now));
}

std::string WriteNewDwlFile(std::string_view xDir, int xMode, const TzDwlFileWrite& write, std::time_t now)
{
    const TzCounterNamePattern pattern = DwlPattern(xDir, xMode, now);
    // In the target directory itself: naming it is a link, never a copy.
    DurableFile file = DurableFile::CreateUnnamed(DirectoryPartOf(CounterNames(pattern).Current()));
    write(file);
    const std::string name = PublishUnderFreeName(file, pattern);
    file.Close();
    return name;
}

} // namespace krt
