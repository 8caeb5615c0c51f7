/*
 * Wildcard matching of texts and file masks. TzWildMatch splits a pattern once into the part
 * before the first star, the part after the last star and the pieces between, and decodes them
 * into code points; WildMatch then tests the two ends at fixed places and looks for each middle
 * piece leftmost and in order. TzFileMatch tests a mask's directory part as a case-folded prefix
 * and its base and extension with one TzWildMatch each. TzFileMatchList matches when any of its
 * masks matches.
 */
#include "support/ZMatch.h"
#include "support/TextUtil.h"

#include <algorithm>

namespace krt {

namespace {

// Decodes UTF-8 into code points. A byte that does not start a valid
// sequence becomes 0xDC00 + byte (a value valid UTF-8 never yields), so
// arbitrary file names still match byte for byte.
std::u32string DecodeUtf8(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
        }
        // A sequence cut off by the end of the text is invalid.
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values above U+10FFFF are invalid.
        if (valid && ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                      (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            // Only the lead byte is replaced and skipped; the bytes after it are decoded afresh,
            // so 0xE2 0x41 0x42 gives 0xDCE2, 'A', 'B'.
            out.push_back(0xDC00 + lead);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

char32_t FoldAscii(char32_t c)
{
    return (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c;
}

// One pattern character against one text character.
bool CharMatches(char32_t patternChar, char32_t textChar)
{
    // "?" takes any one code point, including one made from an invalid byte; only ASCII letters
    // are folded, so other letters must match exactly.
    return patternChar == U'?' || FoldAscii(patternChar) == FoldAscii(textChar);
}

// Precondition: pos + piece.size() <= text.size(); every caller checks the lengths before calling.
bool PieceMatchesAt(std::u32string_view text, std::size_t pos, std::u32string_view piece)
{
    for (std::size_t k = 0; k < piece.size(); ++k)
        if (!CharMatches(piece[k], text[pos + k]))
            return false;
    return true;
}

// Position just after the first occurrence of piece in text, or npos.
std::size_t FindPieceEnd(std::u32string_view text, std::u32string_view piece)
{
    if (piece.size() > text.size())
        return std::u32string_view::npos;
    // Starts are tried from the left, so the leftmost occurrence is used; that leaves the most
    // room for the pieces that must follow it.
    for (std::size_t pos = 0; pos + piece.size() <= text.size(); ++pos)
        if (PieceMatchesAt(text, pos, piece))
            return pos + piece.size();
    return std::u32string_view::npos;
}

} // namespace

void TzWildMatch::SetPattern(std::string_view xPattern)
{
    pattern_ = std::string(xPattern);
    includeList_.clear();
    // For "a*bc**d*e": the first star is at 1 and the last at 7, so BeginBy is "a", EndBy is "e"
    // and the middle "*bc**d*" gives the pieces "bc" and "d".
    const auto firstStar = xPattern.find('*');
    anyTail_ = !xPattern.empty() && xPattern.back() == '*';
    if (firstStar == std::string_view::npos) {
        // Without a star the whole pattern is BeginBy and, as AnyTail is false, WildMatch then
        // needs a text of exactly its length.
        beginBy_ = pattern_;
        endBy_.clear();
    } else {
        const auto lastStar = xPattern.rfind('*');
        beginBy_ = std::string(xPattern.substr(0, firstStar));
        endBy_ = std::string(xPattern.substr(lastStar + 1));
        std::string_view middle = xPattern.substr(firstStar, lastStar - firstStar + 1);
        while (!middle.empty()) {
            const auto star = middle.find('*');
            // A star at the very start of the rest marks an empty piece, as between "**", and it
            // is not stored.
            if (star != 0)
                includeList_.emplace_back(middle.substr(0, star));
            if (star == std::string_view::npos)
                break;
            middle.remove_prefix(star + 1);
        }
    }
    beginBy32_ = DecodeUtf8(beginBy_);
    endBy32_ = DecodeUtf8(endBy_);
    includeList32_.clear();
    for (const auto& piece : includeList_)
        includeList32_.push_back(DecodeUtf8(piece));
}

bool TzWildMatch::WildMatch(std::string_view xString) const
{
    if (pattern_.empty() && xString.empty())
        return true;
    // A pattern made only of stars matches any text; an empty pattern also reaches this line,
    // because all its pieces are empty.
    if (beginBy32_.empty() && endBy32_.empty() && includeList32_.empty())
        return true;
    const std::u32string text = DecodeUtf8(xString);
    // The text must hold the prefix and the suffix without overlap: pattern "ab*ba" needs at least
    // four code points, so "aba" fails although it starts with "ab" and ends with "ba".
    if (text.size() < beginBy32_.size() + endBy32_.size())
        return false;
    if (!PieceMatchesAt(text, 0, beginBy32_))
        return false;

    // The tail test on what follows BeginBy.
    const std::size_t restLength = text.size() - beginBy32_.size();
    // When an empty suffix meets a non-empty rest, the pattern either ends in a star, so anything
    // may follow, or has no star at all, so the extra characters make it fail.
    if (!(restLength == 0 && endBy32_.empty())) {
        if (endBy32_.empty()) {
            if (!anyTail_)
                return false;
        } else if (!PieceMatchesAt(text, text.size() - endBy32_.size(), endBy32_)) {
            return false;
        }
    }

    std::u32string_view middle(text);
    // The middle pieces are searched only between prefix and suffix, so they cannot reuse
    // characters already matched there.
    middle = middle.substr(beginBy32_.size(), restLength - endBy32_.size());
    for (const auto& piece : includeList32_) {
        const auto end = FindPieceEnd(middle, piece);
        if (end == std::u32string_view::npos)
            return false;
        // The next piece must start after this one ends, which keeps the pieces in pattern order.
        middle.remove_prefix(end);
    }
    return true;
}

std::pair<std::string_view, std::string_view> SplitBaseAndExtension(std::string_view fileName)
{
    // The last dot decides: "a.tar.gz" gives "a.tar" and "gz", and ".profile" gives an empty base
    // with the extension "profile".
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return {fileName, {}};
    return {fileName.substr(0, dot), fileName.substr(dot + 1)};
}

void TzFileMatch::SetMask(std::string_view xFileMask)
{
    const auto slash = xFileMask.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    filePath_ = std::string(xFileMask.substr(0, nameStart));
    fileMask_ = std::string(xFileMask.substr(nameStart));
    const auto [base, extension] = SplitBaseAndExtension(fileMask_);
    baseMatch_.SetPattern(base);
    extMatch_.SetPattern(extension);
}

bool TzFileMatch::FileMatch(std::string_view xFilePath, std::string_view xFileName) const
{
    // The directory is tested as a case-folded prefix, so it also takes files in deeper
    // directories; a mask without a directory part matches any directory.
    if (!filePath_.empty()) {
        if (xFilePath.size() < filePath_.size())
            return false;
        const auto folded = [](char c) { return static_cast<char>(FoldAscii(static_cast<unsigned char>(c))); };
        if (!std::equal(filePath_.begin(), filePath_.end(), xFilePath.begin(),
                        [&](char a, char b) { return folded(a) == folded(b); }))
            return false;
    }
    const auto [base, extension] = SplitBaseAndExtension(xFileName);
    // Base and extension are matched apart, so no star reaches across the last dot: "a*.txt"
    // matches "a.txt" but not "a.txt.bak".
    return baseMatch_.WildMatch(base) && extMatch_.WildMatch(extension);
}

void TzFileMatchList::Add(std::string_view xPattern)
{
    // The mask text is stored next to its compiled form for MaskText.
    fileMatchList_.emplace_back(std::string(xPattern), TzFileMatch(xPattern));
}

void TzFileMatchList::AssignMaskPatterns(std::string_view xMasks)
{
    Clear();
    while (true) {
        const auto bar = xMasks.find('|');
        // Without a further bar, substr takes the rest, so the last part goes through the same
        // steps; "*.log| |*.txt" gives two masks.
        const std::string_view part = TrimBlanks(xMasks.substr(0, bar));
        if (!part.empty())
            Add(part);
        if (bar == std::string_view::npos)
            break;
        xMasks.remove_prefix(bar + 1);
    }
}

bool TzFileMatchList::IsMatchMaskList(std::string_view xFilePath, std::string_view xFileName) const
{
    return std::any_of(fileMatchList_.begin(), fileMatchList_.end(),
                       [&](const auto& entry) { return entry.second.FileMatch(xFilePath, xFileName); });
}

} // namespace krt
