/*
 * Drives the wizard window through its pages by clicking its bottom buttons and checks where it
 * goes and what it says. Each test builds a Window that first makes a TestInstall whose branding
 * carries the Download and Merge switches, then the form on its context, and waits until the form
 * is shown. go() jumps straight to a page and refreshes the captions. A test then clicks a button
 * and compares the page's object name, the recorded dialog lines, Settings() values and the spied
 * request signals. The table tests make a fresh window per row, so no row sees another's lists,
 * answers or settings.
 */
#include "Branding.h"
#include "FormMain.h"
#include "Settings.h"
#include "TestKit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace quillet;

namespace {

// A window with the given switches, shown offscreen, with scripted dialogs.
struct Window {
    // Declared before form on purpose: members are built in declaration order, so the install's
    // context exists when form is constructed from it.
    TestInstall install;
    TFormMain form;
    // Download maps to "True" or "False" and Merge to "Yes" or "False"; the branding entries are
    // built from these two switches only.
    Window(bool download, bool merge)
        : install(TestInstall::brandingWith({{"Download", download ? "True" : "False"},
                                             {"Merge", merge ? "Yes" : "False"}})),
          form(install.context, nullptr) {
        // An EXPECT rather than an ASSERT, since a constructor cannot return early; a window that
        // never shows fails here and in the checks that follow.
        EXPECT_TRUE(WAIT_UNTIL(form.isVisible()));
    }
    // The page's heading; CaptionsOfEveryPage compares it with each page's expected title.
    QString title() const { return form.findChild<QLabel*>("LabelTitle")->text(); }
    QAbstractButton* button(const char* name) const {
        return form.findChild<QAbstractButton*>(name);
    }
    QString page() const { return form.pageControl()->currentWidget()->objectName(); }
    // Shows the page and then refreshes the captions, so the title and the bottom buttons' texts
    // and enabled states match the page just as if it had been reached by clicking.
    void go(WizardPage p) {
        form.pages().showPage(p);
        form.pages().UpdatePageCaptions();
    }
    // Adds n of the media fixtures through the same AddFiles call the file page uses.
    void addFiles(int n) { form.pages().AddFiles(MediaFixtures(n)); }
    // Writes the links straight into the URL list as tree items, without going through paste; the
    // index keeps them distinct, so n = 2 gives v=0 and v=1.
    void addUrls(int n) {
        for (int i = 0; i < n; ++i)
            new QTreeWidgetItem(form.pages().download()->urlPage()->listViewInputURL(),
                                QStringList{QStringLiteral("https://www.youtube.com/watch?v=%1").arg(i)});
    }
};

} // namespace

// Per page and switch pair, checks the title, the Back, Next and Exit texts and which of them are
// enabled. With Download off the file list is the first page, so its Back is disabled and Exit
// reads "Exit" rather than "Cancel"; with Merge on, Next on the output page reads "Join Now".
TEST(Wizard, CaptionsOfEveryPage) {
    struct Row {
        WizardPage page;
        bool download, merge;
        const char* title;
        bool back;
        const char* next;
        bool nextEnabled;
        const char* exit;
    };
    const Row rows[] = {
        {WizardPage::Mode, true, false, "Welcome to Quillet! What do you want to do?", false,
         "Next", true, "Exit"},
        {WizardPage::FileList, true, false,
         "Select the file(s) you want to convert. Use \"Move Up\" and \"Move Down\" to change "
         "the order.",
         true, "Next", true, "Cancel"},
        {WizardPage::FileList, false, false,
         "Select the file(s) you want to convert. Use \"Move Up\" and \"Move Down\" to change "
         "the order.",
         false, "Next", true, "Exit"},
        {WizardPage::Output, true, false,
         "Select an output mode and specify a path for the output files.", true, "Convert", true,
         "Cancel"},
        {WizardPage::Output, false, true,
         "Select an output mode and specify a path for the output files.", true, "Join Now",
         true, "Cancel"},
        {WizardPage::ConvertProgress, true, false, "Conversion information.", false, "Next",
         false, "Cancel"},
        {WizardPage::ConvertSummary, true, true, "The conversion is finished.", false, "Finish",
         true, "Exit"},
        {WizardPage::UrlList, true, false,
         "Copy a YouTube link from your browser address bar and Paste here", true, "Download",
         true, "Cancel"},
        {WizardPage::DownloadProgress, true, false, "Downloading information.", false, "Next",
         false, "Cancel"},
        {WizardPage::DownloadSummary, true, false, "The downloading is finished.", false,
         "Finish", true, "Exit"},
    };
    // A new window for each row, because the captions depend on the branding switches fixed when
    // the window is built.
    for (const Row& r : rows) {
        Window w(r.download, r.merge);
        w.go(r.page);
        SCOPED_TRACE(static_cast<int>(r.page));
        EXPECT_EQ(w.title(), r.title);
        EXPECT_EQ(w.button("ButtonBack")->text(), "Back");
        EXPECT_EQ(w.button("ButtonBack")->isEnabled(), r.back);
        EXPECT_EQ(w.button("ButtonNext")->text(), r.next);
        EXPECT_EQ(w.button("ButtonNext")->isEnabled(), r.nextEnabled);
        EXPECT_EQ(w.button("ButtonExit")->text(), r.exit);
        // Exit (or Cancel) must stay clickable on every page, the progress pages included.
        EXPECT_TRUE(w.button("ButtonExit")->isEnabled());
    }
}

// One row: a page, a switch, set-up, the button pressed and the answers given; then
// the page reached, the dialogs shown, and what else must hold.
struct Transition {
    const char* name;
    bool download;
    WizardPage start;
    std::function<void(Window&)> setup;
    const char* button;
    std::deque<bool> answers;
    const char* expectedPage; // nullptr: the window closed
    QStringList expectedDialogs;
    // Runs after the page and dialog checks, for what the row needs on top of them, such as
    // whether the lists were cleared.
    std::function<void(Window&)> check;
};

// Each row starts on a page, runs its set-up, scripts the confirmation answers, clicks one button
// and then checks the page reached (or that the window closed), the dialog lines in order and the
// row's own check.
TEST(Wizard, StateMachine) {
    const QString quit = "confirm: Are you sure to quit now?";
    const QString cancel = "confirm: Are you sure to cancel?";
    const QString back = "confirm: Are you sure to cancel and go back?";
    auto none = [](Window&) {};
    auto files = [](Window& w) { w.addFiles(2); };
    auto urls = [](Window& w) { w.addUrls(2); };
    // These four checks tell a leaving step that empties a list apart from one that keeps it:
    // "files back yes" must leave no files, "files back no" both of them.
    auto noFiles = [](Window& w) { EXPECT_EQ(w.form.pages().fileCount(), 0); };
    auto hasFiles = [](Window& w) { EXPECT_EQ(w.form.pages().fileCount(), 2); };
    auto noUrls = [](Window& w) { EXPECT_EQ(w.form.pages().urlCount(), 0); };
    auto hasUrls = [](Window& w) { EXPECT_EQ(w.form.pages().urlCount(), 2); };

    // Note "output cancel yes (conversion only)": with Download off the cancelled output page goes
    // back to the file list (TabSheetStep1) rather than to the mode page.
    const std::vector<Transition> rows = {
        {"mode next download", true, WizardPage::Mode, none, "ButtonNext", {}, "TabSheetStep5",
         {}, [](Window& w) {
             // Going from the mode page to the URL page fills the output field from the stored
             // outputURLDir and starts with the YouTube quality box checked.
             EXPECT_EQ(w.form.pages().download()->urlPage()->editURLOutput()->text(), Settings().outputURLDir);
             EXPECT_TRUE(w.form.pages().download()->urlPage()->checkBoxYouTubeQuality()->isChecked());
         }},
        {"mode next convert", true, WizardPage::Mode,
         [](Window& w) { w.form.findChild<QRadioButton*>("RadioButtonConvertVideo")->setChecked(true); },
         "ButtonNext", {}, "TabSheetStep1", {}, none},
        {"mode exit no", true, WizardPage::Mode, none, "ButtonExit", {false}, "TabSheetMode",
         {quit}, none},
        {"mode exit yes", true, WizardPage::Mode, none, "ButtonExit", {true}, nullptr, {quit},
         none},
        {"files next empty", true, WizardPage::FileList, none, "ButtonNext", {}, "TabSheetStep1",
         {"notice: Please add the video files you want to convert"}, none},
        {"files next", true, WizardPage::FileList, files, "ButtonNext", {}, "TabSheetStep2", {},
         [](Window& w) { EXPECT_EQ(w.form.pages().output()->editOutputDir()->text(), Settings().outputFileDir); }},
        {"files back yes", true, WizardPage::FileList, files, "ButtonBack", {true},
         "TabSheetMode", {back}, noFiles},
        {"files back no", true, WizardPage::FileList, files, "ButtonBack", {false},
         "TabSheetStep1", {back}, hasFiles},
        {"files cancel yes", true, WizardPage::FileList, files, "ButtonExit", {true},
         "TabSheetMode", {cancel}, noFiles},
        {"files cancel no", true, WizardPage::FileList, files, "ButtonExit", {false},
         "TabSheetStep1", {cancel}, hasFiles},
        {"files exit (conversion only) yes", false, WizardPage::FileList, files, "ButtonExit",
         {true}, nullptr, {quit}, none},
        {"files exit (conversion only) no", false, WizardPage::FileList, files, "ButtonExit",
         {false}, "TabSheetStep1", {quit}, hasFiles},
        {"output back", true, WizardPage::Output, files, "ButtonBack", {}, "TabSheetStep1", {},
         hasFiles},
        {"output cancel yes", true, WizardPage::Output, files, "ButtonExit", {true},
         "TabSheetMode", {cancel}, noFiles},
        {"output cancel yes (conversion only)", false, WizardPage::Output, files, "ButtonExit",
         {true}, "TabSheetStep1", {cancel}, noFiles},
        {"output cancel no", true, WizardPage::Output, files, "ButtonExit", {false},
         "TabSheetStep2", {cancel}, hasFiles},
        {"progress cancel no", true, WizardPage::ConvertProgress, none, "ButtonExit", {false},
         "TabSheetStep3", {"confirm: Do you really want to cancel the conversion?"}, none},
        {"summary finish", true, WizardPage::ConvertSummary, files, "ButtonNext", {},
         "TabSheetMode", {}, noFiles},
        {"summary exit no", true, WizardPage::ConvertSummary, none, "ButtonExit", {false},
         "TabSheetStep4", {quit}, none},
        {"summary exit yes", true, WizardPage::ConvertSummary, none, "ButtonExit", {true},
         nullptr, {quit}, none},
        {"url download empty", true, WizardPage::UrlList, none, "ButtonNext", {},
         "TabSheetStep5",
         {"notice: Please Copy & Paste the YouTube video links you want to download."}, none},
        {"url back yes", true, WizardPage::UrlList, urls, "ButtonBack", {true}, "TabSheetMode",
         {back}, noUrls},
        {"url back no", true, WizardPage::UrlList, urls, "ButtonBack", {false}, "TabSheetStep5",
         {back}, hasUrls},
        {"url cancel yes", true, WizardPage::UrlList, urls, "ButtonExit", {true},
         "TabSheetMode", {cancel}, noUrls},
        {"url cancel no", true, WizardPage::UrlList, urls, "ButtonExit", {false},
         "TabSheetStep5", {cancel}, hasUrls},
        {"download progress cancel no", true, WizardPage::DownloadProgress, none, "ButtonExit",
         {false}, "TabSheetStep6", {"confirm: Do you really want to cancel the downloading?"},
         none},
        {"download summary finish", true, WizardPage::DownloadSummary, urls, "ButtonNext", {},
         "TabSheetMode", {}, noUrls},
        {"download summary exit no", true, WizardPage::DownloadSummary, none, "ButtonExit",
         {false}, "TabSheetStep7", {quit}, none},
    };
    // Merge is always off here; only the Download switch varies between rows.
    for (const Transition& t : rows) {
        SCOPED_TRACE(t.name);
        Window w(t.download, false);
        w.go(t.start);
        t.setup(w);
        // Dialog lines from building the window and from the set-up are dropped, so only the
        // click's dialogs are compared.
        w.install.dialogs.calls.clear();
        // The answers the scripted confirmations give, in turn; a row with no answers expects no
        // confirmation.
        w.install.dialogs.confirmAnswers = t.answers;
        QTest::mouseClick(w.button(t.button), Qt::LeftButton);
        EXPECT_EQ(w.install.dialogs.calls, t.expectedDialogs);
        // A null expectedPage stands for "the window closed", which is checked as the form no
        // longer being visible.
        if (t.expectedPage) {
            EXPECT_TRUE(w.form.isVisible());
            EXPECT_EQ(w.page(), t.expectedPage);
        } else {
            EXPECT_FALSE(w.form.isVisible());
        }
        t.check(w);
    }
}

// Next on the output page creates the folder, stores it, moves to the progress page and posts the
// conversion request; Cancel there, answered yes, emits the cancel request and the run's end then
// shows the summary.
TEST(Wizard, ConvertAndCancelRequests) {
    Window w(true, false);
    QSignalSpy begin(&w.form, &TFormMain::conversionRequested);
    QSignalSpy cancel(&w.form, &TFormMain::conversionCancelRequested);
    QTemporaryDir out;
    // Set before the progress page is reached, so its two completion boxes must show them: sound
    // checked, shutdown unchecked.
    Settings().playASoundWhenFinished = true;
    Settings().shutDownWhenFinished = false;
    w.go(WizardPage::Output);
    w.addFiles(1);
    // Several missing levels are created as a whole.
    const QString target = out.path() + "/a/b/c";
    w.form.pages().output()->editOutputDir()->setText(target);
    QTest::mouseClick(w.button("ButtonNext"), Qt::LeftButton);
    EXPECT_EQ(w.page(), "TabSheetStep3");
    EXPECT_TRUE(QDir(target).exists());
    // The stored folder gains a trailing slash: ".../a/b/c" is saved as ".../a/b/c/".
    EXPECT_EQ(Settings().outputFileDir, target + "/");
    EXPECT_TRUE(w.form.pages().progress()->checkBoxPlayASound()->isChecked());
    EXPECT_FALSE(w.form.pages().progress()->checkBoxShutdown()->isChecked());
    // The start is posted: it arrives once the page has been painted.
    EXPECT_EQ(begin.count(), 0);
    // WAIT_UNTIL keeps events flowing until the posted start is delivered; exactly one request
    // must arrive.
    ASSERT_TRUE(WAIT_UNTIL(begin.count() > 0));
    EXPECT_EQ(begin.count(), 1);
    // A click on a completion box writes the option at once.
    QTest::mouseClick(w.form.pages().progress()->checkBoxShutdown(), Qt::LeftButton);
    EXPECT_TRUE(Settings().shutDownWhenFinished);
    // Put back at once so the option does not carry into later tests.
    Settings().shutDownWhenFinished = false;

    // One yes for the cancel confirmation, which must yield exactly one cancel request.
    w.install.dialogs.confirmAnswers = {true};
    QTest::mouseClick(w.button("ButtonExit"), Qt::LeftButton);
    EXPECT_EQ(cancel.count(), 1);
    // The cancelled run ends (while the click is handled, or soon after on a slow machine)
    // and its end shows the summary.
    EXPECT_TRUE(WAIT_UNTIL(w.page() == "TabSheetStep4")) << w.page().toStdString();
}

// Two folders that can't be created: one below a plain file, and one under /proc. Each must give
// the notice, stay on the output page and request no conversion.
TEST(Wizard, OutputFolderThatCannotBeCreated) {
    Window w(true, false);
    QTemporaryDir out;
    QFile blocker(out.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy begin(&w.form, &TFormMain::conversionRequested);
    // The same window is reused; go() and a new file are repeated per path, and the dialog lines
    // are cleared before each click.
    for (const QString& bad : {out.path() + "/file/sub", QString("/proc/quillet-test")}) {
        w.go(WizardPage::Output);
        w.addFiles(1);
        w.form.pages().output()->editOutputDir()->setText(bad);
        w.install.dialogs.calls.clear();
        QTest::mouseClick(w.button("ButtonNext"), Qt::LeftButton);
        EXPECT_EQ(w.install.dialogs.calls,
                  QStringList{"notice: Fail to create directory! Please check if output folder "
                              "have the right format!"});
        EXPECT_EQ(w.page(), "TabSheetStep2");
    }
    // Lets any posted start arrive before the count is read, so a zero count is meaningful.
    quillettest::DeliverPostedEvents();
    EXPECT_EQ(begin.count(), 0);
}

// The download reached from the mode page stores its folder (created with its missing levels) and
// the cleared quality choice, and is requested once.
TEST(Wizard, DownloadStartsWithStoredChoices) {
    Window w(true, false);
    QSignalSpy begin(&w.form, &TFormMain::downloadRequested);
    QTemporaryDir out;
    w.go(WizardPage::Mode);
    QTest::mouseClick(w.button("ButtonNext"), Qt::LeftButton);
    ASSERT_EQ(w.page(), "TabSheetStep5");
    w.addUrls(1);
    w.form.pages().download()->urlPage()->editURLOutput()->setText(out.path() + "/x/y");
    w.form.pages().download()->urlPage()->checkBoxYouTubeQuality()->setChecked(false);
    // Unchecking the quality box disables its configuration button.
    EXPECT_FALSE(w.form.pages().download()->urlPage()->buttonYouTubeQualityConfig()->isEnabled());
    QTest::mouseClick(w.button("ButtonNext"), Qt::LeftButton);
    EXPECT_EQ(w.page(), "TabSheetStep6");
    EXPECT_EQ(begin.count(), 1);
    // Stored with a trailing slash, like the conversion's output folder.
    EXPECT_EQ(Settings().outputURLDir, out.path() + "/x/y/");
    EXPECT_FALSE(Settings().preferYouTubeQuality);
    EXPECT_TRUE(QDir(out.path() + "/x/y").exists());
}

TEST(Wizard, SummariesShowCountsAndErrors) {
    Window w(true, false);
    w.go(WizardPage::ConvertProgress);
    // Total 3 and succeeded 1 give failed 3 - 1 = 2; the two error lines are joined with a newline
    // in the log.
    w.form.pages().ShowConversionSummary(3, 1, {"a.avi: Cannot do convert", "b.avi: bad"});
    EXPECT_EQ(w.page(), "TabSheetStep4");
    EXPECT_EQ(w.form.pages().convertSummary()->labelTotal()->text(), "3");
    EXPECT_EQ(w.form.pages().convertSummary()->labelSucceeded()->text(), "1");
    EXPECT_EQ(w.form.pages().convertSummary()->labelFailed()->text(), "2");
    EXPECT_TRUE(w.form.pages().convertSummary()->memoErrorLog()->isVisible());
    EXPECT_EQ(w.form.pages().convertSummary()->memoErrorLog()->toPlainText(), "a.avi: Cannot do convert\nb.avi: bad");
    EXPECT_EQ(w.button("ButtonNext")->text(), "Finish");
    SaveScreenshot(&w.form, "page-convert-summary");
    // With no error lines the log is hidden.
    w.form.pages().ShowConversionSummary(2, 2, {});
    EXPECT_FALSE(w.form.pages().convertSummary()->memoErrorLog()->isVisible());

    w.addUrls(2);
    w.form.pages().download()->progressPage()->label(TDownloadLabel::Status)->setText("Downloading");
    // Total 3 and succeeded 2 give failed 1. Showing the download summary also empties the URL
    // list and resets the progress page's status to "..." and its percent to "0%".
    w.form.pages().ShowDownloadSummary(3, 2);
    EXPECT_EQ(w.page(), "TabSheetStep7");
    EXPECT_EQ(w.form.pages().urlCount(), 0);
    EXPECT_EQ(w.form.pages().download()->progressPage()->label(TDownloadLabel::Status)->text(), "...");
    EXPECT_EQ(w.form.pages().download()->progressPage()->label(TDownloadLabel::Percent)->text(), "0%");
    EXPECT_EQ(w.form.pages().download()->summaryPage()->labelTotal()->text(), "3");
    EXPECT_EQ(w.form.pages().download()->summaryPage()->labelFailed()->text(), "1");
    SaveScreenshot(&w.form, "page-download-summary");
}

TEST(Wizard, HelpMenuItemsAndPlacement) {
    Window w(true, false);
    QStringList items;
    for (QAction* a : w.form.helpMenu()->actions())
        items << (a->isSeparator() ? "-" : a->text());
    // "&&" is Qt's escape for a literal ampersand in menu text; "-" marks the separators this loop
    // found.
    EXPECT_EQ(items, (QStringList{"Help Content", "How Tos && Tutorial Videos...", "-",
                                  "Home Page...", "More Free Tools...", "-",
                                  "Check for Updates...", "Contact Technical Support...", "-",
                                  "About"}));
    EXPECT_EQ(w.form.helpMenu()->actions()[0]->shortcut(), QKeySequence(Qt::Key_F1));
    const QAbstractButton* help = w.button("ButtonHelp");
    // The menu opens just below the Help button: a button at (10, 400), 25 high, in a form at
    // (100, 50) gives (110, 475).
    EXPECT_EQ(w.form.helpMenuPosition(),
              QPoint(help->x() + w.form.x(), help->y() + w.form.y() + help->height()));
    EXPECT_EQ(w.form.actionExit()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
}

// Every page drawn and saved: the picture has the window's size, and the page's area is drawn
// (not one flat colour) and differs from the page before it.
TEST(Wizard, ScreenshotsOfEveryPage) {
    // The casts below rely on WizardPage running 0 to 7 in the order of sheets; the ASSERT on the
    // page name checks that for each step.
    Window w(true, false);
    const char* names[] = {"mode", "file-list", "output", "convert-progress", "convert-summary",
                           "url-list", "download-progress", "download-summary"};
    const char* sheets[] = {"TabSheetMode",  "TabSheetStep1", "TabSheetStep2", "TabSheetStep3",
                            "TabSheetStep4", "TabSheetStep5", "TabSheetStep6", "TabSheetStep7"};
    QImage before;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(names[i]);
        w.go(static_cast<WizardPage>(i));
        ASSERT_EQ(w.page(), sheets[i]);
        quillettest::DeliverPostedEvents(); // pending layout requests
        const QImage shot =
            SaveScreenshot(&w.form, QStringLiteral("page-%1-%2").arg(i).arg(names[i]));
        // The screenshot is in device pixels: at a ratio of 2 an 800 x 600 window gives a 1600 x
        // 1200 image, so the page area is scaled by the same ratio.
        const qreal ratio = w.form.devicePixelRatioF();
        ASSERT_EQ(shot.size(), w.form.size() * ratio);
        const QWidget* pages = w.form.pageControl();
        const QRect area(pages->mapTo(&w.form, QPoint(0, 0)) * ratio, pages->size() * ratio);
        const QImage page = shot.copy(area);
        bool drawn = false;
        // Stops at the first pixel that differs from the top-left one; a page of one flat colour
        // never sets drawn.
        for (int y = 0; y < page.height() && !drawn; ++y)
            for (int x = 0; x < page.width() && !drawn; ++x)
                drawn = page.pixel(x, y) != page.pixel(0, 0);
        EXPECT_TRUE(drawn);
        // On the first page, before is still a null image, so any drawn page differs from it.
        EXPECT_NE(page, before);
        before = page;
    }
}
