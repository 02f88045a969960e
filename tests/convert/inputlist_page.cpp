// The file list page offscreen: the grid's rows, the actions and their enabled states, the
// "Add File(s)..." dialog, dropped files, row dragging and the "Failed to Add Files" window.

#include "Dialogs.h"
#include "FailedFiles.h"
#include "FileListPage.h"
#include "Settings.h"
#include "WaitUntil.h"
#include "inputlist_fixtures.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

using namespace quillet;

namespace {

// Scripted answers for the dialogs the page opens.
class ScriptDialogs : public Dialogs {
public:
    QStringList files;
    QString openedFolder, openedFilter;
    QStringList errors;
    void notice(const QString&) override {}
    bool confirm(const QString&) override { return true; }
    bool okCancel(const QString&) override { return true; }
    void error(const QString& text) override { errors << text; }
    Answer ask(const QString&, const QString&) override { return Answer::Yes; }
    bool browseForFolder(QString*, const QString&) override { return false; }
    QStringList openFiles(const QString&, const QString& folder, const QString& filter) override {
        openedFolder = folder;
        openedFilter = filter;
        return files;
    }
    QString saveFile(const QString&, const QString&, const QString&, const QString&) override {
        return {};
    }
};

// Reads and closes the failed-files window once it is up.
struct FailedWindowWatch {
    QStringList lines;
    int shown = 0;
    QTimer timer;
    FailedWindowWatch() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* form = qobject_cast<TFormFailedAddFile*>(w);
                if (form && form->isVisible()) {
                    ++shown;
                    EXPECT_EQ(form->windowTitle(), "Failed to Add Files");
                    EXPECT_EQ(form->size(), TFormFailedAddFile::kClientSize);
                    for (int i = 0; i < form->listViewFiles()->topLevelItemCount(); ++i)
                        lines << form->listViewFiles()->topLevelItem(i)->text(0);
                    form->accept();
                }
            }
        });
        timer.start(20);
    }
};

class FileListPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::LoadLibraries();
        window.resize(760, 520);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        page.setParent(&window);
        page.resize(700, 480);
        settings.lastOpenDir = "/somewhere/";
        list = new FileListPage(encoder, dialogs, &window, &settings);
        layout->addWidget(list);
        list->acceptDropsOn(&window);
        window.show();
    }

    // Lets the page's events run until every file given has been read.
    ::testing::AssertionResult WaitForReading() {
        const ::testing::AssertionResult read = WAIT_UNTIL(!list->reading());
        // The failed-files window comes from a call of its own.
        QCoreApplication::sendPostedEvents();
        return read;
    }

    void Drop(const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // What the window's and the grid's drop filter does with the event.
        EXPECT_TRUE(list->HandleDrop(&drop));
        EXPECT_TRUE(drop.isAccepted());
    }

    QWidget window;
    QWidget page;
    TFFEncoder encoder;
    ScriptDialogs dialogs;
    TSettings settings;
    FileListPage* list = nullptr;
};

} // namespace

TEST_F(FileListPageTest, AddDialogRowsAndFailedWindow) {
    InputGrid* grid = list->grid();
    EXPECT_EQ(grid->objectName(), "NextGrid");
    EXPECT_EQ(grid->columnCount(), 17);
    EXPECT_FALSE(grid->isColumnHidden(0));
    EXPECT_TRUE(grid->isColumnHidden(5));

    dialogs.files = {fixtures::Video(), fixtures::Damaged(), fixtures::Audio()};
    FailedWindowWatch watch;
    list->actionAdd()->trigger();
    ASSERT_TRUE(WaitForReading());
    EXPECT_EQ(dialogs.openedFolder, "/somewhere/");
    EXPECT_EQ(dialogs.openedFilter, AddFilesDialogFilter());
    EXPECT_EQ(settings.lastOpenDir, fixtures::Dir() + "/");
    EXPECT_EQ(watch.shown, 1);
    ASSERT_EQ(watch.lines.size(), 1);
    EXPECT_TRUE(watch.lines[0].startsWith(fixtures::Damaged()));

    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->cellText(0, icFileFullName), fixtures::Video());
    EXPECT_EQ(grid->cellText(0, icDimension), "Dimension: 320 x 240");
    EXPECT_EQ(grid->cellText(0, icWidth), "320");
    EXPECT_EQ(grid->cellText(0, icAspectRatio), "1.33333337306976");
    // The picture is made in the background at the size the row shows.
    ASSERT_TRUE(WAIT_UNTIL(!grid->picture(0).isNull()));
    EXPECT_EQ(grid->picture(0).size(), QSize(117, 88));
    EXPECT_EQ(grid->cellText(1, icBitrate), "Audio Bit rate: 128 Kbps");
    EXPECT_EQ(grid->picture(1), FileListPage::AudioPicture());
    EXPECT_EQ(grid->rowHeight(0), InputGrid::kSlideHeight);
    // The name column fits 255 pixels in bold.
    QFont bold = grid->font();
    bold.setBold(true);
    EXPECT_LE(QFontMetrics(bold).horizontalAdvance(grid->cellText(0, icFileMinName)), 255);
    const TRunInput in = grid->runInput(0);
    EXPECT_EQ(in.path, fixtures::Video());
    EXPECT_EQ(in.width, 320);
    EXPECT_GT(in.durationUs, 1900000);

    QDir().mkpath(QUILLET_BINARY_DIR "/screenshots");
    window.grab().save(QUILLET_BINARY_DIR "/screenshots/convert_file_list.png");
    TFormFailedAddFile failed({fixtures::Damaged() + ": Invalid data found when processing input"},
                              "https://example.invalid/help");
    failed.show();
    failed.grab().save(QUILLET_BINARY_DIR "/screenshots/convert_failed_files.png");
}

TEST_F(FileListPageTest, ActionsFollowTheSelection) {
    InputGrid* grid = list->grid();
    EXPECT_TRUE(list->actionAdd()->isEnabled());
    EXPECT_FALSE(list->actionClear()->isEnabled());
    EXPECT_EQ(list->actionAdd()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(list->actionClear()->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    EXPECT_EQ(list->actionPlay()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    EXPECT_EQ(list->popupMenu()->actions().size(), 9);

    list->AddFiles({fixtures::Audio(), fixtures::Video(), fixtures::RawH264()});
    ASSERT_TRUE(WaitForReading());
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_TRUE(list->actionClear()->isEnabled());
    EXPECT_FALSE(list->actionDelete()->isEnabled());
    auto* deleteButton = page.findChild<QPushButton*>("ButtonDelete");
    ASSERT_TRUE(deleteButton);
    EXPECT_FALSE(deleteButton->isEnabled());

    grid->selectRow(0);
    EXPECT_TRUE(list->actionDelete()->isEnabled());
    EXPECT_TRUE(deleteButton->isEnabled());
    EXPECT_FALSE(list->actionMoveUp()->isEnabled());
    EXPECT_TRUE(list->actionMoveDown()->isEnabled());

    list->actionMoveDown()->trigger();
    EXPECT_EQ(grid->selectedRow(), 1);
    EXPECT_EQ(grid->paths(),
              (QStringList{fixtures::Video(), fixtures::Audio(), fixtures::RawH264()}));
    // The moved row keeps its values.
    EXPECT_EQ(grid->cellText(1, icBitrate), "Audio Bit rate: 128 Kbps");
    EXPECT_EQ(grid->cellText(0, icDimension), "Dimension: 320 x 240");
    grid->selectRow(2);
    EXPECT_FALSE(list->actionMoveDown()->isEnabled());
    list->actionMoveUp()->trigger();
    EXPECT_EQ(grid->paths(),
              (QStringList{fixtures::Video(), fixtures::RawH264(), fixtures::Audio()}));

    // Deleting the last row selects the new last one.
    grid->selectRow(2);
    list->actionDelete()->trigger();
    EXPECT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->selectedRow(), 1);
    grid->selectRow(0);
    list->actionDelete()->trigger();
    EXPECT_EQ(grid->selectedRow(), 0);
    EXPECT_EQ(grid->paths(), QStringList{fixtures::RawH264()});

    list->actionClear()->trigger();
    EXPECT_EQ(grid->rowCount(), 0);
    EXPECT_FALSE(list->actionClear()->isEnabled());
    EXPECT_FALSE(list->actionPlay()->isEnabled());
}

TEST_F(FileListPageTest, DroppedFilesAndDraggedRows) {
    InputGrid* grid = list->grid();
    const QString dir = fixtures::Dir() + "/dropped";
    QDir().mkpath(dir + "/a folder.avi");
    QFile text(dir + "/readme.txt");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    QFile webm(dir + "/film.webm");
    ASSERT_TRUE(webm.open(QIODevice::WriteOnly));
    FailedWindowWatch watch;
    Drop({dir + "/a folder.avi", dir + "/readme.txt", dir + "/film.webm"});
    EXPECT_EQ(grid->rowCount(), 0);
    // Onto the grid as well, in drop order; a damaged media file shows the failed window.
    Drop({fixtures::Audio(), dir + "/readme.txt", fixtures::Damaged(), fixtures::Video()});
    ASSERT_TRUE(WaitForReading());
    EXPECT_TRUE(window.acceptDrops());
    QMimeData plain;
    plain.setText("not files");
    QDropEvent other(QPointF(1, 1), Qt::CopyAction, &plain, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(list->HandleDrop(&other));
    EXPECT_EQ(grid->paths(), (QStringList{fixtures::Audio(), fixtures::Video()}));
    EXPECT_EQ(watch.shown, 1);

    // A row dragged onto the first row's upper half goes in front of it.
    list->AddFiles({fixtures::RawH264()});
    ASSERT_TRUE(WaitForReading());
    grid->selectRow(2);
    const QRect first = grid->visualRect(grid->model()->index(0, 0));
    grid->dropSelectedRowAt(QPoint(first.center().x(), first.top() + 2));
    EXPECT_EQ(grid->paths(),
              (QStringList{fixtures::RawH264(), fixtures::Audio(), fixtures::Video()}));
    EXPECT_EQ(grid->selectedRow(), 0);
    EXPECT_EQ(grid->cellText(0, icRealDuration), "0");
    // Below every row: last.
    grid->dropSelectedRowAt(QPoint(5, grid->viewport()->height() - 2));
    EXPECT_EQ(grid->paths(),
              (QStringList{fixtures::Audio(), fixtures::Video(), fixtures::RawH264()}));
    EXPECT_EQ(grid->selectedRow(), 2);
}

// 300 files: the rows arrive while the page stays live (a queued call gets through before
// the last file is read), Clear while they are read takes every row away and no row of them
// comes back; a run waiting for the files starts only once they are all read.
TEST_F(FileListPageTest, ClearWhileThreeHundredFilesAreRead) {
    InputGrid* grid = list->grid();
    QStringList many;
    for (int i = 0; i < 300; ++i)
        many << fixtures::CopyAs(fixtures::Video(), "many", QStringLiteral("clip%1.mp4").arg(i));

    list->AddFiles(many);
    EXPECT_TRUE(list->reading());
    EXPECT_EQ(grid->rowCount(), 0); // nothing is read on this thread
    bool queuedRan = false;
    QMetaObject::invokeMethod(
        &window, [&] { queuedRan = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(WAIT_UNTIL(grid->rowCount() > 0));
    EXPECT_TRUE(queuedRan);
    // Rows come in the order given.
    EXPECT_EQ(grid->cellText(0, icFileFullName), many[0]);
    ASSERT_TRUE(list->reading()) << "all 300 files were delivered in one turn";
    auto* clear = page.findChild<QPushButton*>("ButtonClear");
    ASSERT_TRUE(clear && clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(grid->rowCount(), 0);
    EXPECT_FALSE(list->reading());
    EXPECT_FALSE(list->actionClear()->isEnabled());

    // A run waits for the files given after that, then starts from all of them.
    list->AddFiles(many.mid(0, 40));
    int startedWith = -1;
    list->WhenAllRead([&](bool cancelled) {
        EXPECT_FALSE(cancelled);
        startedWith = grid->rowCount();
    });
    EXPECT_EQ(startedWith, -1);
    ASSERT_TRUE(WaitForReading());
    EXPECT_EQ(startedWith, 40);
    EXPECT_EQ(grid->paths(), many.mid(0, 40));

    // Cancelled while it waits: it starts at once, told so, without the unread files.
    list->AddFiles(many.mid(40));
    bool cancelledStart = false;
    list->WhenAllRead([&](bool cancelled) { cancelledStart = cancelled; });
    ASSERT_TRUE(list->CancelWaitingStart());
    EXPECT_TRUE(cancelledStart);
    EXPECT_FALSE(list->reading());
    EXPECT_FALSE(list->CancelWaitingStart());
    const int rows = grid->rowCount();
    list->AddFiles({fixtures::Audio()});
    ASSERT_TRUE(WaitForReading());
    ASSERT_EQ(grid->rowCount(), rows + 1);
    EXPECT_EQ(grid->cellText(rows, icFileFullName), fixtures::Audio());
}

// Kept pictures stay few: the least recently shown go, and come back when asked for again.
TEST_F(FileListPageTest, PicturesFarFromViewAreDropped) {
    InputGrid grid;
    QStringList asked;
    grid.setPictureSource([&](const QString& path, const QSize& fit) {
        EXPECT_EQ(fit, grid.pictureFit());
        asked << path;
    });
    QImage big(256, 192, QImage::Format_RGB888);
    big.fill(Qt::green);
    for (int i = 0; i < 3 * InputGrid::kKeptPictures; ++i)
        grid.setPicture(QStringLiteral("/f/%1.mp4").arg(i), big);
    EXPECT_LE(grid.keptPictures(), InputGrid::kKeptPictures);
    EXPECT_GT(grid.keptPictures(), InputGrid::kKeptPictures / 2);

    TInputItem row;
    row.fullPath = "/f/0.mp4";
    grid.appendItem(row);
    row.fullPath = QStringLiteral("/f/%1.mp4").arg(3 * InputGrid::kKeptPictures - 1);
    grid.appendItem(row);
    // The first picture was dropped: asking for it has it made again.
    EXPECT_TRUE(grid.picture(0).isNull());
    EXPECT_EQ(asked, QStringList{"/f/0.mp4"});
    EXPECT_TRUE(grid.picture(0).isNull());
    EXPECT_EQ(asked.size(), 1) << "asked once while it is being made";
    // The last one is kept, no larger than the row shows it.
    EXPECT_EQ(grid.picture(1).size(), QSize(117, 88));
    grid.forgetPictureRequest("/f/0.mp4");
    EXPECT_TRUE(grid.picture(0).isNull());
    EXPECT_EQ(asked.size(), 2);
}

int main(int argc, char** argv) {
    // Test discovery runs the program without the test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
