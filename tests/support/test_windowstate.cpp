// Window state persistence: form placement in the three window states,
// aligned panels, list view columns, page controls, the two switches and the
// owner text that is part of the key path.
#include "support_ui/WindowState.h"

#include "common/TempDir.h"
#include "platform/AppPaths.h"
#include "platform/Registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace krt {
namespace {

// Every key path starts here and continues with the owner text, the form's object name and a kind
// key.
const std::string kBase = "Software\\QWB\\QzSys\\QzAutoRdr\\20051113\\FormInfo";
// Left 110, Top 120, Width 420, Height 310, as the stored values are checked.
const QRect kNormalBounds(110, 120, 420, 310);

// SetUp points the application directory at dir_. registry_ reads the Registry.ini there, which is
// the file the code under test writes, as the read-back checks show. dir_ is declared before
// registry_, so it is built first.
class WindowStateTest : public ::testing::Test {
protected:
    void SetUp() override { SetApplicationDirectory(dir_.str()); }
    void TearDown() override { SetApplicationDirectory(""); }

    static std::unique_ptr<QWidget> MakeForm()
    {
        auto form = std::make_unique<QWidget>();
        form->setObjectName("TestForm");
        form->setGeometry(kNormalBounds);
        return form;
    }
    // The owner text and the form's object name are both "TestForm" here.
    static std::string FormKey() { return kBase + "\\TestForm\\TestForm\\FormState"; }
    static std::string ChildKey(const std::string& name, const std::string& kind)
    {
        return kBase + "\\TestForm\\TestForm\\" + name + "\\" + kind;
    }
    std::optional<int> Int(const std::string& key, const std::string& name) const
    {
        return registry_.ReadInteger(key, name);
    }

    testing::TempDir dir_;
    Registry registry_{dir_.str() + "/Registry.ini"};
};

TEST_F(WindowStateTest, NormalFormStoresStateAndBoundsAndGetsThemBack)
{
    auto form = MakeForm();
    SaveComponentState(form.get(), kBase, "TestForm");
    EXPECT_EQ(Int(FormKey(), "WindowState"), 0);
    EXPECT_EQ(Int(FormKey(), "Top"), 120);
    EXPECT_EQ(Int(FormKey(), "Left"), 110);
    EXPECT_EQ(Int(FormKey(), "Width"), 420);
    EXPECT_EQ(Int(FormKey(), "Height"), 310);

    auto later = MakeForm();
    later->setGeometry(0, 0, 200, 150);
    RestoreComponentState(later.get(), kBase, "TestForm");
    EXPECT_EQ(later->geometry(), kNormalBounds);
    // WA_Moved shows the position was set by the code, not left to the window system.
    EXPECT_TRUE(later->testAttribute(Qt::WA_Moved)) << "the stored position replaces the window system's";
}

TEST_F(WindowStateTest, MaximisedFormKeepsTheBoundsOfTheLastNormalSave)
{
    auto form = MakeForm();
    SaveComponentState(form.get(), kBase, "TestForm");
    // This change is never saved while the form is normal. The maximised save below must keep Top
    // at 120 from the earlier normal save.
    form->setGeometry(300, 300, 250, 250); // not saved while normal
    form->setWindowState(Qt::WindowMaximized);
    SaveComponentState(form.get(), kBase, "TestForm");
    EXPECT_EQ(Int(FormKey(), "WindowState"), 2);
    EXPECT_EQ(Int(FormKey(), "Top"), 120);

    auto later = MakeForm();
    later->setGeometry(0, 0, 200, 150);
    RestoreComponentState(later.get(), kBase, "TestForm");
    EXPECT_TRUE(later->isMaximized());
    // normalGeometry is what un-maximising returns to.
    EXPECT_EQ(later->normalGeometry(), kNormalBounds);
}

TEST_F(WindowStateTest, MinimisedFormComesBackNormalAtItsLastNormalBounds)
{
    auto form = MakeForm();
    SaveComponentState(form.get(), kBase, "TestForm");
    form->setWindowState(Qt::WindowMinimized);
    SaveComponentState(form.get(), kBase, "TestForm");
    EXPECT_EQ(Int(FormKey(), "WindowState"), 1);

    auto later = MakeForm();
    later->setGeometry(0, 0, 200, 150);
    RestoreComponentState(later.get(), kBase, "TestForm");
    EXPECT_FALSE(later->isMinimized());
    EXPECT_EQ(later->windowState(), Qt::WindowNoState);
    EXPECT_EQ(later->geometry(), kNormalBounds);
}

TEST_F(WindowStateTest, DamagedOrMissingValuesAreSkippedOneByOne)
{
    // Each value is checked on its own. The text Top keeps 120, Left 40 is applied, Width -12345
    // and Height 0 are rejected and keep 420 and 310, and the unknown state 9 leaves the form
    // normal.
    registry_.WriteString(FormKey(), "Top", "not a number");
    registry_.WriteInteger(FormKey(), "Left", 40);
    registry_.WriteInteger(FormKey(), "Width", -12345);
    registry_.WriteInteger(FormKey(), "Height", 0);
    registry_.WriteInteger(FormKey(), "WindowState", 9);
    auto form = MakeForm();
    RestoreComponentState(form.get(), kBase, "TestForm");
    EXPECT_EQ(form->geometry(), QRect(40, 120, 420, 310));
    EXPECT_EQ(form->windowState(), Qt::WindowNoState);

    auto other = MakeForm(); // no key at all
    // No key exists for this owner, so the form keeps its bounds.
    RestoreComponentState(other.get(), kBase, "OtherOwner");
    EXPECT_EQ(other->geometry(), kNormalBounds);
}

// A form with a left panel of 180 pixels beside a client panel, and plain
// controls some of which keep no state.
struct PanelForm {
    PanelForm()
    {
        form.setObjectName("TestForm");
        auto* layout = new QVBoxLayout(&form);
        auto* holder = new QWidget(&form); // unnamed container: its contents still count
        layout->addWidget(holder);
        auto* inner = new QVBoxLayout(holder);
        splitter = new QSplitter(Qt::Horizontal, holder);
        splitter->setObjectName("Splitter1");
        inner->addWidget(splitter);
        left = new QFrame(splitter);
        left->setObjectName("LeftPanel");
        SetControlAlign(left, alLeft);
        client = new QFrame(splitter);
        client->setObjectName("ClientPanel");
        SetControlAlign(client, alClient);
        label = new QLabel("caption", holder);
        label->setObjectName("Label1");
        tool = new QToolButton(holder);
        tool->setObjectName("SpeedButton1");
        edit = new QLineEdit(holder);
        edit->setObjectName("Edit1");
        inner->addWidget(edit);
        form.resize(600, 400);
        // Showing the form and processing events gives the splitter its real width before
        // setSizes. The second size is the rest minus the handle, so the left panel gets exactly
        // 180.
        form.show();
        QApplication::processEvents();
        splitter->setSizes({180, splitter->width() - 180 - splitter->handleWidth()});
    }
    QWidget form;
    QSplitter* splitter;
    QFrame* left;
    QFrame* client;
    QLabel* label;
    QToolButton* tool;
    QLineEdit* edit;
};

TEST_F(WindowStateTest, LeftPanelKeepsItsWidthAndClientPanelOnlyItsAlignment)
{
    PanelForm panels;
    ASSERT_EQ(panels.left->width(), 180);
    SaveComponentState(&panels.form, kBase, "TestForm");

    // The test expects 3 for the left-aligned panel, 5 for the client panel and 0 for the
    // unaligned edit. The client panel stores its alignment only, and the label and tool button
    // get no key.
    EXPECT_EQ(Int(ChildKey("LeftPanel", "WinControlState"), "WinControlAlign"), 3);
    EXPECT_EQ(Int(ChildKey("LeftPanel", "WinControlState"), "Width"), 180);
    EXPECT_EQ(registry_.ValueNames(ChildKey("ClientPanel", "WinControlState")),
              std::vector<std::string>{"WinControlAlign"});
    EXPECT_EQ(Int(ChildKey("ClientPanel", "WinControlState"), "WinControlAlign"), 5);
    EXPECT_EQ(Int(ChildKey("Edit1", "WinControlState"), "WinControlAlign"), 0);
    EXPECT_FALSE(registry_.KeyExists(kBase + "\\TestForm\\TestForm\\Label1"));
    EXPECT_FALSE(registry_.KeyExists(kBase + "\\TestForm\\TestForm\\SpeedButton1"));

    // Saving an unchanged layout again leaves the file alone (every write
    // would replace it).
    struct stat before {
    }, after{};
    ::stat((dir_ / "Registry.ini").c_str(), &before);
    SaveComponentState(&panels.form, kBase, "TestForm");
    ::stat((dir_ / "Registry.ini").c_str(), &after);
    // The same inode means the file was not replaced, so the second save wrote nothing.
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Widens the left panel to 300 so the restore has something to undo. processEvents lets the
    // splitter apply each size change before it is checked.
    panels.splitter->setSizes({300, panels.splitter->width() - 300 - panels.splitter->handleWidth()});
    QApplication::processEvents();
    ASSERT_EQ(panels.left->width(), 300);
    RestoreComponentState(&panels.form, kBase, "TestForm");
    QApplication::processEvents();
    EXPECT_EQ(panels.left->width(), 180);
}

TEST_F(WindowStateTest, ColumnWidthsAreFoundByCaptionOnly)
{
    QWidget form;
    form.setObjectName("TestForm");
    auto* list = new QTreeWidget(&form);
    list->setObjectName("RecordsList");
    list->setHeaderLabels({"Time", "Button"});
    list->setColumnWidth(0, 120);
    list->setColumnWidth(1, 90);
    SaveComponentState(&form, kBase, "TestForm");
    // Values are named "caption: Width", so each width belongs to a column caption, not to a
    // column index.
    EXPECT_EQ(Int(ChildKey("RecordsList", "ListViewStatus"), "Time: Width"), 120);
    EXPECT_EQ(Int(ChildKey("RecordsList", "ListViewStatus"), "Button: Width"), 90);

    list->setColumnWidth(0, 50);
    list->setColumnWidth(1, 50);
    // No value exists under "Knopf", so column 1 keeps 50.
    list->headerItem()->setText(1, "Knopf"); // the caption changed with the language
    RestoreComponentState(&form, kBase, "TestForm");
    EXPECT_EQ(list->columnWidth(0), 120);
    EXPECT_EQ(list->columnWidth(1), 50);
}

TEST_F(WindowStateTest, PageControlReturnsToItsPageAndIgnoresAnIndexWithoutPage)
{
    QWidget form;
    form.setObjectName("TestForm");
    auto* pages = new QTabWidget(&form);
    pages->setObjectName("PageControl1");
    for (const char* caption : {"Status", "Errors", "Log"})
        pages->addTab(new QWidget, caption);
    pages->setCurrentIndex(2);
    SaveComponentState(&form, kBase, "TestForm");
    // The value is named after the page control's object name.
    EXPECT_EQ(Int(ChildKey("PageControl1", "PageControlStatus"), "PageControl1"), 2);

    pages->setCurrentIndex(0);
    RestoreComponentState(&form, kBase, "TestForm");
    EXPECT_EQ(pages->currentIndex(), 2);

    // Index 7 has no page among the three, so the current page stays at 1.
    registry_.WriteInteger(ChildKey("PageControl1", "PageControlStatus"), "PageControl1", 7);
    pages->setCurrentIndex(1);
    RestoreComponentState(&form, kBase, "TestForm");
    EXPECT_EQ(pages->currentIndex(), 1);
}

TEST_F(WindowStateTest, SwitchesTurnOffSavingOrRestoringBelowTheirKey)
{
    // In the owner's key: nothing of the form is touched.
    registry_.WriteInteger(kBase + "\\TestForm", "NeedSaveStatus", 0);
    auto form = MakeForm();
    SaveComponentState(form.get(), kBase, "TestForm");
    EXPECT_FALSE(registry_.KeyExists(kBase + "\\TestForm\\TestForm"));

    // The save switch is removed so the form is stored, and then a restore switch of 0 blocks the
    // restore.
    registry_.DeleteValue(kBase + "\\TestForm", "NeedSaveStatus");
    SaveComponentState(form.get(), kBase, "TestForm");
    registry_.WriteInteger(kBase + "\\TestForm", "NeedRestoreStatus", 0);
    auto later = MakeForm();
    later->setGeometry(0, 0, 200, 150);
    RestoreComponentState(later.get(), kBase, "TestForm");
    EXPECT_EQ(later->geometry(), QRect(0, 0, 200, 150));

    // A value that is not an integer counts as absent, so the switch is on.
    registry_.WriteString(kBase + "\\TestForm", "NeedRestoreStatus", "0");
    RestoreComponentState(later.get(), kBase, "TestForm");
    EXPECT_EQ(later->geometry(), kNormalBounds);
}

TEST_F(WindowStateTest, ASwitchInTheFormsOwnKeyStopsOnlyItsComponents)
{
    PanelForm panels;
    // The switch sits in the form's own key. The form's state is still saved, but its components
    // are not.
    registry_.WriteInteger(kBase + "\\TestForm\\TestForm", "NeedSaveStatus", 0);
    SaveComponentState(&panels.form, kBase, "TestForm");
    EXPECT_TRUE(registry_.KeyExists(FormKey()));
    EXPECT_FALSE(registry_.KeyExists(ChildKey("LeftPanel", "WinControlState")));
}

TEST_F(WindowStateTest, TheOwnerTextIsPartOfTheKeyPath)
{
    auto form = MakeForm();
    SaveComponentState(form.get(), kBase, "TestForm");
    auto later = MakeForm();
    later->setGeometry(0, 0, 200, 150);
    // "TestForm: " is a different owner text, so it gives a different path, where nothing is
    // stored.
    RestoreComponentState(later.get(), kBase, "TestForm: ");
    EXPECT_EQ(later->geometry(), QRect(0, 0, 200, 150));
}

} // namespace
} // namespace krt
