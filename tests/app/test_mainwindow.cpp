// The main window as the user meets it: buttons and menus in the Ready,
// Active and Cancel-requested states, the three-way question of a Stop
// during a read (answered through the real box), closing refused while
// reading, the bounded Log and Error List pages, the Data page, the tray
// (hints, animation, hiding and restoring) and the log file chosen through
// the save dialog.
#include "app_ui/KrtAuRd.h"
#include "platform/AppPaths.h"
#include "session/QtEventPump.h"
#include "settings/KrtAuGlb.h"
#include "support/Language.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace krt {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Polls condition and runs the event loop for up to 20 ms between checks, so queued signals and
// posted work can run. Returns false once timeoutMs has passed with the condition still false,
// letting callers ASSERT on it rather than hang.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Clicks a button of the next modal box once it is up; records its text.
class BoxAnswerer : public QObject {
public:
    // A modal box runs its own event loop, so this 5 ms timer keeps firing while the click that
    // opened the box is still blocked. Create it just before the click that opens the box; the
    // timer dies with the object when the scope ends.
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer)
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stopping before the click means only the first box found is answered, and its text
            // is kept in question.
            timer_.stop();
            question = box->text().toStdString();
            box->button(answer_)->click();
        });
        timer_.start();
    }
    std::string question;

private:
    QMessageBox::StandardButton answer_;
    QTimer timer_;
};

// Replaces the listening TCP server. listening shows whether the window last started or stopped
// it.
class FakeSocket : public TzActivitySocket {
public:
    void StartTcpServer() override { listening = true; }
    void StopTcpServer() override { listening = false; }
    bool listening = false;
};

// Enabled states as the user sees them, for the states of the window.
struct Controls {
    // menus is true only when every menu entry that Shown checks is enabled; timer1 tells whether
    // Timer1 is running rather than enabled.
    bool start, stop, exit, menus, cancel1, timer1;
    // The defaulted equality lets whole states be compared with EXPECT_EQ; operator<< below prints
    // them readably when a check fails.
    bool operator==(const Controls&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Controls& c)
{
    return out << "{start " << c.start << ", stop " << c.stop << ", exit " << c.exit << ", menus " << c.menus
               << ", Cancel1 " << c.cancel1 << ", Timer1 " << c.timer1 << "}";
}

// Ready allows Start, Exit and the menus. Active swaps these for Stop and Cancel1 and runs Timer1.
// Cancel-requested is Active with Timer1 stopped.
constexpr Controls kReady{true, false, true, true, false, false};
constexpr Controls kActive{false, true, false, false, true, true};
constexpr Controls kCancelRequested{false, true, false, false, true, false};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The runtime directory and the application directory both point into the temporary home,
        // so a test never touches real user files.
        setenv("KRTAR_RUNTIME_DIR", (home_ / "run").c_str(), 1);
        SetApplicationDirectory(home_.str());
        context_ = MakeAppContext(home_.str());
        fs::create_directories(home_ / "Logs");
        fs::create_directories(home_ / "Dwl");
        // Both paths end in "/", the form in which the directory settings are stored.
        context_.Settings.KrtArLogFilePath = (home_ / "Logs").string() + "/";
        context_.Settings.DwlFileDirectory = (home_ / "Dwl").string() + "/";
        // A nonzero port, so a Start is never held up by the port check.
        context_.Settings.KrtArComPort = 5;
        context_.Settings.KrtArAutoReadModeCB = true;
    }
    void TearDown() override
    {
        // The window is destroyed while the application directory still points at the temporary
        // home.
        form_.reset();
        SetApplicationDirectory("");
    }

    // Builds the window on first use, so a test can change context_ or load a language table
    // before it is made. form_.reset() gives the next call a fresh window.
    TKrtAuRdForm& Form()
    {
        if (!form_) {
            TzActivityServices services;
            services.Socket = &socket_;
            // nextResult_ is copied before duringRead_ runs, so a hook that changes nextResult_
            // affects the following read, not the current one. The hook runs inside the read,
            // while the loop is Active.
            services.ReadWand = [this](const TzDownloadSession::Arguments&) {
                ++reads_;
                TzReadResult result = nextResult_;
                if (duringRead_)
                    duringRead_(reads_);
                return result;
            };
            services.AbortSession = [this] { ++aborts_; };
            // The stored log name loads as empty; any store is recorded in storedLogName_ for the
            // close and save-dialog tests.
            services.LogNameStore = TzLogNameStore{[] { return std::string(); },
                                                   [this](const std::string& name) { storedLogName_ = name; }};
            // The port hooks do nothing and always succeed, so no port dialog can appear.
            services.AutoSelectUsbComPort = [](int32_t&) {};
            services.EnsureComPortSetUp = [](int32_t&) { return true; };
            form_ = std::make_unique<TKrtAuRdForm>(context_, std::move(services));
        }
        return *form_;
    }

    // Shown and through its first activation (after which it hides).
    TKrtAuRdForm& ActivatedForm()
    {
        Form().show();
        // A failed wait is reported but the form is still returned; later checks fail on their
        // own.
        EXPECT_TRUE(WaitUntil([this] { return form_->FormActived(); }));
        return *form_;
    }

    template <typename T>
    T* Child(const char* name)
    {
        T* child = Form().findChild<T*>(name);
        // A missing component throws with its name, so the test fails with a clear message instead
        // of dereferencing null.
        if (!child)
            throw std::logic_error(std::string("no component ") + name);
        return child;
    }

    Controls Shown()
    {
        bool menus = true;
        for (const char* item :
             {"Start1", "MenuItem1", "KRTCommunicationPort1", "Varible1", "HardwareTools1", "Setting1"})
            menus = menus && Child<QAction>(item)->isEnabled();
        menus = menus && Child<QMenu>("Setup")->menuAction()->isEnabled() &&
                Child<QMenu>("Utilities1")->menuAction()->isEnabled();
        return {Child<QToolButton>("StartBtn")->isEnabled(), Child<QToolButton>("StopBtn")->isEnabled(),
                Child<QToolButton>("ExitBtn")->isEnabled(),  menus,
                Child<QAction>("Cancel1")->isEnabled(),      Child<QTimer>("Timer1")->isActive()};
    }

    // Start posts the loop; it has ended once it read and returned.
    bool LoopEnded()
    {
        // reads_ > 0 is needed because Start only posts the loop. Until the posted work runs,
        // LoopRunning is already false and the wait would end at once.
        return WaitUntil([this] { return reads_ > 0 && !form_->Loop().LoopRunning(); });
    }

    QStringList Lines(const char* list)
    {
        const QString text = Child<QPlainTextEdit>(list)->toPlainText();
        // Splitting an empty QString yields one empty element, so empty text is mapped to an empty
        // list.
        return text.isEmpty() ? QStringList() : text.split('\n');
    }

    TempDir home_;
    // Declared after home_, so the pump is destroyed before the temporary home is removed.
    TzQtEventPumpInstaller pump_;
    TzAppContext context_;
    FakeSocket socket_;
    std::unique_ptr<TKrtAuRdForm> form_;
    std::function<void(int read)> duringRead_;
    TzReadResult nextResult_;
    int reads_ = 0;
    int aborts_ = 0;
    std::string storedLogName_;
};

TEST_F(MainWindowTest, ControlsFollowReadyActiveAndCancelRequested)
{
    ActivatedForm();
    EXPECT_EQ(Shown(), kReady);
    EXPECT_EQ(Child<QLabel>("InStatusMsgLb")->text(), "InActive");
    EXPECT_EQ(Child<QLabel>("ActivityLb")->text(), "Ready to Begin");

    Controls whileReading{}, afterYes{};
    // The hook runs inside the read, so Shown() sees the Active state. The Stop click returns only
    // after BoxAnswerer has said Yes to the modal box.
    duringRead_ = [&](int) {
        whileReading = Shown();
        BoxAnswerer yes(QMessageBox::Yes);
        Child<QToolButton>("StopBtn")->click();
        afterYes = Shown();
    };
    Child<QToolButton>("StartBtn")->click();
    ASSERT_TRUE(LoopEnded());
    EXPECT_EQ(whileReading, kActive);
    EXPECT_EQ(afterYes, kCancelRequested);
    EXPECT_EQ(Shown(), kReady);
    EXPECT_EQ(reads_, 1);
}

// Yes lets the read finish and ends the loop, showing the wait message. No aborts the device
// operation and ends the loop. Cancel dismisses the question and the loop reads again, so the
// second read has to end the loop itself.
TEST_F(MainWindowTest, StopDuringAReadAsksAndEachAnswerDoesItsPart)
{
    struct Case {
        QMessageBox::StandardButton answer;
        int reads;        // the loop ends after the read that was asked about, or goes on
        int aborts;       // the device operation aborted
        bool waitMessage; // the blue panel says the read is awaited
    };
    const Case cases[] = {
        {QMessageBox::Yes, 1, 0, true},
        {QMessageBox::No, 1, 1, false},
        {QMessageBox::Cancel, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // A fresh window and fresh counters for each answer, so no state from the previous case
        // carries over.
        form_.reset();
        reads_ = aborts_ = 0;
        ActivatedForm();
        std::string question;
        QString waitPanel;
        bool listeningAfterAnswer = true;
        duringRead_ = [&](int read) {
            if (read == 1) {
                BoxAnswerer answerer(c.answer);
                Child<QToolButton>("StopBtn")->click();
                question = answerer.question;
                waitPanel = Child<QLabel>("WaitToEndMsgPanel")->text();
                listeningAfterAnswer = socket_.listening;
            } else {
                form_->Loop().CancelActivity(false, false); // ends the loop that was kept running
            }
        };
        Child<QToolButton>("StartBtn")->click();
        ASSERT_TRUE(LoopEnded());
        EXPECT_EQ(question, "An Activity is in progress. Wait for it to end before cancelling?");
        EXPECT_EQ(reads_, c.reads);
        EXPECT_EQ(aborts_, c.aborts);
        // The panel text is printed on failure to show what was there instead.
        EXPECT_EQ(waitPanel == "Waiting For Activity To End Before Cancelling", c.waitMessage)
            << waitPanel.toStdString();
        EXPECT_FALSE(listeningAfterAnswer) << "the listening socket closes whatever the answer";
        EXPECT_EQ(Shown(), kReady);
        EXPECT_TRUE(Child<QLabel>("WaitToEndMsgPanel")->text().isEmpty());
    }
}

TEST_F(MainWindowTest, ExitIsRefusedWhileReadingAndClosesOnceTheLoopHasEnded)
{
    ActivatedForm();
    bool closedDuringRead = true;
    duringRead_ = [&](int) {
        // close() returns false when the close is refused; the read is still running at this
        // point.
        closedDuringRead = form_->close();
        // The end-after-read request: the cancel is taken, the close is not.
        form_->HandleControlMessage("QWB_KrtAr_End_ActyHandler_Wait", 0, 0);
    };
    Child<QToolButton>("StartBtn")->click();
    ASSERT_TRUE(LoopEnded());
    EXPECT_FALSE(closedDuringRead);
    EXPECT_TRUE(storedLogName_.empty()) << "nothing is stored for a refused close";
    EXPECT_EQ(Shown(), kReady);

    EXPECT_TRUE(form_->close());
    // An accepted close stores the current log file name through LogNameStore.
    EXPECT_EQ(storedLogName_, form_->Loop().LogPolicy().LogFileName());
}

TEST_F(MainWindowTest, LogAndErrorPagesKeepAtMost300LinesDroppingTheOldest100)
{
    Form();
    struct Case {
        const char* list;
        std::function<void(const std::string&)> add;
        std::function<const std::deque<std::string>&()> lines;
    };
    const Case cases[] = {
        {"MsgLogList", [this](const std::string& t) { form_->Loop().LogMessage(t); },
         [this]() -> const std::deque<std::string>& { return form_->Loop().MsgLogList(); }},
        {"ErrorLogList", [this](const std::string& t) { form_->Loop().LogError(t); },
         [this]() -> const std::deque<std::string>& { return form_->Loop().ErrorLogList(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        while (Lines(c.list).size() < 300)
            c.add("line " + std::to_string(Lines(c.list).size() + 1));
        const QString line101 = Lines(c.list)[100];
        c.add("the 301st line");
        const QStringList shown = Lines(c.list);
        ASSERT_EQ(shown.size(), 201);
        EXPECT_EQ(shown.front(), line101);
        EXPECT_TRUE(shown.back().contains("the 301st line"));
        // The page shows exactly the lines the window keeps.
        ASSERT_EQ(c.lines().size(), 201u);
        EXPECT_EQ(shown.front().toStdString(), c.lines().front());
    }
}

// Pixels of the list's visible area that differ clearly from its background:
// the glyphs drawn for its text.
int InkPixels(QPlainTextEdit* list)
{
    // Only the viewport is grabbed, so the frame and scroll bars do not count as ink.
    const QImage image = list->viewport()->grab().toImage();
    const QColor base = list->palette().color(QPalette::Base);
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts as ink when its summed RGB difference from the Base colour exceeds
            // 200. For example, black text on a white base differs by 765, while slight
            // anti-aliasing differences stay below the threshold.
            if (std::abs(c.red() - base.red()) + std::abs(c.green() - base.green()) + std::abs(c.blue() - base.blue()) >
                200)
                ++ink;
        }
    return ink;
}

TEST_F(MainWindowTest, LogAndErrorPagesDrawTheTextOfTheirLines)
{
    TKrtAuRdForm& form = ActivatedForm();
    // After its first activation the window hides to the tray, so the first batch of lines arrives
    // while it is hidden.
    ASSERT_TRUE(WaitUntil([&] { return !form.isVisible(); }));
    auto* pages = Child<QTabWidget>("PageControl1");
    const auto addLines = [&](const std::string& when) {
        for (int i = 0; i < 5; ++i) {
            form.Loop().LogMessage("message line " + std::to_string(i) + " " + when);
            form.Loop().LogError("error line " + std::to_string(i) + " " + when);
        }
    };
    // Lines arrive while the window sits in the tray, then while it is open.
    for (const char* when : {"in the tray", "while shown"}) {
        addLines(when);
        form.Restore1Click();
        // Page 2 is the Log page and page 4 the Error List page. Each page is made current so its
        // list is laid out before its viewport is grabbed.
        for (const auto& [page, list] : {std::pair{2, "MsgLogList"}, std::pair{4, "ErrorLogList"}}) {
            SCOPED_TRACE(std::string(list) + ", lines added " + when);
            pages->setCurrentIndex(page);
            ASSERT_GE(Lines(list).size(), 5);
            EXPECT_GT(InkPixels(Child<QPlainTextEdit>(list)), 200) << "the lines are there but no text is drawn";
        }
    }
}

TEST_F(MainWindowTest, DataPageIsHiddenAndShowsTheFileOfTheLastRead)
{
    const fs::path dwl = home_ / "Dwl" / "QZ001.DWL";
    // The file uses CRLF line ends and one non-ASCII byte. The expected view below has LF ends and
    // reads that byte as Latin-1.
    testing::WriteFile(dwl, "V4\r\n0001 checkpoint \xE9\r\n");
    ActivatedForm();
    auto* pages = Child<QTabWidget>("PageControl1");
    EXPECT_FALSE(pages->isTabVisible(TKrtAuRdForm::DataPageIndex));
    EXPECT_EQ(pages->currentIndex(), 0);

    QString shownAfterFirstRead;
    duringRead_ = [&](int read) {
        // Because ReadWand copied the result before calling this hook, the first read still
        // returns the file; only the second read sees the empty result.
        nextResult_ = {}; // the second read finds no wand
        if (read == 2) {
            // At the start of the second read, the view still shows the file from the first read.
            shownAfterFirstRead = Child<QPlainTextEdit>("tfvData")->toPlainText();
            form_->Loop().CancelActivity(false, false);
        }
    };
    // Marks the first read as successful, with the path of its downloaded file.
    nextResult_ = {true, dwl.string(), false, ""};
    Child<QToolButton>("StartBtn")->click();
    ASSERT_TRUE(LoopEnded());
    EXPECT_EQ(shownAfterFirstRead, QString::fromLatin1("V4\n0001 checkpoint \xE9\n"));
    EXPECT_TRUE(Child<QPlainTextEdit>("tfvData")->toPlainText().isEmpty()) << "a read without a file closes the view";
    // The counters reflect only the first read; the second read added no success.
    EXPECT_EQ(Child<QLabel>("SuccTimesLb")->text(), "1");
    EXPECT_EQ(Child<QLabel>("TotalRecsLb")->text(), "1");
}

TEST_F(MainWindowTest, TrayHintAndAnimationFollowTheSessionMessages)
{
    // The icon frames are copied only when the source tree has them. Without them every frame
    // count is 0, and the timer check then expects the animation timer to stay stopped.
    const fs::path icons = fs::path(KRT_TEST_SOURCE_DIR) / ".." / ".." / "dist" / "icons";
    if (fs::is_directory(icons))
        fs::copy(icons, home_ / "icons");
    TKrtAuRdForm& form = Form();
    auto* animation = Child<QTimer>("TrayAnimationTimer");
    struct Case {
        TGeneralMsgTypes message;
        const char* hint;
        TzTrayAnimation animation;
    };
    const Case cases[] = {
        {tgmsgDetectingWandPresence, "Detecting...", TzTrayAnimation::Detecting},
        {tgmsgDownloadingFile, "Downloading...", TzTrayAnimation::Downloading},
        {tgmsgEndWandReading, "Idling...", TzTrayAnimation::Off},
    };
    for (const Case& c : cases) {
        form.Loop().GeneralMsgHandler(c.message, "");
        EXPECT_EQ(form.TrayHint(), c.hint);
        EXPECT_EQ(form.TrayAnimation(), c.animation);
        // The animation timer runs only when the animation has frames to show, so an animation
        // without frames starts no timer.
        const bool frames = form.TrayFrameCount(c.animation) > 0;
        EXPECT_EQ(animation->isActive(), frames) << c.hint;
    }
    if (fs::is_directory(icons)) {
        // With the icons present, Detecting has 7 frames and Downloading has 8.
        EXPECT_EQ(form.TrayFrameCount(TzTrayAnimation::Detecting), 7);
        EXPECT_EQ(form.TrayFrameCount(TzTrayAnimation::Downloading), 8);
    }
    EXPECT_FALSE(animation->isActive()) << "a stopped animation leaves no timer running";
}

TEST_F(MainWindowTest, FirstActivationHidesToTheTrayAndRestoreOrMinimiseMoveBetween)
{
    TKrtAuRdForm& form = ActivatedForm();
    ASSERT_TRUE(WaitUntil([&] { return !form.isVisible(); }));
    EXPECT_TRUE(Child<QSystemTrayIcon>("TrayIcon1")->isVisible());

    Child<QAction>("Restore1")->trigger();
    EXPECT_TRUE(form.isVisible());
    form.showMinimized();
    ASSERT_TRUE(WaitUntil([&] { return !form.isVisible(); })) << "minimising hides the window";
    // Minimising hides the window to the tray and clears its minimised state, so a later restore
    // shows it at normal size.
    EXPECT_FALSE(form.isMinimized());

    // Like Restore, this message brings the hidden window back into view.
    form.HandleControlMessage("A1D4E9B7-2C63-4F08-9A5E-71B3C8D2F640", 0, 0); // a second start
    EXPECT_TRUE(form.isVisible());
    Child<QToolButton>("MiniBtn")->click();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainWindowTest, PicturesCycleEveryTickSkippingOnesThatCannotBeLoaded)
{
    // Only QZ4.Jpg is written to the home directory; every other picture the timer looks for is
    // missing.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(QString::fromStdString((home_ / "QZ4.Jpg").string()), "JPG"));
    TKrtAuRdForm& form = Form();
    auto* image = Child<QLabel>("Image1");
    EXPECT_EQ(form.PictureTag(), 0);
    // Starting from tag 0, the first tick finds no picture to load, leaves the image empty and
    // moves the tag to 1.
    form.Timer1Timer(); // QZ1.Jpg is missing: skipped
    EXPECT_TRUE(image->pixmap().isNull());
    EXPECT_EQ(form.PictureTag(), 1);
    form.Timer1Timer();
    EXPECT_FALSE(image->pixmap().isNull());
    // The third tick wraps the tag back to 0.
    form.Timer1Timer();
    EXPECT_EQ(form.PictureTag(), 0);
}

TEST_F(MainWindowTest, LogFileChosenInTheSaveDialogTakesTheLog)
{
    TKrtAuRdForm& form = Form();
    const std::string chosen = (home_ / "Logs" / "Chosen.Log").string();
    const std::string previous = form.Loop().LogPolicy().LogFileName();
    // Answers the modal save dialog from inside its event loop, just as BoxAnswerer does for
    // message boxes.
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.stop();
        EXPECT_EQ(dialog->objectName(), "SaveDialog1");
        // The dialog opens in the folder of the current log file.
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), fs::path(previous).parent_path().string());
        dialog->selectFile(QString::fromStdString(chosen));
        // accept is invoked as a slot through the meta-object system, which closes the dialog as a
        // confirmed choice.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    answer.start();
    // This call blocks in the modal dialog until the timer above accepts it.
    form.LogNameLabelClick();
    EXPECT_EQ(form.Loop().LogPolicy().LogFileName(), chosen);
    EXPECT_EQ(Child<QLabel>("LogNameLabel")->text().toStdString(), chosen);
    EXPECT_EQ(storedLogName_, chosen);
    // The new log file names the one it replaces, so the old log can be found from the new one.
    EXPECT_NE(testing::ReadFile(chosen).find(previous), std::string::npos) << "the new file names the last one";
}

TEST_F(MainWindowTest, EveryTextIsTranslatedWhenTheWindowIsCreated)
{
    const fs::path table = home_ / "German.txt";
    // Each line holds an English text and its translation, joined by ~|~.
    testing::WriteFile(table, "&Start~|~&Starten\nStart Reader~|~Leser starten\nUtility~|~Werkzeuge\n"
                              "Error List~|~Fehlerliste\n&Restore~|~&Wiederherstellen\nLog File Name:~|~Logdatei:\n");
    ASSERT_TRUE(LoadLanguageTable(table.string()));
    // The window is built while the table is loaded. The table is then replaced by one that does
    // not exist, so the checks below prove that texts are translated when the window is created,
    // not looked up again later.
    Form();
    LoadLanguageTable((home_ / "none.txt").string());
    EXPECT_EQ(Child<QToolButton>("StartBtn")->text(), "&Starten");
    // The tooltip is translated from its own text, "Start Reader", separately from the button's
    // caption.
    EXPECT_EQ(Child<QToolButton>("StartBtn")->toolTip(), "Leser starten");
    EXPECT_EQ(Child<QAction>("Start1")->text(), "&Starten");
    EXPECT_EQ(Child<QMenu>("Utilities1")->title(), "Werkzeuge");
    EXPECT_EQ(Child<QTabWidget>("PageControl1")->tabText(4), "Fehlerliste");
    EXPECT_EQ(Child<QAction>("Restore1")->text(), "&Wiederherstellen") << "the tray menu too";
    EXPECT_EQ(Child<QLabel>("Label6")->text(), "Logdatei:");
}

} // namespace
} // namespace krt
