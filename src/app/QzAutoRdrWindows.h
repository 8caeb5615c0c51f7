#pragma once
// The windowed reader (krtar-windows): the main procedure of krtar with the
// main window, the tray icon and the dialogs.

namespace krt {

// The whole program with windows: returns the process exit code. Its
// --headless runs the reader without windows, as krtar does.
int RunKrtAutoReaderWithWindows(int argc, char** argv);

} // namespace krt
