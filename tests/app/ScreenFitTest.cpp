// The window on the screen it gets: every control reachable at the current scale, with a
// screenshot of every page. The test program runs this suite once as it is and once more
// under QT_SCALE_FACTOR=2 (see CMakeLists.txt), where the 1280x1024 screen offers 640x512,
// and once at 2 on a 3840x2160 screen, where the skinned window fits at 1920x1080.
#include "FormMain.h"
#include "SkinButton.h"
#include "TestKit.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace quillet;

namespace {

double ScaleFactor() {
    bool ok = false;
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok ? scale : 1.0;
}

QRect OnScreen(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

} // namespace

TEST(ScreenFit, EveryButtonOfEveryPageIsOnTheScreen) {
    const double scale = ScaleFactor();
    const QString screenAsked = qEnvironmentVariable("QUILLET_TEST_SCREEN");
    const QString tag = QStringLiteral("%1x").arg(scale) +
                        (screenAsked.isEmpty() ? QString() : QLatin1Char('-') + screenAsked);
    const std::pair<const char*, const char*> skins[] = {
        {"0", "default"}, {"1", "wide"}, {"2", "classic"}, {"3", "dark"}};
    for (const auto& [skin, folder] : skins) {
        SCOPED_TRACE(skin);
        TestInstall install(TestInstall::brandingWith({{"Skin", skin}, {"ResFolder", folder}}));
        TFormMain form(install.context, nullptr);
        ASSERT_TRUE(WAIT_UNTIL(form.isVisible()));
        const QRect area = form.screen()->availableGeometry();
        EXPECT_DOUBLE_EQ(form.devicePixelRatioF(), scale);
        // A skin that does not fit the screen as it is gives way to the compact layout.
        const QSize skinSize = QImage(form.imageFolder() + "main.bmp").size();
        ASSERT_FALSE(skinSize.isEmpty());
        const bool fits = area.width() >= skinSize.width() && area.height() >= skinSize.height();
        EXPECT_EQ(form.compactLayout(), !fits) << area.width() << "x" << area.height();
        EXPECT_TRUE(area.contains(form.frameGeometry()));

        // The skinned window is drawn from the background made for the screen's pixel ratio:
        // wherever no control covers it, the window shows that picture's pixels one for one.
        if (fits) {
            const QString file = form.imageFolder() + (scale >= 2 ? "main@2x.png" : "main.bmp");
            const QImage expected = QImage(file).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(expected.size(), skinSize * scale) << file.toStdString();
            EXPECT_DOUBLE_EQ(form.skinPicture().devicePixelRatio(), scale);
            const QImage shown = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(shown.size(), expected.size());
            QRegion bare(form.rect());
            for (const QWidget* child : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (child->isVisible())
                    bare -= child->geometry();
            long compared = 0;
            long differing = 0;
            for (const QRect& r : bare) {
                const QRect px(r.topLeft() * scale, r.size() * scale);
                for (int y = px.top(); y <= px.bottom(); ++y)
                    for (int x = px.left(); x <= px.right(); ++x) {
                        ++compared;
                        differing += shown.pixel(x, y) != expected.pixel(x, y);
                    }
            }
            EXPECT_GT(compared, 10000);
            EXPECT_EQ(differing, 0) << "of " << compared << " pixels";
        }

        // The output page's pictures are drawn from art made for the screen's pixel ratio.
        int pictures = 0;
        for (const SkinButton* b : form.pageControl()->findChildren<SkinButton*>()) {
            if (b->image(0).isNull())
                continue;
            ++pictures;
            EXPECT_DOUBLE_EQ(b->image(0).devicePixelRatio(), scale)
                << b->objectName().toStdString();
            EXPECT_EQ(b->image(0).deviceIndependentSize().toSize(), b->size())
                << b->objectName().toStdString();
        }
        EXPECT_GE(pictures, 28);
        // So are the skin's own buttons.
        // (The dark skin draws its bottom buttons as text and has no frame buttons.)
        for (const char* name : {"ButtonNext", "ButtonClose"}) {
            if (QByteArray(skin) == "3")
                continue;
            const auto* b = form.findChild<SkinButton*>(name);
            ASSERT_FALSE(b->image(0).isNull()) << name;
            EXPECT_DOUBLE_EQ(b->image(0).devicePixelRatio(), scale) << name;
            EXPECT_EQ(b->image(0).deviceIndependentSize().toSize(), b->size()) << name;
        }

        const char* names[] = {"mode",
                               "file-list",
                               "output",
                               "convert-progress",
                               "convert-summary",
                               "url-list",
                               "download-progress",
                               "download-summary"};
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(names[i]);
            form.pages().showPage(static_cast<WizardPage>(i));
            form.pages().UpdatePageCaptions();
            if (i == 4)
                form.pages().ShowConversionSummary(2, 0, {"File (0): x"},
                                           {{"/a.avi", "x"}, {"/b.avi", "y"}});
            if (i == 7)
                form.pages().ShowDownloadSummary(1, 0, {{"https://www.youtube.com/watch?v=a", "x"}});
            quillettest::DeliverPostedEvents(); // the page's layout
            int seen = 0;
            for (const QAbstractButton* b : form.findChildren<QAbstractButton*>()) {
                if (!b->isVisible() || b->window() != &form)
                    continue;
                ++seen;
                EXPECT_TRUE(area.contains(OnScreen(b))) << b->objectName().toStdString();
                // Inside the page area too when it belongs to a page.
                if (form.pageControl()->isAncestorOf(b)) {
                    EXPECT_TRUE(OnScreen(form.pageControl()).contains(OnScreen(b)))
                        << b->objectName().toStdString();
                }
            }
            EXPECT_GE(seen, 5); // at least the bottom buttons
            if (QByteArray(skin) == "0")
                SaveScreenshot(&form,
                               QStringLiteral("fit-%1-page-%2-%3").arg(tag).arg(i).arg(names[i]));
            else if (i == 2)
                SaveScreenshot(&form, QStringLiteral("fit-%1-%2-output").arg(tag, folder));
        }
    }
}
