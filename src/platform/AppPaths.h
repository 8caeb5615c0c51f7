#pragma once
// Where the installation lives and where running processes meet.
#include <string>

namespace krt {

// The application directory, always ending with "/": the directory set by
// SetApplicationDirectory (the --home option), else $KRTAR_HOME, else the
// directory of the executable. Relative settings are made absolute.
std::string ApplicationDirectory();
// Overrides the application directory for the rest of the process; an empty
// text returns to the environment and the executable's directory.
void SetApplicationDirectory(const std::string& directory);

// The directory of the running executable, ending with "/".
std::string ExecutableDirectory();

// The private per-user runtime directory, ending with "/": $KRTAR_RUNTIME_DIR,
// else $XDG_RUNTIME_DIR/quorzan, else /tmp/quorzan-<uid>. Created with mode
// 0700 when missing. Only a directory of our own is trusted: wider
// permissions are narrowed to 0700, while a symbolic link, a non-directory
// or another user's directory raise std::system_error (EPERM / ENOTDIR).
std::string RuntimeDirectory();

// Creates directory (one level) with mode 0700, or checks and repairs an
// existing one as described for RuntimeDirectory. Throws std::system_error.
void EnsurePrivateDirectory(const std::string& directory);

// directory with a "/" appended when it does not end with one.
std::string WithTrailingSlash(std::string directory);

} // namespace krt
