/*
 * Runs the download command without a window: it parses options and links from the arguments,
 * checks each link the way pasted links are checked, then hands the links not yet done to a
 * TDownloadRun, which reports through TerminalView. A TRunJournal built from the links, the
 * quality option and the folder records each saved link. The same command after an interrupted run
 * therefore skips what was already downloaded. TerminalView's origin list maps the run's shortened
 * list back to command-line positions for numbering and for the journal. The function pumps the Qt
 * event loop until the view reports the end, then picks the exit code from the interrupt state and
 * the success count.
 */
#include "download_command.h"

#include "CliInterrupt.h"
#include "DownloadRun.h"
#include "FFLoad.h"
#include "Paths.h"
#include "RunJournal.h"
#include "Settings.h"
#include "SleepInhibitor.h"
#include "UrlList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <csignal>
#include <cstdio>

namespace quillet {

namespace {

// Converts to the local 8-bit encoding and flushes at once, so progress on stderr and results on
// stdout appear on a terminal in the order they were printed.
void Print(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

const char* kUsage =
    "usage: quillet-cli download [--prefer|--no-prefer] [--connections N] [--output DIR]\n"
    "                            [--restart] URL...\n"
    "  Downloads each video link (http://www.youtube.com/watch?v=...) into DIR (default: the\n"
    "  current folder). --prefer (the default) tries the preferred quality formats in the\n"
    "  order 18, 35, 22, 6, 13, 17, 34, 37; --no-prefer takes the default stream (format 5).\n"
    "  Other http and https links are downloaded when they lead to a media file, or copied\n"
    "  into an MP4 (or MKV) file when they lead to an HLS playlist or a DASH manifest:\n"
    "  --prefer takes the variant of the highest bandwidth, --no-prefer the first one.\n"
    "  --connections N fetches N segments of a playlist at once (1 to 16, default 4).\n"
    "  The site is reached through the usual proxy variables (http_proxy, no_proxy).\n"
    "  The same command after an interrupted run continues it: the links downloaded then are\n"
    "  kept and a cut direct download resumes; --restart downloads every link again.\n";

// The links given on the command line, checked like pasted links; refused ones are named.
struct ArgRows : TUrlRows {
    // The accepted links in the order given, filled and trimmed only through the TUrlRows
    // overrides below.
    QStringList rows;
    int Count() const override { return int(rows.size()); }
    QString Caption(int row) const override { return rows.at(row); }
    void Append(const QString& link) override { rows << link; }
    void RemoveAt(int row) override { rows.removeAt(row); }
};

// Any text AddLink puts to the prompt counts as one refused link and is printed; the command exits
// with 2 after all arguments if any was counted.
struct ArgPrompt : TUrlPrompt {
    int refused = 0;
    bool OkCancel(const QString& text) override {
        ++refused;
        Print(stderr,
              QStringLiteral("quillet-cli: %1\n").arg(QString(text).replace("\n\r\n\r", ": ")));
        return true;
    }
};

// One progress bar per link on the terminal, then a line with its outcome.
class TerminalView : public TDownloadView {
public:
    // A copy of the rows is kept so LinkEnded can still name a link whose row has changed.
    void ResetRows(const QList<TDownloadRow>& rows) override { rows_ = rows; }
    void UpdateRow(int index, const TDownloadRow& row) override {
        rows_[index] = row;
        if (row.Status != QLatin1String(kStatusDownloading))
            return;
        // Progress is a text ending in one character that is chopped before parsing, e.g. "42%"
        // gives 42; a text that does not parse gives 0.
        const int percent = row.Progress.chopped(1).toInt();
        // Throttles redraws: the same percentage within 250 ms is skipped, while a new percentage
        // is drawn at once.
        if (percent == lastPercent_ && lastDraw_.isValid() && lastDraw_.elapsed() < 250)
            return;
        lastPercent_ = percent;
        lastDraw_.start();
        // The bar has 25 cells of 4 percent each: 42 gives 10 '#' and 15 '.'.
        const int filled = percent / 4;
        // The leading carriage return rewrites the same terminal line for each update.
        Print(stderr, QStringLiteral("\r[%1/%2] %3 [%4%5] %6% %7 %8 ")
                          .arg(Number(index))
                          .arg(Count())
                          .arg(Shorten(row.Name), QString(filled, u'#'), QString(25 - filled, u'.'))
                          .arg(percent, 3)
                          .arg(row.Size, row.Speed));
        // Marks that the cursor sits on a bar line, so LinkEnded and RunEnded end it with a
        // newline before printing.
        drawn_ = true;
    }
    void SetLabel(TDownloadLabel, const QString&) override {}
    void SetProgressPosition(int) override {}
    void LinkEnded(int index, bool succeeded, const QString& file) override {
        if (drawn_)
            Print(stderr, QStringLiteral("\n"));
        drawn_ = false;
        // Resetting the last percentage lets the next link's first update draw at once.
        lastPercent_ = -1;
        const TDownloadRow& row = rows_[index];
        if (succeeded)
            Print(stdout, QStringLiteral("[%1/%2] %3 %4 (%5)\n")
                              .arg(Number(index))
                              .arg(Count())
                              .arg(QLatin1String(kStatusFinish), file, Figures()));
        else
            Print(stdout, QStringLiteral("[%1/%2] %3 %4\n")
                              .arg(Number(index))
                              .arg(Count())
                              .arg(QLatin1String(kLinkFailed), row.Name));
    }
    void RunEnded(int total, int succeeded) override {
        if (drawn_)
            Print(stderr, QStringLiteral("\n"));
        // Links the interrupted run finished are added so the summary covers the whole command,
        // e.g. 2 earlier plus a run of 3 with 3 successes gives 5 and 5.
        total += earlier;
        succeeded += earlier;
        Print(stdout, QStringLiteral("Total files: %1  Successed: %2  Failed: %3\n")
                          .arg(total)
                          .arg(succeeded)
                          .arg(total - succeeded));
        // Ends the wait loop in RunDownloadCommand.
        ended = true;
    }

    TDownloadRun* run = nullptr;
    bool ended = false;
    // A continued run: the links of the whole command (origin: each of the run's links' place
    // among them) and how many of them the interrupted run downloaded.
    QList<int> origin;
    int links = 0;
    int earlier = 0;

private:
    // Falls back to the run's own index when origin has no entry; for a continued run with link 0
    // done, origin is [1, 2] and run index 0 is shown as 2.
    int Number(int index) const { return origin.value(index, index) + 1; }
    // The command's link count, or the row count when that is larger, e.g. when links was never
    // set.
    int Count() const { return std::max(links, int(rows_.size())); }
    static QString Shorten(const QString& s) {
        return s.size() <= 32 ? s : s.left(29) + QStringLiteral("...");
    }
    QString Figures() const {
        // Without a run pointer the figures are zeros; MB/s divides by 1048576 per MB, so 5242880
        // bytes in 2 s shows 2.5.
        const double seconds = run ? run->LastStreamSeconds() : 0;
        const qint64 bytes = run ? run->LastStreamBytes() : 0;
        return QStringLiteral("%1 bytes in %2 s, %3 MB/s")
            .arg(bytes)
            .arg(seconds, 0, 'f', 3)
            .arg(seconds > 0 ? double(bytes) / 1048576.0 / seconds : 0.0, 0, 'f', 1);
    }
    QList<TDownloadRow> rows_;
    int lastPercent_ = -1;
    QElapsedTimer lastDraw_;
    bool drawn_ = false;
};

} // namespace

// Options are read in order and a later one overrides an earlier one: "--prefer --no-prefer" ends
// with no-prefer.
int RunDownloadCommand(const QStringList& args) {
    TSettings settings; // the defaults: the user's window settings are not touched
    QString output = QDir::currentPath();
    ArgRows links;
    ArgPrompt prompt;
    bool restart = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--prefer")) {
            settings.preferYouTubeQuality = true;
        } else if (a == QLatin1String("--no-prefer")) {
            settings.preferYouTubeQuality = false;
        } else if (a == QLatin1String("--output") || a == QLatin1String("-o")) {
            if (i + 1 >= args.size()) {
                Print(stderr, QStringLiteral("quillet-cli: --output needs a folder\n%1")
                                  .arg(QLatin1String(kUsage)));
                return 2;
            }
            output = args[++i];
        } else if (a == QLatin1String("--connections")) {
            bool ok = false;
            // A missing value leaves ok false and is reported like a bad number; a good value is
            // consumed by the ++i below.
            const int n = i + 1 < args.size() ? args[i + 1].toInt(&ok) : 0;
            if (!ok || n < 1 || n > kMaxPlaylistConnections) {
                Print(stderr, QStringLiteral("quillet-cli: --connections needs a number from 1 "
                                             "to %1\n%2")
                                  .arg(kMaxPlaylistConnections)
                                  .arg(QLatin1String(kUsage)));
                return 2;
            }
            settings.playlistConnections = n;
            ++i;
        } else if (a == QLatin1String("--restart")) {
            restart = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            Print(stdout, QLatin1String(kUsage));
            return 0;
        } else if (a.startsWith(QLatin1String("--"))) {
            Print(
                stderr,
                QStringLiteral("quillet-cli: unknown option %1\n%2").arg(a, QLatin1String(kUsage)));
            return 2;
        } else {
            AddLink(links, prompt, a);
        }
    }
    // Refused links stop the command only after all arguments are checked, so every refusal is
    // named first.
    if (prompt.refused > 0)
        return 2;
    if (links.rows.isEmpty()) {
        Print(stderr,
              QStringLiteral("quillet-cli: no video links given\n%1").arg(QLatin1String(kUsage)));
        return 2;
    }
    // mkpath creates missing parents; the isDir check catches an existing file of that name.
    if (!QDir().mkpath(output) || !QFileInfo(output).isDir()) {
        Print(stderr, QStringLiteral("quillet-cli: Fail to create directory! Please check if "
                                     "output folder have the right format! (%1)\n")
                          .arg(output));
        return 2;
    }

    // Direct links and playlists use the media libraries (probing, stream copies); watch
    // links do not, so a missing library only fails the links that need it.
    if (!LoadEngineLibraries(WithTrailingSeparator(QCoreApplication::applicationDirPath())))
        Print(stderr, QStringLiteral("quillet-cli: the media libraries are not loaded (%1): "
                                     "playlists cannot be copied\n")
                          .arg(TFFLoader::Instance().LastLoadError()));
    // The journal: the same command after an interrupted run (a kill, a crash, a logout)
    // continues it; --restart starts over.
    const QString folder =
        WithTrailingSeparator(QDir::cleanPath(QFileInfo(output).absoluteFilePath()));
    // Only the links, the quality option and the folder go into the request; --connections does
    // not, so changing it still continues the same run.
    TRunRequest request;
    request.kind = QStringLiteral("download");
    request.items = links.rows;
    request.options << (settings.preferYouTubeQuality ? QStringLiteral("prefer")
                                                      : QStringLiteral("no-prefer"));
    request.folder = folder;
    TRunJournal journal(request);
    // --restart matters only when the journal finds an interrupted run; otherwise the run starts
    // fresh anyway.
    if (journal.interrupted() && restart) {
        Print(stderr, QStringLiteral("Starting an interrupted run over (--restart): every link is "
                                     "downloaded again\n"));
        journal.ForgetEarlier();
    } else if (journal.interrupted()) {
        Print(stderr, QStringLiteral("Continuing an interrupted run: %1 of %2 links already "
                                     "downloaded\n")
                          .arg(journal.earlierDone().size())
                          .arg(links.rows.size()));
    }
    journal.Start();
    TerminalView view;
    view.links = int(links.rows.size());
    view.earlier = int(journal.earlierDone().size());
    QStringList left;
    // Builds the list of links still to do and, in step, each one's place on the command line.
    for (int i = 0; i < links.rows.size(); ++i) {
        if (!journal.IsEarlierDone(i)) {
            left << links.rows[i];
            view.origin << i;
        }
    }
    // Links from the interrupted run are listed with their command-line numbers before the new run
    // starts.
    for (const TDoneItem& d : journal.earlierDone())
        Print(stdout, QStringLiteral("[%1/%2] %3 %4 (downloaded by the interrupted run)\n")
                          .arg(d.index + 1)
                          .arg(links.rows.size())
                          .arg(QLatin1String(kStatusFinish), folder + d.output));
    // With nothing left, the summary counts only the earlier links, the journal is closed, and the
    // exit code is 0.
    if (left.isEmpty()) {
        view.RunEnded(0, 0);
        journal.Finish();
        return 0;
    }
    TDownloadRun run(view, settings);
    view.run = &run;
    // The run reports its own index into left, which origin maps back to the command-line index
    // the journal is keyed by; indices out of range are ignored.
    QObject::connect(&run, &TDownloadRun::linkSaved, &run, [&](int link, const QString& path) {
        if (link >= 0 && link < view.origin.size())
            journal.MarkDone(view.origin[link], path);
    });
    // The machine stays awake while the links are downloaded.
    TSleepInhibitor inhibitor(
        QStringLiteral("Downloading %1 links into %2").arg(left.size()).arg(folder));
    // Ctrl+C, SIGTERM and SIGHUP cancel the run as the window's Cancel does: the transfer
    // stops, its temporary file goes (a direct download keeps its part to resume), and the
    // summary is still printed. The run stopped by SIGTERM or SIGHUP (a logout, a shutdown, a
    // closed terminal) keeps its journal for the next start; Ctrl+C is the user's cancel.
    cli::CliInterrupt interrupt([&run] {
        Print(stderr, QStringLiteral("\nquillet-cli download: interrupted, stopping\n"));
        run.CancelDownload();
    });
    run.BeginDownload(left, folder);
    // The interrupt callback and the run's progress are both serviced from this loop until
    // RunEnded sets ended.
    while (!view.ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    inhibitor.Release();
    if (!interrupt.Interrupted() || interrupt.FirstSignal() == SIGINT)
        journal.Finish();
    if (interrupt.Interrupted())
        return cli::kExitInterrupted;
    // Succeeds only if every link of the command is done, e.g. 5 links with 2 done earlier need 3
    // successes now.
    return run.Succeeded() + view.earlier == view.links ? 0 : 1;
}

} // namespace quillet
