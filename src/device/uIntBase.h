#pragma once
// Coded enumerations: small device values whose position in a list of texts is
// the value itself. Value 0 always stands for "no value" or "not supported".
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace krt {

class TuIntegerBaseTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TuIntegerBaseType {
public:
    TuIntegerBaseType();
    virtual ~TuIntegerBaseType() = default;

    int Count() const { return static_cast<int>(FTypesStringList.size()); }

    std::vector<std::string>& TypesStringList() { return FTypesStringList; }
    const std::vector<std::string>& TypesStringList() const { return FTypesStringList; }

    const std::string& ChildModuleClassName() const { return FChildModuleClassName; }
    void SetChildModuleClassName(std::string name) { FChildModuleClassName = std::move(name); }

    bool OutOfBounds(int Index) const;
    bool IsValid(int Index) const;
    // Raises TuIntegerBaseTypeError naming the index and the calling routine.
    void CheckRecsBounds(int Index, std::string_view Rtn) const;
    [[noreturn]] void Error(std::string_view Msg) const;

    // "Unknown : <index>" for a value without an entry.
    std::string GetTypeText(int Index) const;
    // "<index>-not found" (translated suffix) for a value without an entry.
    std::string GetText(int Index) const;
    // "<value> - <text>", or GetText's not-found text unchanged.
    std::string GetTextWithValue(int AValue) const;
    // First value whose text matches, ignoring surrounding blanks, control
    // characters and letter case; -1 when none does.
    int IndexOf(std::string_view IntegerBaseType) const;
    void GetTypeStrings(std::vector<std::string>& iTstr) const;

protected:
    // Entries of derived enumerations pass through the language table once,
    // when the object is made.
    void AddTranslatedEntry(std::string_view text);

private:
    std::vector<std::string> FTypesStringList;
    std::string FChildModuleClassName;
};

} // namespace krt
