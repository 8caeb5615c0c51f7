/*
 * Asks for a COM port only while none is set: the prompt goes to Inform, or to Log when there is
 * no Inform, and a port the user confirms is saved to the INI file.
 */
#include "settings/ComPortSetUp.h"

#include "platform/IniFile.h"
#include "support/Language.h"
#include "support/TextUtil.h"

namespace krt {

bool EnsureComPortSetUp(int32_t& PortNo, const std::string& FileName, const std::string& Section,
                        const std::string& Key, const TzComPortPrompts& Prompts)
{
    if (PortNo != 0)
        return true;
    const std::string text = Translate("Please set up COM port before using hardware.");
    if (Prompts.Inform)
        Prompts.Inform(text);
    else if (Prompts.Log)
        Prompts.Log(text);

    // A missing selector counts as a cancel, so PortNo stays 0 and nothing is written.
    if (!Prompts.SelectComPort || !Prompts.SelectComPort(PortNo))
        return false;
    IniFile(FileName).WriteInteger(TrimBlanks(Section), TrimBlanks(Key), PortNo);
    return true;
}

} // namespace krt
