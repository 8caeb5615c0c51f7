#pragma once
// Where the installation lives and where running processes meet.
#include <string>
#include <vector>

namespace krt {

// The application directory, always ending with "/": the directory set by
// SetApplicationDirectory (the --home option), else $KRTAR_HOME, else the
// user's DefaultApplicationDirectory. Relative settings are made absolute.
// The program's own directory is never the application directory unless
// named: an installed program may not write there.
std::string ApplicationDirectory();
// Overrides the application directory for the rest of the process; an empty
// text returns to the environment and the default directory.
void SetApplicationDirectory(const std::string& directory);

// The directory named by --home or $KRTAR_HOME, ending with "/"; empty when
// the default directory is in use.
std::string ExplicitApplicationDirectory();

// $XDG_DATA_HOME/krtar/ (an absolute $XDG_DATA_HOME only), else
// ~/.local/share/krtar/; the home directory is $HOME, else the account's.
std::string DefaultApplicationDirectory();

// The installation's read-only data directories, each ending with "/", in
// the order they are searched: ../share/krtar/ beside the executable's
// directory (so that a moved installation finds its own data), then the data
// directory the program was built for; $KRTAR_DATA_DIR alone when it is set
// (a build tree: KRTAR_DATA_DIR=dist). Missing directories are listed too.
std::vector<std::string> InstalledDataDirectories();

// Path of a read-only file of the installation (Version.ini, pictures,
// icons/...): in the application directory when it is there, so that a user
// can replace it, else in the first installed data directory that has it,
// else the application directory's path (which then does not exist).
std::string FindReadOnlyFile(const std::string& relativePath);

// Path of relativePath in the first installed data directory that has it;
// empty when none has.
std::string FindInstalledDataFile(const std::string& relativePath);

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
