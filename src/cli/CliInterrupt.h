#pragma once

// Ctrl+C, a closed terminal and a polite kill for the long-running commands: SIGINT, SIGTERM
// and SIGHUP stop the run the way Cancel does in the window (the temporary file goes, the
// summary is printed) instead of ending the process on the spot.

#include <QObject>
#include <QTimer>
#include <functional>

namespace quillet::cli {

// Exit status of a run that was stopped by one of those signals.
inline constexpr int kExitInterrupted = 130;

class CliInterrupt {
public:
    // Installs the handlers; stop runs on the main thread (from the event loop) once per
    // signal received.
    explicit CliInterrupt(std::function<void()> stop);
    // Restores the default handling.
    ~CliInterrupt();
    CliInterrupt(const CliInterrupt&) = delete;
    CliInterrupt& operator=(const CliInterrupt&) = delete;

    // Whether a signal arrived since the handlers were installed.
    bool Interrupted() const;
    // The first of those signals received (SIGINT: the user's Ctrl+C; SIGTERM, SIGHUP: the
    // session or the system ending the program); 0 before any.
    int FirstSignal() const;

private:
    QTimer m_watch;
    bool m_interrupted = false;
};

} // namespace quillet::cli
