// TranslateComponent over a small window: which texts of which widgets are
// translated, and the right-to-left layout of an Arabic table.
#include "support/Language.h"
#include "support_ui/TranslateComponent.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace krt {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Every source text maps to its upper-case form, so a translated text is
// easy to tell from an untranslated one.
const char* const kTable = "Main~|~MAIN\n"
                           "Window hint~|~WINDOW HINT\n"
                           "Status~|~STATUS\n"
                           "Label hint~|~LABEL HINT\n"
                           "&Start~|~&START\n"
                           "Button hint~|~BUTTON HINT\n"
                           "Append~|~APPEND\n"
                           "Mode~|~MODE\n"
                           "Automatic~|~AUTOMATIC\n"
                           "Options~|~OPTIONS\n"
                           "Group hint~|~GROUP HINT\n"
                           "General~|~GENERAL\n"
                           "Timing~|~TIMING\n"
                           "Date~|~DATE\n"
                           "Time~|~TIME\n"
                           "Port~|~PORT\n"
                           "&Exit~|~&EXIT\n"
                           "Leave the program~|~LEAVE THE PROGRAM\n"
                           "&Setting~|~&SETTING\n"
                           "Tool~|~TOOL\n"
                           "Panel hint~|~PANEL HINT\n"
                           "Typed text~|~TYPED TEXT\n";

// Builds one widget of each kind the translator handles, with every fixed text taken from kTable,
// so each expectation compares against an upper-case form. The form owns all children through Qt
// parenting: only the root is held by the unique_ptr, and the raw pointers stay valid for as long
// as the TestForm lives.
struct TestForm {
    std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
    QLabel* label = nullptr;
    QPushButton* button = nullptr;
    QCheckBox* check = nullptr;
    QGroupBox* radioGroup = nullptr;
    QRadioButton* radio = nullptr;
    QGroupBox* groupBox = nullptr;
    QTabWidget* pages = nullptr;
    QTreeWidget* tree = nullptr;
    QTableWidget* table = nullptr;
    QAction* exitAction = nullptr;
    QAction* settingAction = nullptr;
    QToolButton* actionButton = nullptr;
    QToolButton* plainToolButton = nullptr;
    QFrame* panel = nullptr;
    QLineEdit* edit = nullptr;

    TestForm()
    {
        form->setWindowTitle("Main");
        form->setToolTip("Window hint");
        // The layout gets the form as its parent and installs itself on it; the loop at the end of
        // the constructor fills it.
        auto* layout = new QVBoxLayout(form.get());

        label = new QLabel("Status", form.get());
        label->setToolTip("Label hint");
        button = new QPushButton("&Start", form.get());
        button->setToolTip("Button hint");
        check = new QCheckBox("Append", form.get());

        // This group gets the same tool tip as the plain group box below. The two hint
        // expectations then differ only in that this group holds a radio button.
        radioGroup = new QGroupBox("Mode", form.get());
        radio = new QRadioButton("Automatic", radioGroup);
        radioGroup->setToolTip("Group hint");

        groupBox = new QGroupBox("Options", form.get());
        groupBox->setToolTip("Group hint");

        pages = new QTabWidget(form.get());
        // The pages are created without a parent; addTab reparents them into the tab widget. That
        // puts the page label below inside the form's tree, and the test uses it to check that the
        // walk reaches tab pages.
        pages->addTab(new QWidget, "General");
        pages->addTab(new QWidget, "Timing");
        // Page 1 is the "Timing" page. The object name lets the test find this label with
        // findChild, since no member pointer keeps it.
        auto* pageLabel = new QLabel("Status", pages->widget(1));
        pageLabel->setObjectName("PageLabel");

        tree = new QTreeWidget(form.get());
        tree->setHeaderLabels({"Date", "Time"});
        table = new QTableWidget(0, 2, form.get());
        // "Unknown" has no entry in kTable. The test expects that header to keep its text, not to
        // be cleared.
        table->setHorizontalHeaderLabels({"Port", "Unknown"});

        exitAction = new QAction("&Exit", form.get());
        exitAction->setToolTip("Leave the program");
        settingAction = new QAction("&Setting", form.get()); // tool tip derived from the text
        actionButton = new QToolButton(form.get());
        // With a default action, the button's text follows the action. That is why the test
        // expects "SETTING" without the ampersand here.
        actionButton->setDefaultAction(settingAction);
        // Has its own text and no action. It shows that a tool button's own text is translated,
        // while the Arabic test shows that it keeps its layout direction.
        plainToolButton = new QToolButton(form.get());
        plainToolButton->setText("Tool");

        panel = new QFrame(form.get());
        panel->setToolTip("Panel hint");
        // "Typed text" is in kTable, so if the text stays unchanged, that comes from the widget
        // kind and not from a missing entry.
        edit = new QLineEdit("Typed text", form.get());

        // Only direct children go into the layout. The radio button and the page label are reached
        // through their parent widgets.
        for (QWidget* w : std::initializer_list<QWidget*>{label, button, check, radioGroup, groupBox, pages, tree,
                                                          table, actionButton, plainToolButton, panel, edit})
            layout->addWidget(w);
    }
};

// Loading an empty name in TearDown drops whatever table a test loaded. The next test then starts
// untranslated, as the no-table test expects.
class TranslateComponentTest : public ::testing::Test {
protected:
    void TearDown() override { LoadLanguageTable(""); }

    // The content is always kTable, and only the file name differs between tests. The Arabic test
    // therefore gets its right-to-left layout from the name alone. ASSERT_TRUE in a void helper
    // ends only this helper, not the calling test.
    void LoadTable(const std::string& name)
    {
        const auto file = dir_ / name;
        WriteFile(file, kTable);
        ASSERT_TRUE(LoadLanguageTable(file.string()));
    }

    TempDir dir_;
};

TEST_F(TranslateComponentTest, TranslatesTheTextsOfEachKindOnTheWholeTree)
{
    LoadTable("fr.txt");
    TestForm f;
    // One call on the root translates the whole widget tree below it.
    TranslateComponent(f.form.get());

    EXPECT_EQ(f.form->windowTitle(), "MAIN");
    EXPECT_EQ(f.form->toolTip(), "WINDOW HINT");
    EXPECT_EQ(f.label->text(), "STATUS");
    EXPECT_EQ(f.label->toolTip(), "LABEL HINT");
    EXPECT_EQ(f.button->text(), "&START");
    EXPECT_EQ(f.button->toolTip(), "BUTTON HINT");
    EXPECT_EQ(f.check->text(), "APPEND");
    EXPECT_EQ(f.radioGroup->title(), "MODE");
    EXPECT_EQ(f.radioGroup->toolTip(), "Group hint"); // a radio group translates no hint
    EXPECT_EQ(f.radio->text(), "AUTOMATIC");
    EXPECT_EQ(f.groupBox->title(), "OPTIONS");
    EXPECT_EQ(f.groupBox->toolTip(), "GROUP HINT");
    EXPECT_EQ(f.pages->tabText(0), "GENERAL");
    EXPECT_EQ(f.pages->tabText(1), "TIMING");
    EXPECT_EQ(f.pages->findChild<QLabel*>("PageLabel")->text(), "STATUS"); // pages are walked too
    EXPECT_EQ(f.tree->headerItem()->text(0), "DATE");
    EXPECT_EQ(f.tree->headerItem()->text(1), "TIME");
    EXPECT_EQ(f.table->horizontalHeaderItem(0)->text(), "PORT");
    EXPECT_EQ(f.table->horizontalHeaderItem(1)->text(), "Unknown");
    EXPECT_EQ(f.exitAction->text(), "&EXIT");
    EXPECT_EQ(f.exitAction->toolTip(), "LEAVE THE PROGRAM");
    EXPECT_EQ(f.settingAction->text(), "&SETTING");
    EXPECT_EQ(f.actionButton->text(), "SETTING"); // follows its action (without the mnemonic)
    EXPECT_EQ(f.plainToolButton->text(), "TOOL");
    EXPECT_EQ(f.panel->toolTip(), "PANEL HINT");
    EXPECT_EQ(f.edit->text(), "Typed text"); // user data is no fixed text
}

// After translation, a new action text must still produce its own tool tip. So translating must
// not have turned the derived tip into an explicit one.
TEST_F(TranslateComponentTest, ActionWithoutOwnToolTipKeepsItDerivedFromTheText)
{
    LoadTable("fr.txt");
    TestForm f;
    TranslateComponent(f.form.get());
    f.settingAction->setText("&Other");
    EXPECT_EQ(f.settingAction->toolTip(), "Other");
}

// Table keys are the original texts, so a second pass looks up "STATUS" and "&EXIT", finds no
// entry, and leaves them as they are.
TEST_F(TranslateComponentTest, TranslatingAgainWithTheSameTableChangesNothing)
{
    LoadTable("fr.txt");
    TestForm f;
    TranslateComponent(f.form.get());
    TranslateComponent(f.form.get());
    EXPECT_EQ(f.label->text(), "STATUS");
    EXPECT_EQ(f.exitAction->text(), "&EXIT");
}

TEST_F(TranslateComponentTest, ArabicTableTurnsTranslatedWidgetsRightToLeft)
{
    LoadTable("ARABIC.TXT");
    TestForm f;
    TranslateComponent(f.form.get());
    EXPECT_EQ(f.form->layoutDirection(), Qt::RightToLeft);
    // WA_SetLayoutDirection is set when a direction was set on the widget itself, not inherited
    // from its parent.
    EXPECT_TRUE(f.label->testAttribute(Qt::WA_SetLayoutDirection));
    EXPECT_TRUE(f.button->testAttribute(Qt::WA_SetLayoutDirection));
    EXPECT_FALSE(f.plainToolButton->testAttribute(Qt::WA_SetLayoutDirection)); // tool buttons keep theirs
    EXPECT_FALSE(f.edit->testAttribute(Qt::WA_SetLayoutDirection));

    // A table under another name, applied to the same form, must restore left-to-right and clear
    // the explicit direction on the translated widgets.
    LoadTable("french.txt");
    TranslateComponent(f.form.get());
    EXPECT_EQ(f.form->layoutDirection(), Qt::LeftToRight);
    EXPECT_FALSE(f.label->testAttribute(Qt::WA_SetLayoutDirection));
}

TEST_F(TranslateComponentTest, NoTableLeavesEveryTextAndDirectionAlone)
{
    TestForm f;
    TranslateComponent(f.form.get());
    EXPECT_EQ(f.form->windowTitle(), "Main");
    EXPECT_EQ(f.button->text(), "&Start");
    EXPECT_FALSE(f.label->testAttribute(Qt::WA_SetLayoutDirection));
    // A null root must be accepted without any effect.
    TranslateComponent(nullptr);
}

} // namespace
} // namespace krt
