/*
 * Turns SIGTERM, SIGINT and SIGHUP into work on the event loop. The handler writes one byte into a
 * socket pair, and a QSocketNotifier on the other end wakes context's thread. That thread runs
 * interrupt and then quits the application. The pair is file-scope state shared by handler and
 * notifier, so it is created before any handler is installed.
 */
#include "SignalClose.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quillet {

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    // Only async-signal-safe work here: wake the event loop through the pipe.
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}
} // namespace

void InstallSignalClose(QObject* context, std::function<void()> interrupt) {
    // When the socket pair cannot be made, nothing is installed and the three signals keep their
    // default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [notifier, interrupt = std::move(interrupt)] {
                         char byte = 0;
                         [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
                         // Once: a second signal while the program ends changes nothing.
                         notifier->setEnabled(false);
                         interrupt();
                         QCoreApplication::quit();
                     });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls cut short by one of these signals resume instead of failing.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

} // namespace quillet
