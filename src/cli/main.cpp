// quillet-cli: the conversion engine of Quillet on the command line.

#include "CliCommand.h"
#include "FFLoad.h"
#include "Paths.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

#if __has_include("download_command.h")
#include "download_command.h"
// The macro is defined only when the header is present, so the download command is registered only
// in builds that include it.
#define QUILLET_CLI_HAS_DOWNLOAD 1
#endif

namespace quillet::cli {

namespace {

// The registry is a function-local static so that registrars in other files can add to it during
// static initialization, whatever the files' order.
std::vector<CliCommand>& Registry() {
    static std::vector<CliCommand> commands;
    return commands;
}

void PrintUsage(std::FILE* to) {
    QString text = QStringLiteral("Usage: quillet-cli COMMAND [ARGUMENTS]\n\nCommands:\n");
    // A sorted copy makes the usage alphabetical regardless of registration order.
    std::vector<CliCommand> sorted = Registry();
    std::sort(sorted.begin(), sorted.end(),
              [](const CliCommand& a, const CliCommand& b) { return qstrcmp(a.name, b.name) < 0; });
    for (const CliCommand& c : sorted)
        text +=
            QStringLiteral("  %1 %2\n      %3\n")
                .arg(QLatin1String(c.name), QLatin1String(c.synopsis), QLatin1String(c.summary));
    std::fputs(text.toUtf8().constData(), to);
    std::fflush(to);
}

#ifdef QUILLET_CLI_HAS_DOWNLOAD
// The download mode's command lives in its own files.
const CliRegistrar
    downloadRegistrar({"download", "[--prefer|--no-prefer] [--output DIR] URL...",
                       "downloads the videos of the watch links into DIR",
                       [](const QStringList& args) { return quillet::RunDownloadCommand(args); }});
#endif

} // namespace

const std::vector<CliCommand>& Commands() {
    return Registry();
}

CliRegistrar::CliRegistrar(const CliCommand& command) {
    Registry().push_back(command);
}

void Out(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void Err(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// Prints the message, then the synopsis of the command with that name; it returns kExitUsage so
// callers can return its result directly.
int UsageError(const char* command, const QString& message) {
    Err(QStringLiteral("quillet-cli %1: %2").arg(QLatin1String(command), message));
    for (const CliCommand& c : Registry()) {
        if (qstrcmp(c.name, command) == 0)
            Err(QStringLiteral("Usage: quillet-cli %1 %2")
                    .arg(QLatin1String(c.name), QLatin1String(c.synopsis)));
    }
    return kExitUsage;
}

QString ExecutableDir() {
    return WithTrailingSeparator(QCoreApplication::applicationDirPath());
}

// Loads from the executable's folder; on failure it prints the loader's last error and the caller
// decides the exit code.
bool LoadMediaLibraries() {
    if (LoadEngineLibraries(ExecutableDir()))
        return true;
    Err(QStringLiteral("quillet-cli: cannot load the media libraries: ") +
        TFFLoader::Instance().LastLoadError());
    return false;
}

} // namespace quillet::cli

int main(int argc, char** argv) {
    using namespace quillet::cli;
    // The application object must exist before arguments and the executable folder are read.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quillet-cli");
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const QString& name = args.first();
    if (name == QLatin1String("help") || name == QLatin1String("--help") ||
        name == QLatin1String("-h")) {
        PrintUsage(stdout);
        return kExitOk;
    }
    // The first registered command with a matching name wins.
    for (const CliCommand& c : Commands()) {
        if (name == QLatin1String(c.name))
            return c.run(args.mid(1));
    }
    Err(QStringLiteral("quillet-cli: unknown command \"%1\"").arg(name));
    PrintUsage(stderr);
    return kExitUsage;
}
