// Start-up: module initialisation in this process (messages, working
// directories, registry key), and the real krtar program for exit codes, the
// single instance and the control messages.
#include "app/QzAutoRdr.h"
#include "platform/AppPaths.h"
#include "platform/MessageBus.h"
#include "platform/Registry.h"
#include "settings/KrtAuGlb.h"
#include "support/Language.h"

#include "common/ChildProcess.h"
#include "common/HostileFiles.h"
#include "common/Program.h"
#include "common/ScopedEnv.h"
#include "common/SysfsFixture.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include <sys/stat.h>

namespace krt {
namespace {

using testing::Program;
using testing::ProgramRun;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteFile;

// Each test runs in a fresh temporary application directory. TearDown also empties the language
// table and removes KRTAR_RUNTIME_DIR, which some tests set, so neither reaches later tests.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { SetApplicationDirectory(dir_.str()); }
    void TearDown() override
    {
        SetApplicationDirectory("");
        LoadLanguageTable("");
        ::unsetenv("KRTAR_RUNTIME_DIR");
    }

    // Clears the messages, then runs InitGlobals with a callback that appends each reported
    // message; the result of InitGlobals is returned unchanged.
    StartupResult Init()
    {
        messages_.clear();
        return InitGlobals(context_, [this](const std::string& message) { messages_.push_back(message); });
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

    TempDir dir_;
    TzAppContext context_;
    std::vector<std::string> messages_;
};

TEST_F(StartupTest, MissingConfigurationFileIsReportedInThreeLinesAndNothingIsCreated)
{
    // Without KrtAr.INI, a single message of three lines is reported, and none of the four working
    // directories is created. The configuration is checked before any directory is made.
    EXPECT_EQ(Init(), StartupResult::ConfigMissing);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Unable to locate Main\nini file:" + dir_.str() +
                                "/KrtAr.INI\nRun setup to reinstall the program correctly.");
    EXPECT_FALSE(Exists("Temp") || Exists("DwlFiles") || Exists("Logs") || Exists("OrvLogs"));
}

TEST_F(StartupTest, MessagePartsAreTranslatedOneByOne)
{
    // Each line of the table reads "English~|~translation". The three parts of the message are
    // looked up one by one, and the path between them stays as it is.
    WriteFile(dir_ / "fr.txt", "Unable to locate Main~|~Introuvable\nini file:~|~fichier :\n"
                               "Run setup to reinstall the program correctly.~|~Reinstaller.\n");
    LoadLanguageTable((dir_ / "fr.txt").string());
    Init();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Introuvable\nfichier :" + dir_.str() + "/KrtAr.INI\nReinstaller.");
}

TEST_F(StartupTest, NormalStartCreatesTheWorkingDirectoriesAndLoadsTheSettings)
{
    const std::string elsewhere = (dir_ / "elsewhere").string();
    // The download and log paths point elsewhere, yet Temp, DwlFiles and Logs are still created in
    // the application directory, and the configured log directory is created as well.
    WriteFile(dir_ / "KrtAr.INI", "[Dwlfile]\nDwlFileDirectory=" + elsewhere + "\n[Logger]\nKrtArLogFilePath=" +
                                      elsewhere + "/logs\n[Comunication]\nKrtArComPort=3\n");
    ASSERT_EQ(Init(), StartupResult::Ready);
    EXPECT_TRUE(messages_.empty());
    for (const char* name : {"Temp", "DwlFiles", "Logs"})
        EXPECT_TRUE(std::filesystem::is_directory(dir_ / name)) << name;
    EXPECT_EQ(context_.ExeDirectory, dir_.str() + "/");
    EXPECT_EQ(context_.ConfigFileName, dir_.str() + "/KrtAr.INI");
    EXPECT_EQ(context_.TempDirectory, dir_.str() + "/Temp/");
    EXPECT_EQ(context_.ApplicationTitle, "Quorzan KRT Auto Reader");
    EXPECT_EQ(context_.Settings.KrtArComPort, 3);
    EXPECT_EQ(context_.Settings.DwlFileDirectory, elsewhere);
    EXPECT_TRUE(std::filesystem::is_directory(elsewhere + "/logs"));
}

TEST_F(StartupTest, ObsoleteFormInfoKeyIsRemovedAndTheCurrentOneKept)
{
    WriteFile(dir_ / "KrtAr.INI", "");
    Registry registry = Registry::ForApplication();
    // The key under "FormInfor", with its subkeys, must be removed, while the dated FormInfo key
    // and its value remain.
    registry.WriteString("Software\\QWB\\QzSys\\QzAutoRdr\\FormInfor\\KrtAuRdForm\\FormState", "Top", "1");
    registry.WriteString("Software\\QWB\\QzSys\\QzAutoRdr\\20051113\\FormInfo", "\\KrtAutoRead\\LogFileName", "x");
    ASSERT_EQ(Init(), StartupResult::Ready);
    EXPECT_EQ(context_.FormInfoKey, "Software\\QWB\\QzSys\\QzAutoRdr\\20051113\\FormInfo");
    EXPECT_FALSE(registry.KeyExists("Software\\QWB\\QzSys\\QzAutoRdr\\FormInfor"));
    EXPECT_EQ(registry.ReadString(context_.FormInfoKey, "\\KrtAutoRead\\LogFileName"), "x");
}

// Files of the installation that are there but cannot be used stop nothing:
// each is named with the reason and what the program does instead, and
// none is written over (a FIFO as Registry.ini used to block the start).
TEST_F(StartupTest, UnusableFilesAreReportedAndTheStartGoesOn)
{
    const auto hostile = testing::HostileFiles();
    // Picks the HostileFiles entry with the given kind label. find_if's result is dereferenced
    // directly, so each label used here must be one the helper provides.
    const auto kind = [&](const std::string& name) {
        return *std::find_if(hostile.begin(), hostile.end(), [&](const auto& h) { return h.kind == name; });
    };
    kind("a 200 MiB file").make(dir_ / "KrtAr.INI");
    kind("a FIFO").make(dir_ / "Registry.ini");
    kind("symbolic link to a directory").make(dir_ / "ComPorts.ini");
    // The translation table named here is /dev/zero, a character device whose content never ends.
    WriteFile(dir_ / "Language.INI", "[Setup]\nRecStrFileName=/dev/zero\n");
    // The fingerprint taken now is compared at the end, to show that the FIFO was neither written
    // nor replaced.
    const std::string registryBefore = testing::Fingerprint(dir_ / "Registry.ini");
    TempDir runtime; // the language change is announced on a bus of its own
    // Runs the start in a child process with a 10000 ms limit, so a blocking open or an endless
    // read fails the test instead of hanging it. The child returns one string: readiness, whether
    // the settings are the defaults (port 0 and auto-read off), then each reported message.
    const auto outcome = testing::ResultFromChild(
        [&] {
            ::setenv("KRTAR_RUNTIME_DIR", runtime.str().c_str(), 1);
            InitLanguage();
            std::string result = Init() == StartupResult::Ready ? "ready" : "NOT ready";
            result += context_.Settings.KrtArComPort == 0 && !context_.Settings.KrtArAutoReadModeCB ? " with defaults"
                                                                                                    : " with settings";
            for (const std::string& message : messages_)
                result += "\n" + message;
            return result;
        },
        10000);
    ASSERT_TRUE(outcome) << "the start blocked, or read without end";
    const std::string reason = "not a regular file";
    // Each unusable file gets one line: its path, the reason with the file's kind, and what the
    // program does instead. The lines come in this order: KrtAr.INI, Registry.ini, ComPorts.ini,
    // translation table. 209715200 is 200 × 1048576 bytes.
    EXPECT_EQ(*outcome,
              "ready with defaults\n" + dir_.str() +
                  "/KrtAr.INI: larger than 64 MiB (209715200 bytes), not read; the settings are the defaults\n" +
                  dir_.str() + "/Registry.ini: " + reason +
                  " (a FIFO), not read; the registry reads as empty, and the file is kept as it is: nothing is saved "
                  "in it\n" +
                  dir_.str() + "/ComPorts.ini: " + reason +
                  " (a directory), not read; no COM number is reserved for a USB port\n"
                  "translation table /dev/zero: " +
                  reason + " (a character device), not read; the texts stay in English");
    EXPECT_EQ(testing::Fingerprint(dir_ / "Registry.ini"), registryBefore);
}

TEST_F(StartupTest, DirectoryThatCannotBeCreatedStopsBeforeTheNextOnes)
{
    struct Case {
        const char* blocked;
        const char* message;
        std::vector<const char*> created;
        std::vector<const char*> absent;
    };
    // The directories are made in the order Temp, DwlFiles, Logs. When a file blocks one of them,
    // only those before it exist, and OrvLogs never does.
    const Case cases[] = {
        {"Temp", "Unable to create Temporary Directory", {}, {"DwlFiles", "Logs", "OrvLogs"}},
        {"DwlFiles", "Unable to create Download files Directory", {"Temp"}, {"Logs", "OrvLogs"}},
        {"Logs", "Unable to create Log Files Directory", {"Temp", "DwlFiles"}, {"OrvLogs"}},
    };
    for (const Case& c : cases) {
        // Each case uses its own home directory, because the directories created in one case would
        // affect the next.
        TempDir home;
        SetApplicationDirectory(home.str());
        WriteFile(home / "KrtAr.INI", "");
        WriteFile(home / c.blocked, "a file where the directory belongs");
        EXPECT_EQ(Init(), StartupResult::DirectoryFailed) << c.blocked;
        ASSERT_EQ(messages_.size(), 1u);
        // The message puts the blocked path, with a trailing slash, on its own line between the
        // reason and the closing line.
        EXPECT_EQ(messages_[0],
                  std::string(c.message) + ": \n" + home.str() + "/" + c.blocked + "/\n ..... Exiting Appplication");
        for (const char* name : c.created)
            EXPECT_TRUE(std::filesystem::is_directory(home / name)) << c.blocked << ": " << name;
        for (const char* name : c.absent)
            EXPECT_FALSE(std::filesystem::exists(home / name)) << c.blocked << ": " << name;
    }
}

// The first start of a new user (or of the system service): the default
// application directory is made from the installed template.
class FirstStartTest : public ::testing::Test {
protected:
    // No application directory is set, so the start uses the default one. The shipped
    // configuration is copied into data_, which KRTAR_DATA_DIR names, to serve as the template.
    void SetUp() override
    {
        SetApplicationDirectory("");
        std::filesystem::create_directories(data_);
        WriteFile(data_ / "KrtAr.INI", testing::ReadFile(std::string(KRT_TEST_SOURCE_DIR) + "/../../dist/KrtAr.INI"));
    }
    void TearDown() override { SetApplicationDirectory(""); }

    StartupResult Init()
    {
        messages_.clear();
        return InitGlobals(context_, [this](const std::string& message) { messages_.push_back(message); });
    }

    // Members are initialised in declaration order, so dir_ must come before data_, default_ and
    // the environment settings that are built from it.
    TempDir dir_;
    std::filesystem::path data_ = dir_ / "share";
    std::string default_ = dir_.str() + "/xdg/krtar/";
    // Each ScopedEnv sets or removes its variable for the fixture's lifetime. XDG_DATA_HOME under
    // dir_ makes the default directory dir_/xdg/krtar/, and KRTAR_HOME and STATE_DIRECTORY are
    // removed.
    testing::ScopedEnv installedData_{"KRTAR_DATA_DIR", data_.string()};
    testing::ScopedEnv dataHome_{"XDG_DATA_HOME", dir_.str() + "/xdg"};
    testing::ScopedEnv noHome_{"KRTAR_HOME", std::nullopt};
    testing::ScopedEnv noState_{"STATE_DIRECTORY", std::nullopt};
    TzAppContext context_;
    std::vector<std::string> messages_;
};

// Keeps the permission bits together with setuid, setgid and sticky (mask 07777), so a private
// directory gives 0700. A failed stat is recorded as a test failure, and the zeroed stat then
// gives 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(FirstStartTest, NewDefaultDirectoryIsMadeFromTheTemplateWithItsOwnDownloadDirectory)
{
    ASSERT_EQ(Init(), StartupResult::Ready) << (messages_.empty() ? "" : messages_[0]);
    EXPECT_EQ(context_.ExeDirectory, default_);
    EXPECT_EQ(context_.Settings.DwlFileDirectory, default_ + "DwlFiles/");
    EXPECT_EQ(context_.Settings.KrtArLogFilePath, default_ + "OrvLogs/");
    EXPECT_EQ(context_.Settings.KrtArComPort, 100) << "the template's settings";
    for (const char* name : {"DwlFiles", "OrvLogs", "Temp", "Logs"})
        EXPECT_TRUE(std::filesystem::is_directory(default_ + name)) << name;
    // Both the new directory and the xdg level created on the way to it must be 0700.
    EXPECT_EQ(ModeOf(default_), 0700u);
    EXPECT_EQ(ModeOf(dir_.str() + "/xdg"), 0700u) << "missing levels are private too";

    // The copy keeps the template's comments and order; only the download
    // directory is filled in.
    std::string expected = testing::ReadFile(data_ / "KrtAr.INI");
    // The expected copy is the template with its empty DwlFileDirectory line filled in, so the
    // template must contain that exact empty key line.
    const std::string emptyKey = "\nDwlFileDirectory=\n";
    expected.replace(expected.find(emptyKey), emptyKey.size(), "\nDwlFileDirectory=" + default_ + "DwlFiles/\n");
    EXPECT_EQ(testing::ReadFile(default_ + "KrtAr.INI"), expected);
}

TEST_F(FirstStartTest, ExistingSettingsAreNeverReplaced)
{
    std::filesystem::create_directories(default_);
    WriteFile(default_ + "KrtAr.INI", "[Comunication]\nKrtArComPort=7\n");
    ASSERT_EQ(Init(), StartupResult::Ready);
    EXPECT_EQ(context_.Settings.KrtArComPort, 7);
    EXPECT_EQ(testing::ReadFile(default_ + "KrtAr.INI"), "[Comunication]\nKrtArComPort=7\n");

    // Also when the file appears between the look and the copy.
    try {
        // Calling the seeding step directly on a directory that already holds KrtAr.INI must throw
        // std::system_error with EEXIST and leave the file unchanged.
        SeedApplicationDirectory((data_ / "KrtAr.INI").string(), default_);
        ADD_FAILURE() << "an existing KrtAr.INI was not refused";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EEXIST) << e.what();
    }
    EXPECT_EQ(testing::ReadFile(default_ + "KrtAr.INI"), "[Comunication]\nKrtArComPort=7\n");
}

TEST_F(FirstStartTest, TemplateThatNamesADownloadDirectoryKeepsIt)
{
    WriteFile(data_ / "KrtAr.INI", "[Dwlfile]\nDwlFileDirectory=/srv/tours/\n");
    ASSERT_EQ(Init(), StartupResult::Ready);
    EXPECT_EQ(context_.Settings.DwlFileDirectory, "/srv/tours/");
}

TEST_F(FirstStartTest, NamedDirectoryIsFilledOnlyWhenItIsTheServiceStateDirectory)
{
    struct Case {
        std::optional<std::string> stateDirectory; // "@" stands for the named directory
        bool seeded;
    };
    // "@" is replaced by the named directory's path. Seeding happens only when STATE_DIRECTORY
    // names that directory, with or without a trailing slash, or as one entry of a colon-separated
    // list. An unset value or another path gives ConfigMissing.
    const Case cases[] = {
        {std::nullopt, false}, {"/var/lib/elsewhere", false}, {"@", true}, {"@/", true}, {"/var/lib/elsewhere:@", true},
    };
    for (const Case& c : cases) {
        TempDir named;
        std::optional<std::string> state = c.stateDirectory;
        if (state) {
            const std::size_t at = state->find('@');
            if (at != std::string::npos)
                state->replace(at, 1, named.str());
        }
        testing::ScopedEnv stateDirectory("STATE_DIRECTORY", state);
        SetApplicationDirectory(named.str());
        const StartupResult result = Init();
        const std::string label = state.value_or("(unset)");
        EXPECT_EQ(result, c.seeded ? StartupResult::Ready : StartupResult::ConfigMissing) << label;
        EXPECT_EQ(std::filesystem::exists(named / "KrtAr.INI"), c.seeded) << label;
        if (c.seeded)
            EXPECT_EQ(context_.Settings.DwlFileDirectory, named.str() + "/DwlFiles/") << label;
        else
            EXPECT_EQ(messages_, std::vector<std::string>{MissingConfigMessage(named.str() + "/KrtAr.INI")}) << label;
    }
    // An application directory is set in every case, so the default directory under xdg is never
    // created.
    EXPECT_FALSE(std::filesystem::exists(default_)) << "the default directory is not touched";
}

TEST_F(FirstStartTest, WithoutAnInstalledTemplateTheMissingFileIsReported)
{
    std::filesystem::remove(data_ / "KrtAr.INI");
    EXPECT_EQ(Init(), StartupResult::ConfigMissing);
    EXPECT_EQ(messages_, std::vector<std::string>{MissingConfigMessage(default_ + "KrtAr.INI")});
}

TEST_F(FirstStartTest, UnwritableDefaultDirectoryIsReportedAsTheMissingFile)
{
    // A file at dir_/xdg keeps the default directory from being made. This is reported as the
    // missing configuration at the default path, not as a directory failure.
    WriteFile(dir_ / "xdg", "a file where the directory belongs");
    EXPECT_EQ(Init(), StartupResult::ConfigMissing);
    EXPECT_EQ(messages_, std::vector<std::string>{MissingConfigMessage(default_ + "KrtAr.INI")});
}

TEST_F(StartupTest, CompanionWindowIsFoundByClassAndTitleAndAskedToRestore)
{
    // The bus lives in the runtime directory named by KRTAR_RUNTIME_DIR; with no window on it,
    // both lookup and restore fail.
    TempDir runtime;
    ::setenv("KRTAR_RUNTIME_DIR", runtime.str().c_str(), 1);
    const std::string title = "Quorzan KRT Auto Reader";
    EXPECT_FALSE(FindCompanionWindow(title));
    EXPECT_FALSE(RestoreCompanionWindow(title));
    {
        // A window must match both the class and the title to be found. Only the matching window
        // receives the restore message; the one with another title gets nothing. Both windows
        // leave the bus at the end of the block.
        BusWindow otherTitle("TOrvMainForm", "Some other program");
        EXPECT_FALSE(FindCompanionWindow(title));
        BusWindow companion("TOrvMainForm", "Quorzan KRT Auto Reader");
        EXPECT_TRUE(FindCompanionWindow(title));
        EXPECT_TRUE(RestoreCompanionWindow(title));
        const std::vector<BusMessage> received = companion.ReadPending();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].name, "QWB_KrtAr_Launch_Pgm_Restore");
        EXPECT_TRUE(otherTitle.ReadPending().empty());
    }
}

TEST(KrtArCommandLine, ParsesTheOptions)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string home;
        bool headless;
        std::string send;
        bool windows;
    };
    // The fields are: arguments, whether parsing succeeds, home, headless, send name, and whether
    // windows are needed. "--home" with no value or an empty value fails. "-platform offscreen"
    // fails to parse, yet still counts as needing windows.
    const Case cases[] = {
        {{}, true, "", false, "", true},
        {{"--headless", "--home", "/srv/krt"}, true, "/srv/krt", true, "", false},
        {{"--home=/srv/krt"}, true, "/srv/krt", false, "", true},
        {{"--send", "end-now"}, true, "", false, "end-now", false},
        {{"--send=restore"}, true, "", false, "restore", false},
        {{"--home"}, false, "", false, "", false},
        {{"--home="}, false, "", false, "", false},
        {{"--bogus"}, false, "", false, "", false},
        {{"-platform", "offscreen"}, false, "", false, "", true},
    };
    for (const Case& c : cases) {
        KrtArOptions options;
        const auto error = ParseKrtArCommandLine(c.args, options);
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(!error.has_value(), c.ok) << what;
        EXPECT_EQ(KrtArNeedsWindows(c.args), c.windows) << what;
        if (c.ok) {
            EXPECT_EQ(options.home, c.home) << what;
            EXPECT_EQ(options.headless, c.headless) << what;
            EXPECT_EQ(options.sendName, c.send) << what;
        }
    }
    KrtArOptions options;
    // An empty result means no error; "--help" parses without one and sets options.help.
    EXPECT_FALSE(ParseKrtArCommandLine({"--help"}, options));
    EXPECT_TRUE(options.help);
}

TEST(KrtArCommandLine, SendNamesMapToTheControlMessages)
{
    // Each short name maps to its message, and a full message name maps to itself. Matching is
    // case-sensitive ("End-Now" is refused), and an unknown name gives no message.
    const std::pair<const char*, const char*> names[] = {
        {"end-now", "QWB_KrtAr_End_ActyHandler_Now"},
        {"end-wait", "QWB_KrtAr_End_ActyHandler_Wait"},
        {"restore", "A1D4E9B7-2C63-4F08-9A5E-71B3C8D2F640"},
        {"close", "QWB_KrtAr_Close_ActyHandler"},
        {"open", "QWB_KrtAr_Open_ActyHandler"},
        {"language", "QWB International Language Changing"},
        {"QWB_KrtAr_Launch_Pgm_Restore", "QWB_KrtAr_Launch_Pgm_Restore"},
        {"QWB_KrtAr_End_ActyHandler_Now", "QWB_KrtAr_End_ActyHandler_Now"},
    };
    for (const auto& [name, message] : names)
        EXPECT_EQ(ControlMessageForSendName(name), std::optional<std::string>(message)) << name;
    EXPECT_FALSE(ControlMessageForSendName("End-Now"));
    EXPECT_FALSE(ControlMessageForSendName("WM_QUIT"));
}

// ---------------------------------------------------------------------------
// The program itself

#ifdef KRT_KRTAR_PATH

constexpr int kProcessTimeoutMs = 15000;

// This fixture runs the built krtar binary and exists only when KRT_KRTAR_PATH is defined. home_
// holds a minimal KrtAr.INI, and runtime_ is the bus directory that every run shares.
class KrtArProgramTest : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(home_ / "KrtAr.INI", "[General]\nKrtArEnableActIdle=1\n"); }

    Program::Options Environment(const std::map<std::string, std::string>& changes = {}) const
    {
        // The first list holds variables to set and the second, variables to remove. Every run has
        // KRTAR_RUNTIME_DIR set to runtime_ and KRTAR_HOME removed.
        Program::Options options{{"KRTAR_RUNTIME_DIR=" + runtime_.str()}, {"KRTAR_HOME"}};
        for (const auto& [name, value] : changes) {
            if (value.empty())
                options.unsetEnv.push_back(name);
            else
                options.setEnv.push_back(name + "=" + value);
        }
        return options;
    }

    static std::vector<std::string> Krtar(const std::vector<std::string>& args,
                                          const std::string& program = KRT_KRTAR_PATH)
    {
        // argv[0] is the program path, followed by the arguments.
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Runs krtar with args; env changes the environment (an empty value
    // removes the variable).
    ProgramRun Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                   const std::string& program = KRT_KRTAR_PATH) const
    {
        return RunProgram(Krtar(args, program), kProcessTimeoutMs, Environment(env));
    }

    std::vector<std::string> Headless() const { return {"--headless", "--home", home_.str()}; }

    // Starts a headless reader and waits until it listens for messages.
    std::unique_ptr<Program> StartReader() const
    {
        auto reader = std::make_unique<Program>(Krtar(Headless()), Environment());
        // The reader prints "running in" once it listens; on timeout, its error output is shown
        // with the failure.
        EXPECT_TRUE(reader->WaitForOutput("running in", kProcessTimeoutMs)) << reader->ErrorOutput();
        return reader;
    }

    void RunWindowedReaderOnce(bool platformByOption);

    TempDir home_;
    TempDir runtime_;
};

// A service manager restarts a reader that failed, not one that ended well:
// without its configuration the headless reader fails, and says where to
// start from.
TEST_F(KrtArProgramTest, MissingConfigurationEndsTheHeadlessReaderWithExitCode78AndNamesTheTemplate)
{
    // With the configuration removed, the headless reader exits with KrtArExitConfigMissing (78,
    // as the test name says). Its error output holds the three-line message, then a hint that
    // names a template.
    std::filesystem::remove(home_ / "KrtAr.INI");
    const ProgramRun outcome = Run(Headless());
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, KrtArExitConfigMissing);
    const std::string message = "Unable to locate Main\nini file:" + home_.str() +
                                "/KrtAr.INI\nRun setup to reinstall the program correctly.\n";
    ASSERT_EQ(outcome.err.substr(0, message.size()), message);
    const std::string hint = outcome.err.substr(message.size());
    const std::string start = "krtar: start from the template: cp ";
    const std::string end = " " + home_.str() + "/KrtAr.INI and set DwlFileDirectory in it";
    ASSERT_EQ(hint.rfind(start, 0), 0u) << hint;
    ASSERT_NE(hint.find(end), std::string::npos) << hint;
    // The template path is the text between the fixed start and end of the hint; that file must
    // exist and contain a [Dwlfile] section.
    const std::string templatePath = hint.substr(start.size(), hint.find(end) - start.size());
    EXPECT_NE(testing::ReadFile(templatePath).find("[Dwlfile]"), std::string::npos) << templatePath;
    EXPECT_FALSE(std::filesystem::exists(home_ / "Temp"));
}

TEST_F(KrtArProgramTest, WindowsWithoutADisplayAreRefusedBeforeTheToolkitStarts)
{
    // An empty value removes the variable, so all three display variables are unset for both krtar
    // and krtar-windows.
    const std::map<std::string, std::string> noDisplay = {
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    const std::string windowed = std::string(KRT_KRTAR_PATH) + "-windows";
    for (const std::string& program : {std::string(KRT_KRTAR_PATH), windowed}) {
        SCOPED_TRACE(program);
        const ProgramRun outcome = Run({"--home", home_.str()}, noDisplay, program);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, "krtar: no display to show the windows on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                               "krtar --headless reads without windows\n");
        EXPECT_FALSE(std::filesystem::exists(home_ / "Temp")) << "nothing started";
    }
    // A display server named by the platform without one is no display either.
    EXPECT_EQ(Run({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}}).status, 2);
    // What needs no display works without one.
    const ProgramRun version = Run({"--version"}, noDisplay);
    EXPECT_EQ(version.status, 0);
    const ProgramRun ports = Run({"--list-ports", "--home", home_.str()}, noDisplay);
    EXPECT_EQ(ports.status, 0) << ports.err;
}

// The words of the line of out that starts with first, blanks between cells
// taken as one.
std::vector<std::string> RowOf(const std::string& out, const std::string& first)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string word; words >> word;)
            row.push_back(word);
        if (!row.empty() && row.front() == first)
            return row;
    }
    return {};
}

TEST_F(KrtArProgramTest, ListPortsTellsWhichComNumberIsWhichDevice)
{
    std::filesystem::remove(home_ / "KrtAr.INI"); // not needed to list the ports
    // The fixture builds sysfs and /dev trees under home_/machine; KRTAR_SYSFS_ROOT and
    // KRTAR_DEV_ROOT point the program at them.
    testing::SysfsFixture machine(home_ / "machine");
    machine.AddUart(0);
    machine.AddUart(1, true); // a phantom slot without a UART
    machine.AddUsb("ttyUSB0", "cp210x", "0001", "usb-Silicon_Labs_CP2102_0001-if00-port0");
    const std::string dev = machine.Roots().dev;
    // ComPorts.ini already reserves COM9 for a device that is not present.
    WriteFile(home_ / "ComPorts.ini",
              "[COM9]\nDevice=/dev/ttyUSB7\nIdentity=" + dev + "/serial/by-id/usb-Prolific_gone\nDriver=pl2303\n");
    const std::map<std::string, std::string> env = {
        {"KRTAR_SYSFS_ROOT", machine.Roots().sysfs}, {"KRTAR_DEV_ROOT", dev}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    const std::vector<std::string> args = {"--list-ports", "--home=" + home_.str()};

    using Row = std::vector<std::string>;
    const ProgramRun first = Run(args, env);
    ASSERT_EQ(first.status, 0) << first.err;
    // Rows can have more words than the header has columns, because the COMPORTS.INI cell
    // "reserved now" splits into two words. On the first run, COM1 and COM2 are reserved now, and
    // COM9 shows as not present.
    EXPECT_EQ(RowOf(first.out, "COM"), (Row{"COM", "DEVICE", "BY-ID", "DRIVER", "LABEL", "COMPORTS.INI", "PRESENT"}));
    EXPECT_EQ(RowOf(first.out, "COM1"), (Row{"COM1", dev + "/ttyS0", "-", "serial", "-", "reserved", "now", "yes"}));
    EXPECT_EQ(RowOf(first.out, "COM2"), (Row{"COM2", dev + "/ttyUSB0", "usb-Silicon_Labs_CP2102_0001-if00-port0",
                                             "cp210x", "(KRT)", "reserved", "now", "yes"}));
    EXPECT_EQ(RowOf(first.out, "COM9"),
              (Row{"COM9", "/dev/ttyUSB7", "usb-Prolific_gone", "pl2303", "(QZA)", "reserved", "no"}));
    EXPECT_TRUE(RowOf(first.out, "COM3").empty()) << "the phantom slot is no port\n" << first.out;
    EXPECT_NE(first.out.find("Automatic USB selection (KrtArComPort=100) takes COM2 (KRT) (port number 102)."),
              std::string::npos)
        << first.out;

    // The numbers are kept: the next look finds them reserved.
    const ProgramRun second = Run(args, env);
    // The second run finds COM2's reservation stored, so its cell reads "reserved" without "now".
    EXPECT_EQ(RowOf(second.out, "COM2"), (Row{"COM2", dev + "/ttyUSB0", "usb-Silicon_Labs_CP2102_0001-if00-port0",
                                              "cp210x", "(KRT)", "reserved", "yes"}));

    // Where ComPorts.ini cannot be written, the devices are listed all the same.
    const ProgramRun unwritable = Run({"--list-ports", "--home", (home_ / "missing").string()}, env);
    EXPECT_EQ(unwritable.status, 0) << unwritable.err;
    EXPECT_EQ(RowOf(unwritable.out, "COM1"), (Row{"COM1", dev + "/ttyS0", "-", "serial", "-", "-", "yes"}));
    EXPECT_EQ(RowOf(unwritable.out, "-"),
              (Row{"-", dev + "/ttyUSB0", "usb-Silicon_Labs_CP2102_0001-if00-port0", "cp210x", "(KRT)", "-", "yes"}));
    EXPECT_NE(unwritable.out.find("Note: new devices get no COM number here: "), std::string::npos) << unwritable.out;

    // A sysfs that cannot be read is a failure, said in one line.
    std::filesystem::remove_all(machine.SysRoot() / "class" / "tty");
    WriteFile(machine.SysRoot() / "class" / "tty", "");
    const ProgramRun unreadable = Run(args, env);
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err.rfind("krtar: cannot read the serial ports: ", 0), 0u) << unreadable.err;
}

TEST_F(KrtArProgramTest, BlockedTempDirectoryEndsWithAFailure)
{
    // A file where Temp belongs ends the reader with exit code 1 before DwlFiles is made.
    WriteFile(home_ / "Temp", "");
    const ProgramRun outcome = Run(Headless());
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("Unable to create Temporary Directory"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home_ / "DwlFiles"));
}

TEST_F(KrtArProgramTest, SecondInstanceRestoresTheFirstAndEnds)
{
    const auto first = StartReader();
    for (const char* name : {"Temp", "DwlFiles", "Logs", "OrvLogs"})
        EXPECT_TRUE(std::filesystem::is_directory(home_ / name)) << name;

    // The second instance uses the same runtime directory, finds the first, sends it the restore
    // control message and exits with 0. The first logs the message and keeps running.
    const ProgramRun second = Run(Headless());
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(
        first->WaitForOutput("Control message: A1D4E9B7-2C63-4F08-9A5E-71B3C8D2F640 (0, 0)", kProcessTimeoutMs));
    EXPECT_TRUE(first->Running());

    first->Signal(SIGTERM); // SIGTERM ends the loop in order
    ASSERT_TRUE(first->WaitForExit(kProcessTimeoutMs));
    EXPECT_EQ(first->ExitStatus(), 0);
}

TEST_F(KrtArProgramTest, SendReachesTheRunningReaderOrFailsWithoutOne)
{
    // Without a running reader, --send exits with 1; an unknown send name exits with 2.
    const ProgramRun none = Run({"--send", "end-wait"});
    ASSERT_TRUE(none.finished);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no running"), std::string::npos);

    const ProgramRun unknown = Run({"--send", "reboot"});
    EXPECT_EQ(unknown.status, 2);

    const auto reader = StartReader();
    const ProgramRun language = Run({"--send", "language"});
    EXPECT_EQ(language.status, 0);
    EXPECT_TRUE(
        reader->WaitForOutput("Control message: QWB International Language Changing (0, 0)", kProcessTimeoutMs));

    // end-wait makes the running reader exit with code 0.
    const ProgramRun end = Run({"--send", "end-wait"});
    EXPECT_EQ(end.status, 0);
    ASSERT_TRUE(reader->WaitForExit(kProcessTimeoutMs));
    EXPECT_EQ(reader->ExitStatus(), 0);
}

TEST_F(KrtArProgramTest, HelpVersionAndBadOptions)
{
    const ProgramRun help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--send NAME"), std::string::npos);
    const ProgramRun version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version text starts with "krtar ".
    EXPECT_EQ(version.out.rfind("krtar ", 0), 0u);
    const ProgramRun bad = Run({"--headless", "--frobnicate"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--frobnicate"), std::string::npos);
}

// The lines of /proc/PID/<name>.
std::vector<std::string> ProcLines(pid_t pid, const char* name)
{
    std::vector<std::string> lines;
    // The whole /proc file is read at once and split into lines.
    std::istringstream in(testing::ReadFile("/proc/" + std::to_string(pid) + "/" + name));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether the process catches signalNumber (the SigCgt mask of its status).
bool CatchesSignal(pid_t pid, int signalNumber)
{
    // SigCgt holds a hex mask with bit n-1 set for each caught signal n. SIGTERM (15), for
    // example, is bit 14, value 0x4000. stoull skips the tab after the colon. Without the line,
    // the result is false.
    for (const std::string& line : ProcLines(pid, "status")) {
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signalNumber - 1)) & 1u;
    }
    return false;
}

// Memory: the status socket is a plain socket, so no network library either.
TEST_F(KrtArProgramTest, HeadlessReaderMapsNoWidgetGuiOrNetworkLibrary)
{
    const auto reader = StartReader();
    std::vector<std::string> qtLibraries;
    // For each mapped file whose line mentions libQt6, the path from the first '/' is kept. At
    // least one such library must be mapped, and none of them may be Widgets, Gui or Network.
    for (const std::string& line : ProcLines(reader->Pid(), "maps")) {
        if (line.find("libQt6") != std::string::npos)
            qtLibraries.push_back(line.substr(line.find('/')));
    }
    EXPECT_FALSE(qtLibraries.empty());
    for (const std::string& library : qtLibraries) {
        EXPECT_EQ(library.find("libQt6Widgets"), std::string::npos) << library;
        EXPECT_EQ(library.find("libQt6Gui"), std::string::npos) << library;
        EXPECT_EQ(library.find("libQt6Network"), std::string::npos) << library;
    }
    reader->Signal(SIGTERM);
    ASSERT_TRUE(reader->WaitForExit(kProcessTimeoutMs));
    EXPECT_EQ(reader->ExitStatus(), 0);
}

TEST_F(KrtArProgramTest, WindowsAreAskedForAndKrtarBecomesTheWindowedProgram)
{
    // The platform plug-in that needs no display comes from the environment
    // or from the toolkit's own option.
    for (const bool byOption : {false, true}) {
        SCOPED_TRACE(byOption ? "-platform offscreen" : "QT_QPA_PLATFORM=offscreen");
        RunWindowedReaderOnce(byOption);
    }
}

void KrtArProgramTest::RunWindowedReaderOnce(bool platformByOption)
{
    // With byOption, "-platform offscreen" goes on the command line and QT_QPA_PLATFORM is
    // removed. Otherwise the environment sets it to offscreen.
    std::vector<std::string> args = {"--home", home_.str()};
    if (platformByOption)
        args.insert(args.end(), {"-platform", "offscreen"});
    Program reader(Krtar(args), Environment({{"DISPLAY", ""},
                                             {"WAYLAND_DISPLAY", ""},
                                             {"QT_QPA_PLATFORM", platformByOption ? "" : "offscreen"}}));
    // The same process, another program: the pid that was started goes on
    // as krtar-windows and listens for the reader's control messages.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProcessTimeoutMs);
    ProgramRun restore;
    // Sends restore until it succeeds, the reader ends, or the deadline passes; each failed try
    // waits up to 50 ms for the reader to exit.
    while (std::chrono::steady_clock::now() < deadline && reader.Running()) {
        restore = Run({"--send", "restore"});
        if (restore.status == 0)
            break;
        // Not listening yet: wait a little for it, or for its end.
        reader.WaitForExit(50);
    }
    ASSERT_EQ(restore.status, 0) << restore.err << reader.ErrorOutput();
    const std::string exe = "/proc/" + std::to_string(reader.Pid()) + "/exe";
    // /proc/PID/exe names the image the process runs now, which shows that the started process has
    // switched to krtar-windows.
    EXPECT_EQ(std::filesystem::read_symlink(exe).filename(), "krtar-windows");

    reader.Signal(SIGTERM); // SIGTERM ends the windowed reader in order too
    ASSERT_TRUE(reader.WaitForExit(kProcessTimeoutMs)) << reader.ErrorOutput();
    EXPECT_EQ(reader.ExitStatus(), 0);
}

// SIGTERM or SIGINT at any moment of the first 200 ms after the reader can
// catch signals at all ends it in order, with exit code 0, within 5 s: none
// is lost to a start-up that was not yet ready for it.
TEST_F(KrtArProgramTest, SignalInTheFirstInstantsEndsTheReaderInOrder)
{
    constexpr int kTrials = 200;
    // Each trial draws a delay from 0 to 200000 µs and alternates SIGTERM on even trials with
    // SIGINT on odd ones.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayUs(0, 200000);
    for (int trial = 0; trial < kTrials; ++trial) {
        const int signalNumber = trial % 2 == 0 ? SIGTERM : SIGINT;
        const int delay = delayUs(random);
        Program reader(Krtar(Headless()), Environment());
        // Before its first instruction no program can catch a signal; the
        // trial starts once the reader has its handler in place.
        const auto ready = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProcessTimeoutMs);
        // Polls the reader's caught-signal mask every 200 µs, until the signal is caught or the
        // process timeout passes.
        while (!CatchesSignal(reader.Pid(), signalNumber) && std::chrono::steady_clock::now() < ready)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_TRUE(CatchesSignal(reader.Pid(), signalNumber)) << "trial " << trial;
        // The moment of the signal is what the trial varies.
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        reader.Signal(signalNumber);
        ASSERT_TRUE(reader.WaitForExit(5000))
            << "trial " << trial << ": signal " << signalNumber << " after " << delay << " us left the reader running";
        ASSERT_EQ(reader.ExitStatus(), 0) << "trial " << trial << " after " << delay << " us";
    }
}

#endif // KRT_KRTAR_PATH

} // namespace
} // namespace krt
