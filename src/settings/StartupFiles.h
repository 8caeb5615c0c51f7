#pragma once
// The files of the installation that the reader takes in at start-up and
// that are there but cannot be used (not a regular file, too large, no
// permission): the program goes on without them, and says so once.
#include "settings/KrtAuGlb.h"

#include <string>
#include <vector>

namespace krt {

// One message per such file: "<path>: <reason>; <what the program does
// instead>". KrtAr.INI gives the default settings, Registry.ini an empty
// registry that is never written over, ComPorts.ini no reserved port, and
// Language.INI or the translation table it names the English texts.
std::vector<std::string> UnusableFileMessages(const TzAppContext& context);

// Shows every message of UnusableFileMessages through report.
void ReportUnusableFiles(const TzAppContext& context, const StartupReporter& report);

} // namespace krt
