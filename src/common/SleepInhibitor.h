#pragma once

// Keeps the machine awake while a run goes on: a systemd-logind inhibitor lock ("idle:sleep",
// mode "block") taken over D-Bus on the system bus (the one DBUS_SYSTEM_BUS_ADDRESS names, by
// default logind's usual socket). logind hands back a file descriptor; holding it open is the
// lock, closing it releases the lock. Where no logind answers (no system bus, a container), one
// log line says so and the run goes on without it.
//
// A library of its own beside quillet_common (it needs QtDBus, which the rest of common does
// not): the command line and the window take it around their runs. Needs a QCoreApplication.
// Not thread-safe: one object belongs to the thread that drives the run.

#include <QString>

namespace quillet {

class TSleepInhibitor {
public:
    TSleepInhibitor() = default;
    // Takes the lock at once with this reason ("Converting 6 files to AVI").
    explicit TSleepInhibitor(const QString& reason) { Acquire(reason); }
    ~TSleepInhibitor() { Release(); }
    TSleepInhibitor(const TSleepInhibitor&) = delete;
    TSleepInhibitor& operator=(const TSleepInhibitor&) = delete;

    // Asks logind for the lock (a lock already held is released first). False, with one log
    // line, when none could be taken.
    bool Acquire(const QString& reason);
    // Releases the lock; nothing when none is held.
    void Release();
    bool Held() const { return m_fd >= 0; }

    // The system bus's address: DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
    static QString SystemBusAddress();

private:
    int m_fd = -1;
};

} // namespace quillet
