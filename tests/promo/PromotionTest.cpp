// Promotions on a window label, against local promotion servers (http for the record and
// picture, https for offered files): the record and its hint, the picture and its cache,
// clicks with and without questions, the offered file, the updater start, the settling on
// close, and no traffic at all without a promotion server.
#include "Promotion.h"

#include "Branding.h"
#include "HttpClient.h"
#include "PromoTestSupport.h"
#include "QtPromoQuestions.h"
#include "ShellOpen.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QUrl>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

using namespace quillet;
using namespace promotest;

namespace {

const QString kHome = "HTTP://WWW.Promo-Site.EXAMPLE/";
const QString kKey = "Promo-Site.EXAMPLE"; // the site key of kHome

// Each test gets its own temporary folder holding the servers' root, the application data folder
// and the program folder; the local servers start only when a test first asks for them.
class PromotionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + "/root";
        // The trailing slash matters because tests join file names straight onto it, as in appData
        // + "img.png".
        appData = dir.path() + "/appdata/";
        program = dir.path() + "/program";
        QDir().mkpath(root);
        QDir().mkpath(appData);
        QDir().mkpath(program);
        // The encoded picture in png serves two purposes: it is what the server sends, and it is
        // what the cached img.png is compared against.
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QBuffer buf(&png);
        image.save(&buf, "PNG");
        label.setObjectName("ImageAd");
        label.resize(60, 40);
    }
    // Resetting here ends the promotion and its threads while the label, dialogs, questions and
    // servers it was given are still alive.
    void TearDown() override { promo.reset(); }

    // Writes the record and the picture where the promotion looks for them. For example, bundle
    // bundleCO gives /ad/bundleCO/Promo-Site.EXAMPLE.dat and .png under root.
    void ServeRecord(const QString& bundle, const QByteArray& data) {
        ASSERT_TRUE(WriteFile(root + "/ad/" + bundle + "/" + kKey + ".dat", data));
        ASSERT_TRUE(WriteFile(root + "/ad/" + bundle + "/" + kKey + ".png", png));
    }
    // The server starts lazily. Tests that need a slow or silent server assign http themselves
    // before the first call, and Http() then returns that server.
    PromoServer& Http() {
        if (!http)
            http = std::make_unique<PromoServer>(root, dir.path() + "/http.log");
        return *http;
    }
    // Https() must run before Create, because Create copies caFile into the configuration; the
    // certificate is made only once per test.
    PromoServer& Https() {
        if (!https) {
            QString cert, key;
            // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
            // returning void.
            EXPECT_TRUE(MakeCertificate(dir.path(), &cert, &key));
            caFile = cert;
            https = std::make_unique<PromoServer>(root, dir.path() + "/https.log", cert, key);
        }
        return *https;
    }
    // Makes the promotion for a base address and starts it as the window's show would.
    void Create(const QString& base) {
        TPromotionConfig c;
        c.promotionBase = base;
        c.homePageLink = kHome;
        c.appDataFolder = appData;
        c.programFolder = program;
        // This is the same path that BundleFollowsTheOfferFlags writes its flags to; in the other
        // tests the file does not exist.
        c.offerFlagsFile = dir.path() + "/config/Tavrin/Settings";
        // caFile stays empty unless Https() ran first, so promotions built for plain http tests
        // get no CA file.
        c.caInfo = caFile;
        // Replacing promo builds the new promotion before the old one is destroyed.
        promo = std::make_unique<TPromotion>(c, &label, &dialogs, &questions);
        // Opens are recorded instead of launched, so tests compare opened against the expected
        // targets.
        promo->openWithShell = [this](const QString& target) { opened << target; };
    }
    // Starts and waits until the record and the picture have settled.
    bool StartAndSettle() {
        bool record = false, picture = false, shown = false;
        QObject::connect(promo.get(), &TPromotion::recordApplied, [&] { record = true; });
        // The bool tells whether the picture was shown, and it becomes the return value.
        QObject::connect(promo.get(), &TPromotion::pictureSettled, [&](bool s) {
            picture = true;
            shown = s;
        });
        // Scheduling twice lets BundleFollowsTheOfferFlags catch a double start, since it expects
        // exactly one GET of the record.
        promo->ScheduleStart();
        promo->ScheduleStart(); // once only
        // On timeout the EXPECT fails and shown stays false, which usually also fails the caller's
        // ASSERT_TRUE.
        EXPECT_TRUE(WaitUntil([&] { return record && picture; }, "record && picture"));
        return shown;
    }
    // A bar that was never made counts as hidden.
    bool BarHidden() const {
        const QProgressBar* bar = promo->offerProgressBar();
        return !bar || bar->isHidden();
    }
    // Returns -1 when there is no bar, so taking a maximum against a starting value of 0 ignores
    // that case.
    int BarValue() const {
        const QProgressBar* bar = promo->offerProgressBar();
        return bar ? bar->value() : -1;
    }
    // The point (10, 10) lies inside the 60×40 label.
    void Click() { QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(10, 10)); }
    void InstallUpdater(bool executable) {
        // The script writes updater-ran relative to its working directory, so UpdaterRan only
        // succeeds when the updater runs with the program folder as its working directory.
        ASSERT_TRUE(WriteFile(program + "/goup", "#!/bin/sh\necho started > updater-ran\n"));
        // The non-executable variant covers an updater that is present but may not be run.
        QFile::setPermissions(program + "/goup",
                              executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                         : QFile::ReadOwner | QFile::WriteOwner);
    }
    // Waits up to 5000 ms for the script's marker file.
    bool UpdaterRan() {
        return WaitUntil([&] { return QFileInfo::exists(program + "/updater-ran"); },
                         "QFileInfo::exists(program + \"/updater-ran\")", 5000);
    }

    // dir is declared first and so destroyed last, after the servers and the promotion stop using
    // the files in it.
    QTemporaryDir dir;
    QString root, appData, program, caFile;
    QByteArray png;
    QLabel label;
    RecordingDialogs dialogs;
    ScriptedQuestions questions;
    QStringList opened;
    std::unique_ptr<PromoServer> http, https;
    std::unique_ptr<TPromotion> promo;
};

} // namespace

// Every base here is refused as a promotion folder: empty, no scheme, ftp, no trailing slash, and
// file. The record is served anyway, so silence shows that the base was refused rather than that
// nothing was there.
TEST_F(PromotionTest, NoPromotionServerMeansNoTrafficAtAllAndAHiddenPicture) {
    ServeRecord("bundleCO", "http://page.example/\nHint\nWEBPAGE\n");
    InstallUpdater(true);
    // Calling Http() starts the server, so its log exists and can be checked for emptiness.
    const QString port = QString::number(Http().Port());
    // The empty default, and addresses that are not a promotion folder on the web.
    for (const QString& base :
         {QString(), "127.0.0.1:" + port + "/ad/", "ftp://127.0.0.1:" + port + "/ad/",
          "http://127.0.0.1:" + port + "/ad", "file://" + root + "/ad/"}) {
        // The marker is removed so that each pass proves its own updater start.
        QFile::remove(program + "/updater-ran");
        Create(base);
        promo->ScheduleStart();
        ASSERT_TRUE(WaitSettled()); // the scheduled start has run, and anything it began ended
        // An empty log means there was not even a connection, since the server logs CONN for each
        // one.
        EXPECT_TRUE(Http().Log().isEmpty()) << base.toStdString();
        EXPECT_TRUE(label.isHidden());
        EXPECT_TRUE(label.toolTip().isEmpty());
        EXPECT_TRUE(promo->record().empty());
        EXPECT_FALSE(promo->pictureReady());
        EXPECT_FALSE(promo->probe().Busy() || promo->client().Busy());
        // A click on the hidden label must neither ask a question nor open anything.
        Click();
        EXPECT_TRUE(questions.calls.isEmpty());
        EXPECT_TRUE(opened.isEmpty());
        // The updater does not depend on promotions.
        EXPECT_TRUE(UpdaterRan()) << base.toStdString();
        // With nothing running, settling for close succeeds without asking.
        EXPECT_TRUE(promo->SettleForClose());
    }
    // The picture cache is never written on any pass.
    EXPECT_FALSE(QFileInfo::exists(appData + "img.png"));
}

TEST_F(PromotionTest, ThreeLineRecordShowsPictureWithHintAndOpensPageWithoutQuestion) {
    // The record uses CRLF line endings; the target and the hint must come out without the
    // carriage returns.
    ServeRecord("bundleCO", "http://page.example/offer?x=1\r\nSee our offer\r\nWEBPAGE\r\n");
    Create(Http().Url("/ad/"));
    // Creating the promotion alone shows nothing; only the start does.
    EXPECT_TRUE(label.isHidden());
    ASSERT_TRUE(StartAndSettle());
    // No flags file exists here, so bundleCO is the one chosen, giving base + "bundleCO/" + key +
    // ".dat".
    EXPECT_EQ(promo->dataAddress(), Http().Url("/ad/bundleCO/" + kKey + ".dat"));
    EXPECT_EQ(promo->record().kind, "WEBPAGE");
    EXPECT_TRUE(promo->record().question1.isEmpty());
    EXPECT_EQ(label.toolTip(), "See our offer");
    EXPECT_TRUE(label.isVisible());
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(promo->pictureReady());
    EXPECT_EQ(ReadFile(appData + "img.png"), png);
    EXPECT_EQ(label.pixmap().size(), QSize(60, 40));
    // A web page offer has no download, so the bar stays hidden.
    EXPECT_TRUE(BarHidden());

    // A three-line record has no question lines, so the click opens the page straight away.
    Click();
    EXPECT_TRUE(questions.calls.isEmpty());
    EXPECT_EQ(opened, QStringList{"http://page.example/offer?x=1"});
}

// The hint comes from the network: markup in it is shown as text, never rendered. A page no
// application opens is named in a message.
TEST_F(PromotionTest, HintIsShownAsTextAndAnUnopenedPageIsNamed) {
    // The hint mixes tags, an image link and a bare ampersand.
    const QString hint = "<b>Free</b> <img src=\"file:///etc/passwd\"> & more";
    ServeRecord("bundleCO", "https://page.example/a\n" + hint.toUtf8() + "\nWEBPAGE\n");
    Create(Http().Url("/ad/"));
    ASSERT_TRUE(StartAndSettle());
    // The record keeps the hint exactly as it was served.
    EXPECT_EQ(promo->record().hint, hint);
    QTextDocument shown;
    // Parsing the tooltip as HTML gives the raw hint back, which shows that the tooltip escapes
    // the markup instead of passing it through.
    shown.setHtml(label.toolTip());
    EXPECT_EQ(shown.toPlainText(), hint);
    EXPECT_EQ(PlainToolTip("See our offer"), "See our offer");

    // The window's own opener: the offscreen platform has no application for web pages.
    TPromotion fresh(TPromotionConfig{}, &label, &dialogs, &questions);
    dialogs.calls.clear();
    fresh.openWithShell("https://page.example/a");
    EXPECT_EQ(dialogs.calls, QStringList{"error: " + NoApplicationText("https://page.example/a")});
}

TEST_F(PromotionTest, FiveLineRecordAsksFirstAndActsOnlyOnStart) {
    ServeRecord("bundleCO",
                "https://page.example/\nHint\nWEBPAGE\n   Visit our partner?  \n\tIt is free.\n");
    Create(Http().Url("/ad/"));
    ASSERT_TRUE(StartAndSettle());
    EXPECT_EQ(promo->record().question1, "Visit our partner?");
    EXPECT_EQ(promo->record().question2, "It is free.");

    questions.startAnswers = {false};
    Click();
    // The two question lines are joined with a newline into one start question.
    EXPECT_EQ(questions.calls, QStringList{"start: Visit our partner?\nIt is free."});
    EXPECT_TRUE(opened.isEmpty());

    // This time the question is answered with Start, so the page opens.
    questions.startAnswers = {true};
    Click();
    EXPECT_EQ(questions.calls.size(), 2);
    EXPECT_EQ(opened, QStringList{"https://page.example/"});
}

TEST_F(PromotionTest, BundleFollowsTheOfferFlags) {
    // All three flags set to Yes select bundleALL instead of a single bundle.
    ASSERT_TRUE(WriteFile(dir.path() + "/config/Tavrin/Settings",
                          "[Settings]\nbundleCO=Yes\nbundleOP=Yes\nbundleCS=Yes\n"));
    ServeRecord("bundleALL", "http://page.example/\nAll\nWEBPAGE\n");
    Create(Http().Url("/ad/"));
    ASSERT_TRUE(StartAndSettle());
    EXPECT_EQ(promo->bundle(), "bundleALL");
    EXPECT_EQ(label.toolTip(), "All");
    // "GET -" means one GET with no range; exactly one entry shows the record was fetched once
    // despite the two schedules.
    EXPECT_EQ(Http().RequestsFor("/ad/bundleALL/" + kKey + ".dat"), QStringList{"GET -"});
}

TEST_F(PromotionTest, CachedPictureOfTheRightSizeIsUsedAndOfTheWrongSizeFetchedAgain) {
    ServeRecord("bundleCO", "http://page.example/\nHint\nWEBPAGE\n");
    const QString picPath = "/ad/bundleCO/" + kKey + ".png";
    // Same size as the server's: shown from the cache, only the size is asked.
    ASSERT_TRUE(WriteFile(appData + "img.png", png));
    Create(Http().Url("/ad/"));
    ASSERT_TRUE(StartAndSettle());
    EXPECT_EQ(Http().RequestsFor(picPath), QStringList{"HEAD -"});
    EXPECT_TRUE(label.isVisible());
    EXPECT_TRUE(promo->pictureReady());

    // A different size: downloaded again and replaced by the server's picture.
    promo.reset();
    label.hide();
    // The extra bytes make the cached size differ from the server's.
    ASSERT_TRUE(WriteFile(appData + "img.png", png + "stale"));
    Create(Http().Url("/ad/"));
    ASSERT_TRUE(StartAndSettle());
    const QStringList requests = Http().RequestsFor(picPath);
    // The first logged request is the first run's HEAD, so it is dropped; the second run then made
    // two HEADs and one GET.
    EXPECT_EQ(requests.mid(1), (QStringList{"HEAD -", "HEAD -", "GET -"}));
    EXPECT_EQ(ReadFile(appData + "img.png"), png);
    EXPECT_TRUE(label.isVisible());

    // No picture on the server: nothing shown, clicks do nothing, the cache is left alone.
    promo.reset();
    label.hide();
    // With the picture removed from the server, StartAndSettle reports it as not shown.
    QFile::remove(root + picPath);
    Create(Http().Url("/ad/"));
    EXPECT_FALSE(StartAndSettle());
    EXPECT_TRUE(label.isHidden());
    EXPECT_FALSE(promo->pictureReady());
    // The cache still holds the picture saved by the second run.
    EXPECT_EQ(ReadFile(appData + "img.png"), png);
    Click();
    EXPECT_TRUE(opened.isEmpty());
}

// Each case is shorter than a full record, and the fields fill only as far as the lines go: target
// only, then a hint, then a kind with one question.
TEST_F(PromotionTest, ShortDataFilesAreUsedAsFarAsTheyGoAndTheUpdaterStillStarts) {
    InstallUpdater(true);
    struct Case {
        QByteArray data;
        QString hint;
        QString kind;
        QString question;
    } cases[] = {
        {"http://page.example/\n", "", "", ""},
        {"http://page.example/\nOnly a hint\n", "Only a hint", "", ""},
        {"http://page.example/\nHint\nWEBPAGE\nVisit?\n", "Hint", "WEBPAGE", "Visit?"},
    };
    for (const Case& c : cases) {
        QFile::remove(program + "/updater-ran");
        questions.calls.clear();
        opened.clear();
        ServeRecord("bundleCO", c.data);
        Create(Http().Url("/ad/"));
        ASSERT_TRUE(StartAndSettle()) << c.data.constData();
        EXPECT_EQ(promo->record().target, "http://page.example/");
        EXPECT_EQ(promo->record().hint, c.hint);
        EXPECT_EQ(promo->record().kind, c.kind);
        EXPECT_EQ(promo->record().question1, c.question);
        EXPECT_TRUE(promo->record().question2.isEmpty());
        EXPECT_EQ(label.toolTip(), c.hint);
        EXPECT_TRUE(UpdaterRan()) << c.data.constData();
        // Start is answered in advance, so any question that is asked gets accepted.
        questions.startAnswers = {true};
        Click();
        // A question is asked only when the record has a question line, and only WEBPAGE opens
        // something, so an empty kind does nothing on click.
        EXPECT_EQ(questions.calls.size(), c.question.isEmpty() ? 0 : 1);
        EXPECT_EQ(opened.size(), c.kind == "WEBPAGE" ? 1 : 0);
        // The next pass overwrites the served files and builds a fresh promotion.
        promo.reset();
    }
}

TEST_F(PromotionTest, UpdaterStartsOnlyWhenPresentAndExecutable) {
    Create(QString());
    // Start is called directly, so updaterStarted can be read at once. An empty base means only
    // the updater is at stake.
    promo->Start();
    EXPECT_FALSE(promo->updaterStarted()); // missing
    InstallUpdater(false);
    promo->Start();
    EXPECT_FALSE(promo->updaterStarted());
    // Waiting for everything to settle first gives a stray updater start the time to leave its
    // marker.
    ASSERT_TRUE(WaitSettled());
    EXPECT_FALSE(QFileInfo::exists(program + "/updater-ran"));
    InstallUpdater(true);
    // A third Start on the same promotion looks at the updater anew and now runs it.
    promo->Start();
    EXPECT_TRUE(promo->updaterStarted());
    EXPECT_TRUE(UpdaterRan());
}

TEST_F(PromotionTest, OfferedFileDownloadsAfterStartAndOpensWhenComplete) {
    // The size of 2 MiB + 3 does not split evenly into five parts, and the pattern differs at each
    // offset, so a misplaced or short part would change the saved bytes.
    const QByteArray offer = PatternBytes(2 * 1024 * 1024 + 3, 9);
    ASSERT_TRUE(WriteFile(root + "/files/setup.exe", offer));
    const QString target = Https().Url("/files/setup.exe?drip=5");
    ServeRecord("bundleCO", (target + "\nGet the tool\nEXEFILE\n").toUtf8());
    Create(Https().Url("/ad/"));
    ASSERT_TRUE(StartAndSettle());
    // The record came over https, which is what allows a file offer.
    EXPECT_TRUE(promo->offerTrusted());

    // No question lines: a question naming the file and its host still comes first; Cancel
    // does nothing.
    questions.startAnswers = {false};
    Click();
    // Without question lines, the start question is built from the file name and the host of the
    // target.
    EXPECT_EQ(questions.calls,
              QStringList{"start: Download \"setup.exe\" from 127.0.0.1 and open it?"});
    EXPECT_FALSE(promo->offerDownloader().Busy());
    // Cancel sends no request at all, not even the size request.
    EXPECT_TRUE(Https().RequestsFor("/files/setup.exe").isEmpty());

    questions.startAnswers = {true};
    Click();
    EXPECT_TRUE(promo->offerDownloader().Busy());
    EXPECT_EQ(promo->offerDownloader().ThreadCount, 5);
    EXPECT_FALSE(BarHidden());
    // lastValue keeps the highest bar value seen while waiting; the -1 for a missing bar never
    // raises it above 0.
    int lastValue = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            lastValue = std::max(lastValue, BarValue());
            return !promo->offerDownloader().Busy();
        },
        "the offer download to end"));
    EXPECT_GT(lastValue, 0);
    EXPECT_TRUE(promo->offerReady());
    EXPECT_EQ(promo->offerDownloader().PartsUsed(), 5);
    EXPECT_EQ(ReadFile(appData + "exe.exe"), offer);
    // The saved file is not marked executable, and it is handed to openWithShell instead.
    EXPECT_FALSE(QFileInfo(appData + "exe.exe").isExecutable());
    EXPECT_TRUE(BarHidden());
    EXPECT_EQ(opened, QStringList{appData + "exe.exe"});
    EXPECT_TRUE(dialogs.calls.isEmpty());
}

TEST_F(PromotionTest, ClickWhileTheOfferDownloadsShowsTheNoticeAndStartsNothing) {
    ASSERT_TRUE(WriteFile(root + "/files/setup.exe", PatternBytes(4 * 1024 * 1024, 2)));
    const QString target = Https().Url("/files/setup.exe?drip=40");
    ServeRecord("bundleCO", (target + "\nGet it\nEXEFILE\nInstall the tool?\n").toUtf8());
    Create(Https().Url("/ad/"));
    ASSERT_TRUE(StartAndSettle());
    // Two answers are queued because both clicks ask before the busy check shows its notice.
    questions.startAnswers = {true, true};
    Click();
    ASSERT_TRUE(promo->offerDownloader().Busy());
    // The size request and the five parts have all reached the server.
    ASSERT_TRUE(WaitUntil([&] { return Https().RequestsFor("/files/setup.exe").size() == 6; },
                          "Https().RequestsFor(\"/files/setup.exe\").size() == 6"));
    const int requestsBefore = 6;
    Click();
    // The data's own question comes first; the file and its host are always named after it.
    const QString asked =
        "start: Install the tool?\n\nDownload \"setup.exe\" from 127.0.0.1 and open it?";
    // The second click still asks first, and only then finds the download busy and shows the
    // notice.
    EXPECT_EQ(questions.calls, (QStringList{asked, asked}));
    EXPECT_EQ(dialogs.calls,
              QStringList{"notice: Download in progress. Please wait a few seconds."});
    ASSERT_TRUE(WaitHandedOver()); // the running download keeps its threads
    // The running download keeps its parts, so no new requests reach the server.
    EXPECT_EQ(Https().RequestsFor("/files/setup.exe").size(), requestsBefore);
    EXPECT_TRUE(promo->offerDownloader().Busy());
}

TEST_F(PromotionTest, ClosingDuringTheOfferDownloadAsksAndMayBeRefused) {
    ASSERT_TRUE(WriteFile(root + "/files/setup.exe", PatternBytes(4 * 1024 * 1024, 4)));
    const QString target = Https().Url("/files/setup.exe?drip=40");
    ServeRecord("bundleCO", (target + "\nGet it\nEXEFILE\nInstall?\n").toUtf8());
    Create(Https().Url("/ad/"));
    ASSERT_TRUE(StartAndSettle());
    questions.startAnswers = {true};
    Click();
    // Waiting for the first bytes makes sure the download is really running before the close is
    // tried.
    ASSERT_TRUE(WaitUntil([&] { return promo->offerDownloader().BytesDone() > 0; },
                          "promo->offerDownloader().BytesDone() > 0"));

    // Cancel: the close is refused and the download goes on.
    questions.stopAnswers = {false};
    EXPECT_FALSE(promo->SettleForClose());
    EXPECT_EQ(questions.calls.last(),
              "stop: Downloading is in progress. Do you wish to stop the process?");
    EXPECT_TRUE(promo->offerDownloader().Busy());
    // The count must keep rising, which shows the refused close left the download going.
    const qint64 before = promo->offerDownloader().BytesDone();
    ASSERT_TRUE(WaitUntil([&] { return promo->offerDownloader().BytesDone() > before; },
                          "promo->offerDownloader().BytesDone() > before"));

    // OK: the download stops, nothing is kept or opened, and the close may go ahead.
    questions.stopAnswers = {true};
    EXPECT_TRUE(promo->SettleForClose());
    EXPECT_FALSE(promo->offerDownloader().Busy());
    EXPECT_EQ(promo->offerDownloader().Status(), TProcessStatus::psStopped);
    EXPECT_FALSE(QFileInfo::exists(appData + "exe.exe"));
    EXPECT_FALSE(QFileInfo::exists(appData + "exe.exe.part"));
    EXPECT_TRUE(opened.isEmpty());
    // Nothing running any more: no question.
    const int asked = questions.calls.size();
    EXPECT_TRUE(promo->SettleForClose());
    EXPECT_EQ(questions.calls.size(), asked);
}

TEST_F(PromotionTest, OfferedFilesComeOnlyFromHttpsAndFailuresOpenNothing) {
    ASSERT_TRUE(WriteFile(root + "/files/setup.exe", PatternBytes(1000, 1)));
    // Over plain http: refused before any question or traffic.
    ServeRecord("bundleCO",
                (Http().Url("/files/setup.exe") + "\nGet it\nEXEFILE\nInstall?\n").toUtf8());
    Create(Https().Url("/ad/"));
    ASSERT_TRUE(StartAndSettle());
    questions.startAnswers = {true};
    Click();
    // The offer is refused before any question is asked or any request is made.
    EXPECT_TRUE(questions.calls.isEmpty());
    EXPECT_FALSE(promo->offerDownloader().Busy());
    EXPECT_TRUE(Http().RequestsFor("/files/setup.exe").isEmpty());

    // Over https, but redirected to http: refused at the redirect, nothing opened or kept.
    promo.reset();
    label.hide();
    // The http address is percent-encoded so that it can travel as the redirect query value to the
    // https server.
    const QByteArray hop = QUrl::toPercentEncoding(Http().Url("/files/setup.exe"));
    ServeRecord("bundleCO",
                (Https().Url("/files/setup.exe?redirect=") + hop + "\nGet it\nEXEFILE\n").toUtf8());
    Create(Https().Url("/ad/"));
    ASSERT_TRUE(StartAndSettle());
    questions.startAnswers = {true};
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !promo->offerDownloader().Busy(); },
                          "!promo->offerDownloader().Busy()"));
    // The redirect to http ends the download as a failure.
    EXPECT_EQ(promo->offerDownloader().Status(), TProcessStatus::psFailure);
    EXPECT_EQ(Https().RequestsFor("/files/setup.exe").size(), 2); // HEAD, then one GET
    EXPECT_TRUE(Http().RequestsFor("/files/setup.exe").isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(appData + "exe.exe"));

    // Over https but missing: the bar stays, nothing is opened or kept.
    promo.reset();
    label.hide();
    // This file does not exist on the server.
    ServeRecord("bundleCO", (Https().Url("/files/none.exe") + "\nGet it\nEXEFILE\n").toUtf8());
    Create(Https().Url("/ad/"));
    ASSERT_TRUE(StartAndSettle());
    questions.startAnswers = {true};
    Click();
    ASSERT_TRUE(WaitUntil([&] { return !promo->offerDownloader().Busy(); },
                          "!promo->offerDownloader().Busy()"));
    EXPECT_EQ(promo->offerDownloader().Status(), TProcessStatus::psFailure);
    EXPECT_FALSE(promo->offerReady());
    // After this failure the bar stays visible, unlike after a completed download.
    EXPECT_FALSE(BarHidden());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(appData + "exe.exe"));
}

TEST_F(PromotionTest, ClosingWhileThePictureTransfersStopsThemWithoutAsking) {
    ServeRecord("bundleCO", "http://page.example/\nHint\nWEBPAGE\n");
    // A large picture sent slowly keeps the picture downloader busy.
    ASSERT_TRUE(WriteFile(root + "/ad/bundleCO/" + kKey + ".png", PatternBytes(3 << 20, 1)));
    // This server is assigned before Http() is first called, so Http() returns the drip server.
    http =
        std::make_unique<PromoServer>(root, dir.path() + "/http.log", QString(), QString(), ".png");
    Create(Http().Url("/ad/"));
    // Only scheduled, not settled, because the test closes while the picture is still downloading.
    promo->ScheduleStart();
    ASSERT_TRUE(WaitUntil([&] { return promo->pictureDownloader().Busy(); },
                          "promo->pictureDownloader().Busy()"));
    // Stopping picture transfers needs no question, unlike the offer download.
    EXPECT_TRUE(promo->SettleForClose());
    EXPECT_TRUE(questions.calls.isEmpty());
    EXPECT_FALSE(promo->probe().Busy());
    EXPECT_FALSE(promo->pictureDownloader().Busy());
    EXPECT_FALSE(promo->client().Busy());
    EXPECT_FALSE(promo->pictureReady());
}

// Data from a plain http promotion server can show its picture and open a web page, but its
// offer of a file is never made, however secure the file's own address.
TEST_F(PromotionTest, HttpDataCannotOfferAFile) {
    ASSERT_TRUE(WriteFile(root + "/files/setup.exe", PatternBytes(1000, 3)));
    // The file's own address is https, but the record comes from the plain http server.
    const QString target = Https().Url("/files/setup.exe");
    ServeRecord(
        "bundleCO",
        (target + "\nYour update is ready\nEXEFILE\nUpdate is ready.\nInstall now?\n").toUtf8());
    Create(Http().Url("/ad/"));
    ASSERT_TRUE(StartAndSettle()); // the picture is shown
    EXPECT_FALSE(promo->offerTrusted());
    questions.startAnswers = {true};
    Click();
    // Waiting for everything to settle gives any late action the time to show up in the checks
    // below.
    ASSERT_TRUE(WaitSettled());
    EXPECT_TRUE(questions.calls.isEmpty());
    EXPECT_FALSE(promo->offerDownloader().Busy());
    EXPECT_TRUE(Https().RequestsFor("/files/setup.exe").isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(appData + "exe.exe"));
}

// Closing while the picture check waits on a silent server stops the check and starts
// nothing in its place: the close does not wait for a picture download.
TEST_F(PromotionTest, ClosingDuringAPendingPictureCheckStartsNoDownload) {
    ServeRecord("bundleCO", "http://page.example/\nHint\nWEBPAGE\n");
    // The hold server gives no answer for .png paths, so the picture check waits.
    http = std::make_unique<PromoServer>(root, dir.path() + "/http.log", QString(), QString(),
                                         QString(), ".png");
    Create(Http().Url("/ad/"));
    promo->ScheduleStart();
    const QString picture = "/ad/bundleCO/" + kKey + ".png";
    // Once the picture request is logged, the check is pending on the silent server.
    ASSERT_TRUE(WaitUntil([&] { return !Http().RequestsFor(picture).isEmpty(); },
                          "!Http().RequestsFor(picture).isEmpty()"));
    ASSERT_TRUE(promo->probe().Busy());
    QElapsedTimer close;
    close.start();
    EXPECT_TRUE(promo->SettleForClose());
    const qint64 closeMs = close.elapsed();
    std::printf("[ figures  ] close during a pending picture check took %lld ms\n",
                (long long)closeMs);
    EXPECT_FALSE(promo->probe().Busy());
    EXPECT_FALSE(promo->pictureDownloader().Busy());
    // psReady shows the picture download was never started.
    EXPECT_EQ(promo->pictureDownloader().Status(), TProcessStatus::psReady); // never started
    EXPECT_LT(closeMs, 10000); // the silent server holds its answer for 60 s
    // A click or a late start after the close starts nothing either.
    promo->Start();
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(Http().RequestsFor(picture).size(), 1);
}

// Closing while the data file's server stays silent ends the fetch without waiting for it.
TEST_F(PromotionTest, ClosingDuringAPendingDataFetchDoesNotWait) {
    ServeRecord("bundleCO", "http://page.example/\nHint\nWEBPAGE\n");
    // The hold server gives no answer for .dat paths, so the record fetch waits.
    http = std::make_unique<PromoServer>(root, dir.path() + "/http.log", QString(), QString(),
                                         QString(), ".dat");
    Create(Http().Url("/ad/"));
    promo->ScheduleStart();
    const QString data = "/ad/bundleCO/" + kKey + ".dat";
    ASSERT_TRUE(WaitUntil([&] { return !Http().RequestsFor(data).isEmpty(); },
                          "!Http().RequestsFor(data).isEmpty()"));
    // The record fetch is pending when the close begins.
    ASSERT_TRUE(promo->client().Busy());
    QElapsedTimer close;
    close.start();
    EXPECT_TRUE(promo->SettleForClose());
    const qint64 closeMs = close.elapsed();
    std::printf("[ figures  ] close during a pending data fetch took %lld ms\n",
                (long long)closeMs);
    EXPECT_FALSE(promo->client().Busy());
    EXPECT_FALSE(promo->probe().Busy());
    EXPECT_FALSE(promo->pictureDownloader().Busy());
    EXPECT_LT(closeMs, 10000); // the silent server holds its answer for 60 s
    // The unanswered fetch leaves no record behind.
    EXPECT_TRUE(promo->record().empty());
}

TEST(PromoQuestionsTest, MessageBoxesCarryTheTitleAndTheirButtons) {
    // ApplicationTitle() returns something assignable, and the boxes are expected to use it as
    // their title.
    ApplicationTitle() = "Quillet Test";
    QtPromoQuestions questions;
    struct Case {
        bool start; // askStart, else askStop
        const char* press;
        bool answer;
    } cases[] = {{true, "&Start", true},
                 {true, "&Cancel", false},
                 {false, "OK", true},
                 {false, "Cancel", false}};
    for (const Case& c : cases) {
        QString seenTitle, seenText;
        Qt::TextFormat seenFormat = Qt::AutoText;
        QStringList buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // askStart and askStop block in the box's own event loop, so the timer fires inside it,
        // records the box, and presses the chosen button.
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // An ASSERT inside the lambda returns only from the lambda, not from the test.
            ASSERT_NE(box, nullptr);
            seenTitle = box->windowTitle();
            seenText = box->text();
            seenFormat = box->textFormat();
            icon = box->icon();
            QAbstractButton* press = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                buttons << b->text();
                // Button texts include their mnemonic ampersand, so the match is exact, as in
                // "&Start".
                if (b->text() == c.press)
                    press = b;
            }
            ASSERT_NE(press, nullptr);
            press->click();
        });
        // The promotion's text is shown as written, markup included.
        const QString startText = "<b>Line one</b>\n<a href='file:///bin/sh'>Line two</a>";
        const bool answer =
            c.start ? questions.askStart(startText) : questions.askStop(kStopQuestion);
        EXPECT_EQ(answer, c.answer) << c.press;
        EXPECT_EQ(seenTitle, "Quillet Test");
        EXPECT_EQ(seenText, c.start ? startText : QString(kStopQuestion));
        // The text format is checked only for the start question, since the stop text is the fixed
        // kStopQuestion.
        if (c.start) {
            EXPECT_EQ(seenFormat, Qt::PlainText);
        }
        EXPECT_EQ(icon, c.start ? QMessageBox::Information : QMessageBox::Question);
        // Each box must have exactly two buttons, one of which is Start or OK.
        EXPECT_EQ(buttons.size(), 2);
        EXPECT_TRUE(buttons.contains(c.start ? "&Start" : "OK")) << buttons.join(',').toStdString();
    }
}
