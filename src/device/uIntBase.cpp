/*
 * Keeps a list of texts whose positions are the coded values. Lookups by value return the text or
 * a fallback string, IndexOf maps a text back to its value by trimmed, case-folded comparison, and
 * errors raise TuIntegerBaseTypeError prefixed with the class name the derived type set.
 */
#include "device/uIntBase.h"

#include "device/TextRules.h"
#include "support/Language.h"
#include "support/TextUtil.h"

namespace krt {

namespace {

// Error messages use CR to separate their lines.
constexpr char kCarriageReturn = '\r';

// Entries are usually translated texts: fold letter case the way the
// translation table does when it matches its keys.
std::string MatchKey(std::string_view text)
{
    return FoldCaseForMatch(TrimBlanksAndControls(text));
}

} // namespace

TuIntegerBaseType::TuIntegerBaseType() : FChildModuleClassName("TuIntegerBaseType") {}

bool TuIntegerBaseType::OutOfBounds(int Index) const
{
    return Index < 0 || Index >= Count();
}

bool TuIntegerBaseType::IsValid(int Index) const
{
    // Value 0 is in range but never valid, since it stands for no value.
    return !OutOfBounds(Index) && Index != 0;
}

void TuIntegerBaseType::CheckRecsBounds(int Index, std::string_view Rtn) const
{
    if (!OutOfBounds(Index))
        return;
    Error(Translate("Index out of bounds :") + std::to_string(Index) + kCarriageReturn + Translate("in rtn: ") +
          std::string(Rtn));
}

void TuIntegerBaseType::Error(std::string_view Msg) const
{
    throw TuIntegerBaseTypeError(Translate("in Class: ") + FChildModuleClassName + Translate(" Error:") +
                                 kCarriageReturn + std::string(Msg));
}

std::string TuIntegerBaseType::GetTypeText(int Index) const
{
    if (OutOfBounds(Index))
        return "Unknown : " + std::to_string(Index);
    return FTypesStringList[static_cast<size_t>(Index)];
}

std::string TuIntegerBaseType::GetText(int Index) const
{
    if (OutOfBounds(Index))
        return std::to_string(Index) + Translate("-not found");
    return FTypesStringList[static_cast<size_t>(Index)];
}

std::string TuIntegerBaseType::GetTextWithValue(int AValue) const
{
    std::string text = GetText(AValue);
    // A not-found text is recognised by its translated suffix and returned without a value prefix.
    if (text.find(Translate("-not found")) != std::string::npos)
        return text;
    return std::to_string(AValue) + " - " + text;
}

int TuIntegerBaseType::IndexOf(std::string_view IntegerBaseType) const
{
    // The wanted key is folded once and each entry is folded per comparison; among duplicate texts
    // the lowest value wins.
    const std::string wanted = MatchKey(IntegerBaseType);
    for (int i = 0; i < Count(); ++i) {
        if (MatchKey(FTypesStringList[static_cast<size_t>(i)]) == wanted)
            return i;
    }
    return -1;
}

void TuIntegerBaseType::GetTypeStrings(std::vector<std::string>& iTstr) const
{
    // Entries are appended after whatever the caller's list already holds.
    iTstr.insert(iTstr.end(), FTypesStringList.begin(), FTypesStringList.end());
}

void TuIntegerBaseType::AddTranslatedEntry(std::string_view text)
{
    FTypesStringList.push_back(Translate(text));
}

} // namespace krt
