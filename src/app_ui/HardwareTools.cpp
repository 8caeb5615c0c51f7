/*
 * Hands the configured port to the hardware tool program through its INI file and then starts that
 * tool detached. WriteHardwareToolsConfig runs first and may throw, FindHardwareTool then picks
 * the program, and LaunchHardwareTools ties the two together. The tool is neither waited for nor
 * talked to once it has started.
 */
#include "app_ui/HardwareTools.h"

#include "platform/AppPaths.h"
#include "platform/IniFile.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace krt {

void WriteHardwareToolsConfig(const std::string& IniPath, int ComPort)
{
    IniFile ini(IniPath);
    ini.WriteString("Setup", "Caption", "HVT Hardware Tools");
    ini.WriteInteger("Setup", "DISTRIBUTOR", 0);
    ini.WriteInteger("Setup", "CanSetup", 0);
    ini.WriteInteger("Setup", "CanCreateCmdBtn", 0);
    // The one port number goes into both "comport" and "JnqComPort", so the tool sees the same
    // port under either key.
    ini.WriteInteger("Setup", "comport", ComPort);
    ini.WriteString("Setup", "TapiDeviceName", "");
    ini.WriteInteger("Setup", "JnqComPort", ComPort);
    ini.WriteBool("Downloading", "CanUseJNQHardware", false);
}

std::string FindHardwareTool(const std::string& AppDirectory)
{
    const QFileInfo beside(QString::fromStdString(WithTrailingSlash(AppDirectory) + kHardwareToolProgram));
    if (beside.isFile() && beside.isExecutable())
        return beside.absoluteFilePath().toStdString();
    return QStandardPaths::findExecutable(QString::fromLatin1(kHardwareToolProgram)).toStdString();
}

bool LaunchHardwareTools(const std::string& AppDirectory, int ComPort)
{
    const std::string directory = WithTrailingSlash(AppDirectory);
    WriteHardwareToolsConfig(directory + kHardwareToolConfigName, ComPort);
    // The trailing slash on directory does no harm here, because FindHardwareTool adds one only
    // when it is missing.
    const std::string program = FindHardwareTool(directory);
    if (program.empty())
        return false;
    // The argument list is empty, and the working directory is the application directory, which
    // also holds the INI written above.
    return QProcess::startDetached(QString::fromStdString(program), {}, QString::fromStdString(directory));
}

} // namespace krt
