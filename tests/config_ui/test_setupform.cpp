// The setup dialog against a KrtAr.INI in a scratch directory: Save and its
// adjustments, the page-change question, the button states, the timing
// trios, the directory buttons and the start-up entry.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include <cstdlib>
#include <unistd.h>

#include "PortFixture.h"
#include "config_ui/KrtAucfg.h"
#include "config_ui/RadioGroup.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "settings/KrtAuGlb.h"
#include "settings/ProgramPaths.h"
#include "support_ui/zSelDir.h"

namespace krt {
namespace {

using testing::TempDir;

// Each test gets a scratch directory holding a KrtAr.INI written in SetUp, an app context rooted
// there, and a recording confirm callback, so the dialog never stops on a real question.
struct SetupFormTest : ::testing::Test {
    TempDir dir;
    // Default member initialisers run in declaration order before SetUp, so dir already exists
    // when ini is built from it; moving ini above dir would read an unconstructed TempDir.
    std::string ini = (dir / "KrtAr.INI").string();
    std::string autostart;
    // Every text passed to ConfirmBox, in order; tests compare it to see whether the dialog asked,
    // and what.
    std::vector<QString> questions;
    // The reply ConfirmBox returns, with false standing for No; tests set it before the action
    // that raises the question.
    bool answer = false;
    TzAppContext context;
    std::unique_ptr<TKrtArSetupForm> form;

    void SetUp() override
    {
        context = MakeAppContext(dir.str());
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // The setenv above moves the per-user config directory into the scratch directory, so the
        // start-up entry is written here and tests can read it from this path.
        autostart = (dir / "config" / "autostart" / "XKrtAutoReader.desktop").string();

        // The timing values differ from the dialog defaults (10, 20 and 5 against 3, 3 and 2), so
        // loading a default is a visible change.
        TKrtArSettings s;
        s.KrtArComPort = 104;
        s.KrtArAutoReadModeCB = true;
        s.KrtArSecondOfIdelTime = 30;
        s.DwlFileDirectory = dir.str() + "/dwl";
        s.WandComputerTimeDiffTolerance = 5;
        // The trailing slash matters: the directory test expects the log field to keep exactly
        // this text after a cancelled pick.
        s.KrtArLogFilePath = dir.str() + "/logs/";
        s.KrtArMaximumLogKiloBytes = 100;
        s.KrtArMaxLogFilesToKeep = 14;
        s.FirstCharRecvTimeOutTicks = 10;
        s.InterCharRecvTimeOutTicks = 20;
        s.MissingWandOrBtnRetires = 5;
        WriteSettingsFile(ini, s);
    }
    void TearDown() override
    {
        form.reset();
        ::unsetenv("XDG_CONFIG_HOME");
    }

    TKrtArSetupForm& Open()
    {
        // Each call builds a fresh dialog and replaces any earlier one; the closing test relies on
        // this to reopen and read the file again.
        form = std::make_unique<TKrtArSetupForm>(context);
        // ConfirmBox is replaced before show, so every question goes to the recorder instead of a
        // modal box.
        form->ConfirmBox = [this](const QString& text) {
            questions.push_back(text);
            return answer;
        };
        form->show();
        return *form;
    }
    bool SaveEnabled() const { return form->SaveBtn->isEnabled(); }
    // The fallback -1 makes a missing key show up as -1 rather than as a plausible value.
    int IniInteger(const char* section, const char* key) const { return IniFile(ini).ReadInteger(section, key, -1); }
};

// A freshly opened dialog shows the file's values, starts on page 0 and counts as unmodified: Save
// and Cancel are off, Exit is on.
TEST_F(SetupFormTest, OpensCleanWithTheFileValues)
{
    auto& f = Open();
    EXPECT_TRUE(TKrtArSetupForm::IsActive());
    EXPECT_EQ(f.ConfigPageControl->currentIndex(), 0);
    EXPECT_EQ(f.ActPollingtimeEd->value(), 30);
    EXPECT_EQ(f.RetrieveTkb->value(), 10);
    EXPECT_EQ(f.ReceiveEdt->text(), "20");
    EXPECT_EQ(f.RetryUd->value(), 5);
    EXPECT_FALSE(SaveEnabled());
    EXPECT_FALSE(f.CancelBtn->isEnabled());
    EXPECT_TRUE(f.ExitBtn->isEnabled());
}

TEST_F(SetupFormTest, RunWhenSystemStartsForcesStartReading)
{
    auto& f = Open();
    ASSERT_FALSE(f.AutoStartRdCB->isChecked());
    // Ticking run-at-start also ticks start-reading, which was off; the saved file is expected to
    // hold 1 for both.
    f.WinstartCB->click();
    // The entry starts krtar, whichever program shows the dialog.
    const std::string program = ReaderProgramPath();
    EXPECT_EQ(std::filesystem::path(program).filename(), "krtar");
    // The search is anchored on "\nExec=" and a closing "\n", so the Exec line must be exactly the
    // program path with nothing after it.
    EXPECT_NE(testing::ReadFile(autostart).find("\nExec=" + program + "\n"), std::string::npos)
        << "the entry is written at once, before Save";
    EXPECT_TRUE(SaveEnabled());

    f.SaveBtnClick();
    EXPECT_EQ(IniInteger("General", "KrtArRunWhenWinStart"), 1);
    EXPECT_EQ(IniInteger("General", "KrtArStartReadWhenStart"), 1);
    EXPECT_TRUE(f.AutoStartRdCB->isChecked());
    EXPECT_TRUE(f.RefreshNeeded());

    // Unticking rewrites the entry with an empty Exec and Hidden=true instead of removing the
    // file.
    f.WinstartCB->click();
    const std::string entry = testing::ReadFile(autostart);
    EXPECT_NE(entry.find("\nExec=\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Hidden=true"), std::string::npos);
}

TEST_F(SetupFormTest, StartUpEntryQuotesPathsWithBlanksAndNamesTheHome)
{
    struct Case {
        const char* program;
        const char* home;
        const char* exec;
    };
    // A program path with a blank is quoted; a home directory adds "--home", quoted when it holds
    // a blank; an empty program gives an empty Exec whatever the home.
    const Case cases[] = {
        {"/opt/Krt Reader/krtar", "", "\"/opt/Krt Reader/krtar\""},
        {"/usr/bin/krtar", "/srv/krt/", "/usr/bin/krtar --home /srv/krt/"},
        {"/usr/bin/krtar", "/srv/Krt Data/", "/usr/bin/krtar --home \"/srv/Krt Data/\""},
        {"", "/srv/krt/", ""}, // switched off: nothing to run
    };
    for (const Case& c : cases) {
        WriteRunWhenStartsEntry(c.program, c.home);
        const std::string entry = testing::ReadFile(autostart);
        EXPECT_NE(entry.find("\nExec=" + std::string(c.exec) + "\n"), std::string::npos) << entry;
    }
}

TEST_F(SetupFormTest, StartUpEntryCarriesTheApplicationDirectoryNamedAtStart)
{
    // The application directory is set only around the click and cleared right after, so the entry
    // must carry the directory in force at the click, with a slash appended.
    SetApplicationDirectory(dir.str());
    auto& f = Open();
    f.WinstartCB->click();
    SetApplicationDirectory("");
    const std::string program = ReaderProgramPath();
    EXPECT_NE(testing::ReadFile(autostart).find("\nExec=" + program + " --home " + dir.str() + "/\n"),
              std::string::npos)
        << testing::ReadFile(autostart);
}

TEST_F(SetupFormTest, PageChangeWithAnUnsavedEditAsks)
{
    auto& f = Open();
    // Moving between pages with no edits asks nothing.
    f.ConfigPageControl->setCurrentIndex(2); // Logging, clean: no question
    EXPECT_TRUE(questions.empty());

    f.ChangeWhenOLCb->click();
    f.MaxLogFilesToKeepEd->setValue(30);
    // The synchronize box sits on another page, so the later No must revert edits on every page,
    // not just the one being left.
    f.SynchronizeCB->setChecked(true); // an edit on another page, too
    EXPECT_TRUE(SaveEnabled());
    EXPECT_FALSE(f.ExitBtn->isEnabled());

    answer = false;
    // Leaving the page with edits asks once; with No the page still changes, every edit reverts to
    // the file value and nothing is written.
    f.ConfigPageControl->setCurrentIndex(3);
    EXPECT_EQ(questions, (std::vector<QString>{"Do you want to save the changes?"}));
    EXPECT_EQ(f.ConfigPageControl->currentIndex(), 3) << "the page changes in either case";
    EXPECT_FALSE(f.ChangeWhenOLCb->isChecked());
    EXPECT_EQ(f.MaxLogFilesToKeepEd->value(), 14);
    EXPECT_FALSE(f.SynchronizeCB->isChecked()) << "No restores every page";
    EXPECT_EQ(IniInteger("Logger", "KrtArMaxLogFilesToKeep"), 14);

    // With Yes the page change saves the edit, and Save turns off because the form now matches the
    // file.
    f.RetryTkb->setValue(7);
    answer = true;
    f.ConfigPageControl->setCurrentIndex(0);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(IniInteger("HardwareTiming", "MissingWandOrBtnRetires"), 7) << "Yes saves";
    EXPECT_FALSE(SaveEnabled());
}

TEST_F(SetupFormTest, LoadDefaultEnablesSaveWhenTheValuesDiffer)
{
    auto& f = Open();
    f.ConfigPageControl->setCurrentIndex(3);
    ASSERT_FALSE(SaveEnabled());
    // The three buttons load each trio's default (3, 3 and 2), which differ from 10, 20 and 5, so
    // Save turns on; the file stays unchanged until SaveBtnClick.
    f.RetrieveBtn->click();
    f.ReceiveBtn->click();
    f.RetryBtn->click();
    EXPECT_EQ(f.RetrieveTkb->value(), 3);
    EXPECT_EQ(f.ReceiveEdt->text(), "3");
    EXPECT_EQ(f.RetryUd->value(), 2);
    EXPECT_TRUE(SaveEnabled());
    EXPECT_EQ(IniInteger("HardwareTiming", "FirstCharRecvTimeOutTicks"), 10) << "nothing saved yet";

    // Once the defaults are saved, loading them again changes nothing, so Save stays off:
    // enablement follows value differences, not clicks.
    f.SaveBtnClick();
    f.RetrieveBtn->click();
    f.ReceiveBtn->click();
    f.RetryBtn->click();
    EXPECT_FALSE(SaveEnabled()) << "defaults equal to the stored values";
}

TEST_F(SetupFormTest, TimingTriosStayInStep)
{
    auto& f = Open();
    // Each trio is a slider, a spin box and a text field; a change to any one is copied to the
    // other two.
    f.RetrieveTkb->setValue(40);
    EXPECT_EQ(f.RetrieveUd->value(), 40);
    EXPECT_EQ(f.RetrieveEdt->text(), "40");
    f.ReceiveUd->setValue(77);
    EXPECT_EQ(f.ReceiveTkb->value(), 77);
    EXPECT_EQ(f.ReceiveEdt->text(), "77");
    f.RetryEdt->setText("12");
    EXPECT_EQ(f.RetryTkb->value(), 12);
    EXPECT_EQ(f.RetryUd->value(), 12);
}

TEST_F(SetupFormTest, SmallLogSizeIsRaisedByTheLoadAfterSave)
{
    auto& f = Open();
    f.ConfigPageControl->setCurrentIndex(2);
    // 5 is written as entered, but the reload after Save shows 10, so values below 10 are raised
    // when read, while the file keeps 5. KrtArComPort is not on the dialog, yet 104 must survive
    // the rewrite.
    f.MaximumLogKiloBytesEd->setValue(5);
    f.SaveBtnClick();
    EXPECT_EQ(f.MaximumLogKiloBytesEd->value(), 10);
    EXPECT_EQ(IniInteger("Logger", "KrtArMaximumLogKiloBytes"), 5) << "the file keeps what was saved";
    EXPECT_EQ(IniInteger("Comunication", "KrtArComPort"), 104) << "values the dialog does not show survive";
}

TEST_F(SetupFormTest, AppendAndSelectOnlyInPromptMode)
{
    auto& f = Open();
    // Auto-read mode is set in SetUp, so the append and select boxes start disabled; prompt mode
    // enables them, and saving writes auto-read 0 with show-main-form 1.
    ASSERT_TRUE(f.AutoModeRb->isChecked());
    EXPECT_FALSE(f.CanAppendCB->isEnabled());
    EXPECT_FALSE(f.CanSelectDwlFileNameCB->isEnabled());
    f.PromptModeRb->click();
    EXPECT_TRUE(f.CanAppendCB->isEnabled());
    EXPECT_TRUE(f.CanSelectDwlFileNameCB->isEnabled());
    f.SaveBtnClick();
    EXPECT_EQ(IniInteger("General", "KrtArAutoReadModeCB"), 0);
    EXPECT_EQ(IniInteger("General", "KrtArShowMainFormCB"), 1);
}

TEST_F(SetupFormTest, DirectoryButtonsTakeThePickedDirectory)
{
    std::filesystem::create_directories(dir / "work" / "data");
    // DATA is a link to data, so both names reach one folder on a case-sensitive file system.
    std::filesystem::create_directory_symlink("data", dir / "work" / "DATA"); // same folder in capitals
    const std::string oldCwd = std::filesystem::current_path().string();
    // The working directory moves into work so the relative pick "data/" resolves there; the old
    // one is restored at the end.
    std::filesystem::current_path(dir / "work");

    auto& f = Open();
    std::string startedFrom;
    std::string pick = dir.str() + "/work/data";
    // The stub records where the picker started, replaces the directory with pick and returns
    // true, as if OK were pressed.
    f.PickDirectoryFn = [&](std::string& directory) {
        startedFrom = directory;
        directory = pick;
        return true;
    };
    f.ConfigPageControl->setCurrentIndex(1);
    f.DwlFilesDirBtn->click();
    // The picker starts from the field's current value, the dwl path from SetUp, and an absolute
    // pick gets one trailing slash.
    EXPECT_EQ(startedFrom, dir.str() + "/dwl");
    EXPECT_EQ(f.DwlFilesDirEd->text().toStdString(), pick + "/") << "capitals would name another folder here";
    EXPECT_TRUE(SaveEnabled());

    pick = "data/";
    f.DwlFilesDirBtn->click();
    // The relative pick comes back spelled DATA/, and that spelling is what Save writes to the
    // Dwlfile section.
    EXPECT_EQ(f.DwlFilesDirEd->text(), "DATA/") << "capitals where they name the same folder";
    f.SaveBtnClick();
    EXPECT_EQ(IniFile(ini).ReadString("Dwlfile", "DwlFileDirectory", ""), "DATA/");

    // A picker returning false leaves the field as it was.
    f.PickDirectoryFn = [](std::string&) { return false; };
    f.ConfigPageControl->setCurrentIndex(2);
    f.LogFileBtn->click();
    EXPECT_EQ(f.LogFileDirEd->text().toStdString(), dir.str() + "/logs/") << "Cancel keeps the field";
    std::filesystem::current_path(oldCwd);
}

TEST_F(SetupFormTest, ClosingDropsUnsavedEditsWithoutAsking)
{
    auto& f = Open();
    f.EncryptDwlDataCB->setChecked(true);
    f.ShowDwlResultCB->click();
    EXPECT_FALSE(f.ExitBtn->isEnabled());
    // Closing with unsaved edits asks nothing and writes nothing, and the dialog stops counting as
    // active.
    f.close();
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(TKrtArSetupForm::IsActive());
    EXPECT_EQ(IniInteger("General", "KrtArShowDwlResultCB"), 0);

    // The next opening shows the file again.
    auto& again = Open();
    // The new dialog reads the file again, so neither dropped edit comes back.
    EXPECT_FALSE(again.ShowDwlResultCB->isChecked());
    EXPECT_FALSE(again.EncryptDwlDataCB->isChecked());
}

// ---------------------------------------------------------------------------
// Directory picker

TEST(SelDirFormTest, PickDirectoryOpensAtTheStartAndEndsWithOneSlash)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "a" / "b");
    const QString start = QString::fromStdString((dir / "a").string());
    QString shownAt;
    // The single handler runs for the modal dialog PickDirectory shows: it records the starting
    // directory, selects a/b and presses OK.
    testing::ModalAnswerer answers({[&](QWidget* modal) {
        auto* form = qobject_cast<TSelDirForm*>(modal);
        ASSERT_NE(form, nullptr);
        shownAt = form->Directory();
        form->SetDirectory(start + "/b");
        form->OKBtn->click();
    }});
    // The doubled trailing slash is removed before the picker opens, since shownAt is the plain
    // path; the result ends in exactly one slash.
    std::string chosen = (dir / "a").string() + "//";
    ASSERT_TRUE(PickDirectory(chosen));
    EXPECT_EQ(shownAt, start);
    EXPECT_EQ(chosen, (dir / "a" / "b").string() + "/");

    // Cancel makes PickDirectory return false and leaves its argument untouched.
    testing::ModalAnswerer cancel({[](QWidget* modal) { qobject_cast<TSelDirForm*>(modal)->CancelBtn->click(); }});
    std::string unchanged = "/tmp/";
    EXPECT_FALSE(PickDirectory(unchanged));
    EXPECT_EQ(unchanged, "/tmp/");
}

} // namespace
} // namespace krt
