#pragma once
// Where the reader's two programs are: krtar, the command users start, and
// krtar-windows, the windowed program krtar becomes when windows are wanted.
// Both lie side by side in a build tree; an installation keeps krtar in its
// program directory and krtar-windows in its private program directory.
#include <string>

namespace krt {

inline constexpr const char* kReaderProgram = "krtar";
inline constexpr const char* kWindowedReaderProgram = "krtar-windows";

// krtar beside the running program, else in the installation's program
// directory seen from the private one, else "krtar" as the PATH finds it.
// What autostart entries run.
std::string ReaderProgramPath();

// krtar-windows beside the running program, else in the private program
// directory seen from the program directory, else in the configured one.
std::string WindowedReaderPath();

} // namespace krt
