// The output page's format widget, offscreen: its controls by name, the button layout it
// applies, presses on class and format buttons, restore and store through the widgets, the
// folder picker, and a screenshot of the page.
#include "Branding.h"
#include "Dialogs.h"
#include "OutputChoicePage.h"
#include "OutputPage.h"
#include "Settings.h"
#include "SkinButton.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace quillet;

namespace {

class ScriptedFolderDialogs : public Dialogs {
public:
    QString answer;
    bool confirmAnswer = true;
    QStringList titles;
    QStringList openedOn;
    void notice(const QString&) override {}
    bool confirm(const QString&) override { return true; }
    bool okCancel(const QString&) override { return true; }
    void error(const QString&) override {}
    Answer ask(const QString&, const QString&) override { return Answer::Cancel; }
    bool browseForFolder(QString* folder, const QString& title) override {
        titles << title;
        openedOn << *folder;
        if (confirmAnswer)
            *folder = answer;
        return confirmAnswer;
    }
    QStringList openFiles(const QString&, const QString&, const QString&) override { return {}; }
    QString saveFile(const QString&, const QString&, const QString&, const QString&) override {
        return {};
    }
};

// The output page as the window builds it: the folder group at the top and the format
// widget below it in a 550x425 page.
struct PageFixture {
    TSettings settings;
    ScriptedFolderDialogs dialogs;
    OutputChoicePage page{dialogs, &settings};
    QLineEdit* edit = page.editOutputDir();
    QPushButton* select = page.buttonSelectDir();
    OutputPage* formats = page.formats();

    PageFixture() {
        page.setFixedSize(550, 425);
        settings.outputFileDir = "/stored/out/";
    }
    void show() {
        page.show();
        quillettest::DeliverPostedEvents();
    }
    template <typename T> T* find(const char* name) {
        T* w = page.findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPoint onPage(QWidget* w) { return w->mapTo(&page, QPoint(0, 0)); }
    QComboBox* list(const char* name) { return find<QComboBox>(name); }
};

void SaveShot(QWidget& w, const QString& name) {
    const QString dir = QStringLiteral(QUILLET_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(w.grab().save(dir + "/" + name)) << name.toStdString();
}

} // namespace

TEST(OutputPageWidget, ControlsCarryTheirNamesAndTheListsTheirLabels) {
    PageFixture fx;
    for (const char* name : {"ButtonToFormatVideo", "ButtonToFormatDevice", "ButtonToFormatAudio"})
        fx.find<SkinButton>(name);
    auto* pages = fx.find<QStackedWidget>("RzPageControlToFormat");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->widget(0)->objectName(), "TabSheetToFormatVideo");
    EXPECT_EQ(pages->widget(1)->objectName(), "TabSheetToFormatDevice");
    EXPECT_EQ(pages->widget(2)->objectName(), "TabSheetToFormatAudio");
    int labels = 0;
    for (int c = 0; c < kFormatClassCount; ++c) {
        for (int f = 0; f < FormatCount(c); ++f) {
            const TFormatInfo* info = FindFormat(c, f);
            auto* button = fx.find<SkinButton>(info->buttonName);
            QComboBox* list = fx.list(info->listName);
            ASSERT_TRUE(button && list);
            // Each format's button and list sit on its class page.
            EXPECT_EQ(button->parentWidget(), pages->widget(c));
            EXPECT_EQ(list->parentWidget(), pages->widget(c));
            EXPECT_EQ(list->geometry(), QRect(10, 170, 418, 24));
            EXPECT_EQ(list->maxVisibleItems(), 10);
            ASSERT_EQ(list->count(), static_cast<int>(info->presets.size()));
            for (int p = 0; p < list->count(); ++p)
                EXPECT_EQ(list->itemText(p), QString::fromLatin1(info->presets[size_t(p)]));
            labels += list->count();
        }
    }
    EXPECT_EQ(labels, 180 + 3 + 20 + 4 + 4);
    // Filling again does not duplicate the labels.
    fx.formats->FillPresetLists();
    EXPECT_EQ(fx.list("ImageComboBoxAVIPresets")->count(), 29);
}

TEST(OutputPageWidget, ButtonsSitWhereTheBrandingSwitchesPutThem) {
    PageFixture fx;
    fx.show();
    auto* video = fx.find<SkinButton>("ButtonToFormatVideo");
    auto* audio = fx.find<SkinButton>("ButtonToFormatAudio");
    auto* pages = fx.find<QStackedWidget>("RzPageControlToFormat");
    EXPECT_EQ(fx.onPage(video), QPoint(18, 135));
    EXPECT_EQ(fx.onPage(audio), QPoint(360, 135));
    EXPECT_EQ(fx.onPage(pages).y(), 172);
    EXPECT_EQ(fx.find<SkinButton>("ButtonFormatMOV")->pos(), QPoint(10 + 7 * 64, 5));
    EXPECT_EQ(fx.find<SkinButton>("ButtonFormat3GP")->pos(), QPoint(10, 65));
    EXPECT_EQ(fx.find<SkinButton>("ButtonFormat3GP")->size(), QSize(62, 57));

    TBranding branding;
    branding.audioFormats[1] = true; // MP3
    branding.audioFormats[6] = true; // FLAC
    fx.formats->LayoutFormatButtons(branding);
    EXPECT_FALSE(video->isVisibleTo(&fx.page));
    EXPECT_FALSE(audio->isVisibleTo(&fx.page));
    EXPECT_EQ(fx.onPage(pages).y(), 120);
    EXPECT_FALSE(fx.find<SkinButton>("ButtonFormatWAV")->isVisibleTo(&fx.page));
    EXPECT_EQ(fx.find<SkinButton>("ButtonFormatMP3")->pos(), QPoint(10, 5));
    EXPECT_EQ(fx.find<SkinButton>("ButtonFormatFLAC")->pos(), QPoint(74, 5));
}

// MKV and WebM take the second row of the Video page beside 3GP, Opus the second row of the
// Audio page; every button stays clear of the preset list below the grid and inside its page,
// at the screen's scale (1x, or 2x under QT_SCALE_FACTOR=2). The shots show the pages.
TEST(OutputPageWidget, TheLaterFormatsFitTheGrid) {
    PageFixture fx;
    fx.show();
    EXPECT_EQ(fx.find<SkinButton>("ButtonFormatMKV")->pos(), QPoint(74, 65));
    EXPECT_EQ(fx.find<SkinButton>("ButtonFormatWebM")->pos(), QPoint(138, 65));
    EXPECT_EQ(fx.find<SkinButton>("ButtonFormatOpus")->pos(), QPoint(10, 65));
    auto* pages = fx.find<QStackedWidget>("RzPageControlToFormat");
    const QString scale = qRound(fx.page.devicePixelRatioF()) >= 2 ? "@2x" : "";
    const char* const shots[] = {"output_page_video", "output_page_device", "output_page_audio"};
    fx.formats->RestoreOutputChoice();
    for (int c = 0; c < kFormatClassCount; ++c) {
        fx.formats->SelectFormatClass(c);
        fx.formats->SelectFormat(c, FormatCount(c) - 1); // the last format shows its list
        QWidget* page = pages->widget(c);
        for (int f = 0; f < FormatCount(c); ++f) {
            const TFormatInfo* info = FindFormat(c, f);
            auto* button = fx.find<SkinButton>(info->buttonName);
            SCOPED_TRACE(info->name);
            EXPECT_LE(button->geometry().bottom(), fx.list(info->listName)->geometry().top());
            EXPECT_TRUE(page->rect().contains(button->geometry()));
        }
        SaveShot(fx.page, QStringLiteral("%1%2.png").arg(QLatin1String(shots[c]), scale));
    }
}

TEST(OutputPageWidget, PressesSelectAndWriteTheRecordAtOnce) {
    PageFixture fx;
    fx.show();
    fx.formats->RestoreOutputChoice();
    auto* device = fx.find<SkinButton>("ButtonToFormatDevice");
    auto* audio = fx.find<SkinButton>("ButtonToFormatAudio");
    auto* pages = fx.find<QStackedWidget>("RzPageControlToFormat");
    QTest::mouseClick(device, Qt::LeftButton);
    EXPECT_EQ(fx.settings.outputFormatClass, 1);
    // The chosen button is checked (the selected look) and stays so on a second press.
    EXPECT_TRUE(device->isChecked());
    EXPECT_FALSE(audio->isChecked());
    QTest::mouseClick(device, Qt::LeftButton);
    EXPECT_TRUE(device->isChecked());
    EXPECT_EQ(fx.settings.outputFormatClass, 1);
    EXPECT_EQ(pages->currentIndex(), 1);
    auto* psp = fx.find<SkinButton>("ButtonFormatPSP");
    QTest::mouseClick(psp, Qt::LeftButton);
    EXPECT_EQ(fx.settings.outputDeviceFormat, 3);
    EXPECT_TRUE(psp->isChecked());
    EXPECT_FALSE(fx.find<SkinButton>("ButtonFormatiPod")->isChecked());
    // Only the chosen format's list is shown on its class page.
    QWidget* page = pages->widget(1);
    EXPECT_EQ(page->childAt(QPoint(20, 180)), fx.list("ImageComboBoxPSPPresets"));
    EXPECT_FALSE(fx.list("ImageComboBoxiPodPresets")->isVisibleTo(page));

    QTest::mouseClick(audio, Qt::LeftButton);
    QTest::mouseClick(device, Qt::LeftButton);
    EXPECT_TRUE(psp->isChecked());
    EXPECT_EQ(fx.formats->currentPresetIdentity(), (TPresetIdentity{1, 3, 1}));
    fx.list("ImageComboBoxPSPPresets")->setCurrentIndex(2);
    EXPECT_EQ(fx.formats->currentPresetIdentity(), (TPresetIdentity{1, 3, 2}));
}

TEST(OutputPageWidget, FormatButtonsAreOneTabStopAndArrowsSkipHiddenFormatsGoingRound) {
    PageFixture fx;
    TFormatSwitches some = TFormatSwitches::AllOn();
    some.video = {true, false, false, false, false, false, true, false, true}; // AVI WMV 3GP
    fx.formats->LayoutFormatButtons(some);
    fx.show();
    QApplication::setActiveWindow(&fx.page);
    auto* avi = fx.find<SkinButton>("ButtonFormatAVI");
    auto* mp4 = fx.find<SkinButton>("ButtonFormatMP4");
    auto* wmv = fx.find<SkinButton>("ButtonFormatWMV");
    auto* gp3 = fx.find<SkinButton>("ButtonFormat3GP");
    auto tabStops = [&] {
        QStringList stops;
        for (const TFormatInfo& f : FormatClasses()[0].formats) {
            if (fx.find<SkinButton>(f.buttonName)->focusPolicy() & Qt::TabFocus)
                stops << f.name;
        }
        return stops;
    };
    // The chosen format (MP4) is not offered: the stop is the first shown one.
    fx.formats->SelectFormatClass(0);
    fx.formats->SelectFormat(0, 1);
    EXPECT_TRUE(mp4->isChecked());
    EXPECT_EQ(tabStops(), QStringList{"AVI"});
    fx.formats->SelectFormat(0, 6);
    EXPECT_EQ(tabStops(), QStringList{"WMV"});
    EXPECT_FALSE(mp4->isChecked());

    const struct {
        SkinButton* from;
        Qt::Key key;
        SkinButton* to;
    } moves[] = {{wmv, Qt::Key_Right, gp3},
                 {gp3, Qt::Key_Down, avi},
                 {avi, Qt::Key_Left, gp3},
                 {gp3, Qt::Key_Up, wmv},
                 {wmv, Qt::Key_Left, avi}};
    for (const auto& m : moves) {
        m.from->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(WAIT_UNTIL(m.from->hasFocus()));
        QTest::keyClick(m.from, m.key);
        EXPECT_TRUE(m.to->hasFocus()) << m.from->objectName().toStdString() << " " << m.key;
    }
    // Moving chooses nothing; the stop stays on the chosen format.
    EXPECT_TRUE(wmv->isChecked());
    EXPECT_EQ(tabStops(), QStringList{"WMV"});
}

TEST(OutputPageWidget, NextStoresBackDiscardsAndNothingSelectedStoresMinusOne) {
    PageFixture fx;
    fx.settings.outputWMVPreset = 18; // one past the last WMV preset
    fx.show();
    fx.formats->RestoreOutputChoice();
    EXPECT_EQ(fx.edit->text(), "/stored/out/");
    EXPECT_EQ(fx.list("ImageComboBoxWMVPresets")->currentIndex(), -1);
    EXPECT_EQ(fx.list("ImageComboBoxAVIPresets")->currentText(),
              "Video: MPEG4 (DivX, XviD), 1500 kbps, Original; Audio: MP3, 192 kbps");

    // Back: nothing is stored; the next entry shows the stored values.
    fx.edit->setText("/typed/elsewhere");
    fx.list("ImageComboBoxAVIPresets")->setCurrentIndex(0);
    fx.formats->RestoreOutputChoice();
    EXPECT_EQ(fx.edit->text(), "/stored/out/");
    EXPECT_EQ(fx.list("ImageComboBoxAVIPresets")->currentIndex(), 3);
    EXPECT_EQ(fx.settings.outputAVIPreset, 3);

    // Next: folder with its trailing separator, every list's selection.
    fx.edit->setText("/typed/elsewhere");
    fx.list("ImageComboBoxAVIPresets")->setCurrentIndex(0);
    fx.formats->StoreOutputChoice();
    EXPECT_EQ(fx.settings.outputFileDir, "/typed/elsewhere/");
    EXPECT_EQ(fx.settings.outputAVIPreset, 0);
    EXPECT_EQ(fx.settings.outputWMVPreset, -1);
    EXPECT_EQ(fx.settings.outputMP3Preset, 2);
}

TEST(OutputPageWidget, SelectOpensThePickerAndStoresTheFolderAtOnce) {
    PageFixture fx;
    fx.show();
    fx.formats->RestoreOutputChoice();
    fx.dialogs.answer = "/picked/folder";
    QTest::mouseClick(fx.select, Qt::LeftButton);
    ASSERT_EQ(fx.dialogs.titles, QStringList{"Please select a folder"});
    EXPECT_EQ(fx.dialogs.openedOn, QStringList{"/stored/out/"});
    EXPECT_EQ(fx.edit->text(), "/picked/folder/");
    EXPECT_EQ(fx.settings.outputFileDir, "/picked/folder/");
    // Cancel changes nothing.
    fx.dialogs.confirmAnswer = false;
    QTest::mouseClick(fx.select, Qt::LeftButton);
    EXPECT_EQ(fx.edit->text(), "/picked/folder/");
    // Picked folders survive Back.
    fx.formats->RestoreOutputChoice();
    EXPECT_EQ(fx.edit->text(), "/picked/folder/");
}

TEST(OutputPageWidget, Screenshots) {
    PageFixture fx;
    fx.settings.outputFormatClass = 0;
    fx.settings.outputVideoFormat = 1;
    fx.show();
    fx.formats->RestoreOutputChoice();
    SaveShot(fx.page, "output_page_video.png");
    QTest::mouseClick(fx.find<SkinButton>("ButtonToFormatDevice"), Qt::LeftButton);
    SaveShot(fx.page, "output_page_device.png");
    TFormatSwitches audioOnly;
    audioOnly.audio.fill(true);
    fx.formats->LayoutFormatButtons(audioOnly);
    fx.formats->SelectFormatClass(2);
    SaveShot(fx.page, "output_page_audio_only.png");
}

int main(int argc, char** argv) {
    // Offscreen unless told otherwise, also when CTest lists the tests.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setFont(QFont("DejaVu Sans", 9));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

TEST(OutputPageWidget, EachFormatButtonHasItsOwnPicture) {
    // The picture above the label (the label alone would tell the buttons apart), in the
    // normal art and in the art with twice the pixels.
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const QString suffix = scale == 1 ? QString() : QStringLiteral("@2x");
        const QRect glyph(0, 0, 84 * scale, 36 * scale);
        for (const TFormatClassInfo& c : FormatClasses()) {
            QList<QImage> seen;
            for (const TFormatInfo& f : c.formats) {
                SCOPED_TRACE(f.name);
                for (int state = 1; state <= 3; ++state) {
                    const QImage img(QStringLiteral(":/quillet/buttons/%1_%2%3.png")
                                         .arg(QLatin1String(f.imageName))
                                         .arg(state)
                                         .arg(suffix));
                    ASSERT_FALSE(img.isNull());
                    EXPECT_EQ(img.size(), QSize(84, 64) * scale);
                    if (state == 1)
                        seen << img.copy(glyph);
                }
            }
            // Video formats each have their own sign; device and audio formats share a few
            // drawings by kind (the same player, the same note), so only video is held to it.
            if (QLatin1String(c.name) != QLatin1String("Video"))
                continue;
            for (int i = 0; i < seen.size(); ++i)
                for (int j = i + 1; j < seen.size(); ++j)
                    EXPECT_NE(seen[i], seen[j])
                        << c.formats[size_t(i)].name << " and " << c.formats[size_t(j)].name;
        }
    }
}
