// The window as a screen reader sees it through Qt's accessibility interface (what the AT-SPI
// bridge hands on): every page of both modes and the other windows, the output page and the
// links with the keyboard alone, and the focus mark of a format button. The same output page
// over AT-SPI itself is read by atspi_output_page.py.
#include "Branding.h"
#include "Catalogue.h"
#include "FailedFiles.h"
#include "FormAbout.h"
#include "FormLog.h"
#include "FormMain.h"
#include "FormYouTubeHQ.h"
#include "Preview.h"
#include "Settings.h"
#include "SkinButton.h"
#include "TestKit.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

// QString and QStringList in gtest's messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']';
}

using namespace quillet;

namespace {

struct Window : ShownWindow {
    using ShownWindow::ShownWindow;
    void go(WizardPage p) {
        form.pages().showPage(p);
        form.pages().UpdatePageCaptions();
        quillettest::DeliverPostedEvents();
    }
};

QAccessibleInterface* Accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

bool Showing(QAccessibleInterface* a) {
    return a && a->isValid() && !a->state().invisible;
}

// Calls visit on every showing node under root (root included). Item views are visited but
// not entered: their cells are read by their own test.
void WalkShowing(QAccessibleInterface* root,
                 const std::function<void(QAccessibleInterface*)>& visit) {
    if (!Showing(root))
        return;
    visit(root);
    switch (root->role()) {
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::ComboBox:
        return;
    default:
        break;
    }
    for (int i = 0; i < root->childCount(); ++i)
        WalkShowing(root->child(i), visit);
}

// What a screen reader says for a control: its name, else the label that labels it.
QString Spoken(QAccessibleInterface* a) {
    QString name = a->text(QAccessible::Name).trimmed();
    for (const auto& [label, relation] : a->relations(QAccessible::Label)) {
        if (name.isEmpty() && label)
            name = label->text(QAccessible::Name).trimmed();
    }
    return name;
}

// Roles a user operates or reads a value from, and pictures: each needs a name.
bool NeedsName(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ProgressBar:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::Graphic:
    case QAccessible::ButtonMenu:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

QString Describe(QAccessibleInterface* a) {
    const QObject* o = a->object();
    return QStringLiteral("%1 (role %2)")
        .arg(o ? o->objectName() + " " + o->metaObject()->className() : QStringLiteral("?"))
        .arg(a->role());
}

// What a screen reader would miss on the shown window: showing controls without a name,
// radio groups without a checkable state or without exactly one checked member, and more
// than one preset list showing. Returns the faults, one a line; the preset lists counted.
QStringList Faults(QWidget* window, int* presetLists = nullptr) {
    QStringList faults;
    int lists = 0;
    QMap<QAccessibleInterface*, QList<QAccessibleInterface*>> radiosByParent;
    WalkShowing(Accessible(window), [&](QAccessibleInterface* a) {
        if (NeedsName(a->role()) && Spoken(a).isEmpty())
            faults << "no name: " + Describe(a);
        if (a->role() == QAccessible::RadioButton) {
            if (!a->state().checkable)
                faults << "radio button without a checked state: " + Describe(a);
            radiosByParent[a->parent()] << a;
        }
        if (a->role() == QAccessible::ComboBox && a->object() &&
            a->object()->objectName().startsWith("ImageComboBox"))
            ++lists;
    });
    for (auto it = radiosByParent.cbegin(); it != radiosByParent.cend(); ++it) {
        const auto checked =
            std::count_if(it.value().cbegin(), it.value().cend(),
                          [](QAccessibleInterface* a) { return a->state().checked; });
        if (checked != 1)
            faults << QStringLiteral("group of %1 with %2 checked: %3")
                          .arg(it.value().size())
                          .arg(checked)
                          .arg(Describe(it.key()));
    }
    if (lists > 1)
        faults << QStringLiteral("%1 preset lists showing").arg(lists);
    if (presetLists)
        *presetLists = lists;
    return faults;
}

// The showing node of the given role and name under root, or null.
QAccessibleInterface* FindShowing(QWidget* root, QAccessible::Role role, const QString& name) {
    QAccessibleInterface* found = nullptr;
    WalkShowing(Accessible(root), [&](QAccessibleInterface* a) {
        if (!found && a->role() == role && a->text(QAccessible::Name) == name)
            found = a;
    });
    return found;
}

QComboBox* ShowingPresetList(QWidget* root) {
    QComboBox* found = nullptr;
    WalkShowing(Accessible(root), [&](QAccessibleInterface* a) {
        if (a->role() == QAccessible::ComboBox && a->object() &&
            a->object()->objectName().startsWith("ImageComboBox"))
            found = qobject_cast<QComboBox*>(a->object());
    });
    return found;
}

QString CellText(QAccessibleInterface* view, int row, int column) {
    QAccessibleTableInterface* table = view ? view->tableInterface() : nullptr;
    if (!table || row >= table->rowCount() || column >= table->columnCount())
        return {};
    QAccessibleInterface* cell = table->cellAt(row, column);
    return cell ? cell->text(QAccessible::Name) : QString();
}

} // namespace

TEST(Accessibility, EveryPageOfBothModesIsNamedGroupedAndShowsOnePresetList) {
    Window w;
    w.form.pages().AddFiles(MediaFixtures(1));
    ASSERT_TRUE(WAIT_UNTIL(w.form.pages().fileCount() == 1));
    new QTreeWidgetItem(w.form.pages().download()->urlPage()->listViewInputURL(),
                        QStringList{"https://www.youtube.com/watch?v=abc"});
    new QTreeWidgetItem(w.form.pages().download()->progressPage()->listViewURLDownload(),
                        QStringList{"clip", "Downloading", "1 MB", "", "12%", "https://x/"});
    const struct {
        WizardPage page;
        bool download;
    } pages[] = {
        {WizardPage::Mode, true},
        {WizardPage::UrlList, true},
        {WizardPage::DownloadProgress, true},
        {WizardPage::DownloadSummary, true},
        {WizardPage::FileList, false},
        {WizardPage::Output, false},
        {WizardPage::ConvertProgress, false},
        {WizardPage::ConvertSummary, false},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(static_cast<int>(p.page));
        if (p.page == WizardPage::Output)
            w.form.pages().restoreOutputChoice();
        if (p.page == WizardPage::DownloadSummary)
            w.form.pages().ShowDownloadSummary(2, 1, {{"https://x/1", "No media found at this link"}});
        else if (p.page == WizardPage::ConvertSummary)
            w.form.pages().ShowConversionSummary(2, 1, {"clip2: broken"}, {{"/in/clip2.avi", "broken"}});
        else
            w.go(p.page);
        int lists = 0;
        EXPECT_EQ(Faults(&w.form, &lists).join(QLatin1Char('\n')), QString());
        EXPECT_EQ(lists, p.page == WizardPage::Output ? 1 : 0);
        // Only the shown page's controls are showing.
        QWidget* shown = w.form.pageControl()->currentWidget();
        QStringList others;
        WalkShowing(Accessible(w.form.pageControl()), [&](QAccessibleInterface* a) {
            auto* widget = qobject_cast<QWidget*>(a->object());
            if (widget && widget != w.form.pageControl() && widget != shown &&
                !shown->isAncestorOf(widget))
                others << widget->objectName();
        });
        EXPECT_EQ(others.join(QLatin1Char(' ')), QString());
    }

    // The output page reads its classes and formats by name, the chosen ones checked.
    w.go(WizardPage::Output);
    for (const TFormatClassInfo& c : FormatClasses()) {
        const bool chosen = QLatin1String(c.name) == QLatin1String("Video");
        QAccessibleInterface* a =
            FindShowing(&w.form, QAccessible::RadioButton, QString::fromLatin1(c.name));
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->state().checked, chosen) << c.name;
    }
    for (const TFormatInfo& f : FormatClasses()[0].formats) {
        QAccessibleInterface* a =
            FindShowing(&w.form, QAccessible::RadioButton, QString::fromLatin1(f.name));
        ASSERT_NE(a, nullptr) << f.name;
        EXPECT_EQ(a->state().checked, QLatin1String(f.name) == QLatin1String("MP4")) << f.name;
        EXPECT_TRUE(a->text(QAccessible::Description).contains(QLatin1String(f.extension)));
    }
    // The frame's boxes and the pictures.
    EXPECT_NE(FindShowing(&w.form, QAccessible::Button, "Minimise"), nullptr);
    EXPECT_NE(FindShowing(&w.form, QAccessible::Button, "Close"), nullptr);
    EXPECT_EQ(Accessible(w.form.findChild<QLabel*>("ImageAd"))->text(QAccessible::Name),
              "Promotion");

    // Another class through the accessibility interface's own action, as a screen reader
    // presses it: its page's list becomes the one showing.
    QAccessibleInterface* audio = FindShowing(&w.form, QAccessible::RadioButton, "Audio");
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(audio->actionInterface(), nullptr);
    audio->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(audio->state().checked);
    EXPECT_EQ(Faults(&w.form).join(QLatin1Char('\n')), QString());
    QComboBox* list = ShowingPresetList(&w.form);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->objectName(), "ImageComboBoxMP3Presets");
    EXPECT_EQ(Accessible(list)->text(QAccessible::Description), "MP3 presets");
    EXPECT_EQ(Accessible(list)->text(QAccessible::Name), list->currentText());
}

TEST(Accessibility, ListsAndSummariesExposeTheirText) {
    Window w;
    // The progress page's list and counts.
    w.go(WizardPage::ConvertProgress);
    auto* converting = w.form.pages().progress()->listViewConverting();
    new QTreeWidgetItem(converting, QStringList{"clip1.avi", "00:00:02", "37%", "Converting"});
    QAccessibleInterface* list = Accessible(converting);
    EXPECT_EQ(list->text(QAccessible::Name), "Files being converted");
    // The view lays its rows out when its events run.
    EXPECT_TRUE(WAIT_UNTIL(CellText(list, 0, 0) == "clip1.avi"));
    EXPECT_EQ(CellText(list, 0, 2), "37%");
    EXPECT_FALSE(Accessible(w.form.pages().progress()->progressBar())->text(QAccessible::Name).isEmpty());

    // The download list with its status column.
    w.go(WizardPage::DownloadProgress);
    auto* downloads = w.form.pages().download()->progressPage()->listViewURLDownload();
    auto* row = new QTreeWidgetItem(downloads);
    for (int c = 0; c < 6; ++c)
        row->setText(c,
                     QStringList{"clip", "Downloading", "1 MB", "2 MB/s", "12%", "https://x/"}[c]);
    list = Accessible(downloads);
    EXPECT_EQ(list->text(QAccessible::Name), "Downloads");
    ASSERT_TRUE(WAIT_UNTIL(CellText(list, 0, 0) == "clip"));
    bool statusSeen = false;
    for (int c = 0; c < list->tableInterface()->columnCount(); ++c)
        statusSeen = statusSeen || CellText(list, 0, c) == "Downloading";
    EXPECT_TRUE(statusSeen);

    // The summaries: counts read with their captions, and the failure lists.
    w.form.pages().ShowConversionSummary(
        3, 1, {"clip3: no audio"},
        {{"/in/clip2.avi", "Invalid data"}, {"/in/clip3.avi", "no audio"}});
    QAccessibleInterface* failed = Accessible(w.form.pages().convertSummary()->labelFailed());
    EXPECT_EQ(failed->text(QAccessible::Name), "2");
    const auto labelled = failed->relations(QAccessible::Label);
    ASSERT_EQ(labelled.size(), 1);
    EXPECT_EQ(labelled.first().first->text(QAccessible::Name), "Failed:");
    list = Accessible(w.form.pages().convertSummary()->failureList());
    EXPECT_EQ(list->text(QAccessible::Name), "Files not converted");
    EXPECT_TRUE(WAIT_UNTIL(CellText(list, 1, 1) == "no audio"));
    EXPECT_EQ(Accessible(w.form.pages().convertSummary()->memoErrorLog())->text(QAccessible::Name), "Error messages");
    w.form.pages().ShowDownloadSummary(1, 0, {{"https://x/1", "No media found at this link"}});
    list = Accessible(w.form.pages().download()->summaryPage()->failureList());
    EXPECT_EQ(list->text(QAccessible::Name), "Links not downloaded");
    EXPECT_TRUE(WAIT_UNTIL(CellText(list, 0, 1) == "No media found at this link"));
}

TEST(Accessibility, TheOtherWindowsAreNamed) {
    Window w;
    TFormPreview preview;
    preview.resize(200, 150);
    TFormLog log;
    TFormAbout about(w.form.imageFolder(), w.install.dialogs);
    TFormFailedAddFile failed({"/in/broken.avi"}, "https://quillet.example.org/");
    TQualityOrder order = kDefaultQualityOrder;
    TFormYouTubeHQ quality(order, &w.form);
    for (QWidget* window :
         std::initializer_list<QWidget*>{&preview, &log, &about, &failed, &quality}) {
        SCOPED_TRACE(window->objectName().toStdString());
        window->show();
        ASSERT_TRUE(WAIT_UNTIL(window->isVisible()));
        EXPECT_EQ(Faults(window).join(QLatin1Char('\n')), QString());
        window->hide();
    }
    EXPECT_EQ(Accessible(&preview)->text(QAccessible::Name), "Preview");
}

TEST(Keyboard, WmvIsChosenOnTheOutputPageWithTabArrowsAndSpace) {
    Window w(false);
    w.form.pages().AddFiles(MediaFixtures(1));
    ASSERT_TRUE(WAIT_UNTIL(w.form.pages().fileCount() == 1));
    QTest::keyClick(w.form.focusWidget() ? w.form.focusWidget() : &w.form, Qt::Key_Return);
    ASSERT_TRUE(WAIT_UNTIL(w.form.pages().currentPage() == WizardPage::Output));

    auto focused = [&] { return Accessible(QApplication::focusWidget()); };
    auto name = [&] { return focused() ? focused()->text(QAccessible::Name) : QString(); };
    auto key = [&](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };

    // Tab stops until the format group: each group is one stop, at its checked member.
    QStringList stops;
    for (int i = 0; i < 20 && !(focused()->role() == QAccessible::RadioButton && name() == "MP4");
         ++i) {
        key(Qt::Key_Tab);
        stops << name();
    }
    ASSERT_EQ(name(), "MP4") << stops.join(" | ").toStdString();
    EXPECT_TRUE(focused()->state().checked);
    EXPECT_TRUE(stops.contains("Video"));
    for (const char* other : {"Device", "Audio", "AVI"})
        EXPECT_FALSE(stops.contains(other)) << other;
    // Tab leaves the group for the list of the chosen format.
    key(Qt::Key_Tab);
    EXPECT_EQ(focused()->text(QAccessible::Description), "MP4 presets");
    key(Qt::Key_Backtab);
    EXPECT_EQ(name(), "MP4");

    // The arrows move within the group, round from the last to the first, choosing nothing.
    QStringList heard;
    for (int i = 0; i < 9 && name() != "WMV"; ++i) {
        key(Qt::Key_Right);
        heard << name();
    }
    ASSERT_EQ(name(), "WMV") << heard.join(" | ").toStdString();
    EXPECT_EQ(heard, QStringList({"FLV", "SWF", "MPEG", "RM", "WMV"}));
    EXPECT_FALSE(focused()->state().checked);
    EXPECT_EQ(Settings().outputVideoFormat, 1);
    key(Qt::Key_Left);
    EXPECT_EQ(name(), "RM");
    key(Qt::Key_Right);

    // Space chooses it: WMV checked, MP4 not, and the one list showing is WMV's.
    key(Qt::Key_Space);
    EXPECT_TRUE(focused()->state().checked);
    EXPECT_FALSE(FindShowing(&w.form, QAccessible::RadioButton, "MP4")->state().checked);
    EXPECT_EQ(Settings().outputVideoFormat, 6);
    int lists = 0;
    EXPECT_EQ(Faults(&w.form, &lists).join(QLatin1Char('\n')), QString());
    EXPECT_EQ(lists, 1);
    QComboBox* list = ShowingPresetList(&w.form);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Accessible(list)->text(QAccessible::Description), "WMV presets");
    EXPECT_EQ(Spoken(Accessible(list)), list->currentText());
    const TFormatInfo* wmv = FindFormat(0, 6);
    ASSERT_NE(wmv, nullptr);
    EXPECT_TRUE(std::any_of(wmv->presets.begin(), wmv->presets.end(), [&](const char* p) {
        return list->currentText() == QLatin1String(p);
    })) << list->currentText().toStdString();
    // And Tab reaches it from the group, whose stop is now WMV.
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), list);
    key(Qt::Key_Backtab);
    EXPECT_EQ(name(), "WMV");

    // Enter chooses as Space does, and is not the page's Convert there.
    key(Qt::Key_Left);
    key(Qt::Key_Return);
    EXPECT_EQ(name(), "RM");
    EXPECT_TRUE(focused()->state().checked);
    EXPECT_EQ(Settings().outputVideoFormat, 5);
    EXPECT_EQ(w.form.pages().currentPage(), WizardPage::Output);
}

TEST(Keyboard, OpenFolderIsReachedWithTabAndOpensWithEnter) {
    Window w;
    for (const WizardPage page : {WizardPage::ConvertSummary, WizardPage::DownloadSummary}) {
        SCOPED_TRACE(static_cast<int>(page));
        const QString folder = w.install.context.documentsDir + "/";
        Settings().outputFileDir = folder;
        Settings().outputURLDir = folder;
        w.go(page);
        QLabel* link = page == WizardPage::ConvertSummary ? w.form.pages().convertSummary()->labelOpenFolder()
                                                          : w.form.pages().download()->summaryPage()->labelOpenFolder();
        // The page starts on its forward action, not on the link.
        EXPECT_NE(QApplication::focusWidget(), link);
        for (int i = 0; i < 12 && QApplication::focusWidget() != link; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), link);
        EXPECT_TRUE(Accessible(link)->state().focused);
        w.install.dialogs.calls.clear();
        QTest::keyClick(link, Qt::Key_Return);
        // The offscreen platform has no file manager: the folder is named in the message.
        ASSERT_EQ(w.install.dialogs.calls.size(), 1);
        EXPECT_TRUE(w.install.dialogs.calls.first().contains(QDir(folder).absolutePath()))
            << w.install.dialogs.calls.first().toStdString();
        EXPECT_EQ(w.form.pages().currentPage(), page);
    }
}

namespace {
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};
} // namespace

TEST(Keyboard, AboutLinksAreReachedWithTabAndOpenWithEnter) {
    Window w;
    Branding().helpHomePageLink = "https://quillet.example.org/";
    Branding().helpSupportLink = "mailto:support@quillet.example.org";
    LinkCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QDesktopServices::setUrlHandler("mailto", &catcher, "open");
    {
        TFormAbout about(w.form.imageFolder(), w.install.dialogs, &w.form);
        about.show();
        QApplication::setActiveWindow(&about);
        ASSERT_TRUE(WAIT_UNTIL(about.isActiveWindow()));
        EXPECT_EQ(Faults(&about).join(QLatin1Char('\n')), QString());
        for (const char* name : {"LabelWeb", "LabelSupportEmail"}) {
            auto* link = about.findChild<QLabel*>(name);
            for (int i = 0; i < 12 && QApplication::focusWidget() != link; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), link) << name;
            QTest::keyClick(link, Qt::Key_Return);
        }
        // Enter on a link opens it, not the dialog's default button.
        EXPECT_TRUE(about.isVisible());
    }
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("mailto");
    EXPECT_EQ(catcher.opened, QList<QUrl>({QUrl("https://quillet.example.org/"),
                                           QUrl("mailto:support@quillet.example.org")}));
}

TEST(FocusMark, FormatButtonShowsAVisibleRing) {
    // At the screen's scale (1x here, 2x under QT_SCALE_FACTOR=2): the focused button differs
    // from the same button unfocused along a ring at its edge, in the highlight colour.
    Window w(false);
    w.go(WizardPage::Output);
    w.form.pages().restoreOutputChoice();
    auto* avi = w.form.findChild<SkinButton*>("ButtonFormatAVI");
    auto* mp4 = w.form.findChild<SkinButton*>("ButtonFormatMP4");
    ASSERT_TRUE(avi && mp4);
    ASSERT_TRUE(mp4->isChecked());
    mp4->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WAIT_UNTIL(mp4->hasFocus()));
    const QImage plain = avi->grab().toImage();
    QTest::keyClick(mp4, Qt::Key_Left);
    ASSERT_TRUE(WAIT_UNTIL(avi->hasFocus()));
    const QImage ring = avi->grab().toImage();
    ASSERT_EQ(plain.size(), ring.size());
    const int scale = qRound(plain.devicePixelRatio());
    EXPECT_EQ(scale, qRound(qApp->devicePixelRatio()));

    const QColor highlight = avi->palette().color(QPalette::Active, QPalette::Highlight);
    int changed = 0;
    int highlighted = 0;
    for (int y = 0; y < ring.height(); ++y) {
        for (int x = 0; x < ring.width(); ++x) {
            if (ring.pixel(x, y) == plain.pixel(x, y))
                continue;
            ++changed;
            const QColor c = ring.pixelColor(x, y);
            if (std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) +
                    std::abs(c.blue() - highlight.blue()) <
                60)
                ++highlighted;
        }
    }
    // A two-pixel ring round the button (a little less where its corners are rounded).
    const int ringPixels = 4 * scale * (ring.width() + ring.height() - 8 * scale);
    EXPECT_GE(changed, ringPixels * 3 / 4) << changed;
    EXPECT_GE(highlighted, ringPixels / 2) << highlighted;
    // Left of the middle, two pixels in: on the ring.
    EXPECT_NE(ring.pixel(2 * scale, ring.height() / 2), plain.pixel(2 * scale, ring.height() / 2));

    const QString suffix = QStringLiteral("-%1x").arg(scale);
    SaveScreenshot(avi, "focus-mark-format-button" + suffix);
    // Both looks side by side, at the screen's pixels.
    QImage side(plain.width() * 2 + 8 * scale, plain.height(), QImage::Format_ARGB32);
    side.setDevicePixelRatio(scale);
    side.fill(Qt::white);
    {
        QPainter p(&side);
        p.drawImage(QPointF(0, 0), plain);
        p.drawImage(QPointF(plain.width() / scale + 8, 0), ring);
    }
    const QString dir = QStringLiteral(QUILLET_BINARY_DIR) + "/screenshots";
    EXPECT_TRUE(side.save(dir + "/focus-mark-unfocused-and-focused" + suffix + ".png"));
    SaveScreenshot(&w.form, "focus-mark-output-page" + suffix);
}

#include "AccessibilityTest.moc"
