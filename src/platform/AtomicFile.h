#pragma once
// Whole-file reads and crash-safe whole-file replacement.
#include <optional>
#include <string>
#include <string_view>

namespace krt {

// The whole content of a file; std::nullopt when it does not exist or
// cannot be read (a directory, no permission, an I/O error).
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces the file at path by content so that a crash leaves either the old
// or the new file, never a mix: the content goes to a temporary file in the
// same directory, is fsync'ed and renamed over the target; the directory is
// synced afterwards so that the rename itself survives a power loss. An
// existing file keeps its permission bits; a symbolic link is followed, not
// replaced. Throws std::system_error on failure and leaves no temporary file.
void WriteFileAtomically(const std::string& path, std::string_view content);

} // namespace krt
