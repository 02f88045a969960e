#pragma once
// The one way tests wait: until a condition holds. While it waits it lets the main thread's
// events run (the code under test posts its answers there) and looks at the condition again
// at least every few milliseconds, so it returns as soon as the condition holds. The deadline
// only keeps a broken test from hanging; it is generous, and never what a test measures. On
// the deadline it fails, naming what it waited for.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace quillettest {

inline constexpr int kWaitLimitMs = 60000;

// Whether the main thread's events run while a test waits. Hold is for a test that checks
// what happens while this thread is busy elsewhere: nothing posted to it is delivered.
enum class Events { Handle, Hold };

[[nodiscard]] inline ::testing::AssertionResult WaitUntil(const std::function<bool()>& done,
                                                          const std::string& what,
                                                          int limitMs = kWaitLimitMs,
                                                          Events handle = Events::Handle) {
    const QDeadlineTimer deadline(limitMs);
    const bool events = handle == Events::Handle && QCoreApplication::instance() != nullptr;
    QTimer tick; // wakes the blocking event wait to look at conditions other threads change
    if (events)
        tick.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return ::testing::AssertionFailure()
                   << "waited " << limitMs << " ms in vain for: " << what;
        if (events) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } else {
            // No event loop to block in (or none to run): look again after a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return ::testing::AssertionSuccess();
}

// Delivers every event posted so far (queued calls among them), so that a test can check
// that something posted did, or did not, happen; it waits for nothing else.
inline void DeliverPostedEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace quillettest

// Waits until the expression holds, naming it when it does not in time.
#define WAIT_UNTIL(...) ::quillettest::WaitUntil([&] { return bool(__VA_ARGS__); }, #__VA_ARGS__)
