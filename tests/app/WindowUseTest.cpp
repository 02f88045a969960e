// The window as a keyboard and desktop user meets it: Enter and Escape on every page, the
// focus chain, closing during a run, the failure lists of the summaries and shell actions
// that find no application.
#include "Branding.h"
#include "Completion.h"
#include "FailedFiles.h"
#include "FormAbout.h"
#include "FileListPage.h"
#include "FormMain.h"
#include "IniFile.h"
#include "Settings.h"
#include "ShellOpen.h"
#include "TestKit.h"
#include "WindowPlacement.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

using namespace quillet;

namespace {

// Adds to ShownWindow what these tests need: the current page's name, a jump to a page with fresh
// captions, button lookup by name, keys sent to the focus, and links written straight into the URL
// list.
struct Window : ShownWindow {
    using ShownWindow::ShownWindow;
    // Pages are told apart by their object names, such as "TabSheetStep2" for the output page.
    QString page() const { return form.pageControl()->currentWidget()->objectName(); }
    // The page is shown before the captions are refreshed, so Back, Next and Exit get that page's
    // texts and enabled states.
    void go(WizardPage p) {
        form.pages().showPage(p);
        form.pages().UpdatePageCaptions();
    }
    // Null when no child has that name; the tests use the result directly, so a renamed button
    // fails there.
    QAbstractButton* button(const char* name) const {
        return form.findChild<QAbstractButton*>(name);
    }
    // The key goes where the user's key would go: to the focused control.
    void key(Qt::Key k) {
        // With nothing focused the key goes to the form itself, so a press is never lost.
        QWidget* target = form.focusWidget() ? form.focusWidget() : &form;
        QTest::keyClick(target, k);
    }
    // Each link gets its index, so n = 2 writes v=0 and v=1 as two separate entries.
    void addUrls(int n) {
        for (int i = 0; i < n; ++i)
            new QTreeWidgetItem(
                form.pages().download()->urlPage()->listViewInputURL(),
                QStringList{QStringLiteral("https://www.youtube.com/watch?v=%1").arg(i)});
    }
};

// True only for a widget that exists and lies inside the page being shown; the bottom buttons and
// a null focus give false.
bool inPage(const Window& w, const QWidget* widget) {
    return widget && w.form.pageControl()->currentWidget()->isAncestorOf(widget);
}

} // namespace

// Each row starts a fresh window on a page, fills it, presses one key into the focus and checks
// the page reached, the dialog lines, that the window is still shown and which request signal
// fired.
TEST(Keyboard, EnterIsTheForwardActionAndEscapeTheCancel) {
    QTemporaryDir out;
    struct Row {
        const char* name;
        WizardPage start;
        std::function<void(Window&)> setup;
        Qt::Key key;
        // The answers the scripted confirmations give, in turn; rows that expect no confirmation
        // leave it empty.
        std::deque<bool> answers;
        const char* expectedPage;
        QStringList dialogs;
    };
    auto none = [](Window&) {};
    auto files = [](Window& w) { w.form.pages().AddFiles(MediaFixtures(1)); };
    auto urls = [](Window& w) { w.addUrls(1); };
    // The same confirmation text is shared by the file list, output and URL escape rows.
    const QString cancel = "confirm: Are you sure to cancel?";
    const std::vector<Row> rows = {
        {"mode enter", WizardPage::Mode, none, Qt::Key_Return, {}, "TabSheetStep5", {}},
        {"mode escape does not quit",
         WizardPage::Mode,
         none,
         Qt::Key_Escape,
         {},
         "TabSheetMode",
         {}},
        {"file list enter (keypad)",
         WizardPage::FileList,
         files,
         Qt::Key_Enter,
         {},
         "TabSheetStep2",
         {}},
        {"file list enter, empty",
         WizardPage::FileList,
         none,
         Qt::Key_Return,
         {},
         "TabSheetStep1",
         {"notice: Please add the video files you want to convert"}},
        {"file list escape",
         WizardPage::FileList,
         files,
         Qt::Key_Escape,
         {true},
         "TabSheetMode",
         {cancel}},
        {"output enter converts",
         WizardPage::Output,
         [&](Window& w) {
             // A file plus a folder inside the temporary directory, so Enter on the output page
             // has a folder it can create and starts the conversion.
             files(w);
             w.form.pages().output()->editOutputDir()->setText(out.path());
         },
         Qt::Key_Return,
         {},
         "TabSheetStep3",
         {}},
        {"output escape, no",
         WizardPage::Output,
         files,
         Qt::Key_Escape,
         {false},
         "TabSheetStep2",
         {cancel}},
        {"conversion progress escape",
         WizardPage::ConvertProgress,
         none,
         Qt::Key_Escape,
         {false},
         "TabSheetStep3",
         {"confirm: Do you really want to cancel the conversion?"}},
        {"conversion summary enter finishes",
         WizardPage::ConvertSummary,
         none,
         Qt::Key_Return,
         {},
         "TabSheetMode",
         {}},
        {"conversion summary escape does not quit",
         WizardPage::ConvertSummary,
         none,
         Qt::Key_Escape,
         {},
         "TabSheetStep4",
         {}},
        {"url enter downloads",
         WizardPage::UrlList,
         [&](Window& w) {
             // One link plus a folder inside the temporary directory, so Enter on the URL page
             // starts the download.
             urls(w);
             w.form.pages().download()->urlPage()->editURLOutput()->setText(out.path());
         },
         Qt::Key_Return,
         {},
         "TabSheetStep6",
         {}},
        {"url escape", WizardPage::UrlList, urls, Qt::Key_Escape, {true}, "TabSheetMode", {cancel}},
        {"download progress escape",
         WizardPage::DownloadProgress,
         none,
         Qt::Key_Escape,
         {false},
         "TabSheetStep6",
         {"confirm: Do you really want to cancel the downloading?"}},
        {"download summary enter finishes",
         WizardPage::DownloadSummary,
         none,
         Qt::Key_Return,
         {},
         "TabSheetMode",
         {}},
    };
    // A new window per row, so no row sees the files, links or focus left by another.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Window w;
        // The spies exist before any step of the row, so every request the row causes is counted.
        QSignalSpy convert(&w.form, &TFormMain::conversionRequested);
        QSignalSpy download(&w.form, &TFormMain::downloadRequested);
        w.go(r.start);
        r.setup(w);
        w.go(r.start); // the focus goes to the page's content once it is filled
        // Dialog lines from set-up are dropped; only those the key causes are compared.
        w.install.dialogs.calls.clear();
        w.install.dialogs.confirmAnswers = r.answers;
        w.key(r.key);
        EXPECT_EQ(w.page(), r.expectedPage);
        EXPECT_EQ(w.install.dialogs.calls, r.dialogs);
        // No key in the table closes the window, Escape on the mode and summary pages included.
        EXPECT_TRUE(w.form.isVisible());
        quillettest::DeliverPostedEvents(); // the conversion's start is posted
        // A conversion request is expected only when Enter leaves the output page; "conversion
        // progress escape" also ends on TabSheetStep3 but starts there, so it expects 0.
        EXPECT_EQ(convert.count(),
                  QString(r.expectedPage) == "TabSheetStep3" && r.start == WizardPage::Output ? 1
                                                                                              : 0);
        // Likewise a download request only when Enter leaves the URL page; "download progress
        // escape" ends on TabSheetStep6 with 0.
        EXPECT_EQ(download.count(),
                  QString(r.expectedPage) == "TabSheetStep6" && r.start == WizardPage::UrlList ? 1
                                                                                               : 0);
    }
}

// On each page with content of its own, focus must start inside the page, and a full round of Tab
// must come back to that control after the page's controls and then only the enabled and visible
// bottom buttons, in order.
TEST(Keyboard, FocusStartsInThePageAndTabEndsOnTheBottomButtons) {
    Window w;
    // A file and a link are added first, so the file and URL pages have list content to focus.
    w.form.pages().AddFiles(MediaFixtures(1));
    w.addUrls(1);
    // The expected Tab order of the bottom buttons; those disabled or hidden on a page are left
    // out of the expectation below.
    const QStringList bottom = {"ButtonHelp", "ButtonLog", "ButtonBack", "ButtonNext",
                                "ButtonExit"};
    for (WizardPage p :
         {WizardPage::Mode, WizardPage::FileList, WizardPage::Output, WizardPage::ConvertProgress,
          WizardPage::UrlList, WizardPage::DownloadProgress}) {
        SCOPED_TRACE(static_cast<int>(p));
        w.go(p);
        QWidget* first = w.form.focusWidget();
        // On failure the message names the widget that has focus, or "none".
        ASSERT_TRUE(inPage(w, first)) << (first ? first->objectName().toStdString() : "none");
        // One full round of Tab: the page's controls, then the enabled bottom buttons in
        // their order, then the page's first control again; never the frame buttons.
        QStringList round;
        QWidget* at = first;
        // 60 presses cap the round, so a chain that never returns to the first control still ends,
        // and the ASSERT below then prints the names visited.
        for (int i = 0; i < 60; ++i) {
            w.key(Qt::Key_Tab);
            at = w.form.focusWidget();
            if (at == first)
                break;
            // Every control of the page is logged as "content", so only widgets outside the page
            // are named in the round.
            round << (inPage(w, at) ? QStringLiteral("content") : at->objectName());
        }
        ASSERT_EQ(at, first) << round.join(' ').toStdString();
        // What remains is the order of the widgets outside the page, the bottom buttons and any
        // other window button that took focus.
        round.removeAll("content");
        QStringList expected;
        // Built from the live state, so on the conversion progress page, where Back and Next are
        // disabled, neither is expected.
        for (const QString& name : bottom)
            if (w.form.findChild<QWidget*>(name)->isEnabled() &&
                w.form.findChild<QWidget*>(name)->isVisible())
                expected << name;
        EXPECT_EQ(round, expected);
    }
    // The mode page starts on the chosen radio button.
    w.go(WizardPage::Mode);
    // The first visit to the mode page, in a new window, lands on the download radio button.
    EXPECT_EQ(w.form.focusWidget()->objectName(), "RadioButtonDownloadVideo");
    // Choosing the other mode and coming back moves the start of focus to it.
    w.form.findChild<QRadioButton*>("RadioButtonConvertVideo")->setChecked(true);
    w.go(WizardPage::Mode);
    EXPECT_EQ(w.form.focusWidget()->objectName(), "RadioButtonConvertVideo");
    // A page without a list or field of its own starts on its default button.
    for (WizardPage p : {WizardPage::ConvertSummary, WizardPage::DownloadSummary}) {
        w.go(p);
        EXPECT_EQ(w.form.focusWidget()->objectName(), "ButtonNext");
    }
    // A focused push button is pressed by Enter rather than the page's default.
    w.go(WizardPage::FileList);
    // With a file in the list and focus set on Back, Enter must press Back, whose confirmation
    // differs from any Next would give.
    w.button("ButtonBack")->setFocus();
    // Answered no, so the window stays on the file list.
    w.install.dialogs.confirmAnswers = {false};
    w.key(Qt::Key_Return);
    EXPECT_EQ(w.install.dialogs.calls.last(), "confirm: Are you sure to cancel and go back?");
    EXPECT_EQ(w.page(), "TabSheetStep1");
}

// Starts a real two-file conversion by clicking, then asks to close twice while it runs.
TEST(CloseDuringRun, AsksLikeCancelAndOnNoTheRunGoesOn) {
    Window w(false);
    QTemporaryDir out;
    // Two fixtures, so the summary can show 2 succeeded and two output files.
    w.form.pages().AddFiles(MediaFixtures(2));
    QTest::mouseClick(w.button("ButtonNext"), Qt::LeftButton);
    ASSERT_EQ(w.page(), "TabSheetStep2");
    w.form.pages().output()->editOutputDir()->setText(out.path());
    QTest::mouseClick(w.button("ButtonNext"), Qt::LeftButton);
    ASSERT_EQ(w.page(), "TabSheetStep3");
    w.install.dialogs.calls.clear();
    // The close box and a window manager's close both arrive as a close request.
    QTest::mouseClick(w.button("ButtonClose"), Qt::LeftButton);
    EXPECT_FALSE(w.form.close());
    EXPECT_EQ(w.install.dialogs.calls,
              QStringList(2, "confirm: Do you really want to cancel the conversion?"));
    EXPECT_TRUE(w.form.isVisible());
    // Waits up to 120000 ms for the run to finish and show its summary.
    ASSERT_TRUE(::quillettest::WaitUntil([&] { return w.page() == "TabSheetStep4"; },
                                         "the summary page", 120000));
    EXPECT_EQ(w.form.pages().convertSummary()->labelSucceeded()->text(), "2");
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 2);
    // With the run over the window closes without a question about it.
    w.install.dialogs.calls.clear();
    // The same close, made after the run, succeeds and asks nothing.
    EXPECT_TRUE(w.form.close());
    EXPECT_TRUE(w.install.dialogs.calls.isEmpty())
        << w.install.dialogs.calls.join('|').toStdString();
}

// The first answer, no, refuses the first close; the second, yes, closes the window. Both ask the
// download page's cancel question, not the generic quit question.
TEST(CloseDuringRun, YesClosesAndTheDownloadPageAsksItsOwnQuestion) {
    Window w;
    w.go(WizardPage::DownloadProgress);
    w.install.dialogs.confirmAnswers = {false, true};
    EXPECT_FALSE(w.form.close());
    EXPECT_TRUE(w.form.isVisible());
    EXPECT_TRUE(w.form.close());
    EXPECT_FALSE(w.form.isVisible());
    EXPECT_EQ(w.install.dialogs.calls,
              QStringList(2, "confirm: Do you really want to cancel the downloading?"));
}

// Files are removed after a successful probe, so the run fails on each of them; the summary must
// list each failure, and the shutdown countdown must not appear.
TEST(Summary, ConversionListsEachFailureAndAnEmptyRunNeverCountsDown) {
    Window w(false);
    QTemporaryDir in, out;
    // Two files that probe well when added and are gone when the run opens them again.
    QStringList files;
    // Copies of the fixtures, so they can be deleted without touching the shared media fixtures.
    for (const QString& clip : MediaFixtures(2)) {
        files << in.filePath(QFileInfo(clip).fileName());
        ASSERT_TRUE(QFile::copy(clip, files.last()));
    }
    w.form.pages().AddFiles(files);
    ASSERT_EQ(w.form.pages().fileCount(), 2);
    // The files are removed only once the list has finished reading them, so they fail at run time
    // rather than while being added.
    ASSERT_TRUE(WAIT_UNTIL(!w.form.pages().fileList()->reading()));
    for (const QString& f : files)
        QFile::remove(f);
    // Shutdown is switched on so that a countdown would show if the run counted down; the hook
    // rejects any shown countdown and records that it appeared.
    Settings().shutDownWhenFinished = true;
    Settings().playASoundWhenFinished = false;
    bool countdown = false;
    w.form.completion().onCountdownShown = [&](TFormShutdown* f) {
        countdown = true;
        f->reject();
    };
    QTest::mouseClick(w.button("ButtonNext"), Qt::LeftButton);
    w.form.pages().output()->editOutputDir()->setText(out.path());
    QTest::mouseClick(w.button("ButtonNext"), Qt::LeftButton);
    ASSERT_TRUE(WAIT_UNTIL(w.page() == "TabSheetStep4"));
    // Switched off right away so the option does not carry into later tests.
    Settings().shutDownWhenFinished = false;
    // No file succeeded, so no countdown was shown.
    EXPECT_FALSE(countdown);
    const QTreeWidget* list = w.form.pages().convertSummary()->failureList();
    EXPECT_TRUE(list->isVisible());
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // Each failed file is a row: its path in column 0, in the order added, and a reason starting
    // "File load error: " in column 1, whose tooltip holds the same whole text.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list->topLevelItem(i)->text(0), files[i]);
        EXPECT_TRUE(list->topLevelItem(i)->text(1).startsWith("File load error: "))
            << list->topLevelItem(i)->text(1).toStdString();
        EXPECT_EQ(list->topLevelItem(i)->toolTip(1), list->topLevelItem(i)->text(1));
    }
    SaveScreenshot(&w.form, "summary-convert-failures");
    // A run without failures hides the list.
    w.form.pages().ShowConversionSummary(1, 1, {}, {});
    EXPECT_FALSE(list->isVisible());
}

// Total 3 and succeeded 1 give two failures, matching the two pairs of link or title and reason.
TEST(Summary, DownloadListsEachFailedLinkWithItsReason) {
    Window w;
    w.form.pages().ShowDownloadSummary(3, 1,
                               {{"https://www.youtube.com/watch?v=a", "HTTP status 404"},
                                {"Clip (https://www.youtube.com/watch?v=b)",
                                 "the default stream could not be downloaded"}});
    const QTreeWidget* list = w.form.pages().download()->summaryPage()->failureList();
    EXPECT_TRUE(list->isVisible());
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "HTTP status 404");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Clip (https://www.youtube.com/watch?v=b)");
    SaveScreenshot(&w.form, "summary-download-failures");
}

// The window saves its place with the scale it was saved at; a new window reuses the place only
// when that saved scale matches, 100 here, and otherwise centres itself on the primary screen.
TEST(Placement, ASavedPlaceIsUsedOnlyAtTheScaleItWasSavedAt) {
    TestInstall install(TestInstall::brandingWith({}));
    QString settings;
    {
        // The first form lives in its own scope and is closed there, so what it saves on closing
        // is written before the file is read.
        TFormMain form(install.context, nullptr);
        settings = form.settingsPath();
        form.move(40, 30);
        // Under a window manager the move takes effect when the manager has answered it.
        ASSERT_TRUE(WAIT_UNTIL(form.frameGeometry().topLeft() == QPoint(40, 30)));
        form.close();
    }
    auto ini = IniFile::load(settings);
    ASSERT_TRUE(ini);
    // -1 is the default when the key is missing, so 100 proves the scale was written.
    EXPECT_EQ(ini->readInteger("Form", "scale", -1), 100);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Row {
        int savedScale;
        bool used;
    };
    // Only a saved scale of 100 matches, so the saved place (40, 30) is used for it; 200 and 150
    // give the centred place.
    for (const Row r : {Row{100, true}, Row{200, false}, Row{150, false}}) {
        SCOPED_TRACE(r.savedScale);
        ini->writeInteger("Form", "scale", r.savedScale);
        ASSERT_TRUE(ini->save(settings));
        TFormMain form(install.context, nullptr);
        // The centred place from the available size, e.g. a 1920 x 1040 area and an 800 x 600
        // window give ((1920 - 800) / 2, (1040 - 600) / 2) = (560, 220).
        const QPoint expected = r.used ? QPoint(40, 30)
                                       : QPoint((screen.width() - form.width()) / 2,
                                                (screen.height() - form.height()) / 2);
        // Read once a window manager, if any, has mapped the window where it was asked to go.
        EXPECT_TRUE(WAIT_UNTIL(form.isVisible() && form.frameGeometry().topLeft() == expected));
        EXPECT_EQ(form.frameGeometry().topLeft(), expected);
    }
}

namespace {
// Takes the links of one scheme, as a desktop's handler for it would.
class SchemeHandler : public QObject {
    Q_OBJECT
public:
    // Every link passed to open, in arrival order.
    QList<QUrl> opened;
public slots:
    // A slot, because QDesktopServices::setUrlHandler calls the handler by the method name "open".
    void open(const QUrl& url) { opened << url; }
};
} // namespace

// The output folder link on the conversion summary and OpenOrReport both report an error naming
// the target when nothing opens it, and say nothing when a handler takes the link.
TEST(ShellActions, NoApplicationIsSaidInAMessageNamingTheTarget) {
    Window w;
    // The offscreen platform has no desktop services: nothing opens a folder there.
    Settings().outputFileDir = w.install.context.documentsDir + "/";
    w.go(WizardPage::ConvertSummary);
    w.install.dialogs.calls.clear();
    QTest::mouseClick(w.form.pages().convertSummary()->labelOpenFolder(), Qt::LeftButton);
    EXPECT_EQ(w.install.dialogs.calls,
              QStringList{"error: " + NoApplicationText(Settings().outputFileDir)});

    // A link some application takes opens without a message.
    SchemeHandler handler;
    // QDesktopServices sends links of this scheme to handler.open; the handler is removed at the
    // end because the registration is global to the application.
    QDesktopServices::setUrlHandler("quillet-test", &handler, "open");
    w.install.dialogs.calls.clear();
    // OpenOrReport returns true when the link was taken, and shows no message then.
    EXPECT_TRUE(OpenOrReport(w.install.dialogs, "quillet-test://help"));
    EXPECT_TRUE(w.install.dialogs.calls.isEmpty());
    EXPECT_EQ(handler.opened, QList<QUrl>{QUrl("quillet-test://help")});
    QDesktopServices::unsetUrlHandler("quillet-test");
}

// No text in the About tabs, the "Failed to Add Files" list or the closed preset boxes is cut off
// without a tooltip or wrap that shows it whole.
TEST(Texts, NothingIsCutWithoutAWayToReadIt) {
    Window w;
    // About: every label of both tabs fits the tab or wraps inside it.
    TFormAbout about(w.install.exeDir() + "sounds/" + Branding().resFolder + "/",
                     w.install.dialogs);
    about.show();
    auto* tabs = about.findChild<QTabWidget*>("PageControl");
    for (int t = 0; t < tabs->count(); ++t) {
        tabs->setCurrentIndex(t);
        QWidget* tab = tabs->widget(t);
        quillettest::DeliverPostedEvents(); // the tab's layout
        // Each label must lie inside its tab. A wrapping label must fit its text at its width
        // within its height; any other label needs its whole preferred width.
        for (const QLabel* label : tab->findChildren<QLabel*>()) {
            SCOPED_TRACE(label->text().toStdString());
            // The label's rectangle in the tab's coordinates, so it can be compared with the tab's
            // own rectangle.
            const QRect inTab(label->mapTo(tab, QPoint(0, 0)), label->size());
            EXPECT_TRUE(tab->rect().contains(inTab));
            if (label->wordWrap()) {
                EXPECT_LE(label->heightForWidth(label->width()), label->height());
            } else {
                EXPECT_LE(label->sizeHint().width(), label->width());
            }
        }
    }
    SaveScreenshot(&about, "about-update-tab");

    // "Failed to Add Files": each line is readable whole as its tooltip, and "More
    // Information..." says so when nothing opens its link.
    const QString line = "/a/very/long/folder/name/that/does/not/fit/in/the/column/clip.xyz: "
                         "Invalid data found when processing input";
    // One long failure line and a link no application opens here.
    TFormFailedAddFile failed({line}, "https://www.example.com/formats", &w.form,
                              &w.install.dialogs);
    // The line is longer than the column, so it must be readable whole as the row's tooltip.
    EXPECT_EQ(failed.listViewFiles()->topLevelItem(0)->toolTip(0), line);
    w.install.dialogs.calls.clear();
    // Nothing opens the link on the offscreen platform, so More Information must report an error
    // naming it.
    QTest::mouseClick(failed.buttonMoreInfo(), Qt::LeftButton);
    EXPECT_EQ(w.install.dialogs.calls,
              QStringList{"error: " + NoApplicationText("https://www.example.com/formats")});

    // The closed preset box shows the whole chosen label as its tooltip.
    w.form.pages().AddFiles(MediaFixtures(1));
    w.go(WizardPage::FileList);
    w.key(Qt::Key_Return);
    ASSERT_EQ(w.page(), "TabSheetStep2");
    int lists = 0;
    // Only boxes with a chosen entry are checked, and at least one must exist, so the check can't
    // pass with no box tested.
    for (const QComboBox* box : w.form.pageControl()->findChildren<QComboBox*>()) {
        SCOPED_TRACE(box->objectName().toStdString());
        if (box->currentIndex() >= 0) {
            ++lists;
            EXPECT_EQ(box->toolTip(), box->currentText());
        }
    }
    EXPECT_GT(lists, 0);
}

#include "WindowUseTest.moc"
