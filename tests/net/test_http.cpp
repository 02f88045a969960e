// The HTTP request component against the local test server: one table of situations with the
// exact events, their order, their figures and the output file; then the hand-over rules.
#include "NetTestSupport.h"
#include "WinHTTP.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using nettest::LocalServer;
using nettest::OnMainThread;
using nettest::WaitSettled;
using nettest::WaitUntil;

namespace {

// Created once for the whole test program by ServerEnvironment. Every Url() call and every port
// lookup goes through it.
LocalServer* g_server = nullptr;

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // gtest runs this before any test and TearDown after all of them, so one server process
        // serves every test here.
        g_server = new LocalServer;
        ASSERT_GT(g_server->Port(), 0) << "test server did not start";
    }
    void TearDown() override {
        delete g_server;
        g_server = nullptr;
    }
};
// Registering from a static initializer adds the environment before main runs the tests. gtest
// takes ownership of the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

QString Url(const QString& path) {
    return g_server->Url(path);
}

// The server's body pattern.
QByteArray Pattern(qint64 n, qint64 offset = 0) {
    // Byte i is (i + offset) mod 251, matching the server's bodies. For example Pattern(3, 250) is
    // 250, 0, 1, and Pattern(r.size, r.offset) matches a range starting at r.offset.
    QByteArray b;
    b.reserve(n);
    for (qint64 i = 0; i < n; ++i)
        b += char((i + offset) % 251);
    return b;
}

// A port on which nothing listens.
int ClosedPort() {
    // Binds to port 0 on loopback so the kernel picks a free port, reads that port back, and
    // closes the socket. Nothing is listening there afterwards.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Records every event as text. Runs of OnProgress become one "Progress" entry, runs of the same
// other event "<event> xN". Figures of every progress event are checked against their formulas.
struct Recorder {
    // All event lists are changed under this lock, because OnRedirected arrives on the worker
    // thread while the others arrive on the main thread.
    std::mutex lock; // OnRedirected arrives on the worker thread
    std::vector<std::string> events;
    int repeat = 1;
    // Set when an event that must come on the main thread arrives on another thread. The table
    // test expects it to stay false.
    bool mainThreadEventOffMain = false;
    bool redirectedOnMain = false;
    int progressCount = 0;
    qint64 lastDataSize = -1, lastBytesRead = -1;
    int lastPercent = -1;
    std::vector<std::string> figureErrors;
    QByteArray body; // stream contents at the outcome event
    bool streamNull = false;

    // Collapses events as they arrive. Several "Progress" in a row stay one entry. For a repeated
    // event, the second call turns "Redirected /loop" into "Redirected /loop x2", and each later
    // call strips " xN" and raises the count, so 11 calls end as "Redirected /loop x11".
    void Add(const std::string& e, bool mustBeMain = true) {
        // This check is done before taking the lock, since it only reads the current thread.
        if (mustBeMain && !OnMainThread())
            mainThreadEventOffMain = true;
        std::lock_guard<std::mutex> g(lock);
        if (!events.empty()) {
            std::string& last = events.back();
            if (e == "Progress" && last == "Progress")
                return;
            // While a run is counting, the last entry carries " xN", so the suffix is cut off
            // before comparing it with the new event.
            const std::string base = repeat > 1 ? last.substr(0, last.rfind(" x")) : last;
            if (base == e) {
                last = e + " x" + std::to_string(++repeat);
                return;
            }
        }
        // Any different event ends the run, and the count starts again at 1.
        repeat = 1;
        events.push_back(e);
    }
    void Take(QIODevice* s) {
        streamNull = s == nullptr;
        // readAll consumes the stream at the outcome event. A null stream, as with file output,
        // leaves the body empty and sets streamNull.
        body = s ? s->readAll() : QByteArray();
    }

    void Attach(TCustomWinHTTP& h) {
        // The server's own address prefix is removed from redirect targets, so rows can write them
        // as paths such as "/ok?len=100".
        const QString prefix = QStringLiteral("http://127.0.0.1:%1").arg(g_server->Port());
        h.OnDone = [this](TCustomWinHTTP*, const QString& ct, qint64 size, QIODevice* s) {
            Take(s);
            // A file URL has no content type, which gives the double space in "Done  7000". "
            // nostream" marks an outcome without a stream, as with file output.
            Add("Done " + ct.toStdString() + " " + std::to_string(size) + (s ? "" : " nostream"));
        };
        h.OnDoneInterrupted = [this](TCustomWinHTTP*) { Add("DoneInterrupted"); };
        h.OnOutputFileError = [this](TCustomWinHTTP*) { Add("OutputFileError"); };
        h.OnAnyError = [this](TCustomWinHTTP*) { Add("AnyError"); };
        h.OnAborted = [this](TCustomWinHTTP*) { Add("Aborted"); };
        h.OnHostUnreachable = [this](TCustomWinHTTP*) { Add("HostUnreachable"); };
        h.OnConnLost = [this](TCustomWinHTTP*, const QString& ct, qint64 size, qint64 read,
                              QIODevice* s) {
            Take(s);
            Add("ConnLost " + ct.toStdString() + " " + std::to_string(size) + " " +
                std::to_string(read));
        };
        h.OnHTTPError = [this](TCustomWinHTTP*, int code, QIODevice* s) {
            Take(s);
            Add("HTTPError " + std::to_string(code));
        };
        h.OnRedirected = [this, prefix](TCustomWinHTTP*, const QString& url) {
            if (OnMainThread())
                redirectedOnMain = true;
            QString u = url;
            u.replace(prefix, QString());
            // The redirect event is not checked for the main thread. The redirect row expects it
            // on the worker.
            Add("Redirected " + u.toStdString(), false);
        };
        h.OnProgress = [this](TCustomWinHTTP*, const QString&, qint64 ds, qint64 br, int e,
                              int left, uint8_t pct, float rate, QIODevice* s) {
            ++progressCount;
            CheckFigures(ds, br, e, left, pct, rate, s);
            Add("Progress");
        };
    }

    // Checks each progress event against the formulas. Percent is round(100 * read / size), or 0
    // when the size is unknown (0). Time left is round(elapsed * size / read) - elapsed, so read
    // 5000 of 10000 after 2 gives 4 - 2 = 2. Rate is KiB read per elapsed unit, with elapsed 0
    // counted as 1.
    void CheckFigures(qint64 ds, qint64 br, int e, int left, uint8_t pct, float rate,
                      QIODevice* s) {
        auto fail = [&](const std::string& what) {
            figureErrors.push_back(what + " at " + std::to_string(br) + "/" + std::to_string(ds));
        };
        // lastBytesRead starts at -1, so the first event passes with any count from 0 upward.
        // After that, every event must have read more bytes.
        if (br <= lastBytesRead)
            fail("BytesRead not increasing");
        if (lastDataSize >= 0 && ds != lastDataSize)
            fail("DataSize changed");
        const int wantPct = ds ? int(std::nearbyint(100.0 * double(br) / double(ds))) : 0;
        if (pct != wantPct)
            fail("PercentsDone " + std::to_string(pct));
        if (left != int(std::nearbyint(double(e) * double(ds) / double(br))) - e)
            fail("EstimatedTimeLeft " + std::to_string(left));
        const double wantRate = (double(br) / 1024.0) / (e ? e : 1);
        // Allows a relative error of 1e-5 plus 1e-6 in absolute terms, since the component reports
        // the rate as a float.
        if (std::fabs(double(rate) - wantRate) > wantRate * 1e-5 + 1e-6)
            fail("TransferRate");
        if (s == nullptr)
            fail("no stream");
        lastDataSize = ds;
        lastBytesRead = br;
        lastPercent = pct;
    }

    // Returns a copy taken under the lock, so a caller can compare it while the worker may still
    // be adding events.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
};

// A request component that tells when its request has gone out (the status notification
// "request being sent", raised on the worker thread).
struct WatchedHttp : TWinHTTP {
    std::atomic<bool> sent{false};
    WatchedHttp() {
        // OnStatus is raised on the worker, so the flag is atomic. The main thread polls it to
        // abort only after the request is on the wire.
        OnStatus = [this](TCustomWinHTTP*, int code, const QString&) {
            if (code == 30)
                sent = true;
        };
    }
};

// Starts the transfer and pumps events until the worker is gone and everything it handed
// over has run, so that nothing can follow.
::testing::AssertionResult RunTransfer(TCustomWinHTTP& h) {
    // A refused start fails at once, because otherwise Busy() would already be false and the wait
    // would pass without a transfer.
    if (!h.StartTransfer())
        return ::testing::AssertionFailure() << "the transfer did not start";
    const auto done = WaitUntil([&] { return !h.Busy(); }, "the transfer to end");
    // Busy() can turn false before hand-overs to the main thread have run, so events are counted
    // only after WaitSettled as well.
    return done ? WaitSettled() : done;
}

// What a row's set-up and checks may use: a fresh folder holding local.bin (7000 pattern
// bytes) and a FIFO, and the recorder of the transfer.
struct RowContext {
    // The row's fresh temporary folder. Out() joins a file name to it.
    QString dir;
    Recorder* recorder = nullptr;
    QString Out(const QString& name) const { return dir + "/" + name; }
    QString OutFile() const { return Out("out.bin"); }
};

// One situation of a transfer: where it goes, how the component is set up, the events it
// raises in order, the final figures of its last progress event and any further check.
struct Row {
    std::string name;
    std::function<QString(const RowContext&)> url;
    std::function<void(TWinHTTP&, const RowContext&)> setup;
    std::vector<std::string> events;
    // With progressBytes at -1 the test expects no progress event at all. Otherwise these are the
    // DataSize and BytesRead of the last progress event, with DataSize 0 for a body of unknown
    // length.
    qint64 progressDataSize = -1; // final figures of the last OnProgress (-1: none expected)
    qint64 progressBytes = -1;
    std::function<void(Recorder&, const RowContext&)> check = nullptr;
};
// gtest prints the row by its name in failure messages instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// The places a row's transfer goes to.
std::function<QString(const RowContext&)> Served(const char* path) {
    return [path](const RowContext&) { return Url(QString::fromLatin1(path)); };
}
std::function<QString(const RowContext&)> LocalFile(const char* name) {
    return [name](const RowContext& c) { return "file://" + c.Out(QString::fromLatin1(name)); };
}
std::function<QString(const RowContext&)> Literal(const char* url) {
    return [url](const RowContext&) { return QString::fromLatin1(url); };
}

void FromUser(TWinHTTP& h, const RowContext&) {
    // Rows show that file URLs are only fetched when this flag is set. Without it, the same URL
    // ends in HostUnreachable.
    h.URLFromUser = true;
}
void ToOutFile(TWinHTTP& h, const RowContext& c) {
    h.OutputFileName = c.OutFile();
}
void ToUncreatableFile(TWinHTTP& h, const RowContext& c) {
    h.OutputFileName = c.Out("no/such/dir/x.bin");
}
void ShortReceiveTimeout(TWinHTTP& h, const RowContext&) {
    h.Timeouts.ReceiveTimeout = 500;
}
void StopAtHeaders(TWinHTTP& h, const RowContext&) {
    // Setting `cont` to false stops the transfer at the headers. The rows then expect only
    // DoneInterrupted.
    h.OnHeaderInfo = [](TCustomWinHTTP*, int, const QString&, const QString&, const QString&,
                        const QString&, qint64, const QString&, TDateTime, TDateTime, TDateTime,
                        const QString&, bool& cont) { cont = false; };
}
// Neither the final file nor its ".part" file may be left after a transfer that ends badly with
// file output.
void NoOutFile(Recorder&, const RowContext& c) {
    EXPECT_FALSE(QFile::exists(c.OutFile()));
    EXPECT_FALSE(QFile::exists(c.OutFile() + ".part"));
}
std::function<void(Recorder&, const RowContext&)> BodyIs(qint64 n) {
    return [n](Recorder& r, const RowContext&) { EXPECT_EQ(r.body, Pattern(n)); };
}

const std::vector<Row>& Rows() {
    // A function-local static, built on first use when INSTANTIATE_TEST_SUITE_P reads it, so it
    // does not depend on the order in which globals are set up.
    static const std::vector<Row> rows = {
        {"200_with_length",
         Served("/ok?len=10000"),
         nullptr,
         {"Progress", "Done application/octet-stream 10000"},
         10000,
         10000,
         BodyIs(10000)},
        {"200_without_length",
         Served("/nolen?len=5000"),
         nullptr,
         {"Progress", "Done text/plain 5000"},
         0,
         5000,
         [](Recorder& r, const RowContext&) {
             // With no length announced, DataSize stays 0, so every progress event reports 0
             // percent.
             EXPECT_EQ(r.body, Pattern(5000));
             EXPECT_EQ(r.lastPercent, 0);
         }},
        {"chunked",
         Served("/chunked?len=3000&chunk=700"),
         nullptr,
         {"Progress", "Done text/plain 3000"},
         0,
         3000,
         BodyIs(3000)},
        {"empty_body", Served("/ok?len=0"), nullptr, {"Done application/octet-stream 0"}},
        {"body_cut_short",
         Served("/cut?len=10000&send=5000"),
         nullptr,
         {"Progress", "ConnLost application/octet-stream 10000 5000", "AnyError"},
         10000,
         5000,
         BodyIs(5000)},
        {"chunked_body_cut_short",
         Served("/cutchunked?send=2000"),
         nullptr,
         {"Progress", "ConnLost text/plain 0 2000", "AnyError"},
         0,
         2000},
        {"404_with_page",
         Served("/status/404"),
         nullptr,
         {"Progress", "HTTPError 404", "AnyError"},
         44,
         44,
         [](Recorder& r, const RowContext&) {
             // 44 is the length of this page, so DataSize and BytesRead of the last progress event
             // are both 44.
             EXPECT_EQ(r.body, "<html><body><h1>Error 404</h1></body></html>");
         }},
        {"500_with_page",
         Served("/status/500"),
         nullptr,
         {"Progress", "HTTPError 500", "AnyError"},
         44,
         44,
         [](Recorder& r, const RowContext&) { EXPECT_TRUE(r.body.contains("Error 500")); }},
        {"redirect",
         Served("/redirect?to=/ok?len=100"),
         nullptr,
         {"Redirected /ok?len=100", "Progress", "Done application/octet-stream 100"},
         100,
         100,
         [](Recorder& r, const RowContext&) { EXPECT_FALSE(r.redirectedOnMain); }},
        {"redirect_loop",
         Served("/loop"),
         nullptr,
         {"Redirected /loop x11", "HTTPError 302", "AnyError"},
         -1,
         -1,
         [](Recorder& r, const RowContext&) { EXPECT_TRUE(r.body.isEmpty()); }},
        {"redirect_to_ftp_refused",
         Served("/redirect-ftp"),
         nullptr,
         {"Redirected ftp://127.0.0.1/x", "HTTPError 302", "AnyError"}},
        {"redirect_not_followed",
         Served("/redirect?to=/ok"),
         [](TWinHTTP& h, const RowContext&) {
             // With auto-redirect off, the 302 is the final answer. Its 5-byte body "moved" is
             // read and then reported as an HTTP error.
             h.InternetOptions.Include(TInternetOption::ioNoAutoRedirect);
         },
         {"Progress", "HTTPError 302", "AnyError"},
         5,
         5,
         [](Recorder& r, const RowContext&) { EXPECT_EQ(r.body, "moved"); }},
        {"401_without_handler",
         Served("/auth"),
         nullptr,
         {"Progress", "HTTPError 401", "AnyError"},
         25,
         25},
        {"401_with_retry",
         Served("/auth"),
         [](TWinHTTP& h, const RowContext& c) {
             Recorder* rec = c.recorder;
             // Setting credentials and `again` makes the component repeat the request. The second
             // answer carries the 13-byte body "welcome alice".
             h.OnPasswordRequest = [rec](TCustomWinHTTP* s, const QString& realm, bool& again) {
                 rec->Add("PasswordRequest " + realm.toStdString());
                 s->SetUsername(QStringLiteral("alice"));
                 s->SetPassword(QStringLiteral("secret"));
                 again = true;
             };
         },
         {"PasswordRequest Quillet test", "Progress", "Done text/plain 13"},
         13,
         13,
         [](Recorder& r, const RowContext&) { EXPECT_EQ(r.body, "welcome alice"); }},
        {"401_declined",
         Served("/auth"),
         [](TWinHTTP& h, const RowContext& c) {
             Recorder* rec = c.recorder;
             // `again` is left as it is, so no retry is made and the 401 page (25 bytes) is
             // reported.
             h.OnPasswordRequest = [rec](TCustomWinHTTP*, const QString& realm, bool&) {
                 rec->Add("PasswordRequest " + realm.toStdString());
             };
         },
         {"PasswordRequest Quillet test", "Progress", "HTTPError 401", "AnyError"},
         25,
         25},
        {"slow_drip",
         Served("/drip?len=2000&chunk=200&delay=60"),
         [](TWinHTTP& h, const RowContext&) { h.Timeouts.ReceiveTimeout = 3000; },
         {"Progress", "Done application/octet-stream 2000"},
         2000,
         2000,
         [](Recorder& r, const RowContext&) { EXPECT_GE(r.progressCount, 5); }},
        {"connection_refused",
         [](const RowContext&) {
             // Computed when the row runs, so the port is free at the moment of the request.
             return QStringLiteral("http://127.0.0.1:%1/ok").arg(ClosedPort());
         },
         nullptr,
         {"HostUnreachable", "AnyError"}},
        {"server_never_answers",
         Served("/silent"),
         ShortReceiveTimeout,
         {"HostUnreachable", "AnyError"}},
        {"body_stalls",
         Served("/silentbody?len=100000&send=1000"),
         ShortReceiveTimeout,
         {"Progress", "ConnLost application/octet-stream 100000 1000", "AnyError"},
         100000,
         1000},
        {"unknown_host", Literal("http://"), nullptr, {"HostUnreachable", "AnyError"}},
        {"file_URL",
         LocalFile("local.bin"),
         FromUser,
         {"Progress", "Done  7000"},
         7000,
         7000,
         BodyIs(7000)},
        {"missing_file_URL",
         LocalFile("none.bin"),
         FromUser,
         {"HTTPError 404", "AnyError"},
         -1,
         -1,
         [](Recorder& r, const RowContext&) {
             // A missing file still hands over a stream, only an empty one.
             EXPECT_FALSE(r.streamNull);
             EXPECT_TRUE(r.body.isEmpty());
         }},
        // A FIFO would block the worker in open(), beyond the reach of a stop request.
        {"FIFO_file_URL", LocalFile("fifo"), FromUser, {"HTTPError 404", "AnyError"}},
        // A URL that did not come from the user is fetched over http and https only.
        {"file_URL_from_a_server",
         LocalFile("local.bin"),
         nullptr,
         {"HostUnreachable", "AnyError"},
         -1,
         -1,
         [](Recorder& r, const RowContext&) { EXPECT_TRUE(r.body.isEmpty()); }},
        {"ftp_URL", Literal("ftp://127.0.0.1/x"), nullptr, {"HostUnreachable", "AnyError"}},
        // A redirect is the server's word: never to a local file, even for the user's URL.
        {"redirect_to_a_file_refused",
         Served("/redirect?to=file:///etc/passwd"),
         FromUser,
         {"Redirected file:///etc/passwd", "HTTPError 302", "AnyError"}},
        {"output_file",
         Served("/ok?len=10000"),
         ToOutFile,
         {"Progress", "Done application/octet-stream 10000 nostream"},
         10000,
         10000,
         [](Recorder&, const RowContext& c) {
             // The checks show that after success the body sits at the output name and no ".part"
             // file is left. After a cut-short body the opposite holds, in output_file_cut_short.
             QFile f(c.OutFile());
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             EXPECT_EQ(f.readAll(), Pattern(10000));
             EXPECT_FALSE(QFile::exists(c.OutFile() + ".part"));
         }},
        {"output_file_cut_short",
         Served("/cut?len=10000&send=5000"),
         ToOutFile,
         {"Progress", "ConnLost application/octet-stream 10000 5000", "AnyError"},
         10000,
         5000,
         [](Recorder&, const RowContext& c) {
             // The 5000 bytes that did arrive stay in the ".part" file.
             EXPECT_FALSE(QFile::exists(c.OutFile())); // nothing that looks complete
             QFile part(c.OutFile() + ".part");
             ASSERT_TRUE(part.open(QIODevice::ReadOnly));
             EXPECT_EQ(part.readAll(), Pattern(5000));
         }},
        {"output_file_on_404",
         Served("/status/404"),
         ToOutFile,
         {"Progress", "HTTPError 404", "AnyError"},
         44,
         44,
         NoOutFile},
        {"output_file_not_creatable_length_announced",
         Served("/ok?len=100"),
         ToUncreatableFile,
         {"AnyError", "OutputFileError"}},
        {"output_file_not_creatable_no_length",
         Served("/nolen?len=300"),
         ToUncreatableFile,
         {"Progress", "Done text/plain 300"},
         0,
         300,
         BodyIs(300)},
        {"bad_extra_header",
         Served("/ok"),
         [](TWinHTTP& h, const RowContext&) {
             // A header line with no colon fails the transfer before any progress, with the same
             // two events as an output file that cannot be created.
             h.AddHeaders = QStringList{QStringLiteral("no colon here")};
         },
         {"AnyError", "OutputFileError"}},
        // The worker's exception is reported first; completion then reports the state the
        // transfer had reached (request ready, no response, no output).
        {"exception_in_the_transfer_routine",
         Served("/ok"),
         [](TWinHTTP& h, const RowContext&) {
             // The handler runs on the worker, and the component catches what it throws. Together
             // with the completion report, this gives the collapsed "AnyError x2".
             h.OnBeforeSendRequest = [](TCustomWinHTTP*, void*) {
                 throw std::runtime_error("from a worker-thread handler");
             };
         },
         {"AnyError x2", "OutputFileError"}},
        {"header_info_interrupts", Served("/ok?len=10000"), StopAtHeaders, {"DoneInterrupted"}},
        // The worker does not wait for the answer: whatever of the body arrived meanwhile goes.
        {"header_info_interrupts_file_output",
         Served("/ok?len=10000"),
         [](TWinHTTP& h, const RowContext& c) {
             ToOutFile(h, c);
             StopAtHeaders(h, c);
         },
         {"DoneInterrupted"},
         -1,
         -1,
         NoOutFile},
    };
    return rows;
}

// Each test instance gets its own temporary folder, removed when the instance ends.
class HttpTable : public ::testing::TestWithParam<Row> {
protected:
    QTemporaryDir dir;
};

TEST_P(HttpTable, RaisesItsEventsInOrder) {
    const Row& row = GetParam();
    ASSERT_TRUE(dir.isValid());
    TWinHTTP h;
    // Direct access keeps proxy variables from the environment out of the table.
    // HttpRequest.Proxies sets http_proxy for a while.
    h.Proxy.AccessType = TWinHTTPAccessType::atDirect;
    Recorder rec;
    const RowContext context{dir.path(), &rec};
    QFile local(context.Out("local.bin"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write(Pattern(7000));
    local.close();
    // The FIFO has no writer, so opening it for reading would block. FIFO_file_URL expects the
    // component to report it as not found.
    ASSERT_EQ(::mkfifo(context.Out("fifo").toUtf8().constData(), 0600), 0);
    // Handlers are attached before the row's setup, so a setup can replace any of them or add its
    // own.
    rec.Attach(h);
    h.URL = row.url(context);
    if (row.setup)
        row.setup(h, context);
    ASSERT_TRUE(RunTransfer(h)) << "transfer did not end";
    EXPECT_EQ(rec.Events(), row.events);
    EXPECT_FALSE(rec.mainThreadEventOffMain);
    // The message reads front() only when the list is not empty, because gtest builds the message
    // only for a failing check.
    EXPECT_TRUE(rec.figureErrors.empty()) << rec.figureErrors.front();
    if (row.progressBytes >= 0) {
        EXPECT_EQ(rec.lastDataSize, row.progressDataSize);
        EXPECT_EQ(rec.lastBytesRead, row.progressBytes);
    } else {
        // Rows with no expected progress figures also assert that no progress event came at all.
        EXPECT_EQ(rec.progressCount, 0);
    }
    if (row.check)
        row.check(rec, context);
    // The component is idle again and can run the next transfer.
    EXPECT_FALSE(h.Busy());
}

INSTANTIATE_TEST_SUITE_P(EverySituation, HttpTable, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

TEST(HttpRequest, ProgressComesOncePerBufferBlock) {
    TWinHTTP h;
    Recorder rec;
    rec.Attach(h);
    h.URL = Url("/ok?len=10000");
    h.TransferBufferSize = 1000;
    ASSERT_TRUE(RunTransfer(h));
    // 10000 bytes in blocks of 1000 gives exactly 10 progress events, and the last one is at 100
    // percent.
    EXPECT_EQ(rec.progressCount, 10);
    EXPECT_EQ(rec.lastPercent, 100);
}

// The output file never goes through a link: by default it replaces whatever holds its name
// (a link itself, not its target); numbered, it leaves a taken name alone, a dangling link
// included, and SavedFileName tells the name it got.
TEST(HttpRequest, OutputFileNeverWritesThroughALink) {
    QTemporaryDir dir, outside;
    const QString victim = outside.filePath("victim");
    const QString missing = outside.filePath("missing");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("outside");
    }
    struct Case {
        const char* what;
        bool numbered;
        QString target;
        QString saved;
    };
    const Case cases[] = {
        {"replace a live link", false, victim, "a.bin"},
        {"numbered past a live link", true, victim, "a(1).bin"},
        {"numbered past a dangling link", true, missing, "a(1).bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is emptied for each case, so a.bin(1) or a.bin from an earlier case cannot
        // change the name given.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        // a.bin starts as a link to a file outside the folder, or to a name there that does not
        // exist.
        ASSERT_TRUE(QFile::link(c.target, dir.filePath("a.bin")));
        TWinHTTP h;
        Recorder rec;
        rec.Attach(h);
        h.URL = Url("/ok?len=5000");
        h.OutputFileName = dir.filePath("a.bin");
        h.OutputFileNumbered = c.numbered;
        ASSERT_TRUE(RunTransfer(h));
        EXPECT_EQ(rec.Events().back(), "Done application/octet-stream 5000 nostream");
        EXPECT_EQ(h.SavedFileName(), dir.filePath(c.saved));
        QFile saved(h.SavedFileName());
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), Pattern(5000));
        EXPECT_FALSE(QFileInfo(h.SavedFileName()).isSymLink());
        // Replacing turns a.bin into a regular file. Numbering leaves the link in place and writes
        // a(1).bin.
        EXPECT_EQ(QFileInfo(dir.filePath("a.bin")).isSymLink(), c.numbered);
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::ReadOnly));
        // The link's target keeps its contents, and the dangling target is never created.
        EXPECT_EQ(v.readAll(), "outside");
        EXPECT_FALSE(QFileInfo::exists(missing));
    }
}

// A body kept in memory stops at MaxMemoryBody, announced or not, and fails the transfer with
// a clear text; a body written to a file is not limited by it.
TEST(HttpRequest, MemoryBodyStopsAtItsLimit) {
    // The body is larger than the limit whether its length is announced, not sent, or sent in
    // chunks.
    for (const char* path :
         {"/ok?len=300000", "/nolen?len=300000", "/chunked?len=300000&chunk=7000"}) {
        SCOPED_TRACE(path);
        TWinHTTP h;
        Recorder rec;
        rec.Attach(h);
        h.URL = Url(path);
        h.MaxMemoryBody = 100000;
        ASSERT_TRUE(RunTransfer(h));
        // The transfer is settled here, so reading events without the lock races with nothing.
        ASSERT_EQ(rec.events.size(), 3u);
        EXPECT_EQ(rec.events[0], "Progress");
        EXPECT_EQ(rec.events[1].rfind("ConnLost ", 0), 0u) << rec.events[1];
        EXPECT_EQ(rec.events[2], "AnyError");
        // What was read up to the limit is still handed over, no more than 100000 bytes.
        EXPECT_LE(rec.body.size(), 100000);
        EXPECT_TRUE(h.LastErrorText().contains("larger than 100000 bytes"))
            << h.LastErrorText().toStdString();
    }
    QTemporaryDir dir;
    TWinHTTP h;
    Recorder rec;
    rec.Attach(h);
    h.URL = Url("/ok?len=300000");
    h.MaxMemoryBody = 100000;
    // With file output, the same limit does not apply and all 300000 bytes are saved.
    h.OutputFileName = dir.filePath("big.bin");
    ASSERT_TRUE(RunTransfer(h));
    EXPECT_EQ(rec.events.back(), "Done application/octet-stream 300000 nostream");
    EXPECT_EQ(QFileInfo(dir.filePath("big.bin")).size(), 300000);
}

// A look at a body's first bytes ends as a complete transfer, however the body is sent.
TEST(HttpRequest, StopAfterBytesEndsAsDone) {
    for (const char* path : {"/ok?len=300000", "/nolen?len=300000",
                             "/chunked?len=300000&chunk=7000", "/ok?len=5000"}) {
        SCOPED_TRACE(path);
        TWinHTTP h;
        Recorder rec;
        rec.Attach(h);
        h.URL = Url(path);
        h.StopAfterBytes = 65536;
        ASSERT_TRUE(RunTransfer(h));
        ASSERT_FALSE(rec.events.empty());
        EXPECT_EQ(rec.events.back().rfind("Done ", 0), 0u) << rec.events.back();
        // A body shorter than the limit comes whole. The others stop at exactly 65536 bytes and
        // still end as Done.
        const QByteArray expected =
            QByteArray(path).endsWith("5000") ? Pattern(5000) : Pattern(65536);
        EXPECT_EQ(rec.body, expected);
    }
}

// Text sent by the component, as the echo route reports it.
QByteArray Echo(const std::function<void(TWinHTTP&)>& setup) {
    // Runs one transfer to the echo route and returns its body. The server writes "method=",
    // "target=", one "h:name=value" line per header with the name in lower case, and ends with
    // "body=" and the request body.
    TWinHTTP h;
    h.Proxy.AccessType = TWinHTTPAccessType::atDirect;
    Recorder rec;
    rec.Attach(h);
    h.URL = Url("/echo");
    setup(h);
    EXPECT_TRUE(RunTransfer(h));
    return rec.body;
}

TEST(HttpRequest, MethodsHeadersAndQueries) {
    QByteArray e = Echo([](TWinHTTP&) {});
    EXPECT_TRUE(e.contains("method=GET\n")) << e.toStdString();
    // With nothing set, the Accept header is the default AcceptTypes text.
    EXPECT_TRUE(e.contains("h:accept=text/html, */*\n"));
    EXPECT_TRUE(e.endsWith("body="));

    e = Echo([](TWinHTTP& h) {
        // Setting POSTData turns the default method into POST with a form content type.
        h.POSTData = QStringLiteral("a=1&b=two");
        h.Agent = QStringLiteral("[Quenfold]");
        h.Referer = QStringLiteral("http://ref.example/");
        h.AddHeaders = QStringList{QStringLiteral("X-One: 1"), QStringLiteral("X-Two: 2")};
    });
    EXPECT_TRUE(e.contains("method=POST\n")) << e.toStdString();
    EXPECT_TRUE(e.contains("h:content-type=application/x-www-form-urlencoded\n"));
    EXPECT_TRUE(e.contains("h:user-agent=[Quenfold]\n"));
    EXPECT_TRUE(e.contains("h:referer=http://ref.example/\n"));
    EXPECT_TRUE(e.contains("h:x-one=1\nh:x-two=2\n"));
    EXPECT_TRUE(e.endsWith("body=a=1&b=two"));

    e = Echo([](TWinHTTP& h) {
        h.RequestMethod = TWinHTTPRequestMethod::rmGET;
        // An explicit GET wins over POSTData, so that text is not sent.
        h.POSTData = QStringLiteral("ignored");
    });
    EXPECT_TRUE(e.contains("method=GET\n"));

    // Query escapes are decoded and the query re-escaped by its own rules.
    e = Echo([](TWinHTTP& h) { h.URL = Url("/echo?q=a%20b&x=%26&c=%2A"); });
    // The %26 escape arrives decoded as a literal "&", while "a%20b" and "%2A" keep their escapes.
    EXPECT_TRUE(e.contains("target=/echo?q=a%20b&x=&&c=%2A\n")) << e.toStdString();

    // Without "://" the URL is taken as http.
    e = Echo(
        [](TWinHTTP& h) { h.URL = QStringLiteral("127.0.0.1:%1/echo").arg(g_server->Port()); });
    // The target path is all that is checked. The request reached the server over http.
    EXPECT_TRUE(e.contains("target=/echo\n"));
}

TEST(HttpRequest, PropertiesByName) {
    TWinHTTP h;
    // setProperty returns true only for properties declared to Qt's meta-object system, so these
    // names are part of the component's property interface.
    EXPECT_TRUE(h.setProperty("URL", QStringLiteral("http://example.test/")));
    EXPECT_TRUE(h.setProperty("Username", QStringLiteral("u")));
    EXPECT_TRUE(h.setProperty("WaitTimeout", 1500));
    EXPECT_EQ(h.URL, QStringLiteral("http://example.test/"));
    EXPECT_EQ(h.Username(), QStringLiteral("u"));
    EXPECT_EQ(h.WaitTimeout(), 1500);
    EXPECT_EQ(h.property("AcceptTypes").toString(), QStringLiteral("text/html, */*"));
    // 4096 is the block size that progress events follow when nothing else is set (see
    // ProgressComesOncePerBufferBlock).
    EXPECT_EQ(h.property("TransferBufferSize").toInt(), 4096);
}

TEST(HttpRequest, Ranges) {
    struct R {
        uint32_t start, end;
        int status;
        qint64 size, offset;
    };
    for (const R& r :
         {R{100, 199, 206, 100, 100}, R{100, 0, 206, 900, 100}, R{0, 0, 200, 1000, 0}}) {
        TWinHTTP h;
        Recorder rec;
        rec.Attach(h);
        h.URL = Url("/range");
        h.Range.StartRange = r.start;
        h.Range.EndRange = r.end;
        ASSERT_TRUE(RunTransfer(h));
        EXPECT_EQ(rec.Events(),
                  (std::vector<std::string>{"Progress", "Done application/octet-stream " +
                                                            std::to_string(r.size)}));
        EXPECT_EQ(rec.body, Pattern(r.size, r.offset));
    }
    // The header line as sent.
    const QByteArray e = Echo([](TWinHTTP& h) { h.Range.StartRange = 100; });
    // An open range is sent as "bytes=100-".
    EXPECT_TRUE(e.contains("h:range=bytes=100-\n")) << e.toStdString();
}

TEST(HttpRequest, HeaderInfoFigures) {
    TWinHTTP h;
    Recorder rec;
    rec.Attach(h);
    h.URL = Url("/headers");
    QString ct, lang, etag, raw;
    qint64 len = -1;
    int code = 0;
    TDateTime date = 0, modified = 0, expires = 0;
    bool onMain = false;
    h.OnHeaderInfo = [&](TCustomWinHTTP*, int c, const QString& r, const QString& t,
                         const QString& l, const QString&, qint64 n, const QString&, TDateTime d,
                         TDateTime m, TDateTime x, const QString& e, bool&) {
        // The header handler is expected on the main thread, unlike OnRedirected.
        onMain = OnMainThread();
        code = c, raw = r, ct = t, lang = l, len = n, date = d, modified = m, expires = x, etag = e;
    };
    ASSERT_TRUE(RunTransfer(h));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(ct, QStringLiteral("text/plain; charset=utf-8"));
    EXPECT_EQ(lang, QStringLiteral("en"));
    EXPECT_EQ(etag, QStringLiteral("\"abc123\""));
    EXPECT_EQ(len, 5);
    EXPECT_TRUE(raw.startsWith(QStringLiteral("HTTP/1.")));
    // All three date headers carry the same date, so each is compared with the same converted
    // value.
    const TDateTime want = HTTPDateToLocal(QStringLiteral("Sun, 06 Nov 1994 08:49:37 GMT"));
    EXPECT_NEAR(date, want, 1e-6);
    EXPECT_NEAR(modified, want, 1e-6);
    EXPECT_NEAR(expires, want, 1e-6);
}

TEST(HttpRequest, Proxies) {
    // atUseProxy: the request goes to the proxy as an absolute URI.
    {
        TWinHTTP h;
        Recorder rec;
        rec.Attach(h);
        h.URL = QStringLiteral("http://example.test/page");
        h.Proxy.AccessType = TWinHTTPAccessType::atUseProxy;
        h.Proxy.ProxyServer = QStringLiteral("127.0.0.1");
        h.Proxy.ProxyPort = g_server->Port();
        ASSERT_TRUE(RunTransfer(h));
        // The local server plays the proxy. Its answer shows that it received the absolute URI.
        EXPECT_EQ(rec.body, "via proxy http://example.test/page");
    }
    // 407 with a handler that supplies the proxy's credentials.
    {
        TWinHTTP h;
        Recorder rec;
        rec.Attach(h);
        h.URL = QStringLiteral("http://example.test/proxyauth");
        h.Proxy.AccessType = TWinHTTPAccessType::atUseProxy;
        h.Proxy.ProxyServer = QStringLiteral("127.0.0.1");
        h.Proxy.ProxyPort = g_server->Port();
        // The handler fills in the proxy's user and password and asks for a retry. The 39-byte
        // body that follows is the proxy's welcome.
        h.OnProxyAuthenticationRequest = [&rec](TCustomWinHTTP*, QString& user, QString& pass,
                                                bool& again) {
            rec.Add("ProxyAuth");
            user = QStringLiteral("bob");
            pass = QStringLiteral("pw");
            again = true;
        };
        ASSERT_TRUE(RunTransfer(h));
        EXPECT_EQ(rec.Events(),
                  (std::vector<std::string>{"ProxyAuth", "Progress", "Done text/plain 39"}));
    }
    // atPreconfig follows the proxy environment variables; atDirect ignores them.
    qputenv("http_proxy", Url("").toUtf8());
    // Both spellings of no_proxy are cleared, so nothing exempts the host from http_proxy.
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    {
        TWinHTTP h;
        Recorder rec;
        rec.Attach(h);
        // No access type is set here, and the request still goes to the proxy named in http_proxy.
        h.URL = QStringLiteral("http://example.test/env");
        ASSERT_TRUE(RunTransfer(h));
        EXPECT_EQ(rec.body, "via proxy http://example.test/env");
    }
    // The variable now points at a port where nothing listens, so a request that used it would
    // fail. The direct transfer below succeeds.
    qputenv("http_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(ClosedPort()));
    {
        TWinHTTP h;
        Recorder rec;
        rec.Attach(h);
        h.URL = Url("/ok?len=10");
        h.Proxy.AccessType = TWinHTTPAccessType::atDirect;
        ASSERT_TRUE(RunTransfer(h));
        EXPECT_EQ(rec.Events(),
                  (std::vector<std::string>{"Progress", "Done application/octet-stream 10"}));
    }
    // Cleared at the end so later tests see no proxy variable.
    qunsetenv("http_proxy");
}

// ---- Hand-over rules --------------------------------------------------------------------

TEST(HttpHandOver, StartWhileRunningIsRefused) {
    TWinHTTP h;
    Recorder rec;
    rec.Attach(h);
    h.URL = Url("/drip?len=400&chunk=100&delay=50");
    ASSERT_TRUE(h.StartTransfer());
    h.URL = Url("/ok?len=5");
    // The running transfer refuses a second start. It finishes with the 400 bytes of the URL it
    // began with, even though URL was changed meanwhile.
    EXPECT_FALSE(h.StartTransfer());
    ASSERT_TRUE(WaitUntil([&] { return !h.Busy(); }, "!h.Busy()"));
    EXPECT_EQ(rec.Events().back(), "Done application/octet-stream 400");
}

TEST(HttpHandOver, RestartFromOutcomeEvents) {
    // From OnDone after a memory transfer: this instance refuses, another one starts.
    TWinHTTP a, b;
    Recorder recB;
    recB.Attach(b);
    b.URL = Url("/ok?len=20");
    int sameResult = -1, otherResult = -1;
    a.URL = Url("/ok?len=10");
    a.OnDone = [&](TCustomWinHTTP*, const QString&, qint64, QIODevice*) {
        // StartTransfer's bool is stored as an int, so -1 means "not called yet". Inside this
        // OnDone, a starts nothing (0) while b starts (1).
        sameResult = a.StartTransfer();
        otherResult = b.StartTransfer();
    };
    ASSERT_TRUE(a.StartTransfer());
    ASSERT_TRUE(WaitUntil([&] { return otherResult >= 0 && !a.Busy() && !b.Busy(); },
                          "otherResult >= 0 && !a.Busy() && !b.Busy()"));
    EXPECT_EQ(sameResult, 0);
    EXPECT_EQ(otherResult, 1);
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(recB.Events().back(), "Done application/octet-stream 20");
    // After the completion has returned (a posted call), the same instance starts again.
    int later = -1;
    // The queued call runs only after the OnDone handler has returned, and by then a accepts a new
    // start.
    QMetaObject::invokeMethod(
        &a, [&] { later = a.StartTransfer(); }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitUntil([&] { return later >= 0; }, "later >= 0"));
    EXPECT_EQ(later, 1);
    ASSERT_TRUE(WaitUntil([&] { return !a.Busy(); }, "!a.Busy()"));

    // Refused from OnHTTPError and OnAnyError; accepted from OnDone after file output and
    // from OnDoneInterrupted.
    TWinHTTP c;
    c.URL = Url("/status/404");
    std::vector<int> results;
    c.OnHTTPError = [&](TCustomWinHTTP*, int, QIODevice*) { results.push_back(c.StartTransfer()); };
    c.OnAnyError = [&](TCustomWinHTTP*) { results.push_back(c.StartTransfer()); };
    ASSERT_TRUE(RunTransfer(c));
    // Both outcome handlers of the 404 transfer refuse a restart.
    EXPECT_EQ(results, (std::vector<int>{0, 0}));

    QTemporaryDir dir;
    TWinHTTP d;
    d.URL = Url("/ok?len=10");
    d.OutputFileName = dir.filePath("f.bin");
    int fromFileDone = -1;
    int dones = 0;
    d.OnDone = [&](TCustomWinHTTP*, const QString&, qint64, QIODevice*) {
        // Only the first completion restarts, so the second Done ends the chain with dones at 2.
        if (++dones == 1) {
            d.OutputFileName = dir.filePath("g.bin");
            fromFileDone = d.StartTransfer(); // the finishing worker is replaced
        }
    };
    ASSERT_TRUE(d.StartTransfer());
    ASSERT_TRUE(WaitUntil([&] { return dones == 2 && !d.Busy(); }, "dones == 2 && !d.Busy()"));
    EXPECT_EQ(fromFileDone, 1);
    EXPECT_TRUE(QFile::exists(dir.filePath("f.bin")));
    EXPECT_TRUE(QFile::exists(dir.filePath("g.bin")));

    TWinHTTP e;
    e.URL = Url("/ok?len=10");
    int fromInterrupted = -1, interrupts = 0;
    e.OnHeaderInfo = [&](TCustomWinHTTP*, int, const QString&, const QString&, const QString&,
                         const QString&, qint64, const QString&, TDateTime, TDateTime, TDateTime,
                         const QString&, bool& cont) { cont = false; };
    e.OnDoneInterrupted = [&](TCustomWinHTTP*) {
        // The restart is stopped at its headers too, so it raises a second OnDoneInterrupted. Only
        // the first one restarts.
        if (++interrupts == 1)
            fromInterrupted = e.StartTransfer();
    };
    ASSERT_TRUE(e.StartTransfer());
    ASSERT_TRUE(
        WaitUntil([&] { return interrupts == 2 && !e.Busy(); }, "interrupts == 2 && !e.Busy()"));
    EXPECT_EQ(fromInterrupted, 1);
}

TEST(HttpHandOver, CooperativeAbortInTheReceiveLoop) {
    QTemporaryDir dir;
    for (const bool deleteFile : {false, true}) {
        SCOPED_TRACE(deleteFile ? "delete file" : "keep file");
        TWinHTTP h;
        Recorder rec;
        rec.Attach(h);
        h.URL = Url("/silentbody?len=100000&send=3000");
        h.OutputFileName = dir.filePath("a.bin");
        // Blocks of 1000 make the 3000 sent bytes arrive as several progress events, and the abort
        // is asked for from the first one.
        h.TransferBufferSize = 1000;
        bool asked = false;
        h.OnProgress = [&](TCustomWinHTTP*, const QString&, qint64, qint64, int, int, uint8_t,
                           float, QIODevice*) {
            rec.Add("Progress");
            if (!asked) {
                asked = true;
                // The second argument is false: the worker notices the stop in its receive loop,
                // and the Aborted event is handed over later.
                h.AbortTransfer(deleteFile, false);
            }
        };
        ASSERT_TRUE(h.StartTransfer());
        ASSERT_TRUE(
            WaitUntil([&] { return !rec.Events().empty() && rec.Events().back() == "Aborted"; },
                      "!rec.Events().empty() && rec.Events().back() == \"Aborted\""));
        ASSERT_TRUE(WaitSettled());
        EXPECT_EQ(rec.Events(), (std::vector<std::string>{"Progress", "Aborted"}));
        // The final name never appears. The ".part" file stays only when deleting was not asked
        // for.
        EXPECT_FALSE(QFile::exists(dir.filePath("a.bin")));
        EXPECT_EQ(QFile::exists(dir.filePath("a.bin.part")), !deleteFile);
        QFile::remove(dir.filePath("a.bin.part")); // a kept file is never written over
        EXPECT_TRUE(h.Busy());                     // until the next start
        h.URL = Url("/ok?len=10");
        h.OutputFileName.clear();
        // The test's own OnProgress captures `asked`, so it is cleared before the instance is
        // reused.
        h.OnProgress = nullptr;
        ASSERT_TRUE(RunTransfer(h));
        EXPECT_EQ(rec.Events().back(), "Done application/octet-stream 10");
    }
}

TEST(HttpHandOver, AbortWhileTheServerIsSilent) {
    // Cooperative: the worker notices the stop although no byte arrives.
    WatchedHttp h;
    Recorder rec;
    rec.Attach(h);
    h.URL = Url("/silent");
    ASSERT_TRUE(h.StartTransfer());
    // Waiting for the request to go out means the abort hits the worker while it waits for the
    // silent server, not before it connects.
    ASSERT_TRUE(WaitUntil([&] { return h.sent.load(); }, "the request to go out"));
    h.AbortTransfer();
    ASSERT_TRUE(WAIT_UNTIL(!rec.Events().empty()));
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(rec.Events(), std::vector<std::string>{"Aborted"});

    // Forced: OnAborted comes before AbortTransfer returns, nothing afterwards.
    WatchedHttp f;
    Recorder recF;
    recF.Attach(f);
    f.URL = Url("/silent");
    ASSERT_TRUE(f.StartTransfer());
    ASSERT_TRUE(WaitUntil([&] { return f.sent.load(); }, "the request to go out"));
    // Forced abort: OnAborted runs inside this call, and Busy() is already false when it returns.
    f.AbortTransfer(false, true);
    EXPECT_EQ(recF.Events(), std::vector<std::string>{"Aborted"});
    EXPECT_FALSE(f.Busy());
    ASSERT_TRUE(WaitSettled());
    // Settling adds nothing, so the forced abort also drops anything the worker would still hand
    // over.
    EXPECT_EQ(recF.Events(), std::vector<std::string>{"Aborted"});

    // A stop right after the start is not lost: the worker stops at its first check point.
    TWinHTTP at;
    Recorder recA;
    recA.Attach(at);
    at.URL = Url("/ok?len=10");
    ASSERT_TRUE(at.StartTransfer());
    at.AbortTransfer();
    ASSERT_TRUE(WAIT_UNTIL(!recA.Events().empty()));
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(recA.Events(), std::vector<std::string>{"Aborted"});

    // Without a transfer, nothing happens.
    TWinHTTP idle;
    Recorder recI;
    recI.Attach(idle);
    // Both forms of abort on an idle instance raise no event.
    idle.AbortTransfer(true, true);
    idle.AbortTransfer();
    ASSERT_TRUE(WaitSettled());
    EXPECT_TRUE(recI.Events().empty());
}

TEST(HttpHandOver, ForcedAbortDuringFileOutputDeletesThePartialFile) {
    QTemporaryDir dir;
    TWinHTTP h;
    Recorder rec;
    rec.Attach(h);
    h.URL = Url("/silentbody?len=100000&send=3000");
    h.OutputFileName = dir.filePath("b.bin");
    ASSERT_TRUE(h.StartTransfer());
    ASSERT_TRUE(WaitUntil([&] { return rec.progressCount > 0; }, "rec.progressCount > 0"));
    // The progress hand-over must have run first, so the event list at the abort is exactly
    // Progress and then Aborted.
    ASSERT_TRUE(WaitUntil([] { return PendingHandovers() == 0; }, "the progress to be delivered"));
    // A forced abort with delete removes the partial output before it returns, as the next checks
    // show.
    h.AbortTransfer(true, true);
    EXPECT_EQ(rec.Events(), (std::vector<std::string>{"Progress", "Aborted"}));
    EXPECT_FALSE(QFile::exists(dir.filePath("b.bin")));
    EXPECT_FALSE(QFile::exists(dir.filePath("b.bin.part")));
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(rec.Events(), (std::vector<std::string>{"Progress", "Aborted"}));
}

TEST(HttpHandOver, WaitingStartAndItsTimeout) {
    TWinHTTP h;
    Recorder rec;
    rec.Attach(h);
    h.URL = Url("/drip?len=300&chunk=100&delay=100");
    // A waiting start runs the outcome events before it returns, so they can be checked right
    // after.
    EXPECT_TRUE(h.StartTransfer(true)); // returns after completion
    EXPECT_EQ(rec.Events().back(), "Done application/octet-stream 300");
    EXPECT_FALSE(h.WaitThread()); // restored

    // The wait times out while the server is silent; TerminateThread left true ends it.
    TWinHTTP s;
    Recorder recS;
    recS.Attach(s);
    int expired = 0;
    s.OnWaitTimeoutExpired = [&](TCustomWinHTTP*, bool&) { ++expired; };
    s.URL = Url("/silent");
    // The wait gives up after 400 while the server never answers. OnWaitTimeoutExpired is called
    // once, the start returns false, and no transfer event follows.
    s.SetWaitTimeout(400);
    EXPECT_FALSE(s.StartTransfer(true));
    EXPECT_EQ(expired, 1);
    ASSERT_TRUE(WaitSettled());
    EXPECT_TRUE(recS.Events().empty());
    EXPECT_FALSE(s.Busy());
    s.URL = Url("/ok?len=10");
    ASSERT_TRUE(RunTransfer(s)); // idle again
    EXPECT_EQ(recS.Events().back(), "Done application/octet-stream 10");

    // A retry the password handler asks for belongs to the same waiting start.
    TWinHTTP a;
    Recorder recA;
    recA.Attach(a);
    a.URL = Url("/auth");
    // The retry runs inside the same waiting start, so that start returns true only after the
    // second request's Done.
    a.OnPasswordRequest = [](TCustomWinHTTP* sender, const QString&, bool& again) {
        sender->SetUsername(QStringLiteral("alice"));
        sender->SetPassword(QStringLiteral("secret"));
        again = true;
    };
    EXPECT_TRUE(a.StartTransfer(true));
    EXPECT_EQ(recA.Events(), (std::vector<std::string>{"Progress", "Done text/plain 13"}));
    EXPECT_EQ(recA.body, "welcome alice");
}

TEST(HttpHandOver, DestroyingTheComponentMidTransferRaisesNothing) {
    Recorder rec;
    {
        TWinHTTP h;
        rec.Attach(h);
        h.URL = Url("/silentbody?len=100000&send=3000");
        ASSERT_TRUE(h.StartTransfer());
        // The transfer is still running when the scope ends, so the component is destroyed
        // mid-transfer.
        ASSERT_TRUE(WaitUntil([&] { return rec.progressCount > 0; }, "rec.progressCount > 0"));
    }
    // The events seen at destruction are the last ones. The recorder outlives the component, and
    // settling must add nothing to it.
    const auto seen = rec.Events();
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(rec.Events(), seen);
}

} // namespace
