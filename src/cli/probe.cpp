// quillet-cli probe: what the file list shows of each file.

#include "CliCommand.h"
#include "InputReader.h"

namespace quillet::cli {

namespace {

// AddFiles calls appendRow once per readable file: it prints the full path, then every column from
// icDuration on except the file name, then a picture line.
class PrintingHost : public TAddFilesHost {
public:
    void appendRow(const TInputItem& item) override {
        Out(item.fullPath);
        for (int c = icDuration; c < kInputColumnCount; ++c) {
            if (c == icFileFullName)
                continue;
            QString text = item.columnText(c);
            // The list's value columns carry no caption of their own.
            if (c == icRealDuration)
                text = QStringLiteral("Duration (us): ") + text;
            else if (c == icWidth)
                text = QStringLiteral("Width: ") + text;
            else if (c == icHeight)
                text = QStringLiteral("Height: ") + text;
            else if (c == icAspectRatio)
                text = QStringLiteral("Aspect ratio: ") + text;
            Out(QStringLiteral("  ") + text);
        }
        // Audio-only is tested first; otherwise a positive picture width decides whether a frame
        // was decoded.
        Out(item.audioOnly ? QStringLiteral("  Picture: none (audio only)")
            : item.picture.Width > 0
                ? QStringLiteral("  Picture: %1 x %2 from the middle of the file")
                      .arg(item.picture.Width)
                      .arg(item.picture.Height)
                : QStringLiteral("  Picture: none (no frame could be decoded)"));
    }
    // Each failure has its log line already.
    void showFailed(const QStringList&) override {}
};

int RunProbe(const QStringList& args) {
    if (args.isEmpty())
        return UsageError("probe", QStringLiteral("no file given"));
    for (const QString& a : args) {
        // A lone "--" is accepted and removed below; any other argument starting with "--" is
        // rejected, even after a "--".
        if (a.startsWith(QLatin1String("--")) && a != QLatin1String("--"))
            return UsageError("probe", QStringLiteral("unknown option \"%1\"").arg(a));
    }
    QStringList files = args;
    files.removeAll(QStringLiteral("--"));
    // Probing needs the media libraries; failing to load them exits with the usage code.
    if (!LoadMediaLibraries())
        return kExitUsage;
    // Read on every core; printed in the order given.
    PrintingHost host;
    const QStringList failed = AddFiles(files, host, true);
    // Any file that could not be read makes the exit code kExitFailed.
    return failed.isEmpty() ? kExitOk : kExitFailed;
}

const CliRegistrar registrar({"probe", "FILE...",
                              "prints what the file list shows of each file; a file that "
                              "cannot be opened gets a \"File load error: \" line",
                              RunProbe});

} // namespace

} // namespace quillet::cli
