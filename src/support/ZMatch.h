#pragma once
// Wildcard matching of texts and file names.
//
// "*" stands for any run of characters (also none), "?" for exactly one
// character, every other character for itself; ASCII letters match without
// regard to case. Texts are UTF-8 and "?" takes one whole character (code
// point), not one byte. Wildcards mean something only in the pattern.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krt {

class TzWildMatch {
public:
    TzWildMatch() = default;
    explicit TzWildMatch(std::string_view xPattern) { SetPattern(xPattern); }

    void SetPattern(std::string_view xPattern);
    bool WildMatch(std::string_view xString) const;

    const std::string& Pattern() const { return pattern_; }
    // The pattern before its first "*" (all of it when it has none).
    const std::string& BeginBy() const { return beginBy_; }
    // The pattern after its last "*" (empty without "*" or with a final "*").
    const std::string& EndBy() const { return endBy_; }
    // The non-empty pieces between the first and the last "*", in order.
    const std::vector<std::string>& IncludeList() const { return includeList_; }
    // The pattern ends in "*".
    bool AnyTail() const { return anyTail_; }

private:
    std::string pattern_;
    std::string beginBy_;
    std::string endBy_;
    std::vector<std::string> includeList_;
    bool anyTail_ = false;
    // The same pieces as code points, ready for matching.
    std::u32string beginBy32_;
    std::u32string endBy32_;
    std::vector<std::u32string> includeList32_;
};

// One file mask such as "KrtAr_*.Log" or "/var/log/*.txt": an optional
// directory part, then a base pattern and an extension pattern matched
// separately (the extension is what follows the last ".").
class TzFileMatch {
public:
    TzFileMatch() = default;
    explicit TzFileMatch(std::string_view xFileMask) { SetMask(xFileMask); }

    void SetMask(std::string_view xFileMask);
    // xFilePath is the directory of the file (ending with "/"), xFileName its
    // name without directory.
    bool FileMatch(std::string_view xFilePath, std::string_view xFileName) const;

    // The mask's directory part up to and including its last "/" (empty
    // when it has none) and its file-name part.
    const std::string& FilePath() const { return filePath_; }
    const std::string& FileMask() const { return fileMask_; }
    const TzWildMatch& BaseMatch() const { return baseMatch_; }
    const TzWildMatch& ExtMatch() const { return extMatch_; }

private:
    TzWildMatch baseMatch_;
    TzWildMatch extMatch_;
    std::string fileMask_;
    std::string filePath_;
};

// Several file masks, given one by one or as one "|"-separated text.
class TzFileMatchList {
public:
    // Adds one mask exactly as given.
    void Add(std::string_view xPattern);
    // Replaces every mask by the parts of xMasks between "|", trimmed of
    // blanks; empty parts are left out.
    void AssignMaskPatterns(std::string_view xMasks);
    void Clear() { fileMatchList_.clear(); }
    int Count() const { return static_cast<int>(fileMatchList_.size()); }
    // The mask text of entry index (0 .. Count() - 1).
    const std::string& MaskText(int index) const { return fileMatchList_.at(index).first; }

    // True when any mask matches; false for an empty list.
    bool IsMatchMaskList(std::string_view xFilePath, std::string_view xFileName) const;

private:
    std::vector<std::pair<std::string, TzFileMatch>> fileMatchList_;
};

// Splits a file name at its last "." into base and extension (without the
// dot); a name without a dot is all base.
std::pair<std::string_view, std::string_view> SplitBaseAndExtension(std::string_view fileName);

} // namespace krt
