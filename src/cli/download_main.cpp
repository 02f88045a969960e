// Entry of quillet-cli while the download command is its only command. It is weak so that
// the program's own main (which dispatches every command, "download" to
// RunDownloadCommand) takes its place as soon as it exists.
#include "download_command.h"

#include <QCoreApplication>
#include <cstdio>

__attribute__((weak)) int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() != QLatin1String("download")) {
        std::fputs("usage: quillet-cli download [--prefer|--no-prefer] [--output DIR] URL...\n",
                   stderr);
        return 2;
    }
    return quillet::RunDownloadCommand(args.mid(1));
}
