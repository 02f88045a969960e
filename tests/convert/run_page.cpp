// The progress page offscreen: the conversion list in both forms, the labels while and after
// a run, the Preview box, with a screenshot of the page at the end of a run.

#include "ProgressPage.h"
#include "Settings.h"
#include "WaitUntil.h"
#include "inputlist_fixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace quillet;

namespace {

class ProgressPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::LoadLibraries();
        settings.outputFileDir = out.path() + "/";
        // AVI, preset 3.
        settings.outputFormatClass = 0;
        settings.outputVideoFormat = 0;
        settings.outputAVIPreset = 3;
        auto* layout = new QVBoxLayout(&window);
        window.resize(820, 420);
        encoder.SetProgressInterval(100);
        page = std::make_unique<ProgressPage>(encoder, &window, &settings);
        layout->addWidget(page.get());
        window.show();
        QObject::connect(page.get(), &ProgressPage::runEnded, &window,
                         [this](int total, int ok, const QStringList&) {
                             ended = true;
                             totals = {total, ok};
                         });
        QObject::connect(&page->run(), &TConversionRun::rowChanged, &window, [this](int row) {
            seen << page->listViewConverting()->topLevelItem(row)->text(2);
        });
    }

    // The run prepares on a thread of its own: waits until the list is filled and the encoder
    // started.
    ::testing::AssertionResult WaitForPrepared() { return WAIT_UNTIL(!page->run().preparing()); }

    ::testing::AssertionResult WaitForEnd() { return WAIT_UNTIL(ended); }

    QList<TRunInput> Inputs(const QStringList& paths) {
        QList<TRunInput> inputs;
        for (const QString& p : paths) {
            TInputItem item;
            QString error;
            EXPECT_TRUE(ProbeInputItem(*encoder.Decoder(), p, item, &error)) << error.toStdString();
            inputs << TRunInput::From(item);
        }
        return inputs;
    }

    QWidget window;
    QTemporaryDir out;
    TSettings settings;
    TFFEncoder encoder;
    std::unique_ptr<ProgressPage> page;
    bool ended = false;
    std::pair<int, int> totals;
    QStringList seen;
};

QStringList Header(QTreeWidget* list) {
    QStringList captions;
    for (int c = 0; c < list->columnCount(); ++c)
        captions << list->headerItem()->text(c);
    return captions;
}

} // namespace

TEST_F(ProgressPageTest, PerFileRunShowsItsCourse) {
    page->checkBoxPreview()->setChecked(true);
    EXPECT_TRUE(encoder.Preview());
    // Where the preview opens, each time it opens.
    QList<QRect> previewShown;
    struct ShowSpy : QObject {
        QList<QRect>* shown;
        explicit ShowSpy(QList<QRect>* s) : shown(s) {}
        bool eventFilter(QObject* o, QEvent* e) override {
            // Read once the showing call has returned and the window is in its place.
            if (e->type() == QEvent::Show) {
                auto* w = static_cast<QWidget*>(o);
                QMetaObject::invokeMethod(
                    w, [this, w] { *shown << w->frameGeometry(); }, Qt::QueuedConnection);
            }
            return false;
        }
    } spy(&previewShown);
    TFormPreview* preview = page->preview();
    ASSERT_NE(preview, nullptr);
    preview->installEventFilter(&spy);
    page->BeginConversion(Inputs({fixtures::Video(), fixtures::Audio()}), false);
    ASSERT_TRUE(WaitForPrepared());
    EXPECT_EQ(Header(page->listViewConverting()),
              (QStringList{"Name", "Duration", "Status", "Progress", "Path"}));
    EXPECT_EQ(page->listViewConverting()->columnWidth(0), 240);
    ASSERT_EQ(page->listViewConverting()->topLevelItemCount(), 2);
    EXPECT_EQ(page->listViewConverting()->topLevelItem(1)->text(0), "tone.mp3");
    EXPECT_EQ(page->listViewConverting()->topLevelItem(1)->text(4), fixtures::Dir() + "/");
    EXPECT_EQ(page->listViewConverting()->topLevelItem(1)->text(2), "Waiting...");
    EXPECT_EQ(page->labelCurrentFileTitle()->text(), "Current file:");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(totals, std::make_pair(2, 2));
    // The video's pictures were previewed on the screen, and the run's end closed the window
    // while the box stays ticked for the next run.
    EXPECT_FALSE(preview->image().isNull());
    ASSERT_FALSE(previewShown.isEmpty());
    for (const QRect& r : previewShown)
        EXPECT_TRUE(window.screen()->availableGeometry().contains(r))
            << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << " window "
            << window.frameGeometry().x() << "," << window.frameGeometry().y();
    EXPECT_FALSE(preview->isVisible());
    EXPECT_TRUE(page->checkBoxPreview()->isChecked());
    preview->removeEventFilter(&spy);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(page->listViewConverting()->topLevelItem(i)->text(2), "Finish.");
        EXPECT_EQ(page->listViewConverting()->topLevelItem(i)->text(3), "100%");
    }
    EXPECT_TRUE(seen.contains("Finish."));
    // At rest again, the times of the last report kept.
    EXPECT_EQ(page->labelCurrentFile()->text(), "...");
    EXPECT_EQ(page->labelProgress()->text(), "0%");
    EXPECT_EQ(page->progressBar()->value(), 0);
    EXPECT_FALSE(page->labelElapsed()->text().isEmpty());
    QDir().mkpath(QUILLET_BINARY_DIR "/screenshots");
    window.grab().save(QUILLET_BINARY_DIR "/screenshots/convert_progress.png");

    page->checkBoxPreview()->setChecked(false);
    EXPECT_FALSE(encoder.Preview());
    EXPECT_FALSE(preview->isVisible());
}

TEST_F(ProgressPageTest, ClosingThePreviewUnticksTheBox) {
    page->checkBoxPreview()->setChecked(true);
    TPreviewPicture picture;
    picture.Width = 32;
    picture.Height = 24;
    picture.Stride = 96;
    picture.Bits = QByteArray(96 * 24, '\x40');
    TFormPreview* preview = page->preview();
    ASSERT_NE(preview, nullptr);
    picture.Time = 61'500'000;
    preview->ShowPicture(0, picture);
    ASSERT_TRUE(preview->isVisible());
    // The window draws its own frame: an edge, and a title strip with the picture's time and
    // a close box, whether or not a window manager frames it.
    // A picture narrower than the caption gets a window wide enough for the caption.
    EXPECT_EQ(preview->height(), 24 + 2 * TFormPreview::kFrame + TFormPreview::kTitle);
    const auto* caption = preview->findChild<QLabel*>("LabelPreviewCaption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "00:01:01.500");
    EXPECT_GE(caption->width(), caption->sizeHint().width());
    EXPECT_EQ(preview->windowTitle(), "00:01:01.500");
    auto* closeBox = preview->findChild<QToolButton*>("ButtonPreviewClose");
    ASSERT_NE(closeBox, nullptr);
    EXPECT_TRUE(preview->rect().contains(closeBox->geometry()));
    QDir().mkpath(QUILLET_BINARY_DIR "/screenshots");
    preview->grab().save(QUILLET_BINARY_DIR "/screenshots/convert_preview.png");
    QTest::mouseClick(closeBox, Qt::LeftButton);
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(page->checkBoxPreview()->isChecked());
    EXPECT_FALSE(encoder.Preview());

    // A picture larger than the screen is shown smaller, in its own shape, on the screen.
    page->checkBoxPreview()->setChecked(true);
    TPreviewPicture large;
    large.Width = 3840;
    large.Height = 2160;
    large.Stride = 3840 * 3;
    large.Bits = QByteArray(large.Stride * large.Height, '\x80');
    preview->ShowPicture(1, large);
    ASSERT_TRUE(preview->isVisible());
    const QRect area = preview->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(preview->frameGeometry()))
        << preview->width() << "x" << preview->height();
    const QSize inside = preview->size() - QSize(2 * TFormPreview::kFrame,
                                                 2 * TFormPreview::kFrame + TFormPreview::kTitle);
    EXPECT_NEAR(double(inside.width()) / inside.height(), 16.0 / 9.0, 0.01);

    // Escape closes it too.
    QTest::keyClick(preview, Qt::Key_Escape);
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(page->checkBoxPreview()->isChecked());
}

TEST(PreviewPlacement, BesideTheOwnerAndOnTheScreen) {
    const QRect screen(0, 0, 1280, 1024);
    const QSize size(330, 250);
    struct Row {
        const char* name;
        QRect owner;
        QPoint expected;
    };
    const Row rows[] = {
        {"right", {100, 100, 772, 547}, {880, 100}},
        {"left", {400, 100, 772, 547}, {62, 100}},
        {"below", {200, 100, 900, 547}, {200, 655}},
        {"above", {200, 500, 900, 520}, {200, 242}},
        {"no side free: kept on the screen", {0, 0, 1280, 1024}, {950, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QPoint at = PlaceBeside(r.owner, size, screen);
        EXPECT_EQ(at, r.expected);
        EXPECT_TRUE(screen.contains(QRect(at, size)));
        if (QString(r.name) != "no side free: kept on the screen") {
            EXPECT_FALSE(QRect(at, size).intersects(r.owner));
        }
    }
}

// Two files at once: both rows show their own progress, "Current file" names both, and the
// bar and the times describe the whole run. Shot while both run, with the third file still
// waiting.
TEST_F(ProgressPageTest, TwoRunningFilesShowTogether) {
    settings.outputAVIPreset = 0; // 1280x720: long enough to be caught running
    settings.simultaneousConversions = 2;
    bool shot = false;
    QStringList rowTexts;
    QObject::connect(&page->run(), &TConversionRun::statusChanged, &window, [&] {
        if (shot || page->run().runningRows().size() != 2)
            return;
        shot = true;
        for (int i = 0; i < 3; ++i)
            rowTexts << page->listViewConverting()->topLevelItem(i)->text(2);
        EXPECT_TRUE(page->labelCurrentFile()->text().startsWith("2 files: clip.mp4, "))
            << page->labelCurrentFile()->text().toStdString();
        // The bar is the whole run's share: at most what the two running files have done.
        const int rowSum = page->listViewConverting()->topLevelItem(0)->text(3).chopped(1).toInt() +
                           page->listViewConverting()->topLevelItem(1)->text(3).chopped(1).toInt();
        EXPECT_LE(page->progressBar()->value(), (rowSum + 2) / 3 + 1);
        EXPECT_EQ(page->labelProgress()->text(), QString::number(page->progressBar()->value()) + "%");
        QDir().mkpath(QUILLET_BINARY_DIR "/screenshots");
        window.grab().save(QUILLET_BINARY_DIR "/screenshots/convert_progress_two_running.png");
    });
    const QString second = fixtures::CopyAs(fixtures::Video(), "two", "second.mp4");
    page->BeginConversion(Inputs({fixtures::Video(), second, fixtures::Video()}), false);
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(shot);
    EXPECT_EQ(rowTexts, (QStringList{"Converting...", "Converting...", "Waiting..."}));
    EXPECT_EQ(totals, std::make_pair(3, 3));
}

TEST_F(ProgressPageTest, JoinRunListsItsInputs) {
    page->BeginConversion(Inputs({fixtures::Audio(), fixtures::Video()}), true);
    ASSERT_TRUE(WaitForPrepared());
    EXPECT_EQ(Header(page->listViewConverting()),
              (QStringList{"Name", "Duration", "Width x Height", "Aspect Ratio", "Path"}));
    EXPECT_EQ(page->labelCurrentFileTitle()->text(), "Output file:");
    ASSERT_EQ(page->listViewConverting()->topLevelItemCount(), 2);
    EXPECT_EQ(page->listViewConverting()->topLevelItem(0)->text(2), "-1x-1");
    EXPECT_EQ(page->listViewConverting()->topLevelItem(1)->text(2), "320x240");
    EXPECT_EQ(page->listViewConverting()->topLevelItem(1)->text(3), "1.33333337306976");
    EXPECT_EQ(page->listViewConverting()->topLevelItem(1)->text(4), out.path() + "/Output_Merge.avi");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(totals.first, 1);
    // The list keeps its rows after the run.
    EXPECT_EQ(page->listViewConverting()->topLevelItemCount(), 2);
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
