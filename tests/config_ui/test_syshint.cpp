// The system hint dialog: numbered rows from [System Hint] and the box that
// writes ShowSystemHint at once.
#include "config_ui/zSysHint.h"

#include "common/TempDir.h"
#include "platform/IniFile.h"

#include <QCheckBox>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace krt {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Only rows of [System Hint] are listed, in file order (c, a, b), not sorted by key; column 0
// holds a number counted from 1 and column 1 the value, while the keys are not shown.
TEST(SysHintTest, RowsAreNumberedInFileOrderWithTheValuesOnly)
{
    TempDir dir;
    WriteFile(dir / "KrtAr.INI",
              "[General]\r\nShowSystemHint=1\r\n[System Hint]\r\nc=X\r\na=Y\r\nb=Z\r\n[Other]\r\nq=W\r\n");
    TSysHintForm form;
    form.Fill((dir / "KrtAr.INI").string());
    ASSERT_EQ(form.HintsListView->topLevelItemCount(), 3);
    const char* texts[] = {"X", "Y", "Z"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(form.HintsListView->topLevelItem(row)->text(0), QString::number(row + 1));
        EXPECT_EQ(form.HintsListView->topLevelItem(row)->text(1), texts[row]);
    }
    EXPECT_EQ(form.HintsListView->headerItem()->text(1), "Hint Content");
}

TEST(SysHintTest, TheBoxShowsTheInverseOfTheSetting)
{
    struct Case {
        const char* content;
        bool checked;
    };
    // The box is checked only for ShowSystemHint=0; 1, 2, a missing key and a non-numeric value
    // all leave it unchecked.
    for (const Case& c : {Case{"[General]\nShowSystemHint=1\n", false}, Case{"[General]\nShowSystemHint=2\n", false},
                          Case{"[General]\nShowSystemHint=0\n", true}, Case{"[General]\n", false},
                          Case{"[General]\nShowSystemHint=yes\n", false}}) {
        TempDir dir;
        WriteFile(dir / "KrtAr.INI", c.content);
        TSysHintForm form;
        form.Fill((dir / "KrtAr.INI").string());
        EXPECT_EQ(form.ShowHintsCb->isChecked(), c.checked) << c.content;
    }
}

TEST(SysHintTest, ClickingTheBoxWritesZeroOrOneAtOnceAndKeepsTheRest)
{
    TempDir dir;
    WriteFile(dir / "KrtAr.INI",
              "; installer notes\r\n[General]\r\nShowSystemHint=1\r\n[System Hint]\r\nh1=Check the port\r\n");
    TSysHintForm form;
    form.Fill((dir / "KrtAr.INI").string());
    const IniFile ini((dir / "KrtAr.INI").string());

    // Each click writes at once, with no Save step: checking writes 0 and unchecking writes 1. The
    // final file matches the original byte for byte, so the comment line, CRLF line ends and other
    // sections survive both writes.
    form.ShowHintsCb->click();
    EXPECT_EQ(ini.ReadString("General", "ShowSystemHint", ""), "0");
    form.ShowHintsCb->click();
    EXPECT_EQ(ini.ReadString("General", "ShowSystemHint", ""), "1");
    EXPECT_EQ(ReadFile(dir / "KrtAr.INI"),
              "; installer notes\r\n[General]\r\nShowSystemHint=1\r\n[System Hint]\r\nh1=Check the port\r\n");
}

// With no file the list is empty and the box unchecked; a click creates the file with only a
// [General] section and CRLF line ends.
TEST(SysHintTest, AMissingFileGivesAnEmptyListAndTheBoxCreatesIt)
{
    TempDir dir;
    TSysHintForm form;
    form.Fill((dir / "KrtAr.INI").string());
    EXPECT_EQ(form.HintsListView->topLevelItemCount(), 0);
    EXPECT_FALSE(form.ShowHintsCb->isChecked());
    form.ShowHintsCb->click();
    EXPECT_EQ(ReadFile(dir / "KrtAr.INI"), "[General]\r\nShowSystemHint=0\r\n");
}

} // namespace
} // namespace krt
