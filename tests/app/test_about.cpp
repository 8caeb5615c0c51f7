// The About box shows what Version.ini holds, read afresh at every showing.
#include "app_ui/About.h"

#include "common/TempDir.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace krt {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(AboutBoxTest, ShowsTheVersionValuesAndRereadsThemWhenShownAgain)
{
    TempDir dir;
    // CRLF line ends, as in the Windows-style ini file that is shipped.
    WriteFile(dir / "Version.ini", "[VERSION]\r\nVersionNo=2.5.1\r\nUpdateNo=7\r\n");
    // The box is given the ini path, so each test points it at a file of its own.
    TAboutBox box(nullptr, (dir / "Version.ini").string());
    box.show();
    EXPECT_EQ(box.windowTitle(), "Quorzan KRT Auto Reader");
    EXPECT_EQ(box.VersionCaption->text(), "Version :");
    EXPECT_EQ(box.VersionNo->text(), "2.5.1");
    EXPECT_EQ(box.UpgradeCaption->text(), "Upgrade No :");
    EXPECT_EQ(box.UpdateNo->text(), "7");

    // OK hides the box. The file is then rewritten before the next showing, which proves the
    // values are read on show and not only at construction.
    box.OKButton->click();
    EXPECT_FALSE(box.isVisible());
    // This version has no UpdateNo key.
    WriteFile(dir / "Version.ini", "[VERSION]\r\nVersionNo=2.6.0\r\n");
    box.show();
    EXPECT_EQ(box.VersionNo->text(), "2.6.0");
    EXPECT_EQ(box.UpdateNo->text(), "") << "a missing key shows nothing";
}

TEST(AboutBoxTest, WithoutVersionIniOnlyTheCaptionsShow)
{
    TempDir dir;
    TAboutBox box(nullptr, (dir / "Version.ini").string());
    box.show();
    EXPECT_EQ(box.VersionCaption->text(), "Version :");
    EXPECT_EQ(box.UpgradeCaption->text(), "Upgrade No :");
    EXPECT_TRUE(box.VersionNo->text().isEmpty());
    EXPECT_TRUE(box.UpdateNo->text().isEmpty());
}

TEST(AboutBoxTest, TheInstalledVersionIniIsReadable)
{
    // The file shipped under dist, reached from the source directory.
    TAboutBox box(nullptr, std::string(KRT_TEST_SOURCE_DIR) + "/../../dist/Version.ini");
    box.show();
    EXPECT_FALSE(box.VersionNo->text().isEmpty());
}

} // namespace
} // namespace krt
