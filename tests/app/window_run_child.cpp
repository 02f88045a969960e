// The main window as a program of its own, for the tests that stop a window's run from
// outside (SIGKILL, SIGTERM) and start it again: a private install of the conversion edition
// whose per-user folder and journal folder the test names, the program's own signal handling,
// and dialogs that answer the questions as the command line says.
//
//   window_run_child --config DIR --state DIR [--answer yes|no]
//                    [--convert FOLDER FORMAT PRESET FILE...]
//
// --convert goes through the file list and output pages with these choices (one file at a
// time) and starts the run. When a run ends the program prints "ended TOTAL SUCCEEDED" and
// every question it was asked ("confirm: TEXT", newlines as "|") on standard output, and
// quits; so does the end of the program through a signal, and a start at which no run
// began (no interrupted run offered, or the offer declined: "idle").
#include "Catalogue.h"
#include "FFLoad.h"
#include "FileListPage.h"
#include "FormMain.h"
#include "Handover.h"
#include "OutputChoicePage.h"
#include "PageStack.h"
#include "ProgressPage.h"
#include "RunKeeper.h"
#include "Settings.h"
#include "SignalClose.h"
#include "TestKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QStackedWidget>
#include <QTimer>
#include <cstdio>

using namespace quillet;

namespace {

void PrintCalls(const ScriptedDialogs& dialogs) {
    for (QString call : dialogs.calls)
        std::printf("%s\n", call.replace(u'\n', u'|').toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    QString config, state, answer;
    QStringList convert;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == "--config" && !args.isEmpty())
            config = args.takeFirst();
        else if (a == "--state" && !args.isEmpty())
            state = args.takeFirst();
        else if (a == "--answer" && !args.isEmpty())
            answer = args.takeFirst();
        else if (a == "--convert" && args.size() >= 4) {
            convert = args;
            args.clear();
        } else {
            std::fprintf(stderr, "window_run_child: bad argument %s\n", qPrintable(a));
            return 2;
        }
    }
    if (config.isEmpty() || state.isEmpty())
        return 2;

    TestInstall install(TestInstall::brandingWith({{"Download", "False"}}));
    install.context.appDataBase = config;
    install.context.stateDir = state;
    if (answer == "yes" || answer == "no")
        install.dialogs.confirmAnswers.push_back(answer == "yes");
    TFormMain form(install.context, nullptr);
    InstallSignalClose(&form, [&form] { form.Interrupt(); });
    QObject::connect(form.pages().progress(), &ProgressPage::runEnded, &form,
                     [&](int total, int succeeded) {
                         std::printf("ended %d %d\n", total, succeeded);
                         PrintCalls(install.dialogs);
                         QApplication::quit();
                     });
    // One file at a time, so that a test can stop the run between two outputs.
    Settings().simultaneousConversions = 1;

    if (convert.isEmpty()) {
        // Posted behind the offer of an interrupted run, which the window queues once its media
        // libraries have loaded in the background: the check waits for that load, then queues
        // itself behind the offer.
        QMetaObject::invokeMethod(
            &form,
            [&] {
                TFFLoader::Instance().WaitForBackgroundLoad();
                InvokeLater(&form, [&] {
                    // (It may run inside the wizard's own event processing on its way to the
                    // progress page, so the answer says whether a run was queued.)
                    const bool queued =
                        answer == "yes" && !install.dialogs.calls.filter("confirm: ").isEmpty();
                    if (!queued) {
                        std::printf("idle\n");
                        PrintCalls(install.dialogs);
                        QApplication::quit();
                    }
                });
            },
            Qt::QueuedConnection);
    } else {
        // Once the window shows: the files, then the output page with the choice, then Next.
        QTimer::singleShot(0, &form, [&form, convert] {
            const QString folder = convert[0];
            int cls = -1, fmt = -1;
            for (int c = 0; c < kFormatClassCount && cls < 0; ++c)
                for (int f = 0; f < FormatCount(c); ++f)
                    if (QLatin1String(FindFormat(c, f)->name) == convert[1]) {
                        cls = c;
                        fmt = f;
                    }
            if (cls < 0) {
                std::fprintf(stderr, "window_run_child: no format %s\n", qPrintable(convert[1]));
                QApplication::exit(2);
                return;
            }
            TSettings& s = Settings();
            s.outputFormatClass = static_cast<std::uint8_t>(cls);
            s.*(FormatClasses()[static_cast<size_t>(cls)].formatField) =
                static_cast<std::uint8_t>(fmt);
            *PresetField(s, cls, fmt) = convert[2].toInt();
            s.outputFileDir = folder;
            form.pages().AddFiles(convert.mid(3));
            auto* next = form.findChild<QAbstractButton*>("ButtonNext");
            next->click(); // to the output page, which shows the settings' choice
            next->click(); // convert
            std::printf("page %s\n", qPrintable(form.pageControl()->currentWidget()->objectName()));
            std::fflush(stdout);
        });
    }
    const int status = QApplication::exec();
    if (form.runKeeper().interrupted()) {
        std::printf("interrupted\n");
        PrintCalls(install.dialogs);
    }
    return status;
}
