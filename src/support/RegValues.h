#pragma once
// Single string values in the registry of the installation (Registry.ini in
// the application directory), for run-time memory such as the current log
// file name or the last download file.
//
// Value names may contain backslashes ("\KrtAutoRead\LogFileName"); they are
// names, not paths.
#include <string>

namespace krt {

// Writes text as a string value of key, creating the key when missing.
// Returns whether the value could be stored.
bool WriteRegString(const std::string& key, const std::string& name, const std::string& text);

// True and the value's text in vText when the key and a string value of
// that name exist; false otherwise, leaving vText unchanged.
bool ReadRegString(const std::string& key, const std::string& name, std::string& vText);

// The value's text, or an empty text when there is none.
std::string ReadRegString(const std::string& key, const std::string& name);

// Deletes key with everything below it; a missing key or a failure is not
// reported.
void DeleteRegKey(const std::string& key);

} // namespace krt
