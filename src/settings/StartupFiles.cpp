/*
 * Gathers one message for each startup input that cannot be used: the settings file, the registry,
 * ComPorts.ini and the language texts. Each message is the problem text followed by what the
 * program does instead. Messages keep that order, and ReportUnusableFiles passes them to the
 * reporter one by one.
 */
#include "settings/StartupFiles.h"

#include "platform/ComPorts.h"
#include "platform/DurableFile.h"
#include "platform/Registry.h"
#include "support/Language.h"

namespace krt {

namespace {

void AddIfUnusable(std::vector<std::string>& messages, const std::string& problem, std::string_view instead)
{
    // An empty problem means the input is usable and adds nothing; only the consequence is
    // translated, and the problem text is used as given.
    if (!problem.empty())
        messages.push_back(problem + "; " + Translate(instead));
}

} // namespace

std::vector<std::string> UnusableFileMessages(const TzAppContext& context)
{
    std::vector<std::string> messages;
    AddIfUnusable(messages, UnreadableFileProblem(context.ConfigFileName, kMaxIniFileBytes),
                  "the settings are the defaults");
    AddIfUnusable(messages, Registry::ForApplication().Problem(),
                  "the registry reads as empty, and the file is kept as it is: nothing is saved in it");
    AddIfUnusable(messages, UnreadableFileProblem(ComPortTablePath(context.ExeDirectory), kMaxIniFileBytes),
                  "no COM number is reserved for a USB port");
    AddIfUnusable(messages, LanguageProblem(), "the texts stay in English");
    return messages;
}

void ReportUnusableFiles(const TzAppContext& context, const StartupReporter& report)
{
    for (const std::string& message : UnusableFileMessages(context))
        report(message);
}

} // namespace krt
