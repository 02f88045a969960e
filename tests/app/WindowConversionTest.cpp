// The whole conversion mode in the window, offscreen: files added, an output chosen on the
// output page, the run on the progress page, and the summary; outputs checked with ffprobe.
#include "Branding.h"
#include "FileListPage.h"
#include "FormMain.h"
#include "InputGrid.h"
#include "OutputPage.h"
#include "Programs.h"
#include "Settings.h"
#include "TestKit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quillet;

namespace {

QString probe(const QString& file, const QString& entries) {
    bool ok = false;
    const QByteArray out = RunProgram("ffprobe",
                                      {"-v", "error", "-show_entries", entries, "-of",
                                       "default=noprint_wrappers=1:nokey=1", file},
                                      &ok);
    return QString::fromUtf8(out).trimmed();
}

} // namespace

TEST(WindowConversion, TwoFilesToMp4ThroughEveryPage) {
    TestInstall install(TestInstall::brandingWith({{"Download", "False"}}));
    TFormMain form(install.context, nullptr);
    ASSERT_TRUE(WAIT_UNTIL(form.isVisible()));
    auto* next = form.findChild<QAbstractButton*>("ButtonNext");
    auto page = [&] { return form.pageControl()->currentWidget()->objectName(); };

    // File list page: two generated clips.
    ASSERT_EQ(page(), "TabSheetStep1");
    form.pages().AddFiles(MediaFixtures(2));
    ASSERT_EQ(form.pages().fileCount(), 2);
    ASSERT_TRUE(WAIT_UNTIL(!form.pages().fileList()->reading()));
    SaveScreenshot(&form, "convert-1-file-list");

    // Output page: MP4, its third preset, into a folder that does not exist yet.
    QTest::mouseClick(next, Qt::LeftButton);
    ASSERT_EQ(page(), "TabSheetStep2");
    QTemporaryDir out;
    const QString folder = out.path() + "/converted";
    form.pages().output()->editOutputDir()->setText(folder);
    form.pages().output()->formats()->SelectFormat(0, 1);
    auto* presets = form.findChild<QComboBox*>("ImageComboBoxMP4Presets");
    ASSERT_NE(presets, nullptr);
    // The formats of today (MKV with its H.265/HEVC Normal preset), pictured for the package
    // at the scale the test runs at (QT_SCALE_FACTOR=2: twice the pixels); then back to MP4.
    const QString scale = form.devicePixelRatioF() > 1 ? QStringLiteral("@2x") : QString();
    form.pages().output()->formats()->SelectFormat(0, 9);
    auto* mkv = form.findChild<QComboBox*>("ImageComboBoxMKVPresets");
    ASSERT_NE(mkv, nullptr);
    mkv->setCurrentIndex(11);
    quillettest::DeliverPostedEvents();
    SaveScreenshot(&form, "convert-2-output-mkv" + scale);
    form.pages().output()->formats()->SelectFormat(0, 1);
    presets->setCurrentIndex(3);
    quillettest::DeliverPostedEvents();
    SaveScreenshot(&form, "convert-2-output");

    // Convert: the progress page, then the summary when the run ends.
    QTest::mouseClick(next, Qt::LeftButton);
    ASSERT_EQ(page(), "TabSheetStep3");
    EXPECT_EQ(Settings().outputVideoFormat, 1);
    EXPECT_EQ(Settings().outputMP4Preset, 3);
    quillettest::DeliverPostedEvents(); // the run's posted start
    SaveScreenshot(&form, "convert-3-progress");
    ASSERT_TRUE(::quillettest::WaitUntil([&] { return page() == "TabSheetStep4"; },
                                         "the summary page", 120000));
    SaveScreenshot(&form, "convert-4-summary");
    EXPECT_EQ(form.findChild<QLabel*>("LabelTotalFiles")->text(), "2");
    EXPECT_EQ(form.findChild<QLabel*>("LabelSuccessed")->text(), "2");
    EXPECT_EQ(form.findChild<QLabel*>("LabelFailed")->text(), "0");

    const QStringList outputs = QDir(folder).entryList({"*.mp4"}, QDir::Files, QDir::Name);
    ASSERT_EQ(outputs, QStringList({"clip1.mp4", "clip2.mp4"}));
    for (const QString& name : outputs) {
        const QString file = folder + "/" + name;
        EXPECT_EQ(probe(file, "format=format_name"), "mov,mp4,m4a,3gp,3g2,mj2");
        EXPECT_EQ(probe(file, "stream=codec_name").split('\n'), QStringList({"h264", "aac"}));
        EXPECT_NEAR(probe(file, "format=duration").toDouble(), 2.0, 0.2);
    }

    // Finish: back to an empty file list.
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(page(), "TabSheetStep1");
    EXPECT_EQ(form.pages().fileCount(), 0);
}

// "Normalise loudness" ticked on the output page: a quiet clip comes out at the window's
// -16 LUFS (the ffmpeg program's ebur128 filter measures it), the box cannot be ticked for
// "Same as source", and the choice is still there when the window starts again.
TEST(WindowConversion, NormaliseLoudnessReachesTheTargetAndIsKept) {
    QTemporaryDir media;
    const QString quiet = media.filePath("quiet.mkv");
    RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=160x120:rate=15:duration=2", "-f", "lavfi", "-i",
                          "anoisesrc=color=pink:amplitude=0.095:d=2:seed=11", "-c:v", "mpeg4",
                          "-c:a", "flac", "-ac", "2", "-shortest", quiet});
    TestInstall install(TestInstall::brandingWith({{"Download", "False"}}));
    const QString folder = media.path() + "/out";
    {
        TFormMain form(install.context, nullptr);
        ASSERT_TRUE(WAIT_UNTIL(form.isVisible()));
        auto* next = form.findChild<QAbstractButton*>("ButtonNext");
        auto page = [&] { return form.pageControl()->currentWidget()->objectName(); };
        form.pages().AddFiles({quiet});
        ASSERT_TRUE(WAIT_UNTIL(!form.pages().fileList()->reading()));
        QTest::mouseClick(next, Qt::LeftButton);
        ASSERT_EQ(page(), "TabSheetStep2");
        OutputChoicePage* output = form.pages().output();
        QCheckBox* normalise = output->checkBoxNormaliseLoudness();
        ASSERT_FALSE(normalise->isChecked()); // off until the user asks
        output->editOutputDir()->setText(folder);
        output->formats()->SelectFormat(0, 9);
        auto* mkv = form.findChild<QComboBox*>("ImageComboBoxMKVPresets");
        ASSERT_TRUE(mkv->itemText(0).startsWith("Same as source"));
        mkv->setCurrentIndex(0);
        EXPECT_FALSE(normalise->isEnabled());
        mkv->setCurrentIndex(2);
        ASSERT_TRUE(normalise->isEnabled());
        QTest::mouseClick(normalise, Qt::LeftButton);
        ASSERT_TRUE(normalise->isChecked());
        QTest::mouseClick(next, Qt::LeftButton);
        ASSERT_TRUE(::quillettest::WaitUntil([&] { return page() == "TabSheetStep4"; },
                                             "the summary page", 120000));
        EXPECT_EQ(form.findChild<QLabel*>("LabelSuccessed")->text(), "1");
        form.close();
    }
    const ProgramResult r = ExecuteProgram(
        "ffmpeg", {"-hide_banner", "-nostats", "-nostdin", "-i", folder + "/quiet.mkv", "-map",
                   "0:a", "-af", "ebur128", "-f", "null", "-"});
    ASSERT_TRUE(r.Ok) << r.Errors.toStdString();
    const QString text = QString::fromUtf8(r.Errors);
    const auto lufs = QRegularExpression(R"(I:\s+(-?[0-9.]+) LUFS)")
                          .match(text.mid(text.lastIndexOf("Summary:")));
    ASSERT_TRUE(lufs.hasMatch()) << text.toStdString();
    EXPECT_NEAR(lufs.captured(1).toDouble(), -16.0, 1.0);

    // Started again: the page shows the box ticked.
    TFormMain again(install.context, nullptr);
    ASSERT_TRUE(WAIT_UNTIL(again.isVisible()));
    again.pages().AddFiles({quiet});
    ASSERT_TRUE(WAIT_UNTIL(!again.pages().fileList()->reading()));
    QTest::mouseClick(again.findChild<QAbstractButton*>("ButtonNext"), Qt::LeftButton);
    EXPECT_TRUE(again.pages().output()->checkBoxNormaliseLoudness()->isChecked());
    again.close();
}
