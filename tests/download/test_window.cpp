// The download mode in the main window, offscreen: the URL page's list and actions, the
// preference dialog, and whole runs through the wizard's buttons against the site emulation.
// The download pages are joined to the window here the way the window's start-up joins them.
#include "DownloadPages.h"
#include "FileListPage.h"
#include "FormMain.h"
#include "FormYouTubeHQ.h"
#include "InputGrid.h"
#include "Log.h"
#include "QtPrint.h"
#include "Settings.h"
#include "TestKit.h"
#include "VideoSite.h"
#include "script/MainScriptHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quillet;
using namespace downloadtest;

namespace {

// Test fixture that opens the main window with download mode switched on, and gives the tests
// shortcuts into the URL page, the recorded dialogs and the conversion file list.
struct Window {
    // Must stay declared before form, because members are built in declaration order and form is
    // constructed from install.context.
    TestInstall install;
    TFormMain form;
    // Points into the form's own page set and is filled in by the constructor; the fixture does
    // not own it.
    TDownloadPages* download = nullptr;

    Window()
        : install(TestInstall::brandingWith({{"Download", "True"}})),
          form(install.context, nullptr) {
        // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used inside a
        // constructor.
        EXPECT_TRUE(WAIT_UNTIL(form.isVisible()));
        // The window's own download mode, with a shorter pause after the script.
        download = form.pages().download();
        download->run().PauseMs = 100;
        // The quality order and preference are reset here so the URL page's quality label starts
        // from the known default text that the first test checks.
        Settings().preferYouTube = kDefaultQualityOrder;
        Settings().preferYouTubeQuality = true;
    }
    // The link list's OK/Cancel boxes shown so far.
    QStringList prompts() const { return install.dialogs.calls.filter("okcancel: "); }
    // Script errors reach the window's error box.
    QStringList scriptErrors() const { return install.dialogs.calls.filter("Error: Line number"); }
    // What the hand-over put into the conversion mode's file list.
    QStringList fileList() const { return form.pages().fileList()->grid()->paths(); }
    // Looks the widget up by object name and returns null if no button has that name.
    QAbstractButton* button(const char* name) const {
        return form.findChild<QAbstractButton*>(name);
    }
    // The object name of the stacked page now shown, for example "TabSheetStep5" for the URL page.
    QString page() const { return form.pageControl()->currentWidget()->objectName(); }
    // The label must exist, because the result of findChild is used without a null check.
    QString text(const char* label) const { return form.findChild<QLabel*>(label)->text(); }
    // Goes from the mode page through Next to the URL page, then sets the output folder and the
    // quality preference.
    void toUrlPage(const QString& folder, bool prefer) {
        form.pages().showPage(WizardPage::Mode);
        form.pages().UpdatePageCaptions();
        QTest::mouseClick(button("ButtonNext"), Qt::LeftButton);
        form.pages().download()->urlPage()->editURLOutput()->setText(folder);
        // A click toggles the box, so it is clicked only when its state differs from the wanted
        // one.
        if (form.pages().download()->urlPage()->checkBoxYouTubeQuality()->isChecked() != prefer)
            QTest::mouseClick(form.pages().download()->urlPage()->checkBoxYouTubeQuality(), Qt::LeftButton);
    }
    // Puts text on the clipboard and presses the paste button, which stays disabled until the form
    // has seen clipboard text, hence the wait in between.
    void paste(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        EXPECT_TRUE(WAIT_UNTIL(form.clipboardHasText()));
        QTest::mouseClick(form.pages().download()->urlPage()->buttonURLPaste(), Qt::LeftButton);
    }
    // Returns column 0 of every top-level row, in list order.
    QStringList links() const {
        QStringList l;
        for (int i = 0; i < form.pages().download()->urlPage()->listViewInputURL()->topLevelItemCount(); ++i)
            l << form.pages().download()->urlPage()->listViewInputURL()->topLevelItem(i)->text(0);
        return l;
    }
};

// Builds one video entry for the emulated site: a title plus a format list. For example,
// Video("two", {{18, 3000000}}, 150000) gives one format {itag 18, size 3000000, rate 150000}; a
// rate of 0 leaves the key out.
QJsonObject Video(const QString& title, std::initializer_list<std::pair<int, int>> formats,
                  int rate = 0) {
    QJsonArray list;
    for (auto [itag, size] : formats) {
        QJsonObject f{{"itag", itag}, {"size", size}};
        if (rate)
            f["rate"] = rate;
        list << f;
    }
    return QJsonObject{{"title", title}, {"formats", list}};
}

} // namespace

TEST(DownloadWindow, UrlPageListAndActions) {
    Window w;
    QTemporaryDir out;
    w.toUrlPage(out.path(), true);
    ASSERT_EQ(w.page(), "TabSheetStep5");
    // With the preference on, the label lists the whole default order as HQ codes joined by " > ".
    EXPECT_EQ(w.text("LabelYouTubeQuality"), "Prefer: [HQ18] > [HQ35] > [HQ22] > [HQ6] > "
                                             "[HQ13] > [HQ17] > [HQ34] > [HQ37]");
    // Turning the preference off switches the label to the single default format and disables the
    // order dialog's button.
    QTest::mouseClick(w.form.pages().download()->urlPage()->checkBoxYouTubeQuality(), Qt::LeftButton);
    EXPECT_EQ(w.text("LabelYouTubeQuality"),
              "[Default Quality - HQ5 - (FLV, 400 x 240, Mono 44KHz MP3)]");
    EXPECT_FALSE(w.form.pages().download()->urlPage()->buttonYouTubeQualityConfig()->isEnabled());

    // Paste follows the clipboard.
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(WAIT_UNTIL(!w.form.clipboardHasText()));
    EXPECT_FALSE(w.form.pages().download()->urlPage()->buttonURLPaste()->isEnabled());
    // There are six non-empty lines, mixing a blank line, a CRLF and a repeat of v=0. The blank
    // line adds no row and the repeat is not added, so five rows remain.
    w.paste("http://youtube.com/watch?v=0\n\nhttp://youtube.com/watch?v=1\r\n"
            "http://youtube.com/watch?v=2\nhttp://youtube.com/watch?v=3\n"
            "http://youtube.com/watch?v=4\nhttp://youtube.com/watch?v=0");
    EXPECT_TRUE(w.form.pages().download()->urlPage()->buttonURLPaste()->isEnabled());
    EXPECT_EQ(w.links().size(), 5);
    EXPECT_EQ(w.prompts().size(), 1); // the repeated first link
    QPushButton* remove = w.form.findChild<QPushButton*>("ButtonURLRemove");
    QPushButton* empty = w.form.findChild<QPushButton*>("ButtonURLEmpty");
    ASSERT_TRUE(remove && empty);
    // Remove needs a selection, while Empty only needs rows.
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_TRUE(empty->isEnabled());

    QTreeWidget* list = w.form.pages().download()->urlPage()->listViewInputURL();
    // Selecting v=1 and v=3 removes them, leaving v=0, v=2 and v=4. One row stays selected
    // afterwards, at index 1, the row that followed the first removed one.
    list->topLevelItem(1)->setSelected(true);
    list->topLevelItem(3)->setSelected(true);
    EXPECT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(w.links(),
              QStringList({"http://youtube.com/watch?v=0", "http://youtube.com/watch?v=2",
                           "http://youtube.com/watch?v=4"}));
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->indexOfTopLevelItem(list->selectedItems()[0]), 1);
    // Empty clears every row and then disables itself, because nothing is left to clear.
    QTest::mouseClick(empty, Qt::LeftButton);
    EXPECT_TRUE(w.links().isEmpty());
    EXPECT_FALSE(empty->isEnabled());

    // The folder picker: the chosen folder with a trailing separator.
    w.install.dialogs.folderAnswers.push_back(out.path() + "/picked");
    QTest::mouseClick(w.form.pages().download()->urlPage()->buttonURLSelect(), Qt::LeftButton);
    EXPECT_EQ(w.form.pages().download()->urlPage()->editURLOutput()->text(), out.path() + "/picked/");
    EXPECT_TRUE(w.install.dialogs.calls.contains("folder: Please select a folder"));
}

// The dialog edits the caller's TQualityOrder in place.
TEST(DownloadWindow, PreferenceDialog) {
    TQualityOrder order = kDefaultQualityOrder;
    {
        TFormYouTubeHQ dialog(order, nullptr);
        QTreeWidget* list = dialog.ListViewYouTubeHQ;
        // Eight rows, one per HQ code shown in the URL page's label.
        ASSERT_EQ(list->topLevelItemCount(), 8);
        EXPECT_EQ(list->topLevelItem(0)->text(0), "[HQ18]");
        EXPECT_EQ(list->topLevelItem(0)->text(1), "MP4(H.264)");
        list->setCurrentItem(list->topLevelItem(0));
        QTest::mouseClick(dialog.ButtonUp, Qt::LeftButton); // first row: no change
        EXPECT_EQ(list->topLevelItem(0)->text(0), "[HQ18]");
        // Moving row 0 down swaps it with row 1, and the current item follows the moved row.
        QTest::mouseClick(dialog.ButtonDown, Qt::LeftButton);
        EXPECT_EQ(list->topLevelItem(1)->text(0), "[HQ18]");
        EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
        list->setCurrentItem(list->topLevelItem(7));
        QTest::mouseClick(dialog.ButtonDown, Qt::LeftButton); // last row: no change
        EXPECT_EQ(list->topLevelItem(7)->text(0), "[HQ37]");
        QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // The default order is {1,2,3,0,4,5,6,7}; swapping its first two rows gives {2,1,3,0,...},
        // and OK writes that result back.
        EXPECT_EQ(order, (TQualityOrder{2, 1, 3, 0, 4, 5, 6, 7}));
    }
    {
        TFormYouTubeHQ dialog(order, nullptr);
        // Best Available writes kBestAvailableOrder into the caller's order at once, with HQ37 now
        // first.
        QTest::mouseClick(dialog.ButtonBestAvailable, Qt::LeftButton);
        EXPECT_EQ(dialog.ListViewYouTubeHQ->topLevelItem(0)->text(0), "[HQ37]");
        QTest::mouseClick(dialog.ButtonCancel, Qt::LeftButton);
        EXPECT_EQ(order, kBestAvailableOrder); // stays in force after Cancel
    }
    {
        // An order holding an entry the dialog does not accept (200) is replaced by the default in
        // the caller's variable while the dialog is built, and the list still shows eight rows.
        TQualityOrder edited = {1, 2, 3, 0, 4, 5, 6, 200};
        TFormYouTubeHQ dialog(edited, nullptr);
        EXPECT_EQ(dialog.ListViewYouTubeHQ->topLevelItemCount(), 8);
        EXPECT_EQ(edited, kDefaultQualityOrder);
    }
}

TEST(DownloadWindow, RunThroughTheWizard) {
    // Link b answers 404. Links a and c offer HQ18 along with other formats, so with HQ18
    // preferred first both end up as .mp4 files. The HTML entity in a's title is expected to be
    // decoded in the file name.
    VideoSite site(QJsonObject{{"a", Video("One &amp; only", {{5, 1000}, {34, 2000}, {18, 3000}})},
                               {"b", QJsonObject{{"page_status", 404}}},
                               {"c", Video("Three", {{5, 1000}, {18, 1500}})}});
    Window w;
    QStringList titles;
    // Records every window-title change so the percent shown during the run can be checked
    // afterwards.
    QObject::connect(&w.form, &QWidget::windowTitleChanged,
                     [&](const QString& title) { titles << title; });
    QTemporaryDir out;
    w.toUrlPage(out.path() + "/videos", true);
    w.paste(VideoSite::Link("a") + "\n" + VideoSite::Link("b") + "\n" + VideoSite::Link("c"));
    // Next starts the run on TabSheetStep6. The run moves to TabSheetStep7 by itself once every
    // link is done.
    QTest::mouseClick(w.button("ButtonNext"), Qt::LeftButton);
    EXPECT_EQ(w.page(), "TabSheetStep6");
    QTreeWidget* rows = w.form.pages().download()->progressPage()->listViewURLDownload();
    EXPECT_EQ(rows->columnCount(), 7);
    EXPECT_EQ(rows->headerItem()->text(5), "URL");
    ASSERT_TRUE(WAIT_UNTIL(w.page() == "TabSheetStep7"));
    // Three links in total: a and c succeed and b fails.
    EXPECT_EQ(w.text("LabelURLTotal"), "3");
    EXPECT_EQ(w.text("LabelURLSuccessed"), "2");
    EXPECT_EQ(w.text("LabelURLFailed"), "1");
    // The failed link is listed with its reason under the counts.
    QTreeWidget* failures = w.form.pages().download()->summaryPage()->failureList();
    EXPECT_TRUE(failures->isVisible());
    ASSERT_EQ(failures->topLevelItemCount(), 1);
    EXPECT_EQ(failures->topLevelItem(0)->text(0), VideoSite::Link("b"));
    EXPECT_EQ(failures->topLevelItem(0)->text(1),
              "the watch page could not be fetched: HTTP status 404");
    // The URL list is emptied once the run ends.
    EXPECT_TRUE(w.links().isEmpty());
    // The title carried the whole run's percent (the last link's stream brings it past
    // two thirds) and is the plain title again at the end.
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_EQ(titles.first(), "0% - Quillet");
    EXPECT_EQ(titles.last(), "Quillet");
    EXPECT_TRUE(titles.contains("100% - Quillet")) << titles.join(", ").toStdString();
    QStringList files = QDir(out.path() + "/videos").entryList(QDir::Files);
    // Sorted so the comparison does not depend on directory order.
    files.sort();
    EXPECT_EQ(files, QStringList({"One & only.mp4", "Three.mp4"}));
    SaveScreenshot(&w.form, "download_summary");

    // The emulated streams are not real media, so the file list reports both files in its
    // "Failed to Add Files" window, which is closed here; what matters is what was handed.
    // The files are read in the background; the window comes once both are done.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    // The timer fires inside the modal dialog's own event loop too, so it can close the window
    // that would otherwise block the wait below.
    closer.start(50);
    QTest::mouseClick(w.form.pages().download()->summaryPage()->buttonConvertDownloaded(), Qt::LeftButton);
    // failedFiles follows the order of the downloads, so a's file comes before c's.
    ASSERT_TRUE(WAIT_UNTIL(!w.form.pages().fileList()->failedFiles().isEmpty()));
    const QStringList failed = w.form.pages().fileList()->failedFiles();
    ASSERT_EQ(failed.size(), 2);
    EXPECT_TRUE(failed[0].startsWith(out.path() + "/videos/One & only.mp4: "));
    EXPECT_TRUE(failed[1].startsWith(out.path() + "/videos/Three.mp4: "));
    // The hand-over switches the window to TabSheetStep1.
    EXPECT_EQ(w.page(), "TabSheetStep1");
    EXPECT_TRUE(w.scriptErrors().isEmpty());
}

TEST(DownloadWindow, CancelTheSecondOfThreeAndHandOverNothing) {
    // Links a and c are tiny. Link b is far larger and carries a rate, so the test can catch it in
    // the middle of its download.
    VideoSite site(QJsonObject{{"a", Video("one", {{18, 1000}})},
                               {"b", Video("two", {{18, 3000000}}, 150000)},
                               {"c", Video("three", {{18, 1000}})}});
    Window w;
    QTemporaryDir out;
    w.toUrlPage(out.path(), true);
    w.paste(VideoSite::Link("a") + "\n" + VideoSite::Link("b") + "\n" + VideoSite::Link("c"));
    QTest::mouseClick(w.button("ButtonNext"), Qt::LeftButton);
    // Waits until row 1 reports Downloading and a size above "0 KB", so the cancel arrives while
    // b's bytes are still flowing.
    ASSERT_TRUE(::quillettest::WaitUntil(
        [&] {
            QTreeWidgetItem* second = w.form.pages().download()->progressPage()->listViewURLDownload()->topLevelItem(1);
            return second && second->text(1) == "Downloading..." && second->text(2) != "0 KB";
        },
        "the second download's first bytes"));
    EXPECT_EQ(w.text("LabelQuality"), "[HQ18] - (MP4(H.264), 640 x 360, Stereo 44KHz AAC)");
    SaveScreenshot(&w.form, "download_progress");
    // Queues a yes for the confirmation box that the Exit button raises during a run.
    w.install.dialogs.confirmAnswers.push_back(true);
    QTest::mouseClick(w.button("ButtonExit"), Qt::LeftButton);
    EXPECT_TRUE(
        w.install.dialogs.calls.contains("confirm: Do you really want to cancel the downloading?"));
    // Cancelling still ends on the summary page. Only a counts as a success, and no file for b is
    // left in the folder.
    ASSERT_TRUE(WAIT_UNTIL(w.page() == "TabSheetStep7"));
    EXPECT_EQ(w.text("LabelURLTotal"), "3");
    EXPECT_EQ(w.text("LabelURLSuccessed"), "1");
    EXPECT_EQ(w.text("LabelURLFailed"), "2");
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList({"one.mp4"}));
    // Both links that were not downloaded are listed: the one cancelled and the one after it.
    QTreeWidget* failures = w.form.pages().download()->summaryPage()->failureList();
    ASSERT_EQ(failures->topLevelItemCount(), 2);
    // The cancelled row shows its known title together with the link. Link c never started, so it
    // shows the bare link.
    EXPECT_EQ(failures->topLevelItem(0)->text(0), "two (" + VideoSite::Link("b") + ")");
    EXPECT_EQ(failures->topLevelItem(1)->text(0), VideoSite::Link("c"));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(failures->topLevelItem(i)->text(1), "the download was cancelled");

    // A run where nothing was downloaded hands nothing over.
    w.form.pages().showPage(WizardPage::Mode);
    w.toUrlPage(out.path(), true);
    w.paste("http://www.youtube.com/watch?v=missing");
    QTest::mouseClick(w.button("ButtonNext"), Qt::LeftButton);
    ASSERT_TRUE(WAIT_UNTIL(w.page() == "TabSheetStep7"));
    // The row count is captured first, so the check below proves the hand-over added no rows.
    const int rowsBefore = w.fileList().size();
    QTest::mouseClick(w.form.pages().download()->summaryPage()->buttonConvertDownloaded(), Qt::LeftButton);
    EXPECT_EQ(w.fileList().size(), rowsBefore);
    EXPECT_EQ(w.install.dialogs.calls.last(), "notice: No file downloaded! Please try again.");
    // With nothing to hand over, the window stays on the summary page after the notice.
    EXPECT_EQ(w.page(), "TabSheetStep7");
}

// The download page's connections control sets how many segments a window run fetches at
// once, and the settings record keeps it for the settings file.
TEST(DownloadWindow, ConnectionsControlSetsWhatARunUses) {
    // Makes a one-second HLS stream. At 25 fps with -g 5, a keyframe comes every 0.2 s, matching
    // -hls_time 0.2, so the playlist is cut into about five segments for the run to fetch.
    QTemporaryDir media;
    ASSERT_TRUE(
        ExecuteProgram("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                  "testsrc=size=160x120:rate=25:duration=1", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-g", "5", "-f", "hls", "-hls_time",
                                  "0.2", "-hls_playlist_type", "vod", media.filePath("index.m3u8")})
            .Ok);
    // Serves the media folder from a local server; a port above 0 shows that it started.
    quillettest::ServerProcess server(
        QStringLiteral(QUILLET_SOURCE_DIR "/tests/servers/media_site.py"),
        {"--root", media.path()});
    ASSERT_GT(server.Port(), 0);
    QStringList log;
    // Captures log lines so the fetch summary can be checked.
    SetLogSink([&](const QString& line) { log << line; });
    Window w;
    // Set after the window is built; the spin box still shows 4 when the URL page is reached.
    Settings().playlistConnections = 4;
    QTemporaryDir out;
    w.toUrlPage(out.path(), true);
    QSpinBox* spin = w.form.pages().download()->urlPage()->spinEditConnections();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->value(), 4);
    EXPECT_EQ(spin->maximum(), kMaxPlaylistConnections);
    // Typed by the user; a value past the range is not taken.
    spin->setFocus();
    spin->selectAll();
    // Typed input past the maximum is rejected, so the value never exceeds
    // kMaxPlaylistConnections.
    QTest::keyClicks(spin, "99");
    EXPECT_LE(spin->value(), kMaxPlaylistConnections);
    spin->selectAll();
    // The "2" replaces the selected text, giving 2.
    QTest::keyClicks(spin, "2");
    EXPECT_EQ(spin->value(), 2);
    w.paste(QStringLiteral("http://127.0.0.1:%1/files/index.m3u8").arg(server.Port()));
    QTest::mouseClick(w.button("ButtonNext"), Qt::LeftButton);
    ASSERT_TRUE(WAIT_UNTIL(w.page() == "TabSheetStep7"));
    // The sink is removed before the checks, so nothing logs into the captured list once the run
    // is over.
    SetLogSink(nullptr);
    EXPECT_EQ(w.text("LabelURLSuccessed"), "1") << log.join('\n').toStdString();
    // Exactly one summary line, and it reports 2 segments at a time: the run took the typed value.
    EXPECT_EQ(log.filter(QRegularExpression(" files fetched, 2 at a time, ")).size(), 1)
        << log.join('\n').toStdString();
    // The typed value was written back to the settings record.
    EXPECT_EQ(Settings().playlistConnections, 2);
    // The playlist's base name with an .mp4 extension.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList({"index.mp4"}));
}
