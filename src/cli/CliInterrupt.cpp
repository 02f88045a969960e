/*
 * Turns SIGINT, SIGTERM and SIGHUP into a call on the main thread. The handler only updates
 * atomics, and a timer polling every 100 ms drains the pending count and calls stop once for each
 * tick that finds signals.
 */
#include "CliInterrupt.h"

#include <atomic>
#include <csignal>

namespace quillet::cli {

namespace {

std::atomic<int> gPending{0};
std::atomic<int> gFirst{0};

extern "C" void OnStopSignal(int sig) {
    // Only atomic stores here; the main thread looks at them.
    int none = 0;
    // Only succeeds while gFirst is still 0, so later signals never overwrite the first one.
    gFirst.compare_exchange_strong(none, sig);
    gPending.fetch_add(1);
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

CliInterrupt::CliInterrupt(std::function<void()> stop) {
    // Resets the counters so that only signals after this constructor count.
    gPending = 0;
    gFirst = 0;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls cut short by the signal resume instead of failing.
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
    // Polled: a signal handler may not call into Qt.
    QObject::connect(&m_watch, &QTimer::timeout, [this, stop = std::move(stop)] {
        if (gPending.exchange(0) > 0) {
            m_interrupted = true;
            stop();
        }
    });
    m_watch.start(100);
}

CliInterrupt::~CliInterrupt() {
    m_watch.stop();
    for (int sig : kSignals)
        std::signal(sig, SIG_DFL);
}

bool CliInterrupt::Interrupted() const {
    // Also true for a signal the timer has not polled yet.
    return m_interrupted || gPending.load() > 0;
}

int CliInterrupt::FirstSignal() const {
    return gFirst.load();
}

} // namespace quillet::cli
