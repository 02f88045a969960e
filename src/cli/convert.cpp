// quillet-cli convert: the conversion run of the window, with a progress bar on standard
// error and the summary on standard output.

#include "Catalogue.h"
#include "CliCommand.h"
#include "CliInterrupt.h"
#include "ConversionRun.h"
#include "FFEncode.h"
#include "InputReader.h"
#include "Log.h"
#include "Paths.h"
#include "ConversionJournal.h"
#include "Presets.h"
#include "RunJournal.h"
#include "SleepInhibitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace quillet::cli {

namespace {

struct ConvertArgs {
    QString format;
    int preset = -2; // -2: the format's default
    QString output;
    bool join = false;
    int jobs = 0; // 0: automatic
    bool restart = false;
    int loudness = 0; // LUFS; 0: no normalisation
    QStringList files;
};

// Finds a format by its name in any class (case does not matter).
bool FindFormatByName(const QString& name, int* cls, int* fmt) {
    for (int c = 0; c < kFormatClassCount; ++c) {
        for (int f = 0; f < FormatCount(c); ++f) {
            if (name.compare(QLatin1String(FindFormat(c, f)->name), Qt::CaseInsensitive) == 0) {
                *cls = c;
                *fmt = f;
                return true;
            }
        }
    }
    return false;
}

// The progress line: redrawn in place on a terminal, else one line per finished file.
class ProgressBar {
public:
    ProgressBar() : m_tty(isatty(fileno(stderr)) != 0) {}

    void Clear() {
        if (m_tty && m_shown) {
            std::fputs("\r\033[K", stderr);
            m_shown = false;
        }
    }

    void Draw(const TConversionRun& run) {
        if (!m_tty || !run.running())
            return;
        constexpr int kWidth = 30;
        const int pos = run.progressPosition();
        const int filled = pos * kWidth / 100;
        const int task = run.currentTask();
        const int total = run.joinRun() ? 1 : static_cast<int>(run.rows().size());
        const QList<int> running = run.runningRows();
        QString name = task >= 0 && task < run.rows().size() ? run.rows()[task].name : QString();
        if (running.size() > 1)
            name = QStringLiteral("%1 files").arg(running.size());
        const int position =
            run.joinRun() ? 1
                          : std::max(run.counters().handled + static_cast<int>(running.size()), 1);
        if (name.size() > 28)
            name = name.left(27) + QChar(0x2026);
        const QString line =
            QStringLiteral("\r[%1%2] %3%  %4/%5 %6  elapsed %7  left %8")
                .arg(QString(filled, QLatin1Char('#')), QString(kWidth - filled, QLatin1Char('-')))
                .arg(pos, 3)
                .arg(std::min(position, std::max(total, 1)))
                .arg(total)
                .arg(name, run.elapsedText(), run.timeLeftText());
        std::fputs((line + QStringLiteral("\033[K")).toUtf8().constData(), stderr);
        std::fflush(stderr);
        m_shown = true;
    }

    void RowDone(const TRunRow& row, bool join) {
        Clear();
        if (join)
            return;
        Err(QStringLiteral("%1: %2").arg(row.name, row.third));
    }

private:
    bool m_tty;
    bool m_shown = false;
};

int ParseArgs(const QStringList& args, ConvertArgs* out) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString* into) {
            if (i + 1 >= args.size())
                return false;
            *into = args[++i];
            return true;
        };
        if (a == QLatin1String("--format")) {
            if (!value(&out->format))
                return UsageError("convert", "--format needs a format name");
        } else if (a == QLatin1String("--preset")) {
            QString text;
            bool ok = false;
            if (value(&text))
                out->preset = text.toInt(&ok);
            if (!ok || out->preset < 0)
                return UsageError("convert", "--preset needs a preset index (0, 1, ...)");
        } else if (a == QLatin1String("--output")) {
            if (!value(&out->output))
                return UsageError("convert", "--output needs a folder");
        } else if (a == QLatin1String("--join")) {
            out->join = true;
        } else if (a == QLatin1String("--restart")) {
            out->restart = true;
        } else if (a == QLatin1String("--jobs")) {
            QString text;
            bool ok = false;
            if (value(&text)) {
                if (text == QLatin1String("auto")) {
                    out->jobs = 0;
                    ok = true;
                } else {
                    out->jobs = text.toInt(&ok);
                    ok = ok && out->jobs > 0;
                }
            }
            if (!ok)
                return UsageError("convert", "--jobs needs a number of files (1, 2, ...) or auto");
        } else if (a == QLatin1String("--loudness")) {
            QString text;
            bool ok = false;
            if (value(&text))
                out->loudness = text.toInt(&ok);
            if (!ok || out->loudness < -50 || out->loudness > -5)
                return UsageError("convert", "--loudness needs a loudness in LUFS from -50 to -5 "
                                             "(for example -16)");
        } else if (a == QLatin1String("--")) {
            out->files += args.mid(i + 1);
            break;
        } else if (a.startsWith(QLatin1String("--"))) {
            return UsageError("convert", QStringLiteral("unknown option \"%1\"").arg(a));
        } else {
            out->files << a;
        }
    }
    if (out->format.isEmpty())
        return UsageError("convert", "--format is required");
    if (out->output.isEmpty())
        return UsageError("convert", "--output is required");
    if (out->files.isEmpty())
        return UsageError("convert", "no file given");
    return kExitOk;
}

// Collects what the reader delivers, one call per file given and in their order, and which
// file of the command line each row is (files an interrupted run finished are not given).
class ListHost : public TAddFilesHost {
public:
    explicit ListHost(QList<int> given) : m_given(std::move(given)) {}
    QList<TRunInput> inputs;
    QList<int> origin; // per row of inputs: its file's index on the command line
    QStringList failed;
    void appendRow(const TInputItem& item) override {
        inputs << TRunInput::From(item);
        origin << m_given.value(m_delivered++, -1);
    }
    void rowFailed(const QString& reason) override {
        failed << reason;
        ++m_delivered;
    }
    void showFailed(const QStringList&) override {}

private:
    QList<int> m_given;
    int m_delivered = 0;
};

// The request as the journal keys it: what decides the outputs (the files, the format and
// preset, joining, the folder), not how many files are converted at once.
TRunRequest MakeRequest(const ConvertArgs& a, const TFormatInfo& info, const QString& folder) {
    TRunRequest r;
    r.kind = QStringLiteral("convert");
    for (const QString& f : a.files)
        r.items << QDir::cleanPath(QFileInfo(f).absoluteFilePath());
    r.format = QLatin1String(info.name);
    r.preset = a.preset;
    if (a.join)
        r.options << QStringLiteral("join");
    if (a.loudness != 0)
        r.options << QStringLiteral("loudness=%1").arg(a.loudness);
    r.folder = WithTrailingSeparator(folder);
    return r;
}

int RunConvert(const QStringList& args) {
    ConvertArgs a;
    if (const int status = ParseArgs(args, &a); status != kExitOk)
        return status;
    int cls = -1, fmt = -1;
    if (!FindFormatByName(a.format, &cls, &fmt))
        return UsageError("convert",
                          QStringLiteral("unknown format \"%1\" (\"quillet-cli formats\" lists "
                                         "them)")
                              .arg(a.format));
    const TFormatInfo* info = FindFormat(cls, fmt);
    const int presetCount = static_cast<int>(info->presets.size());
    if (a.preset == -2)
        a.preset = info->defaultPreset;
    if (a.preset >= presetCount)
        return UsageError("convert", QStringLiteral("%1 has presets 0 to %2")
                                         .arg(QLatin1String(info->name))
                                         .arg(presetCount - 1));
    if (a.loudness != 0 &&
        IsStreamCopy(BuildPresetOptions(TPresetIdentity{cls, fmt, a.preset}, -1, {})))
        return UsageError("convert", QStringLiteral("--loudness changes the sound, and preset %1 "
                                                    "of %2 copies it as it is; choose a preset "
                                                    "that re-encodes")
                                         .arg(a.preset)
                                         .arg(QLatin1String(info->name)));
    const QString folder = QDir::cleanPath(QFileInfo(a.output).absoluteFilePath());
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        Err(QStringLiteral("quillet-cli convert: cannot create the output folder \"%1\"")
                .arg(a.output));
        return kExitUsage;
    }
    if (!LoadMediaLibraries())
        return kExitUsage;

    TSettings settings;
    settings.outputFileDir = WithTrailingSeparator(folder);
    settings.simultaneousConversions = a.jobs;
    settings.loudnessTarget = a.loudness;
    settings.outputFormatClass = static_cast<std::uint8_t>(cls);
    settings.*(FormatClasses()[static_cast<size_t>(cls)].formatField) =
        static_cast<std::uint8_t>(fmt);
    *PresetField(settings, cls, fmt) = a.preset;

    ProgressBar bar;
    // Log lines go above the bar.
    SetLogSink([&bar](const QString& line) {
        bar.Clear();
        Err(line);
    });

    // Ctrl+C (and SIGTERM, SIGHUP) stops the batch the way Cancel does in the window: every
    // file still reported, the unfinished outputs removed, the status 130. A signal while the
    // files are read stops the reading; the run then cancels as soon as it starts.
    TConversionRun* active = nullptr;
    QEventLoop reading;
    bool stopped = false;
    const auto stop = [&] {
        if (!active)
            reading.quit(); // the files are still being read
        if (stopped || !active)
            return;
        stopped = true;
        bar.Clear();
        Err(QStringLiteral("quillet-cli convert: interrupted, stopping"));
        active->Cancel();
    };
    CliInterrupt interrupt(stop);

    // The journal: the same command after an interrupted run (a kill, a crash, a power cut,
    // the session's end) continues it; --restart starts over.
    TRunJournal journal(MakeRequest(a, *info, folder));
    const int items = a.join ? 1 : static_cast<int>(a.files.size());
    if (journal.interrupted() && a.restart) {
        Err(QStringLiteral("Starting an interrupted run over (--restart): every file is "
                           "converted again"));
        journal.ForgetEarlier();
    } else if (journal.interrupted()) {
        Err(QStringLiteral("Continuing an interrupted run: %1 of %2 files already converted")
                .arg(journal.earlierDone().size())
                .arg(items));
    }
    journal.Start();
    QStringList toRead;
    QList<int> given;
    const bool joinDone = a.join && journal.IsEarlierDone(0);
    for (int i = 0; i < a.files.size(); ++i) {
        if (!joinDone && (a.join || !journal.IsEarlierDone(i))) {
            toRead << a.files[i];
            given << i;
        }
    }

    TFFEncoder encoder;
    ListHost list(given);
    // The files are read on every core, in the background of this thread's event loop, so
    // that Ctrl+C is seen while they are read; the files not read by then are left out.
    int unread = 0;
    {
        TInputReader reader(list);
        QObject::connect(&reader, &TInputReader::finished, &reading, &QEventLoop::quit);
        reader.Add(toRead);
        if (reader.Reading() && !interrupt.Interrupted())
            reading.exec();
        unread = reader.Unread();
        reader.Clear();
    }
    const QStringList failed = list.failed;

    // The run prepares its files on a thread of its own and reports through this thread's
    // event loop, the same path as in the window: signals are seen while it prepares, too.
    // The machine stays awake while the run goes on.
    TSleepInhibitor inhibitor;
    inhibitor.Acquire(a.join ? QStringLiteral("Joining %1 files into one %2 file in %3")
                                   .arg(a.files.size())
                                   .arg(QLatin1String(info->name), folder)
                             : QStringLiteral("Converting %1 files to %2 in %3")
                                   .arg(toRead.size())
                                   .arg(QLatin1String(info->name), folder));
    TConversionRun run(encoder);
    active = &run;
    int exitStatus = kExitFailed;
    QObject::connect(&run, &TConversionRun::statusChanged, &run, [&] { bar.Draw(run); });
    // The outputs are planned once the files are prepared, and recorded before the encoder
    // starts writing any of them; each finished one is recorded.
    const TConversionJournal recorder(journal, run, list.origin);
    QObject::connect(&run, &TConversionRun::rowChanged, &run, [&](int row) {
        const TRunRow& r = run.rows()[row];
        if (r.third == QLatin1String(kStatusFinished) || r.third == QLatin1String(kStatusFailed) ||
            r.third == QLatin1String(kStatusCancelled))
            bar.RowDone(r, run.joinRun());
    });
    QObject::connect(&run, &TConversionRun::runEnded, &run,
                     [&](int runTotal, int succeeded, const QStringList& runErrors) {
                         bar.Clear();
                         inhibitor.Release();
                         // A run that ended, or that the user stopped with Ctrl+C, is not
                         // continued; one stopped by SIGTERM or SIGHUP (a logout, a shutdown,
                         // a closed terminal) keeps its journal for the next start.
                         if (!interrupt.Interrupted() || interrupt.FirstSignal() == SIGINT)
                             journal.Finish();
                         // Every file named on the command line counts: those that could not
                         // be read failed, those left unread after Ctrl+C were cancelled, and
                         // those an interrupted run converted succeeded.
                         const TRunCounters& c = run.counters();
                         const int earlier = static_cast<int>(journal.earlierDone().size());
                         const int total =
                             a.join ? (joinDone ? 1 : runTotal)
                                    : runTotal + static_cast<int>(failed.size()) + unread + earlier;
                         succeeded += earlier;
                         const int cancelled = a.join ? c.cancelled : c.cancelled + unread;
                         const int failedCount = std::max(total - succeeded - cancelled, 0);
                         QStringList errors;
                         for (const QString& f : failed)
                             errors << QStringLiteral("File load error: ") + f;
                         errors += runErrors;
                         for (const TDoneItem& d : journal.earlierDone()) {
                             if (a.join)
                                 Out(QStringLiteral("Joined -> %1")
                                         .arg(WithTrailingSeparator(folder) + d.output));
                             else
                                 Out(QStringLiteral("%1 -> %2")
                                         .arg(QFileInfo(a.files[d.index]).fileName(),
                                              WithTrailingSeparator(folder) + d.output));
                         }
                         // Each output, then what it left out of its file's tracks.
                         for (const TRunRow& r : run.rows()) {
                             if (!run.joinRun() && r.third == QLatin1String(kStatusFinished)) {
                                 Out(QStringLiteral("%1 -> %2").arg(r.name, r.output));
                                 for (const QString& line : r.tracks)
                                     Out(line);
                             }
                         }
                         if (run.joinRun() && succeeded > 0 && !run.rows().isEmpty()) {
                             Out(QStringLiteral("Joined -> %1").arg(run.rows().first().output));
                             for (const QString& line : run.rows().first().tracks)
                                 Out(line);
                         }
                         Out(QStringLiteral("Total files: %1").arg(total));
                         Out(QStringLiteral("Successed: %1").arg(succeeded));
                         Out(QStringLiteral("Failed: %1").arg(failedCount));
                         if (cancelled > 0 || c.cancelledRun || unread > 0)
                             Out(QStringLiteral("Cancelled: %1").arg(cancelled));
                         if (c.cancelledRun || unread > 0)
                             Out(QStringLiteral("The conversion was cancelled."));
                         for (const QString& e : errors)
                             Out(e);
                         const bool allDone = failed.isEmpty() &&
                                              run.preparationErrors().isEmpty() && total > 0 &&
                                              succeeded == total;
                         exitStatus = allDone ? kExitOk : kExitFailed;
                         QCoreApplication::quit();
                     });

    run.Begin(list.inputs, settings, a.join);
    if (interrupt.Interrupted())
        stop();
    QCoreApplication::exec();
    SetLogSink(nullptr);
    active = nullptr;
    if (interrupt.Interrupted())
        return kExitInterrupted;
    return exitStatus;
}

const CliRegistrar registrar(
    {"convert",
     "--format NAME [--preset N] --output DIR [--join] [--jobs N|auto] [--loudness LUFS] "
     "[--restart] FILE...",
     "converts every FILE (or, with --join, all of them into one file) with a format's preset "
     "(default: the format's default preset) into DIR, N files at once (default auto: one per "
     "core), with --loudness the sound normalised to that loudness (EBU R128, true peak at "
     "most -1 dBTP; a join as one); the same command after an interrupted run continues it (--restart starts over); "
     "the exit status is 1 when any file failed, 130 when the run was interrupted",
     RunConvert});

} // namespace

} // namespace quillet::cli
