/*
 * Composes the one-line log texts for a port that will not open and for a download directory that
 * cannot be used, pairing the system's strerror text with translated advice chosen from the errno
 * value.
 */
#include "settings/ReadFailure.h"

#include "support/Language.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace krt {

namespace {

std::string CurrentUserName()
{
    // The effective user is looked up first, then $USER; failing both, the literal "USER" keeps
    // the usermod advice readable as a command to fill in.
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return entry->pw_name;
    const char* user = std::getenv("USER");
    return user && *user ? user : "USER";
}

// What to do about a port that does not open; empty when there is nothing
// better to say than the system's reason.
std::string PortOpenAdvice(int Errno)
{
    switch (Errno) {
    case EACCES:
    case EPERM:
        return Translate("Fix: sudo usermod -aG dialout ") + CurrentUserName() + Translate(", then log in again");
    case ENOENT:
        return Translate("No device is there: is the downloader plugged in? (krtar --list-ports)");
    case EBUSY:
        return Translate("Another program has the port open");
    case ENXIO:
    case ENODEV:
        return Translate("The device has gone away (unplugged?)");
    case ENOTTY:
    case EISDIR:
        return Translate("That is no serial port: check ComPorts.ini (krtar --list-ports)");
    default:
        // Any other errno value adds no advice, and the text ends after the system's reason.
        return {};
    }
}

} // namespace

std::string PortOpenFailureText(int ComNumber, const std::string& DevicePath, int Errno)
{
    const std::string advice = PortOpenAdvice(Errno);
    // The errno text comes from strerror and is not translated; the advice is appended after ". "
    // only when there is some.
    return "COM" + std::to_string(ComNumber) + " (" + DevicePath + ")" + Translate(" cannot be opened: ") +
           std::strerror(Errno) + (advice.empty() ? "" : ". " + advice);
}

std::string DwlWriteFailureText(const std::string& Directory, const std::string& Reason)
{
    return Translate("Download file cannot be written in ") + Directory + ": " + Reason +
           Translate(". The wand keeps its records");
}

std::string DwlDirectoryFailureText(const std::string& Directory)
{
    if (Directory.empty())
        return Translate("No download files directory is set: DwlFileDirectory in KrtAr.INI");
    struct stat info {};
    // errno is read straight after the failed stat. A path that exists but is no directory reports
    // ENOTDIR, and an existing directory gives 0, shown as "not reachable".
    const int err = ::stat(Directory.c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    return Translate("Download files directory ") + Directory + Translate(" cannot be used: ") +
           (err ? std::strerror(err) : Translate("not reachable"));
}

} // namespace krt
