/*
 * Finds the two programs' executables by trying candidate paths in a fixed order, from the running
 * program's directory and the build-time relative directories, and takes the first one that access
 * reports as executable.
 */
#include "settings/ProgramPaths.h"

#include "platform/AppPaths.h"

#include <unistd.h>

#include <filesystem>
#include <initializer_list>

// Set by the build from the installation directories.
#ifndef KRT_PRIVATE_PROGRAM_DIR
#define KRT_PRIVATE_PROGRAM_DIR ""
#endif
#ifndef KRT_PRIVATE_PROGRAM_DIR_FROM_PROGRAM_DIR
// Relative to the program directory: from /usr/bin it reaches /usr/libexec/krtar.
#define KRT_PRIVATE_PROGRAM_DIR_FROM_PROGRAM_DIR "../libexec/krtar"
#endif
#ifndef KRT_PROGRAM_DIR_FROM_PRIVATE_PROGRAM_DIR
#define KRT_PROGRAM_DIR_FROM_PRIVATE_PROGRAM_DIR "../../bin"
#endif

namespace krt {

namespace {

// The first of the candidates that is an executable file; otherwise fallback.
std::string FirstExecutable(std::initializer_list<std::filesystem::path> candidates, const std::string& fallback)
{
    for (const std::filesystem::path& candidate : candidates) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal().string();
    }
    return fallback;
}

} // namespace

std::string ReaderProgramPath()
{
    const std::filesystem::path self = ExecutableDirectory();
    return FirstExecutable({self / kReaderProgram, self / KRT_PROGRAM_DIR_FROM_PRIVATE_PROGRAM_DIR / kReaderProgram},
                           kReaderProgram);
}

std::string WindowedReaderPath()
{
    const std::filesystem::path self = ExecutableDirectory();
    // With KRT_PRIVATE_PROGRAM_DIR left empty this is the bare program name, tested relative to
    // the current directory and also returned as the last resort.
    const std::filesystem::path configured = std::filesystem::path(KRT_PRIVATE_PROGRAM_DIR) / kWindowedReaderProgram;
    return FirstExecutable({self / kWindowedReaderProgram,
                            self / KRT_PRIVATE_PROGRAM_DIR_FROM_PROGRAM_DIR / kWindowedReaderProgram, configured},
                           configured.string());
}

} // namespace krt
