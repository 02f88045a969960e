#pragma once

// Keeps the machine awake while a run goes on: a systemd-logind inhibitor lock ("idle:sleep",
// mode "block") taken over D-Bus on the system bus (the one DBUS_SYSTEM_BUS_ADDRESS names, by
// default logind's usual socket). logind hands back a file descriptor; holding it open is the
// lock, closing it releases the lock. Where no logind answers (no system bus, a container), one
// log line says so and the run goes on without it.
//
// The request never blocks its caller: Acquire sends it and returns, and logind's answer is
// taken on the caller's thread from its event loop (the window's, or the command line's), so a
// slow or stuck system bus never holds up the window.
//
// A library of its own beside quillet_common (it needs QtDBus, which the rest of common does
// not): the command line and the window take it around their runs. Needs a QCoreApplication.
// Not thread-safe: one object belongs to the thread that drives the run, which must run an
// event loop for the answer to arrive.

#include <QString>
#include <memory>

namespace quillet {

class TSleepInhibitor {
public:
    TSleepInhibitor() = default;
    // Asks for the lock at once with this reason ("Converting 6 files to AVI in /videos").
    explicit TSleepInhibitor(const QString& reason) { Acquire(reason); }
    ~TSleepInhibitor() { Release(); }
    TSleepInhibitor(const TSleepInhibitor&) = delete;
    TSleepInhibitor& operator=(const TSleepInhibitor&) = delete;

    // Asks logind for the lock (a lock held or asked for before is released first) and
    // returns; the lock is held from logind's answer on. One log line when none can be had.
    void Acquire(const QString& reason);
    // Releases the lock; one still on its way is released as it arrives.
    void Release();
    // Whether logind's lock is held.
    bool Held() const;
    // Whether the answer to the last Acquire is still awaited.
    bool Pending() const;
    // Runs this thread's events until logind's answer is in (at most ms); whether it is.
    bool WaitForAnswer(int ms);

    // The system bus's address: DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
    static QString SystemBusAddress();

    struct Request; // one Acquire's state, shared with its answer's handler

private:
    std::shared_ptr<Request> m_request;
};

} // namespace quillet
