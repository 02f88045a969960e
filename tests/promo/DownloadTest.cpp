// The download library against the local promotion server: resource information, parallel
// ranged downloads and single streams, failures that leave files alone, stopping, and the
// text-line client.
#include "Downloader.h"
#include "HttpClient.h"
#include "PromoTestSupport.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace quillet;
using namespace promotest;

namespace {

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + "/root";
        out = dir.path() + "/out";
        QDir().mkpath(root);
        QDir().mkpath(out);
    }
    // Runs one download to its end on this thread; the statuses it went through.
    QList<TProcessStatus> Run(TDownloader& d) {
        QList<TProcessStatus> seen;
        QObject ctx;
        QObject::connect(&d, &TDownloader::statusChanged, &ctx,
                         [&](TProcessStatus s) { seen << s; });
        bool completed = false;
        QObject::connect(&d, &TDownloader::processCompleted, &ctx, [&] {
            // Events arrive on this (the owner's) thread.
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            completed = true;
        });
        EXPECT_TRUE(d.Start());
        EXPECT_TRUE(d.Busy());
        EXPECT_TRUE(WaitUntil([&] { return completed; }, "completed", 240000));
        EXPECT_FALSE(d.Busy());
        return seen;
    }
    QTemporaryDir dir;
    QString root, out;
};

// Every entry of a folder, hidden ones (temporary files) included.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

QByteArray FileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

} // namespace

TEST_F(DownloadTest, HundredMegabytesInRangedPartsMatchByteForByte) {
    const qint64 size = 100 * 1024 * 1024 + 12345; // not a multiple of the part count
    {
        QFile f(root + "/big.bin");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(f.write(PatternBytes(size / 10 + (i == 9 ? size % 10 : 0), quint64(i) + 1)),
                      size / 10 + (i == 9 ? size % 10 : 0));
    }
    PromoServer server(root, dir.path() + "/log");
    ASSERT_NE(server.Port(), 0);
    TDownloader d;
    d.Url = server.Url("/big.bin");
    d.LocalFile = out + "/big.bin";
    d.ThreadCount = 5;
    qint64 lastProgress = -1;
    QObject::connect(&d, &TDownloader::progress, [&](qint64 done, qint64 total) {
        EXPECT_EQ(total, size);
        EXPECT_GE(done, lastProgress);
        lastProgress = done;
    });
    const auto seen = Run(d);
    EXPECT_EQ(seen.first(), TProcessStatus::psConnecting);
    EXPECT_TRUE(seen.contains(TProcessStatus::psDownloading));
    EXPECT_EQ(seen.last(), TProcessStatus::psSuccess) << d.LastError().toStdString();
    EXPECT_EQ(d.PartsUsed(), 5);
    EXPECT_EQ(lastProgress, size);
    EXPECT_EQ(QFileInfo(d.LocalFile).size(), size);
    EXPECT_EQ(FileHash(d.LocalFile), FileHash(root + "/big.bin"));
    EXPECT_EQ(Entries(out), QStringList{"big.bin"});
    // A HEAD, then five ranged GETs that together cover the file.
    const QStringList requests = server.RequestsFor("/big.bin");
    EXPECT_EQ(requests.count("HEAD -"), 1);
    EXPECT_EQ(requests.filter("GET bytes=").size(), 5);
    EXPECT_TRUE(requests.contains(QString("GET bytes=%1-%2").arg(size / 5 * 4).arg(size - 1)));
    // Nothing downloaded is made executable.
    EXPECT_FALSE(QFileInfo(d.LocalFile).isExecutable());
}

TEST_F(DownloadTest, OneStreamWhenTheServerOffersNoRanges) {
    const QByteArray body = PatternBytes(3 * 1024 * 1024 + 7, 42);
    ASSERT_TRUE(WriteFile(root + "/file.bin", body));
    PromoServer server(root, dir.path() + "/log");
    TDownloader d;
    d.Url = server.Url("/file.bin?norange=1");
    d.LocalFile = out + "/file.bin";
    d.ThreadCount = 5;
    EXPECT_EQ(Run(d).last(), TProcessStatus::psSuccess);
    EXPECT_EQ(d.PartsUsed(), 0);
    EXPECT_EQ(ReadFile(d.LocalFile), body);
    EXPECT_EQ(server.RequestsFor("/file.bin"), (QStringList{"HEAD -", "GET -"}));

    // A server that offers ranges but answers them with the whole file: one stream follows.
    // The parts stop as soon as one is refused, and the server may log a ranged request
    // whose client has already hung up after the plain one: only which requests came counts,
    // not the order of the ranged ones among the others.
    ASSERT_TRUE(WriteFile(root + "/liar.bin", body));
    TDownloader liar;
    liar.Url = server.Url("/liar.bin?ignorerange=1");
    liar.LocalFile = out + "/liar.bin";
    liar.ThreadCount = 5;
    EXPECT_EQ(Run(liar).last(), TProcessStatus::psSuccess) << liar.LastError().toStdString();
    EXPECT_EQ(liar.PartsUsed(), 0);
    EXPECT_EQ(ReadFile(liar.LocalFile), body);
    const QStringList asked = server.RequestsFor("/liar.bin");
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.first(), "HEAD -");
    EXPECT_EQ(asked.count("GET -"), 1) << asked.join(", ").toStdString();
    for (const QString& r : asked.mid(1))
        EXPECT_TRUE(r == "GET -" || r.startsWith("GET bytes=")) << r.toStdString();

    // Small bodies and a single thread use one stream even where ranges are offered.
    TDownloader one;
    one.Url = server.Url("/file.bin");
    one.LocalFile = out + "/one.bin";
    one.ThreadCount = 1;
    EXPECT_EQ(Run(one).last(), TProcessStatus::psSuccess);
    EXPECT_EQ(one.PartsUsed(), 0);
    EXPECT_EQ(ReadFile(one.LocalFile), body);
}

TEST_F(DownloadTest, ResourceInformationWithoutDownloading) {
    ASSERT_TRUE(WriteFile(root + "/pic.png", PatternBytes(5000, 1)));
    ASSERT_TRUE(WriteFile(root + "/empty.png", ""));
    PromoServer server(root, dir.path() + "/log");
    struct Case {
        QString url;
        bool has;
        qint64 size;
    } cases[] = {
        {server.Url("/pic.png"), true, 5000},
        {server.Url("/empty.png"), true, 0},
        {server.Url("/missing.png"), false, -1},
        {"http://127.0.0.1:1/nothing.png", false, -1}, // nobody listens
        {"ftp://127.0.0.1/pic.png", false, -1},        // not a web address
    };
    for (const Case& c : cases) {
        TDownloader d;
        d.Url = c.url;
        QSignalSpy spy(&d, &TDownloader::resourceInfo);
        ASSERT_TRUE(d.RequestInfo());
        EXPECT_FALSE(d.RequestInfo()); // one operation at a time
        ASSERT_TRUE(WaitUntil([&] { return spy.count() == 1; }, "spy.count() == 1"))
            << c.url.toStdString();
        EXPECT_EQ(spy[0][0].toBool(), c.has) << c.url.toStdString();
        EXPECT_EQ(spy[0][1].toLongLong(), c.size) << c.url.toStdString();
        EXPECT_FALSE(d.Busy());
    }
    EXPECT_EQ(server.RequestsFor("/pic.png"), QStringList{"HEAD -"});
    // Every request carried the library's browser-like identification.
    const QStringList agents = server.Log().filter(QRegularExpression("^UA "));
    EXPECT_EQ(agents.size(), 3);
    for (const QString& line : agents)
        EXPECT_EQ(line, QString("UA ") + kPromoUserAgent);
}

TEST_F(DownloadTest, FailuresLeaveTheExistingFileAsItWas) {
    ASSERT_TRUE(WriteFile(root + "/big.bin", PatternBytes(2 * 1024 * 1024, 3)));
    PromoServer server(root, dir.path() + "/log");
    const QString local = out + "/kept.bin";
    struct Case {
        QString url;
        qint64 maxSize;
    } cases[] = {
        {server.Url("/missing.bin"), 0},
        {"http://127.0.0.1:1/x.bin", 0},
        {server.Url("/big.bin"), 1024 * 1024},           // announced size too large
        {server.Url("/big.bin?norange=1"), 1024 * 1024}, // same through one stream
        {"file:///etc/hostname", 0},                     // not a web address
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFile(local, "precious"));
        TDownloader d;
        d.Url = c.url;
        d.LocalFile = local;
        d.ThreadCount = 2;
        d.MaxSize = c.maxSize;
        EXPECT_EQ(Run(d).last(), TProcessStatus::psFailure) << c.url.toStdString();
        EXPECT_FALSE(d.LastError().isEmpty());
        EXPECT_EQ(ReadFile(local), "precious") << c.url.toStdString();
        EXPECT_EQ(Entries(out), QStringList{"kept.bin"});
    }
    TDownloader none;
    EXPECT_FALSE(none.Start()); // no address, no file
}

// A server that stops sending fails the download once the stall timeout has passed without a
// byte, before its answer and in the middle of the body alike; the existing file stays.
TEST_F(DownloadTest, ASilentServerFailsAfterTheStallTimeout) {
    ASSERT_TRUE(WriteFile(root + "/held.bin", PatternBytes(100000, 6)));
    ASSERT_TRUE(WriteFile(root + "/slow.bin", PatternBytes(100000, 7)));
    PromoServer server(root, dir.path() + "/log", {}, {}, {}, "held");
    const QString local = out + "/kept.bin";
    for (const QString& path : {QString("/held.bin"), QString("/slow.bin?drip=30000")}) {
        ASSERT_TRUE(WriteFile(local, "precious"));
        TDownloader d;
        d.Url = server.Url(path);
        d.LocalFile = local;
        d.StallTimeoutS = 1;
        EXPECT_EQ(Run(d).last(), TProcessStatus::psFailure) << path.toStdString();
        EXPECT_FALSE(d.LastError().isEmpty());
        EXPECT_EQ(ReadFile(local), "precious") << path.toStdString();
        EXPECT_EQ(Entries(out), QStringList{"kept.bin"});
    }
}

TEST_F(DownloadTest, StopEndsPromptlyWithNothingLeftBehind) {
    ASSERT_TRUE(WriteFile(root + "/slow.bin", PatternBytes(4 * 1024 * 1024, 5)));
    PromoServer server(root, dir.path() + "/log");
    for (const char* query : {"?drip=50", "?drip=50&norange=1"}) {
        TDownloader d;
        d.Url = server.Url(QString("/slow.bin") + query);
        d.LocalFile = out + "/slow.bin";
        d.ThreadCount = 5;
        QList<TProcessStatus> seen;
        QObject::connect(&d, &TDownloader::statusChanged, [&](TProcessStatus s) { seen << s; });
        ASSERT_TRUE(d.Start());
        ASSERT_TRUE(WaitUntil([&] { return d.BytesDone() > 0; }, "d.BytesDone() > 0"));
        d.Stop();
        ASSERT_TRUE(WAIT_UNTIL(!d.Busy())) << query;
        EXPECT_EQ(seen.last(), TProcessStatus::psStopped);
        EXPECT_TRUE(Entries(out).isEmpty()) << Entries(out).join(' ').toStdString();
    }
    // Destroying a busy downloader stops and joins its threads.
    auto d = std::make_unique<TDownloader>();
    d->Url = server.Url("/slow.bin?drip=50");
    d->LocalFile = out + "/gone.bin";
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(WaitUntil([&] { return d->BytesDone() > 0; }, "the first bytes"));
    d.reset();
    EXPECT_FALSE(QFileInfo::exists(out + "/gone.bin"));
}

TEST_F(DownloadTest, ClientGetsTextLinesOrFails) {
    ASSERT_TRUE(WriteFile(root + "/ad/x.dat", "line one\r\nline two\r\nWEBPAGE\r\n"));
    ASSERT_TRUE(WriteFile(root + "/ad/big.dat", QByteArray(100 * 1024, 'x')));
    ASSERT_TRUE(WriteFile(root + "/ad/mid.dat", QByteArray(60 * 1024, 'x')));
    PromoServer server(root, dir.path() + "/log");
    THttpClient client;
    QSignalSpy lines(&client, &THttpClient::linesReady);
    QSignalSpy failed(&client, &THttpClient::failed);
    ASSERT_TRUE(client.Get(server.Url("/ad/x.dat")));
    EXPECT_FALSE(client.Get(server.Url("/ad/x.dat"))); // one at a time
    ASSERT_TRUE(WaitUntil([&] { return lines.count() + failed.count() > 0; },
                          "lines.count() + failed.count() > 0"));
    ASSERT_EQ(lines.count(), 1);
    EXPECT_EQ(lines[0][0].toStringList(), (QStringList{"line one", "line two", "WEBPAGE"}));
    EXPECT_EQ(server.Log().filter(QRegularExpression("^UA ")),
              QStringList{QString("UA ") + kPromoUserAgent});

    for (const QString& url : {server.Url("/ad/none.dat"), server.Url("/ad/big.dat"),
                               QString("http://127.0.0.1:1/ad/x.dat")}) {
        failed.clear();
        lines.clear();
        ASSERT_TRUE(client.Get(url)) << url.toStdString();
        ASSERT_TRUE(WaitUntil([&] { return failed.count() > 0; }, "failed.count() > 0"))
            << url.toStdString();
        ASSERT_TRUE(WaitSettled());
        EXPECT_EQ(failed.count(), 1);
        EXPECT_EQ(lines.count(), 0);
    }
    EXPECT_FALSE(client.Get("file:///etc/hostname"));
    EXPECT_FALSE(client.Get(""));

    // Closing a running Get: no answer follows.
    failed.clear();
    lines.clear();
    ASSERT_TRUE(client.Get(server.Url("/ad/mid.dat?drip=200")));
    ASSERT_TRUE(WaitUntil([&] { return !server.RequestsFor("/ad/mid.dat").isEmpty(); },
                          "the request to reach the server"));
    client.Close();
    EXPECT_FALSE(client.Busy());
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(failed.count() + lines.count(), 0);
}
