// Downloads one large body from the local test server to a file, with TWinHTTP and with the
// curl program, in the same run and alternating, and reports throughput and peak memory.
//
//   bench_net_download [--size BYTES] [--rounds N] [--dir DIR] [--progress]
//
// The body comes from a small server thread inside this program that writes it in 4 MiB
// blocks, so that the server is never what limits the transfer (python's http.server was, on
// a busy machine). curl's peak memory is taken by /usr/bin/time (a child spawned from this
// process would inherit its peak figure at exec).
//
// --progress installs an OnProgress handler (one hand-over to the main thread per block of
// TransferBufferSize bytes, 256 KiB here), to show that cost separately.

#include "WinHTTP.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so that time and curl inherit this process's environment.
extern char** environ;

namespace {

// Serves `size` bytes to every request on 127.0.0.1 until stopped.
class BodyServer {
public:
    // Port 0 from the zeroed address lets the kernel pick a free loopback port, which getsockname
    // reads back; the thread starts only after port_ is set.
    explicit BodyServer(qint64 size) : size_(size) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    // stop_ is set before shutdown and close, so an accept woken by them returns below zero and
    // Loop ends before the join.
    ~BodyServer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int Port() const { return port_; }

private:
    // Serves one connection at a time: it reads until the blank line ending the headers or until
    // the peer stops sending, ignores what was asked, and always answers 200 with the full body.
    // Connection: close makes each client open a new connection.
    void Loop() {
        std::vector<char> block(4 << 20, 'q');
        while (!stop_) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                break;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, size_t(n));
            }
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                     "Content-Length: " +
                                     std::to_string(size_) + "\r\nConnection: close\r\n\r\n";
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the process.
            bool ok = send(c, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
            // A partial send subtracts only the bytes sent, and the next send starts again at the
            // block's start; every byte is 'q', so the offset does not matter. With full sends, 1
            // GiB takes 256 blocks of 4 MiB.
            for (qint64 left = size_; ok && left > 0;) {
                const size_t step = size_t(std::min<qint64>(left, qint64(block.size())));
                const ssize_t n = send(c, block.data(), step, MSG_NOSIGNAL);
                ok = n > 0;
                left -= ok ? n : 0;
            }
            close(c);
        }
    }

    qint64 size_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Outcome of one download; ok stays false unless its checks pass.
struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// ru_maxrss is in kilobytes on Linux and is a high-water mark over the process's whole life, so it
// never goes down.
long SelfPeakKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// /usr/bin/time -f %M writes curl's peak RSS in KiB to timeFile, and the elapsed time includes
// time's own start. Only the last line is parsed, so any lines written before the figure are
// skipped; peakKiB stays 0 when the file cannot be read.
Run RunCurl(const QString& url, const QString& out, const QString& timeFile) {
    Run r;
    const QByteArray u = url.toUtf8(), o = out.toUtf8(), tf = timeFile.toUtf8();
    char* argv[] = {const_cast<char*>("/usr/bin/time"),
                    const_cast<char*>("-f"),
                    const_cast<char*>("%M"),
                    const_cast<char*>("-o"),
                    const_cast<char*>(tf.constData()),
                    const_cast<char*>("curl"),
                    const_cast<char*>("-s"),
                    const_cast<char*>("-o"),
                    const_cast<char*>(o.constData()),
                    const_cast<char*>(u.constData()),
                    nullptr};
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/time", nullptr, nullptr, argv, environ) != 0)
        return r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.seconds = double(t.nsecsElapsed()) / 1e9;
    QFile f(timeFile);
    if (f.open(QIODevice::ReadOnly))
        r.peakKiB = f.readAll().trimmed().split('\n').last().toLong();
    // Success needs a normal exit with status 0 from time, which passes on curl's status.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Pumps the event loop until OnDone or OnAnyError fires; success needs exactly size bytes
// reported. The peak is this process's lifetime high-water mark, so it also covers earlier rounds
// and the server thread.
Run RunOurs(const QString& url, const QString& out, bool progress, qint64 size) {
    Run r;
    TWinHTTP http;
    http.URL = url;
    http.OutputFileName = out;
    http.Proxy.AccessType = TWinHTTPAccessType::atDirect;
    bool done = false, failed = false;
    qint64 received = 0;
    http.OnDone = [&](TCustomWinHTTP*, const QString&, qint64 n, QIODevice*) {
        received = n;
        done = true;
    };
    http.OnAnyError = [&](TCustomWinHTTP*) { failed = true; };
    // The handler is empty, so only the hand-over per 256 KiB block is measured: 4096 calls for 1
    // GiB.
    if (progress) {
        http.TransferBufferSize = 256 * 1024;
        http.OnProgress = [](TCustomWinHTTP*, const QString&, qint64, qint64, int, int, uint8_t,
                             float, QIODevice*) {};
    }
    QElapsedTimer t;
    t.start();
    http.StartTransfer(false);
    while (!done && !failed)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    r.seconds = double(t.nsecsElapsed()) / 1e9;
    r.peakKiB = SelfPeakKiB();
    r.ok = done && received == size;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Default body is 1 GiB.
    qint64 size = qint64(1) << 30;
    int rounds = 3;
    QString dirPath;
    bool progress = false;
    const QStringList args = app.arguments();
    // An unknown argument, or a flag without its value, prints usage and exits with 2.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size())
            size = args[++i].toLongLong();
        else if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = args[++i].toInt();
        else if (args[i] == "--dir" && i + 1 < args.size())
            dirPath = args[++i];
        else if (args[i] == "--progress")
            progress = true;
        else {
            std::fprintf(stderr, "usage: %s [--size BYTES] [--rounds N] [--dir DIR] [--progress]\n",
                         argv[0]);
            return 2;
        }
    }
    // QTemporaryDir replaces XXXXXX with random characters and deletes the folder and its files on
    // exit.
    QTemporaryDir tmp(dirPath.isEmpty() ? QDir::tempPath() + "/bench-net-XXXXXX"
                                        : dirPath + "/bench-net-XXXXXX");
    if (!tmp.isValid()) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        return 1;
    }

    BodyServer server(size);
    const QString url = QStringLiteral("http://127.0.0.1:%1/big").arg(server.Port());
    // Taken before any download, to show how much the downloads add to this process's peak.
    const long basePeak = SelfPeakKiB();

    std::printf("body %lld bytes, %d rounds, OnProgress %s\n", static_cast<long long>(size), rounds,
                progress ? "on (256 KiB blocks)" : "off");
    std::vector<double> ours, theirs;
    long ourPeak = 0, curlPeak = 0;
    bool allOk = true;
    for (int round = 0; round < rounds; ++round) {
        const QString a = tmp.filePath("ours.bin"), b = tmp.filePath("curl.bin");
        // Alternate who goes first, so that neither always meets the other's disk writeback.
        Run o, c;
        bool oSize = false, cSize = false;
        for (int k = 0; k < 2; ++k) {
            // Round 0: k == 0 matches the even round, so ours runs first; round 1 puts curl first,
            // and so on.
            if ((k == 0) == (round % 2 == 0)) {
                o = RunOurs(url, a, progress, size);
                // The size is checked before removing the file, so the disk holds at most one body
                // at a time.
                oSize = QFile(a).size() == size;
                QFile::remove(a);
            } else {
                c = RunCurl(url, b, tmp.filePath("time.txt"));
                cSize = QFile(b).size() == size;
                QFile::remove(b);
            }
        }
        // A failure makes the exit code 1 but does not stop the remaining rounds.
        allOk = allOk && o.ok && oSize && c.ok && cSize;
        ours.push_back(o.seconds);
        theirs.push_back(c.seconds);
        ourPeak = std::max(ourPeak, o.peakKiB);
        curlPeak = std::max(curlPeak, c.peakKiB);
        // MiB/s is size / 1048576 / seconds: 1 GiB in 2 s gives 512 MiB/s.
        std::printf("round %d: TWinHTTP %.3f s (%.0f MiB/s)%s   curl %.3f s (%.0f MiB/s)%s\n",
                    round + 1, o.seconds, double(size) / 1048576.0 / o.seconds,
                    o.ok && oSize ? "" : " FAILED", c.seconds, double(size) / 1048576.0 / c.seconds,
                    c.ok && cSize ? "" : " FAILED");
        std::fflush(stdout);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    // The upper middle for even counts. Since time is the inverse of throughput, cMed / oMed is
    // ours over curl's throughput: curl 1.0 s and ours 1.1 s gives 0.909, just over the goal.
    const double oMed = ours[ours.size() / 2], cMed = theirs[theirs.size() / 2];
    std::printf(
        "median: TWinHTTP %.0f MiB/s, curl %.0f MiB/s, ratio ours/curl %.3f (goal >= 0.9)\n",
        double(size) / 1048576.0 / oMed, double(size) / 1048576.0 / cMed, cMed / oMed);
    std::printf(
        "peak RSS: this process %ld KiB (%ld KiB before the first download), curl %ld KiB\n",
        ourPeak, basePeak, curlPeak);
    return allOk ? 0 : 1;
}
